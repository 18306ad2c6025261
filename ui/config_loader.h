#pragma once
// The file work of start-up without any window: config/gui.txt, config/li.cfg,
// the INI values, the listing of config/out and config/in, the creation of
// their objects in table order, and config/list_cfg.txt. The main view runs
// it through ILoaderSink; tests run it with fakes. GUI thread only.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/input.h"  // kMaxInputs, the size of g_inputs
#include "engine/output.h" // kMaxOutputs, the size of g_outputs
#include "ui/row_objects.h"

constexpr int kInputColumns = 5;
constexpr int kOutputColumns = 8;
// config/list_cfg.txt: a pair of lines per column of both lists, then the
// ten of the window placement.
constexpr int kListLayoutLines = 2 * (kInputColumns + kOutputColumns) + 10;

// The thirteen lines of config/gui.txt.
struct GuiSettings {
    int showTiming = 0;
    int dailyReset = 0;
    int maxQueue = 0;
    int addrZeroToAll = 0;
    int keepOriginalAddr = 0;
    int substZeroAddr = 0;
    int liTracing = 0;
    int ptyBurstRepeat = 0;
    std::string trapHost1 = "127.0.0.1";
    int trapPort1 = 162;
    int trapsEnabled = 0;
    std::string trapHost2 = "127.0.0.1";
    int trapPort2 = 162;
};
// config/gui.txt as a record; a missing line takes its default, where a
// missing first line (the timing display) gives timingMissing. nullopt when
// the file cannot be opened.
std::optional<GuiSettings> ReadGuiFile(const std::string& path, int timingMissing);
// The 13 lines: "%d" for numbers, texts as they stand.
std::optional<std::string> GuiFileText(const GuiSettings& settings);
// Into the settings globals, where the workers take them from at their next
// use: the PTY repetition kept in 0..255 and trap ports outside 1..65535
// reported, each with an event-log line.
void ApplyGuiSettings(const GuiSettings& settings);
// config/gui.txt into the settings globals (a missing first line turns the
// timing display on); false (nothing changed) when the file cannot be opened.
bool ReadGuiSettings(const std::string& path);
// config/li.cfg into the LI globals; false (nothing changed) when it cannot be opened.
bool ReadLiConfig(const std::string& path);
// A li.cfg hexadecimal line: -1 unless it starts (after white space) with a hex digit.
int LiHexValue(const std::string& line);


// Stems of the "*.txt" entries of a folder in name order: the name cut at its
// last ".txt". Entries that cannot be read still count; folders and an empty
// stem do not.
std::vector<std::string> ListConfigStems(const std::string& folder);

// config/list_cfg.txt.
struct WindowPlacement {
    unsigned flags = 0;
    unsigned showCmd = 1;
    int minX = -1, minY = -1, maxX = -1, maxY = -1;
    int top = 0, left = 0, bottom = 0, right = 0;
};
struct ListLayout {
    // Per list: widths read so far (applied as read), and the order, present
    // only when every pair of that list was read.
    std::vector<int> inputWidths, outputWidths;
    std::optional<std::vector<int>> inputOrder, outputOrder;
    std::optional<WindowPlacement> placement;
};
// nullopt when the file cannot be opened. A list whose pairs end early stops
// the reading there; a placement cut short is not applied.
std::optional<ListLayout> ReadListLayout(const std::string& path);
// Writes the 36 lines, or the 26 of the columns alone without a placement,
// as one step (a failure leaves the file as it was); false (errno says why)
// when the file cannot be written.
bool WriteListLayout(const std::string& path, const std::vector<int>& inputOrder,
                     const std::vector<int>& inputWidths, const std::vector<int>& outputOrder,
                     const std::vector<int>& outputWidths, const std::optional<WindowPlacement>& placement);
// True when order holds each of 0..count-1 once.
bool IsColumnPermutation(const std::vector<int>& order, int count);

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
// A restored placement kept on the screen: a rectangle of zero or negative
// size takes the default size, one larger than the screen is cut to it, and
// one (partly) off the screen is moved inside.
Rect ClampToScreen(Rect wanted, Rect screen, int defaultWidth, int defaultHeight);

// Why a configuration file cannot be read whole, so that a rewrite would lose
// some of it: bytes that are not text (NUL or a control character other
// than tab, CR and LF), more lines than its record has (trailing empty lines
// aside), or with numbersOnly a line that is not a decimal number. "" when
// it can, and for a file that cannot be opened or is not a regular file.
std::string ConfigFileFault(const std::string& path, int maxLines, bool numbersOnly = false);

// Keeps the original of a file the loader could not read whole beside it,
// before anything rewrites it: as <path>.bad, or .bad.1, .bad.2, ... when an
// earlier copy holds something else (a copy with the same content is kept as
// it is). One event-log line names the file, why and the copy. Returns the
// copy's path, or "" (also said in the line) when none could be made.
std::string KeepOriginal(const std::string& path, const std::string& why);

// What the loader hands to the view as it goes.
class ILoaderSink {
public:
    virtual ~ILoaderSink() = default;
    virtual void OutputCreated(IOutputObject* output) = 0;
    virtual void InputCreated(IInputObject* input) = 0;
    // After all inputs: their port texts may name partners loaded later.
    virtual void InputsLoaded() = 0;
    virtual void ApplyListLayout(const ListLayout& layout) = 0;
};

// The whole start-up load in its order: gui.txt, li.cfg, every output, every
// input, the port texts, the list layout, the start record. Outputs and
// inputs take table slots 0, 1, 2, ... with no gap for a file that fails. A
// list layout that cannot be read whole is not applied; its original is
// kept before the close path writes the file anew.
void LoadConfiguration(IObjectFactory& factory, ILoaderSink& sink);
