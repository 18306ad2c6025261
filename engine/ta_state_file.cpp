#include "engine/ta_state_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include "engine/event_log.h"
#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "platform/dir_watch.h"
#include "platform/file_ops.h"
#include "platform/line_reader.h"

namespace {

std::mutex s_fileMutex;

// The file's entries; a missing file has none, one that cannot be read is
// said in the event log (errno kept for the caller).
std::vector<TaStateEntry> ReadEntries(const std::string& path)
{
    std::FILE* f = platform::OpenRegularFile(path);
    if (!f) {
        const int error = errno;
        if (error != ENOENT)
            g_eventLog.LogLine(FormatText("TA state file '%s' cannot be read (%s): its entries are not taken over.",
                                          path.c_str(), platform::ErrorText(error).c_str()));
        errno = error;
        return {};
    }
    std::string text, line;
    while (platform::ReadConfigLine(f, line))
        text += line + '\n';
    std::fclose(f);
    std::vector<int> bad;
    std::vector<TaStateEntry> entries = CTaStateFile::Parse(text, &bad);
    if (!bad.empty())
        g_eventLog.LogLine(FormatText("TA state file '%s': line %d is no TA state and is left out (%zu line(s)).",
                                      path.c_str(), bad.front(), bad.size()));
    return entries;
}

bool ReadNumber(const std::string& field, int64_t& out)
{
    const char* end = field.data() + field.size();
    const auto r = std::from_chars(field.data(), end, out);
    return !field.empty() && r.ec == std::errc() && r.ptr == end;
}

} // namespace

std::string CTaStateFile::Path()
{
    return CAppPath::Instance().GetBaseDir() + "ta_state.txt";
}

std::vector<TaStateEntry> CTaStateFile::Parse(const std::string& text, std::vector<int>* badLines)
{
    std::vector<TaStateEntry> entries;
    std::size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            const std::size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        int64_t values[4] = {};
        bool ok = fields.size() == 5 && !fields[0].empty();
        for (int i = 0; ok && i < 4; ++i)
            ok = ReadNumber(fields[static_cast<std::size_t>(i) + 1], values[i]);
        for (int i = 1; ok && i < 4; ++i)
            ok = values[i] >= 0 && values[i] <= 0xFF;
        if (!ok) {
            if (badLines)
                badLines->push_back(number);
            continue;
        }
        entries.push_back({fields[0], values[0], static_cast<int>(values[1]), static_cast<int>(values[2]),
                           static_cast<int>(values[3])});
    }
    return entries;
}

std::string CTaStateFile::Format(const std::vector<TaStateEntry>& entries)
{
    std::string text;
    for (const TaStateEntry& e : entries)
        text += FormatText("%s\t%lld\t%d\t%d\t%d\n", e.output.c_str(), static_cast<long long>(e.onTime), e.dsn,
                           e.psn, e.flags);
    return text;
}

std::optional<TaStateEntry> CTaStateFile::Find(const std::string& output)
{
    std::lock_guard lock(s_fileMutex);
    for (TaStateEntry& e : ReadEntries(Path()))
        if (e.output == output)
            return std::move(e);
    return std::nullopt;
}

bool CTaStateFile::Store(const std::string& output, const std::optional<TaStateEntry>& entry)
{
    std::lock_guard lock(s_fileMutex);
    const std::string path = Path();
    std::vector<TaStateEntry> entries = ReadEntries(path);
    const auto before = entries;
    std::erase_if(entries, [&](const TaStateEntry& e) { return e.output == output; });
    if (entry)
        entries.push_back(*entry);
    if (entries == before)
        return true;
    return platform::ReplaceFileContent(path, Format(entries));
}
