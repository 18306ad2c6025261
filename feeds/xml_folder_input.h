#pragma once
// The worker of an "XML over MMQ" input: it sends the radio texts of XML files
// dropped into xml_in as UECP RT messages to the outputs of the encoder group
// "XML_File", and moves each file it read into xml_in/sent. A file is claimed
// by renaming it into the input's own work folder, so two XML inputs never
// send the same file. The part also holds the input's queue receiver, whose
// XML message documents become routed UECP frames (OnMSMQMessage).
// Concurrency: Start, Stop, SetIndex on the GUI thread; RequestStop and
// IsRunning from any thread; OnMSMQMessage and RouteFrame on the receiver's.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/input.h"
#include "engine/input_worker.h"
#include "engine/routing.h"
#include "feeds/msmq_receiver.h"
#include "feeds/uecp2xml.h"
#include "feeds/xml_drop_list.h"
#include "platform/dir_watch.h"
#include "platform/wake_fd.h"

class CXmlFolderInput : public CInputWorker {
public:
    // Pause after each file.
    static constexpr int kFilePauseMs = 1000;
    // Longest sleep between two listings of the folder.
    static constexpr int kListingMs = 1000;
    // Bytes of one line piece.
    static constexpr int kLinePiece = 1022;
    static constexpr int kMaxText = 64;
    static constexpr int kMaxFrame = kMaxText + 13;
    static constexpr const char* kGroup = "XML_File";
    // Numbers tried after the name of a claimed file whose name the work
    // folder already holds.
    static constexpr int kMaxClaimNumber = 1000;
    // The RT clear message sent before the first text of a file.
    static constexpr std::array<uint8_t, 12> kClearFrame = {0xFE, 0x00, 0x00, 0x00, 0x04, 0x0A,
                                                           0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};

    explicit CXmlFolderInput(CInput& input);
    // Stops the worker, waiting as long as it takes.
    ~CXmlFolderInput() override;
    CXmlFolderInput(const CXmlFolderInput&) = delete;
    CXmlFolderInput& operator=(const CXmlFolderInput&) = delete;

    // Makes CInput::Start run this part for inputs of type "XML over MMQ".
    static void Register();

    // The queue settings of the input (kept; the folder does not use them).
    void Init(const std::string& queueHost, const std::string& queueName, bool transactional);
    void SetIndex(int index) override { m_index = index; }
    // Starts the worker: 0; -1 when a worker asked to stop has not ended yet (error log).
    int Start() override;
    // Stops the worker and waits at most 50,000 ms; posts the stopped state. 0.
    int Stop() override;

    // ---- pure pieces ----
    // The text of one line piece, or nullopt when a marker is missing.
    static std::optional<std::string_view> FindRadioText(std::string_view line);
    // The RT text frame of text (1 to 64 bytes) into out: its length, n + 13;
    // 0 for a text of another length.
    static int BuildRTFrame(std::string_view text, std::array<uint8_t, kMaxFrame>& out);
    // The work folder (under xml_in) of the input with this table index.
    static std::string WorkFolderName(int index);

    // ---- the queue arrival path ----
    // Frame capacity for each command of a document.
    static constexpr uint32_t kMaxQueueFrame = 765;
    // The receiver of the input's queue (built with the part, not started).
    CMSMQReceiver& Receiver() { return m_receiver; }
    // The receiver's callback, context = the part: reads one XML message
    // document and routes every command's frame to every address. false
    // (the message is set aside) when the document was refused unread.
    static bool OnMSMQMessage(const uint8_t* data, uint32_t length, const std::string& label, void* context);
    // Queues one frame to the connected outputs the address names: kinds 1
    // and 2 by site and encoder (encoder 0 any, address 0 every output),
    // kind 4 by group; kind 3 (IP) names none. The copies made.
    int RouteFrame(const AddressDataT& address, const uint8_t* frame, int length);
    // Whether an output of this UECP address is a target of kind 1 or 2.
    static bool IsAddressTarget(int outputAddress, const AddressDataT& address);

    // ---- the worker's steps (tests call them on a part whose worker is not running) ----
    // Claims, reads, sends and moves one file of xml_in when no process
    // holds it open for writing (unsettled: only when a lease can tell).
    // true when the file was taken (the worker pauses then); false when
    // another input took it first or it is not to be taken yet.
    bool ProcessFile(const platform::DirEntry& entry, bool unsettled = false);
    // One frame to the connected outputs of "XML_File": the outputs counted.
    int SendToGroup(const uint8_t* frame, int length);

private:
    struct Candidate {
        platform::DirEntry entry;
        bool unsettled = false;
    };
    void ThreadProc();
    // One listing: the files to try now, the others remembered.
    std::vector<Candidate> ListReady(int& settleWaitMs);
    // Waits for watch events or a stop: Ok, Stopped, TimedOut or Failed.
    platform::Status WaitEvent(int ms);
    // Sleeps until an announcement, a stop or waitMs; false on a stop.
    bool WaitForFiles(int waitMs);
    // Sleeps ms, taking announcements in; false on a stop.
    bool Pause(int ms);
    void TakeWatchEvents(bool& news);
    void EnsureWatch();
    // Reads the claimed file; false when it could not be read.
    bool ReadFile(const std::string& path, const std::string& name);
    void ReportLeftovers();
    // Once per run: files are taken by the 1 s rule as no lease can be had.
    void ReportNoLease(int error);
    void Post(int code);

    CRouter m_router{m_input};
    std::string m_queueHost;
    std::string m_queueName;
    bool m_transactional = false;
    int m_index = -1;

    // Worker thread.
    std::string m_dropFolder;
    XmlDropList m_drops;
    platform::DirWatch m_watch;
    bool m_watchFailReported = false;
    bool m_noLeaseReported = false;
    std::array<uint8_t, kMaxFrame> m_frame{};

    // Last, so that it stops before anything it calls back into goes.
    CMSMQReceiver m_receiver;
};
