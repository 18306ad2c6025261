#include "ui/config_loader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/event_log.h"
#include "engine/settings.h"
#include "engine/ta_state_keeper.h"
#include "engine/util/app_path.h"
#include "engine/util/config_lines.h"
#include "engine/util/text_format.h"
#include "platform/dir_watch.h"
#include "platform/file_ops.h"
#include "platform/line_reader.h"
#include "ui/dialogs/ctrl_text.h"
#include "ui/dialogs/field_rules.h"

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr OpenFile(const std::string& path, const char* mode)
{
    // Reading takes regular files only: a FIFO or a device would hang start-up.
    std::FILE* file = mode[0] == 'r' ? platform::OpenRegularFile(path, mode) : std::fopen(path.c_str(), mode);
    return FilePtr(file, &std::fclose);
}

} // namespace

std::string ConfigFileFault(const std::string& path, int maxLines, bool numbersOnly)
{
    FilePtr file(platform::OpenRegularFile(path, "rb"), &std::fclose);
    if (!file)
        return {};
    // Per line: whether it holds more than white space, and how far it reads
    // as a decimal number (white space, a sign, digits, white space).
    enum { Lead, Sign, Digits, Trail, NotNumber } number = Lead;
    bool text = false;
    int line = 1, lastText = 0, firstEmpty = 0;
    auto endLine = [&]() -> std::string {
        if (text) {
            if (numbersOnly && firstEmpty)
                return FormatText("line %d is not a number", firstEmpty);
            if (numbersOnly && number != Digits && number != Trail)
                return FormatText("line %d is not a number", line);
            lastText = line;
        } else if (!firstEmpty) {
            firstEmpty = line;
        }
        if (maxLines > 0 && lastText > maxLines)
            return FormatText("more than %d lines", maxLines);
        ++line;
        number = Lead;
        text = false;
        return {};
    };
    // A byte-order mark is no text of the first line.
    long offset = platform::SkipByteOrderMark(file.get()) ? 3 : 0;
    for (int c; (c = std::fgetc(file.get())) != EOF; ++offset) {
        if (c == '\n') {
            if (std::string why = endLine(); !why.empty())
                return why;
            continue;
        }
        if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F)
            return FormatText("byte 0x%02X at offset %ld is not text", static_cast<unsigned>(c), offset);
        const bool space = c == ' ' || c == '\t' || c == '\r';
        text = text || !space;
        if (space)
            number = number == Sign ? NotNumber : number == Digits ? Trail : number;
        else if (c == '+' || c == '-')
            number = number == Lead ? Sign : NotNumber;
        else if (c >= '0' && c <= '9')
            number = number == Lead || number == Sign || number == Digits ? Digits : NotNumber;
        else
            number = NotNumber;
    }
    return endLine();
}

std::string KeepOriginal(const std::string& path, const std::string& why)
{
    const platform::KeptCopy kept = platform::KeepCopyAside(path);
    if (kept.path.empty())
        g_eventLog.LogLine(FormatText("CONFIG\tConfig file '%s' cannot be read whole (%s); no copy of it could be kept (%s)",
                                      path.c_str(), why.c_str(),
                                      kept.error ? platform::ErrorText(kept.error).c_str() : "no free name"));
    else
        g_eventLog.LogLine(FormatText("CONFIG\tConfig file '%s' cannot be read whole (%s); the original is kept as '%s'",
                                      path.c_str(), why.c_str(), kept.path.c_str()));
    return kept.path;
}

namespace {

// A gui.txt number outside its range is clamped, and the operator is told once.
int Clamped(int value, int low, int high, int line, const char* what)
{
    if (value >= low && value <= high)
        return value;
    const int used = value < low ? low : high;
    g_eventLog.LogLine(FormatText("SETTINGS\tgui.txt line %d: %s %d is outside %d..%d; %d is used.", line, what,
                                  value, low, high, used));
    return used;
}

// A trap port outside 1..65535 is kept as read (no trap goes there) and reported.
int CheckedTrapPort(int port, int line, const std::string& host)
{
    // Without a target the port is not used.
    if (!host.empty() && (port < 1 || port > 65535))
        g_eventLog.LogLine(FormatText(
            "SETTINGS\tgui.txt line %d: trap port %d is outside 1..65535; no trap is sent to that manager.", line,
            port));
    return port;
}

// A trap target the Settings dialog would refuse (a partial address the
// resolver fills in, such as "10.0.0" for 10.0.0.0) is not used: no trap
// goes to another host than the one meant, and the operator is told once.
std::string CheckedTrapHost(const std::string& host, int line)
{
    if (TrapTargetFault("", host).empty())
        return host;
    g_eventLog.LogLine(FormatText(
        "SETTINGS\tgui.txt line %d: trap target '%s' is neither a whole address nor a host name; no trap is sent "
        "to that manager.",
        line, host.c_str()));
    return {};
}

} // namespace

std::optional<GuiSettings> ReadGuiFile(const std::string& path, int timingMissing)
{
    FilePtr file = OpenFile(path, "r");
    if (!file)
        return std::nullopt;
    ConfigLineSource in(file.get(), 253);
    GuiSettings s;
    s.showTiming = in.NumberOr(timingMissing);
    s.dailyReset = in.NumberOr(0);
    s.maxQueue = in.NumberOr(0);
    s.addrZeroToAll = in.NumberOr(0);
    s.keepOriginalAddr = in.NumberOr(0);
    s.substZeroAddr = in.NumberOr(0);
    s.liTracing = in.NumberOr(0);
    s.ptyBurstRepeat = in.NumberOr(0);
    s.trapHost1 = in.TextOr("127.0.0.1");
    s.trapPort1 = in.NumberOr(162);
    s.trapsEnabled = in.NumberOr(0);
    s.trapHost2 = in.TextOr("127.0.0.1");
    s.trapPort2 = in.NumberOr(162);
    return s;
}

std::optional<std::string> GuiFileText(const GuiSettings& s)
{
    std::string text = FormatText("%d\n%d\n%d\n%d\n%d\n%d\n%d\n%d\n", s.showTiming, s.dailyReset, s.maxQueue,
                                  s.addrZeroToAll, s.keepOriginalAddr, s.substZeroAddr, s.liTracing, s.ptyBurstRepeat);
    if (!platform::AppendConfigLine(text, s.trapHost1))
        return std::nullopt;
    text += FormatText("%d\n%d\n", s.trapPort1, s.trapsEnabled);
    if (!platform::AppendConfigLine(text, s.trapHost2))
        return std::nullopt;
    return text + FormatText("%d\n", s.trapPort2);
}

void ApplyGuiSettings(const GuiSettings& s)
{
    g_showTiming = s.showTiming;
    g_dailyReset = s.dailyReset;
    g_maxQueue = s.maxQueue;
    g_addrZeroToAll = s.addrZeroToAll;
    g_keepOriginalAddr = s.keepOriginalAddr;
    g_substZeroAddr = s.substZeroAddr;
    g_liTracing = s.liTracing;
    // Each repetition queues one more copy per target: the range keeps one
    // PTY frame from taking the memory.
    g_ptyBurstRepeat = Clamped(s.ptyBurstRepeat, 0, 255, 8, "PTY burst repetition");
    g_trapHost1.Set(CheckedTrapHost(s.trapHost1, 9));
    g_trapPort1 = CheckedTrapPort(s.trapPort1, 10, s.trapHost1);
    g_trapsEnabled = s.trapsEnabled;
    g_trapHost2.Set(CheckedTrapHost(s.trapHost2, 12));
    g_trapPort2 = CheckedTrapPort(s.trapPort2, 13, s.trapHost2);
}

bool ReadGuiSettings(const std::string& path)
{
    const std::optional<GuiSettings> settings = ReadGuiFile(path, 1);
    if (!settings)
        return false;
    ApplyGuiSettings(*settings);
    return true;
}

int LiHexValue(const std::string& line)
{
    std::size_t p = 0;
    while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p])))
        ++p;
    if (p == line.size() || !std::isxdigit(static_cast<unsigned char>(line[p])))
        return -1;
    return static_cast<int>(std::strtoul(line.c_str() + p, nullptr, 16));
}

bool ReadLiConfig(const std::string& path)
{
    FilePtr file = OpenFile(path, "r");
    if (!file)
        return false;
    ConfigLineSource in(file.get(), 254);
    // The rows have no default: a short file leaves the rest as they were.
    for (int row = 0; row < kLiRows; ++row) {
        g_liPsn[row] = in.NumberOr(g_liPsn[row]);
        g_liRegional[row] = in.ParsedOr(LiHexValue, g_liRegional[row]);
        g_liNational[row] = in.ParsedOr(LiHexValue, g_liNational[row]);
    }
    g_dsRegional = in.NumberOr(6);
    g_dsNational = in.NumberOr(1);
    std::string groups;
    std::size_t groupsBytes = 0;
    if (in.Next(groups, kCtrlTextChars, &groupsBytes)) {
        // Cut by hand-editing past its field: the list runs cut (never inside
        // a character), and the file is kept and said before a Save rewrites it.
        if (groupsBytes > groups.size())
            KeepOriginal(path, ConfigLineCutText({18, "groups", groupsBytes, groups.size()}));
        g_dsSwitchGroups.Set(groups);
    } else {
        g_dsSwitchGroups.Set("PSN_10;PSN_30;PSN_40;PSN_50");
    }
    for (int row = 0; row < kLiRows; ++row)
        g_nationalPi[row] = in.ParsedOr(LiHexValue, 0x6302);
    return true;
}

std::vector<std::string> ListConfigStems(const std::string& folder)
{
    static const std::string kExt = ".txt";
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (it->is_directory(typeEc))
            continue;
        std::string name = it->path().filename().string();
        if (name.size() > kExt.size() && name.compare(name.size() - kExt.size(), kExt.size(), kExt) == 0)
            names.push_back(name.substr(0, name.size() - kExt.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool IsColumnPermutation(const std::vector<int>& order, int count)
{
    if (static_cast<int>(order.size()) != count)
        return false;
    std::vector<bool> seen(count, false);
    for (int v : order) {
        if (v < 0 || v >= count || seen[v])
            return false;
        seen[v] = true;
    }
    return true;
}

std::optional<ListLayout> ReadListLayout(const std::string& path)
{
    FilePtr file = OpenFile(path, "r");
    if (!file)
        return std::nullopt;
    ConfigLineSource in(file.get(), 49);
    ListLayout layout;
    auto readList = [&](int columns, std::vector<int>& widths, std::optional<std::vector<int>>& order) {
        std::vector<int> entries;
        for (int i = 0; i < columns; ++i) {
            int column = 0, width = 0;
            if (!in.Number(column))
                return false;
            entries.push_back(column);
            if (!in.Number(width))
                return false;
            widths.push_back(width);
        }
        order = std::move(entries);
        return true;
    };
    if (!readList(kInputColumns, layout.inputWidths, layout.inputOrder))
        return layout;
    if (!readList(kOutputColumns, layout.outputWidths, layout.outputOrder))
        return layout;
    std::array<int, 10> v{};
    for (int& value : v)
        if (!in.Number(value))
            return layout;
    WindowPlacement p;
    p.flags = static_cast<unsigned>(v[0]);
    p.showCmd = static_cast<unsigned>(v[1]);
    p.minX = v[2];
    p.minY = v[3];
    p.maxX = v[4];
    p.maxY = v[5];
    p.top = v[6];
    p.left = v[7];
    p.bottom = v[8];
    p.right = v[9];
    layout.placement = p;
    return layout;
}

bool WriteListLayout(const std::string& path, const std::vector<int>& inputOrder,
                     const std::vector<int>& inputWidths, const std::vector<int>& outputOrder,
                     const std::vector<int>& outputWidths, const std::optional<WindowPlacement>& placement)
{
    std::string text;
    auto writeList = [&](const std::vector<int>& order, const std::vector<int>& widths) {
        for (std::size_t i = 0; i < order.size() && i < widths.size(); ++i)
            text += FormatText("%d\n%d\n", order[i], widths[i]);
    };
    writeList(inputOrder, inputWidths);
    writeList(outputOrder, outputWidths);
    if (placement) {
        const WindowPlacement& p = *placement;
        text += FormatText("%u\n%u\n", p.flags, p.showCmd);
        text += FormatText("%d\n%d\n%d\n%d\n", p.minX, p.minY, p.maxX, p.maxY);
        text += FormatText("%d\n%d\n%d\n%d\n", p.top, p.left, p.bottom, p.right);
    }
    // Replaced whole, as every configuration file: a full disk leaves the
    // layout of the last close, never an empty or cut file.
    return platform::ReplaceFileContent(path, text);
}

Rect ClampToScreen(Rect wanted, Rect screen, int defaultWidth, int defaultHeight)
{
    const int screenW = screen.right - screen.left;
    const int screenH = screen.bottom - screen.top;
    int w = wanted.right - wanted.left;
    int h = wanted.bottom - wanted.top;
    if (w <= 0)
        w = defaultWidth;
    if (h <= 0)
        h = defaultHeight;
    w = std::min(w, screenW);
    h = std::min(h, screenH);
    int left = std::clamp(wanted.left, screen.left, screen.right - w);
    int top = std::clamp(wanted.top, screen.top, screen.bottom - h);
    return Rect{left, top, left + w, top + h};
}

void LoadConfiguration(IObjectFactory& factory, ILoaderSink& sink)
{
    // Reading never creates folders.
    const std::string base = CAppPath::Instance().GetBaseDir();
    ReadGuiSettings(base + "config/gui.txt");
    ReadLiConfig(base + "config/li.cfg");
    // The start record as soon as the trap managers are known: what the
    // outputs and inputs of this start say (an input that cannot listen, a
    // pair that does not match) comes after it.
    factory.StartRecord();

    // Files past what the tables hold are left out, and the operator is told.
    auto leftOut = [](const std::vector<std::string>& stems, std::size_t from, const char* folder, int held) {
        if (from < stems.size())
            g_eventLog.LogLine(FormatText("CONFIG\t%zu file(s) in %s past the %d the server holds are not "
                                          "loaded, from '%s.txt' on.",
                                          stems.size() - from, folder, held, stems[from].c_str()));
    };
    int index = 0;
    const std::vector<std::string> outputs = ListConfigStems(base + "config/out");
    // Before any output starts: the TA left on by outputs that are gone is said.
    CTaStateKeeper::Instance().Load(outputs);
    std::size_t next = 0;
    for (; next < outputs.size() && index < kMaxOutputs; ++next) {
        if (IOutputObject* output = factory.CreateOutput(outputs[next], index)) {
            ++index;
            sink.OutputCreated(output);
        }
    }
    leftOut(outputs, next, "config/out", kMaxOutputs);
    index = 0;
    const std::vector<std::string> inputs = ListConfigStems(base + "config/in");
    for (next = 0; next < inputs.size() && index < kMaxInputs; ++next) {
        if (IInputObject* input = factory.CreateInput(inputs[next], index)) {
            ++index;
            factory.InputLoaded(input);
            sink.InputCreated(input);
        }
    }
    leftOut(inputs, next, "config/in", kMaxInputs);
    factory.InputsLoaded();
    sink.InputsLoaded();
    // Garbage would read as columns of width 0: the built-in layout stands.
    const std::string layoutPath = base + "config/list_cfg.txt";
    if (const std::string fault = ConfigFileFault(layoutPath, kListLayoutLines, true); !fault.empty())
        KeepOriginal(layoutPath, fault);
    else if (std::optional<ListLayout> layout = ReadListLayout(layoutPath))
        sink.ApplyListLayout(*layout);
}
