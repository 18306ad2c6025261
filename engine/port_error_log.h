#pragma once
// The one writer of every port's error log (inputs in log/input, outputs in
// log/output). It folds repeats of the same kind itself, so a path that
// writes an error line folds its floods without knowing it: the first line
// of a kind is written at once, the repeats within a second are counted, and
// once a second the count is written ("... and 5,312 more lines "Wrong
// Message Field Length" in the last second"); a fold of one line is written
// as that line. A kind is the line's reason as its writer gives it, or a key
// the writer names (a plural phrase) where the text carries what differs
// from line to line (a file name, an answer's bytes).
//
// Folds are kept per port file, so two ports never fold each other's lines,
// and across the hourly files of a port.
//
// Concurrency: any thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/fault_reporter.h"

// Where one port's error lines go and how they read.
struct PortErrorFile {
    std::string folder;   // ".../log/input/": the application folder's log folder of the port
    std::string portPart; // what follows "DD.MM.YYYY_HH_" in the file name ("UECP_8000.err.log")
    std::string lead;     // before the time ("  " for inputs)
    // Around a text without a frame (a count line): the rest of its line.
    std::string textBefore = "\t";
    std::string textAfter = "\n";
};

class CPortErrorLog {
public:
    static CPortErrorLog& Instance();

    // Writes lead, the time and rest (the line after its time, with its line
    // feed) to the port's file of this hour, or folds it. kind: what repeats
    // are folded by; phrase: what the count line calls them. count: how many
    // the line stands for. 0 written or folded, -1 when the file cannot be
    // written.
    int Write(const PortErrorFile& file, std::string_view kind, std::string_view phrase, const std::string& rest,
              uint64_t count = 1);
    // The same for a text that is its own kind: 'lines "<text>"' in the count.
    int WriteText(const PortErrorFile& file, const std::string& text, const std::string& rest);

    // The port's file for the local time now; timeText gets "HH:MM:SS" of the same reading.
    static std::string PathNow(const PortErrorFile& file, std::string* timeText);
    // How a count line names the repeats of a text that is its own kind.
    static std::string TextPhrase(std::string_view text);

private:
    CPortErrorLog() = default;
    CFaultReporter& ReporterOf(const PortErrorFile& file);
    static int Append(const PortErrorFile& file, const std::string& rest);

    std::mutex m_mutex;
    // By folder and port part; never removed (one per port file seen).
    std::map<std::string, std::unique_ptr<CFaultReporter>, std::less<>> m_reporters;
};
