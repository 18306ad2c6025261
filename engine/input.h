#pragma once
// One configured input port: its configuration file in config/in, its
// In/Out/Drop counters, its hourly port logs and the protocol part of its
// type, which runs the worker.
// Concurrency: the GUI thread creates, loads, saves, starts and stops it (the
// configuration changes only while it is stopped); counters and log writers
// from any thread, RequestStop and IsRunning too except during Start or Load.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "engine/fault_reporter.h"
#include "engine/port_error_log.h"
#include "engine/util/mutex_lock.h"
#include "engine/util/config_lines.h"
#include "platform/line_reader.h"
#include "engine/util/table_scan.h"
#include "engine/out_data.h"
#include "platform/notify_sink.h"

// Codes posted with kWmInputState.
constexpr int kInputPostListening = 0;
constexpr int kInputPostConnected = 1;
constexpr int kInputPostCounters = 2;
constexpr int kInputPostClosed = 3;
constexpr int kInputPostError = 4;
constexpr int kInputPostBlocked = 32;

class CInput;
class COutputConfig;

// Type codes (line 3).
constexpr int kInputUecp = 0;
constexpr int kInputXmlMmq = 1;
constexpr int kInputGpio = 2;
constexpr int kInputQb17 = 3;
constexpr int kInputDxa = 4;
constexpr int kInputDxaEws = 5;
constexpr int kInputNoType = -1;
constexpr int kInputTypeCount = 6;

// Log kinds of the input logs.
constexpr int kInputLogData = 0;
constexpr int kInputLogError = 1;
constexpr int kInputLogInfo = 2;

// Field sizes (characters kept, without the terminating zero of the file's
// original fields).
constexpr std::size_t kInputTextChars = 252;
constexpr std::size_t kInputNotifyChars = 8998;
constexpr std::size_t kInputGroupChars = 1021;
// A device path is kept whole, as long as its line (the serial line's open
// refuses a path too long for the system with its reason).
constexpr std::size_t kInputComChars = platform::kMaxConfigLine;

// A main/backup pair member's switch-over time (line 30): at least this
// many seconds (with 0 a pair whose studios both send hands the air back and
// forth), and what a new pair is offered.
constexpr int kMinSwitchOverSeconds = 1;
constexpr int kProposedSwitchOverSeconds = 10;

// The 35 lines of an input's file, with the values of a new input.
struct InputConfig {
    std::string label = "new input";      // 1
    std::string spare;                    // 2
    std::string protocol = "UECP";        // 3
    int listenPort = 8000;                // 4
    std::string queueName;                // 5
    int routingMode = 0;                  // 6: 0 address, 1 groups, 2 PSN
    std::string ipAddress = "0.0.0.0";    // 7
    int gpioInput = 0;                    // 8
    std::string notifyList;               // 9
    bool enabled = false;                 // 10
    int webIoPort1 = 49154;               // 11
    int webIoPort2 = 49153;               // 12
    std::string webIoAddress2 = "0.0.0.0"; // 13
    int notifyKind = 0;                   // 14: 1 TP, 0 PTY
    int logData = 0;                      // 15
    bool transactional = false;           // 16
    std::string groups;                   // 17
    int highPriority = 0;                 // 18
    int timeoutSeconds = 0;               // 19
    int network = 1;                      // 20: 1 network, 0 serial
    std::string comPort;                  // 21
    int baudRate = 9600;                  // 22
    std::string qb17Address1 = "0.0.0.0"; // 23
    std::string qb17Address2 = "0.0.0.0"; // 24
    int qb17Port1 = 6668;                 // 25
    int qb17Port2 = 6669;                 // 26
    int qb17Input = 0;                    // 27
    int useAddressTable = 0;              // 28
    std::string partner;                  // 29: stem of the mirror partner
    int switchOverSeconds = 0;            // 30
    int isMain = 0;                       // 31
    int portId = 0;                       // 32
    int noAck = 0;                        // 33
    int noSendBack = 0;                   // 34
    int useUdp = 0;                       // 35
};

// Whether inputs of the type pair as main and backup: UECP, DXA and DXA-EWS.
constexpr bool InputTypePairs(int type)
{
    return type == kInputUecp || type == kInputDxa || type == kInputDxaEws;
}

// The type code of a protocol name; kInputNoType when it names none.
int InputTypeOfProtocol(const std::string& protocol);
// "UECP", "MMQ", "GP I/O", "QB17", "DXA", "DXA EWS" or "No Type".
std::string InputTypeName(int type);

// One row of the DXA/UECP address table (config/dxa_uecp.txt).
struct address_data {
    uint32_t uecpAddress = 0; // site << 6 | encoder
    uint32_t dxaAddress = 0;  // BCD: address 1234 is 0x1234
    uint32_t useAddress = 1;  // 1 address entry ("Addr."), 0 group entry ("Group")
    std::string groups;       // ';'-separated encoder groups (group entries)
};
constexpr std::size_t kAddressGroupChars = 1023;
constexpr std::size_t kAddressLineChars = 2046;
// A line of config/dxa_uecp.txt (without its end) as the inputs take it:
// nullopt for a line they skip (one without the DXA address, "Use" and UECP
// address fields: a note, a row cut short).
std::optional<address_data> AddressRowOfLine(std::string line);

// The worker of one input type. Each part keeps a reference to its input.
class CInputPart {
public:
    virtual ~CInputPart() = default;
    virtual void SetIndex(int index) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int RequestStop() = 0;
    virtual int IsRunning() = 0;
    // Parts that pass encoder answers back to the sender of their frames
    // say so here and send them with Send (0 sent, -1 not). Send may run on
    // an output's sender thread.
    virtual bool TakesAnswers() const { return false; }
    virtual int Send(const uint8_t*, int) { return -1; }
    // Parts that notify outputs of a contact: the value last notified (1 on).
    virtual int LastNotifiedValue() const { return 0; }
    // The worker retries after the errors it posts now, rather than ending:
    // the input stays running and enabled (any thread).
    virtual bool RetriesAfterError() const { return false; }
    // Lines 29 to 31 changed while the part may run: a worker that checks the
    // switch-over looks at the pair again now, not at its next frame.
    virtual void PairChanged() {}
};

class CInput {
public:
    // Makes the part of one type for an input; null when the type cannot be
    // run in this build.
    using PartFactory = std::unique_ptr<CInputPart> (*)(CInput& input);
    // Replaces the factory of a type (start-up wiring and tests). GUI thread only.
    static void SetPartFactory(int type, PartFactory factory);

    CInput();
    ~CInput();
    CInput(const CInput&) = delete;
    CInput& operator=(const CInput&) = delete;

    // Reads config/in/<stem>.txt; 0, or -1 when it cannot be opened (nothing
    // changed). Text lines longer than their fields are kept cut (never
    // inside a character) and listed in cuts when given.
    int Load(const std::string& stem, std::vector<ConfigLineCut>* cuts = nullptr);
    // Rewrites the file of the stored stem; 0, or -1 (errno set) when it cannot be written.
    int Save();
    // Writes config as this input's file, leaving the input as it is: 0, or
    // -1 with errno.
    int SaveConfig(const InputConfig& config) const;
    // Writes this input's file with these pair lines (29 to 31) and its
    // other lines as they are, leaving the input as it is: as SaveConfig.
    int SaveMirror(const std::string& partner, int switchOverSeconds, int isMain) const;
    // config/in/<stem>.txt under the application folder.
    std::string FilePath() const;

    InputConfig& Config() { return m_cfg; }
    const InputConfig& Config() const { return m_cfg; }
    // "Log Data" as the log writers in the worker threads see it. Set it
    // through SetLogData (GUI thread), which keeps the file's field in step.
    int IsLogging() const { return m_logData.load(); }
    void SetLogData(int value);
    const std::string& GetFileName() const { return m_fileName; }
    void SetFileName(const std::string& stem) { m_fileName = stem; }

    void SetIndex(int index);
    int GetIndex() const { return m_index; }

    // Starts the worker of the input's type: 0, or -1 when the type has no
    // worker in this build (written to the error log) or the start fails.
    int Start();
    // Stops the worker and waits for it; 0, or -1 for an input without a type.
    // A UECP, DXA or DXA-EWS input first hands the active role to its partner.
    int Stop();
    int RequestStop();
    int IsRunning();

    int GetType() const { return m_type.load(); }
    // The worker retries after the errors it posts now (a serial line that
    // hung up): the input stays running and enabled.
    bool RetriesAfterError() const;
    // The TA/PTY value a contact input last notified (1 on); 0 for other types.
    int GetLastNotifiedValue() const;
    int GetPort() const { return m_cfg.listenPort; }
    std::string GetTypeName() const { return InputTypeName(m_type.load()); }
    std::string GetCountersText();
    // The port text of the input list; withPartner appends " -> " / " <- "
    // and the partner's port when line 29 names an input of g_inputs.
    std::string GetPortInfo(bool withPartner) const;

    void AddIn(int n);
    void AddOut(int n);
    void AddDropped(int n);
    void ResetCounters();

    // ---- main/backup pairs, PTY 31 block, address table ----
    // 1 when this input may forward its frames now, 0 when not; may hand the
    // active role over. Called by the input's worker after every receive poll.
    int CheckSwitchOver();
    // Looks the partner of line 29 up until found, under the pair's lock;
    // only a partner that names this input back counts (the index stays -1
    // otherwise).
    void ResolvePartner();
    // An active input with a partner makes the partner active: 1, else 0.
    int HandOver();
    // Moves the active role to the input in slot partnerIndex of g_inputs
    // when this input has it.
    void SwitchToPartner(int partnerIndex);
    // The active flag; every change of it goes through CPairRoles, which
    // keeps one active member per pair. Read without a lock (any thread).
    int IsActive() const { return m_active.load(); }
    void SetActive(int active);
    // Lines 29 to 31 changed while the worker may run (a partner's edit made
    // this input its partner or let it go): under the mirror lock, which the
    // worker's reads of lines 29 and 30 take. The partner is looked up anew,
    // and the pair keeps one active member (CPairRoles::ChangeMirror).
    // GUI thread.
    void SetMirror(const std::string& partner, int switchOverSeconds, int isMain);
    // Reads the file of the input's stem again while its worker may run; the
    // stem stays when the file cannot be read (a later save writes it). The
    // active flag is kept unless the partner or role changed: the pair
    // settles as after SetMirror. 0, or -1 as Load. GUI thread.
    int Reload();
    // Whether line 29 names a partner, as the worker reads it (any thread).
    bool HasPartner() const;
    // Line 29 as the workers read it (any thread).
    std::string PartnerName() const;
    // Line 30 as the workers read it (any thread).
    int SwitchOverSeconds() const;
    // Sets the blocked flag of every running input whose Port ID is one of
    // portIds, and posts its state. 0.
    static int SetPty31Block(std::span<const int> portIds, int block);
    // Reloads config/dxa_uecp.txt: 1, or 0 when it cannot be opened (the
    // table is then empty). GUI thread, while the worker is stopped.
    int LoadAddressTable();
    const std::vector<address_data>& AddressTable() const { return m_addressTable; }


    // Main/backup state read by the workers. The last-data time is in
    // seconds of the monotonic clock (platform::MonotonicSeconds), so that a
    // step of the wall clock neither holds a silent main on air nor hands
    // over early; 0: no frame yet.
    std::atomic<int64_t> m_lastDataTime{0};
    // A frame came since the worker started (the worker writes it).
    std::atomic<bool> m_framesSinceStart{false};
    std::atomic<int> m_partnerIndex{-1};
    std::atomic<int> m_mayForward{1};
    std::atomic<int> m_blocked{0};
    std::atomic<int> m_logData{0};

    // Port logs. Each returns 0 after writing (or when it writes nothing)
    // and -1 when the file cannot be opened. All but LogError write only
    // when "Log Data" (line 15) is on. A missing log/input is made (CLogHealth::Append).
    std::string GetLogFileName(int logKind, std::string* timeText = nullptr) const;
    int LogDataLine(const std::string& text);
    int LogDxaFrame(const uint8_t* frame, int length, int logKind, int prefix);
    // target null: no output ("NoOutput").
    int LogForward(const out_data& record, const COutputConfig* target, int logKind);
    int LogReply(const uint8_t* frame, int length, const COutputConfig& output);
    // frame null: an error of a state, not of a frame. The error log's one
    // writer (CPortErrorLog) folds repeats of the same text.
    int LogError(const uint8_t* frame, int length, const std::string& text, int dxa);
    int LogInfo(const std::string& text);
    // The same, folded by what (a plural phrase: "frames with a wrong CRC")
    // where the text differs from line to line or several texts are one
    // fault; count: how many the line stands for.
    int LogFrameFault(std::string_view what, const uint8_t* frame, int length, const std::string& text, int dxa,
                      uint64_t count = 1);
    // Where the error log is and how its lines read, for its writer.
    PortErrorFile ErrorFile() const;
    // What the input says once when it starts to fail and once when it works
    // again (a serial line, a device): keyed by what fails.
    CFaultReporter& Faults() { return m_faults; }

    // Passes an encoder's answer (stuffed, already carrying the output's
    // address) to the sender of the frame; only a running input that routes
    // by address and whose part takes answers sends it on. Always 0. May run
    // on an output's thread.
    int SendBack(const uint8_t* frame, int length, const COutputConfig& output);

    // What the workers leave for the input's row in the view (any thread).
    platform::RowChange& GetRowChange() { return m_rowChange; }
    // Tells the view of a change of the input (any thread): counters, which
    // change with every frame, only mark the row; states post at once.
    void PostToView(int code);

private:
    // Reads config/in/<stem>.txt into config (starting from the input's own
    // values): false when it cannot be opened.
    bool ReadConfig(const std::string& stem, InputConfig& config, std::vector<ConfigLineCut>* cuts = nullptr) const;
    // Takes config as the input's lines and stem as its name; a part of
    // another type that does not run is let go.
    void Adopt(const std::string& stem, InputConfig config);
    // The part as it is now (any thread): the window's thread replaces it at
    // a start or a reload of another type; a caller's copy keeps it alive.
    std::shared_ptr<CInputPart> Part() const;
    // Appends lead + TIME + rest to the log of the kind (lead null: rest
    // alone), with the name and the stamp from one reading of the clock.
    int WriteLog(int logKind, const char* lead, const std::string& rest);

    InputConfig m_cfg;
    std::string m_fileName;
    std::atomic<int> m_type{kInputUecp}; // a partner's worker asks it while a reload changes it
    int m_index = -1;
    int m_in = 0, m_out = 0, m_dropped = 0;
    CMutexLock m_counterLock;
    CMutexLock m_logLock;
    mutable std::mutex m_mirrorLock; // lines 29 and 30 while the worker runs
    std::vector<address_data> m_addressTable;
    std::atomic<int> m_active{0}; // written by CPairRoles only
    friend class CPairRoles;
    mutable std::mutex m_partLock; // m_part and m_partType
    std::shared_ptr<CInputPart> m_part; // the worker of m_partType
    // The role came by a take-over from a partner whose worker did not run
    // (CPairRoles, under its lock).
    bool m_tookOver = false;
    int m_partType = kInputNoType;
    platform::RowChange m_rowChange;
    // Last: its sink writes through the members above.
    CFaultReporter m_faults{[this](std::string_view, const std::string& line) { LogError(nullptr, 0, line, 0); }};
};

constexpr int kMaxInputs = 255;
// Filled in load order from slot 0; an empty slot ends the table.
extern std::array<std::atomic<CInput*>, kMaxInputs> g_inputs;
// The input in slot index; null outside the table or for an empty slot.
CInput* InputAt(int index);
// Calls fn(CInput&) for each input in table order up to the first empty
// slot; a fn that returns bool ends the scan by returning false.
template <class Fn>
void ForEachInput(Fn&& fn)
{
    ForEachInTable(g_inputs, fn);
}
