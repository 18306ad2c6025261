#pragma once
// What the main view needs of an input port or an output channel: the texts
// of its row, the values painted live, and the operations the check boxes
// and menus drive. The view never sees CInput or COutput themselves; a thin
// adapter per object implements these. No Qt here: the loader uses them too.
//
// Called on the GUI thread only, except where a comment says otherwise.
#include <string>

#include "engine/pair_member.h"
#include "platform/notify_sink.h"
#include "ui/save_failures.h"

class COutputConfig;

struct OutputRowData {
    std::string host;       // "%s:%d" of host and port, or the serial port name
    int queueDelayMs = 0;   // average queue delay
    int answerMs = 0;       // average answer time
    bool logData = false;
    int uecpAddress = 0;
    std::string groups;     // ';'-separated encoder groups
    int queued = 0;
    int outCount = 0;
    int inCount = 0;
    int dropCount = 0;
    int reconnects = 0;
    std::string label;
    bool taOn = false;
    int pty = 0;
    bool redirected = false; // sent to its spare output
};

struct InputRowData {
    std::string port;       // port text including the main/backup partner
    std::string type;       // type name
    bool logData = false;
    std::string counters;   // "%d/%d/%d" In/Out/Drop
    std::string label;
};

// Which log of the current hour a command opens.
enum class LogKind { Data, Error };

// What the view does with a row of either list: its check box, the
// commands of both context menus and the start and stop of all rows.
class IRowObject {
public:
    virtual ~IRowObject() = default;
    // The pointer the object's workers pass to the view notifier.
    virtual void* PostKey() const = 0;
    // The marks the object's workers leave for the row (any thread).
    virtual platform::RowChange& Change() = 0;

    virtual bool IsEnabled() const = 0;
    virtual void Start() = 0;
    // Stops and waits for the worker (bounded by the object).
    virtual void Stop() = 0;
    // Asks the worker to end without waiting and without signalling.
    virtual void RequestStop() = 0;
    // Any thread.
    virtual bool IsRunning() const = 0;
    // Stores the enabled flag and, when it changed, rewrites the object's
    // file; what became of the write (a path only when there was one). The
    // flag holds in memory either way.
    virtual SaveResult SaveEnabled(bool enabled) = 0;
    // Flips "Log Data" and rewrites the file, as SaveEnabled.
    virtual SaveResult ToggleLogging() = 0;
    // The log file of the current hour.
    virtual std::string LogFileOfHour(LogKind kind) const = 0;
    // Resets the counters under the object's own lock.
    virtual void ResetCounters() = 0;
};

class IOutputObject : public IRowObject {
public:
    virtual OutputRowData RowData() const = 0;
    // Only the live figures of RowData (timing, queue, counters, TA/PTY,
    // spare); the texts stay empty. What a refresh of the row reads.
    virtual OutputRowData RowFigures() const { return RowData(); }
    // Read while painting the timing bars.
    virtual int QueueDelayMs() const = 0;
    virtual int AnswerMs() const = 0;
    virtual void ShowPortLog() = 0;
    // The name of its file in config/out, without folder and extension.
    virtual std::string FileStem() const = 0;
    // Gives the stopped output an edited configuration (its file is written).
    virtual void ApplyConfig(const COutputConfig& config) = 0;
};

// A main/backup pair's files are written and its members changed by
// CPairEdit alone (IPairMember).
class IInputObject : public IRowObject, public IPairMember {
public:
    virtual InputRowData RowData() const = 0;
    // The counters text of RowData alone: what a refresh of the row reads.
    virtual std::string CountersText() const { return RowData().counters; }
    // Read while painting: the row gets the light green background.
    virtual bool Highlighted() const = 0;
    // GP I/O and QB17 inputs keep retrying after an error, and so does an
    // input whose link worked before in this run (a serial line hung up).
    virtual bool KeepsRunningOnError() const = 0;

    // What the input dialog's commands need. The stem of the input's file
    // in config/in; "" for an object without one (it cannot be edited).
    std::string Stem() const override { return {}; }
    // Reads the input's file again after the dialog wrote it.
    virtual void Reload() {}
    // Lines 29 to 31; an object without a file has none to write.
    MirrorSettings Mirror() const override { return {}; }

private:
    SaveResult WriteMirror(const MirrorSettings&) override { return {}; }
    void SetMirror(const MirrorSettings&) override {}
};

// Creates the objects of the configuration folder and keeps them (in the
// global tables) for the life of the program.
class IObjectFactory {
public:
    virtual ~IObjectFactory() = default;
    // From config/out/<stem>.txt at table slot index; nullptr when the file
    // does not load (the slot stays free).
    virtual IOutputObject* CreateOutput(const std::string& stem, int index) = 0;
    // From config/in/<stem>.txt; an unreadable file gives an input with its
    // defaults that still carries the stem. nullptr only when the table is full.
    virtual IInputObject* CreateInput(const std::string& stem, int index) = 0;
    // An input read at start-up, before its row starts it: its pair lines
    // are checked against the inputs read before it.
    virtual void InputLoaded(IInputObject*) {}
    // Every input of the folder is read: partners named but never read are said.
    virtual void InputsLoaded() {}
    // The start record (event line, start trap) and the stop record (stop trap).
    virtual void StartRecord() = 0;
    virtual void StopRecord() = 0;
};
