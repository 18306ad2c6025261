#include "engine/ta_state_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "platform/file_ops.h"
#include "platform/line_reader.h"

namespace {

bool ReadNumber(const std::string& field, int64_t& out)
{
    const char* end = field.data() + field.size();
    const auto r = std::from_chars(field.data(), end, out);
    return !field.empty() && r.ec == std::errc() && r.ptr == end;
}

// Line number (from 1) of text, without its end.
std::string LineOf(const std::string& text, int number)
{
    std::size_t at = 0;
    for (int n = 1; n < number && at != std::string::npos; ++n) {
        at = text.find('\n', at);
        if (at != std::string::npos)
            ++at;
    }
    if (at == std::string::npos || at >= text.size())
        return {};
    const std::size_t end = text.find('\n', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

} // namespace

std::string CTaStateFile::Path()
{
    return CAppPath::Instance().GetBaseDir() + "ta_state.txt";
}

TaStateRead CTaStateFile::Read(const std::string& path)
{
    TaStateRead result;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        result.error = EISDIR; // the opener's word for it would be "not a regular file"
        return result;
    }
    std::FILE* f = platform::OpenRegularFile(path);
    if (!f) {
        if (errno != ENOENT)
            result.error = errno;
        return result;
    }
    std::string text, line;
    while (platform::ReadConfigLine(f, line))
        text += line + '\n';
    std::fclose(f);
    std::vector<int> bad;
    result.entries = Parse(text, &bad);
    for (int number : bad)
        result.badLines.push_back({number, LineOf(text, number)});
    return result;
}

int CTaStateFile::Write(const std::string& path, const std::vector<TaStateEntry>& entries)
{
    errno = 0;
    if (platform::ReplaceFileContent(path, Format(entries)))
        return 0;
    return errno != 0 ? errno : EIO;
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
        // A moment out of range would overflow when it is turned into milliseconds.
        ok = ok && values[0] >= 0 && values[0] <= kLatestOnTime;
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
