#pragma once
// "ta_state.txt" in the application folder: one line for each output whose
// TA is on with its reset time-out running, so that the next start can still
// reset it. Fields, tab-separated: the output's file name, the moment TA went
// on (seconds since 1970: the wall clock is the one that goes on across a
// restart), and the DSN, PSN and TA/TP flags the reset repeats.
// Every call reads or replaces the whole file under one process-wide lock;
// any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TaStateEntry {
    std::string output; // the output's file name (stem)
    int64_t onTime = 0; // seconds since 1970
    int dsn = 0;
    int psn = 0;
    int flags = 0; // TA/TP flags of the TA-on message
    bool operator==(const TaStateEntry&) const = default;
};

class CTaStateFile {
public:
    // The file's path in the application folder.
    static std::string Path();

    // The entry of the output, if the file holds one. Lines that cannot be
    // read are said once per read in the event log and left out.
    static std::optional<TaStateEntry> Find(const std::string& output);
    // Writes the output's entry (replacing an earlier one), or removes it
    // when entry is empty. The file is replaced as one step (temporary name,
    // sync, rename). false when it cannot be written.
    static bool Store(const std::string& output, const std::optional<TaStateEntry>& entry);

    // Pure: the entries of the file's text; the numbers (from 1) of the
    // lines that are no entry go to badLines.
    static std::vector<TaStateEntry> Parse(const std::string& text, std::vector<int>* badLines);
    static std::string Format(const std::vector<TaStateEntry>& entries);
};
