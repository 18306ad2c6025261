#pragma once
// "ta_state.txt" in the application folder: one line for each output whose
// TA is on with its reset time-out running, so that the next start can still
// reset it. Fields, tab-separated: the output's file name, the moment TA went
// on (seconds since 1970: the wall clock is the one that goes on across a
// restart), and the DSN, PSN and TA/TP flags the reset repeats.
// The file layer only: it reads and writes the whole file and returns what
// went wrong; CTaStateKeeper is its one user and says it. No state; any thread.
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct TaStateEntry {
    std::string output; // the output's file name (stem)
    int64_t onTime = 0; // seconds since 1970
    int dsn = 0;
    int psn = 0;
    int flags = 0; // TA/TP flags of the TA-on message
    bool operator==(const TaStateEntry&) const = default;
};

// A line of the file that holds no entry.
struct TaStateBadLine {
    int number = 0; // from 1
    std::string text; // its first kBadLineTextBytes bytes (never cut inside a UTF-8 character)
    bool operator==(const TaStateBadLine&) const = default;
};

struct TaStateRead {
    std::vector<TaStateEntry> entries;
    std::vector<TaStateBadLine> badLines;
    int error = 0; // errno of a file that is there but cannot be read (0: read, or no file)
    // A file larger than kMaxFileBytes: not read (no entries, no bad lines).
    bool tooLarge = false;
    // Where a damaged file (bad lines, or too large) was kept before the
    // next write replaces it: "<path>.bad" (or .bad.1, ...); "" when no
    // copy could be made, keepError then holding why (0: no free name).
    std::string keptAs;
    int keepError = 0;
    bool Damaged() const { return tooLarge || !badLines.empty(); }
};

class CTaStateFile {
public:
    // The latest TA-on moment taken (the end of the year 9999): later ones,
    // and moments before 1970, are no entry.
    static constexpr int64_t kLatestOnTime = 253402300799;
    // The largest file read: an entry per output (at most 360) of a file
    // name and four numbers stays far below it; a larger file is damage.
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;
    // How much of a bad line is kept to name it.
    static constexpr std::size_t kBadLineTextBytes = 120;

    // The file's path in the application folder.
    static std::string Path();

    // The file's entries; a missing file has none. A path that is a folder
    // gives EISDIR. One pass over the text, so a damaged file of any size
    // costs no more than reading it; a damaged file is kept aside (keptAs)
    // before the next write can replace it.
    static TaStateRead Read(const std::string& path);
    // Replaces the file with the entries as one step (temporary name, sync,
    // rename): 0, or the errno of what failed.
    static int Write(const std::string& path, const std::vector<TaStateEntry>& entries);

    // Pure: the entries of the file's text; the lines that are no entry go
    // to badLines. One pass, in time linear in the text's size.
    static std::vector<TaStateEntry> Parse(std::string_view text, std::vector<TaStateBadLine>* badLines);
    static std::string Format(const std::vector<TaStateEntry>& entries);
};
