/*
 * Holds the widget-free rules of the input dialog. The notification list is read and written as
 * ';'-ended rows of ','-separated fields, and rows that would break that format or overflow it are
 * refused. It also finds an output's label from a row's output text, builds and cuts the picker's
 * entry texts, and normalises dotted addresses. The last two tasks are picking a free file stem
 * for a new input and listing mirror partners. The output and input lookups walk the global lists
 * through ForEachOutput and ForEachInput.
 */
#include "ui/dialogs/input_dlg_logic.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "engine/input.h"
#include "engine/output.h"
#include "engine/output_config.h"
#include "engine/util/app_path.h"
#include "engine/util/parser.h"
#include "engine/util/text_format.h"
#include "platform/decimal_text.h"

// Each name's leading number is its index, 0 to 31.
const std::array<const char*, kPtyCount> kPtyNames = {
    "0- None",         "1- News",          "2- Current affairs",  "3- Information",
    "4- Sport",        "5- Education",     "6- Drama",            "7- Culture",
    "8- Science",      "9- Varied",        "10- Pop",             "11-Rock",
    "12 -M.O.R.",      "13- Light classics", "14- Serious classics", "15- Other music",
    "16- Weather",     "17- Finance",      "18- Children's programmes", "19- Social Affairs",
    "20- Religion",    "21- Phone In",     "22- Travel",          "23- Leisure",
    "24- Jazz Music",  "25- Country Music", "26- National Music", "27- Oldies Music",
    "28- Folk Music",  "29- Documentary",  "30- Alarm Test",      "31- Alarm",
};

std::vector<NotifyRow> ParseNotifyRows(const std::string& line)
{
    std::vector<NotifyRow> rows;
    CParser entries(';');
    std::string entry;
    // Entries are read by index until GetField returns 0 or less for one, so rows after an empty
    // entry are never read.
    for (int i = 0; entries.GetField(line, i, entry) > 0; ++i) {
        CParser fields(',');
        NotifyRow row;
        fields.GetField(entry, 0, row.output);
        fields.GetField(entry, 1, row.psn);
        fields.GetField(entry, 2, row.value);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string NotifyRowsText(const std::vector<NotifyRow>& rows)
{
    std::string text;
    for (const NotifyRow& r : rows)
        text += r.output + "," + r.psn + "," + r.value + ";";
    return text;
}

bool NotifyRowsFit(const std::vector<NotifyRow>& rows)
{
    return NotifyRowsText(rows).size() <= kInputNotifyChars;
}

std::string NotifyRowFault(const std::vector<NotifyRow>& rows, const NotifyRow& added)
{
    // The input reads the list up to the first row without an output.
    if (added.output.empty())
        return "Please choose an output: an entry without one would hide the entries after it.";
    // The separators are refused in every field, since ParseNotifyRows would split them into
    // further fields or rows.
    for (const std::string* text : {&added.output, &added.psn, &added.value})
        if (text->find_first_of(",;") != std::string::npos)
            return "An entry of the notification list cannot hold ',' or ';'.";
    // The fit is measured on a copy with the new row appended, so the listed rows are not touched.
    std::vector<NotifyRow> all = rows;
    all.push_back(added);
    if (!NotifyRowsFit(all))
        return FormatText("The notification list holds at most %zu characters: this entry does not fit.",
                          kInputNotifyChars);
    return {};
}

std::string FindOutputLabel(const std::string& outputText)
{
    std::string label;
    const bool com = !outputText.empty() && outputText[0] == 'C';
    const std::size_t colon = outputText.find(':');
    const std::string address = com ? outputText : outputText.substr(0, colon);
    const int port = com || colon == std::string::npos ? 0 : platform::DecimalToInt(outputText.substr(colon + 1));
    ForEachOutput([&](COutput& output) {
        const std::shared_ptr<const COutputConfig> cfg = output.GetConfig();
        if (!cfg)
            return true;
        const bool match = com ? cfg->comPort == address
                               : cfg->medium == 1 && cfg->host == address && (port == 0 || cfg->port == port);
        if (match)
            label = cfg->label;
        // The callback answers false once a match is found and true otherwise, including for
        // outputs without a config.
        return !match;
    });
    return label;
}

std::string PickerEntryText(const COutputConfig& output)
{
    if (output.medium != 1)
        return FormatText("%s ( %s )", output.comPort.c_str(), output.label.c_str());
    // The port is padded to four digits: port 80 gives "host:0080 ( label )".
    return FormatText("%s:%04d ( %s )", output.host.c_str(), output.port, output.label.c_str());
}

std::string PickerOutputText(const std::string& entry)
{
    // At most 253 characters are kept, then the text is cut at the first blank; without a blank
    // the whole kept text is returned.
    std::string text = entry.substr(0, 253);
    return text.substr(0, text.find(' '));
}

std::string PtyPairText(int on, int off)
{
    return FormatText("%d/%d", on, off);
}

std::string NormalIpText(const std::string& text)
{
    std::array<long, 4> parts{};
    std::size_t start = 0;
    for (int i = 0; i < 4 && start <= text.size(); ++i) {
        const std::size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        parts[i] = std::clamp(std::strtol(part.c_str(), nullptr, 10), 0L, 255L);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return FormatText("%ld.%ld.%ld.%ld", parts[0], parts[1], parts[2], parts[3]);
}

std::string NewInputStem(long seconds)
{
    const std::string folder = CAppPath::Instance().MakePath("config/in/");
    std::error_code ec;
    // Counts up from the given seconds until no .txt of that name exists in config/in: with
    // 1000.txt present and 1001.txt absent, 1000 returns "1001".
    for (;; ++seconds) {
        const std::string stem = FormatText("%ld", seconds);
        if (!std::filesystem::exists(folder + stem + ".txt", ec))
            return stem;
    }
}

std::vector<MirrorEntry> MirrorEntries(const CInput& workingCopy, int* selected)
{
    // The "-----" entry at index 0 stands for no partner, so a selection of 0 means none was
    // found.
    std::vector<MirrorEntry> entries{{"-----", ""}};
    int chosen = 0;
    ForEachInput([&](const CInput& input) {
        // The pairs are of UECP, DXA and DXA-EWS inputs only.
        if (input.GetFileName() == workingCopy.GetFileName() || !InputTypePairs(input.GetType()))
            return;
        // Only the first input named by a non-empty partner is chosen. Its index is the size
        // before its push, which is exactly where its entry lands.
        if (!workingCopy.Config().partner.empty() && input.GetFileName() == workingCopy.Config().partner &&
            chosen == 0)
            chosen = static_cast<int>(entries.size());
        entries.push_back({input.GetPortInfo(true) + " - " + input.Config().label, input.GetFileName()});
    });
    if (selected)
        *selected = chosen;
    return entries;
}
