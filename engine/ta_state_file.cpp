/*
 * Reads and writes ta_state.txt. Read rejects a folder, treats a missing file as empty, and reads
 * at most a little past the size bound. It then strips a UTF-8 byte-order mark and hands the text
 * to Parse, and keeps a damaged file aside with KeepCopyAside. Parse splits the text into lines
 * and tab fields and keeps only lines whose four numbers are in range. Format writes the same
 * layout that Parse reads, and Write replaces the file with that text in one step.
 */
#include "engine/ta_state_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <iterator>

#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "platform/file_ops.h"
#include "platform/line_reader.h"

namespace {

// The whole field must be a base-10 integer with an optional '-': "12x" fails because from_chars
// stops before 'x', and "" or " 1" fail too.
bool ReadNumber(std::string_view field, int64_t& out)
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

TaStateRead CTaStateFile::Read(const std::string& path)
{
    TaStateRead result;
    struct stat st {};
    // The check comes before the open, since the opener's error for a folder would not be EISDIR.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        result.error = EISDIR; // the opener's word for it would be "not a regular file"
        return result;
    }
    std::FILE* f = platform::OpenRegularFile(path, "rb");
    if (!f) {
        // ENOENT is not an error: a missing file reads as no entries with error 0.
        if (errno != ENOENT)
            result.error = errno;
        return result;
    }
    // Read up to one byte past the bound: a larger file is not taken.
    std::string text;
    char buffer[65536];
    std::size_t got;
    // A file of exactly kMaxFileBytes takes one more fread, which returns 0 at end of file, so the
    // file is accepted. Any further bytes push text past the bound, and the loop stops with the
    // file marked too large.
    while (text.size() <= kMaxFileBytes && (got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        result.error = EIO;
        return result;
    }
    if (text.size() > kMaxFileBytes) {
        result.tooLarge = true;
    } else {
        std::string_view body = text;
        // Files edited on Windows may start with a byte-order mark.
        if (body.starts_with("\xEF\xBB\xBF"))
            body.remove_prefix(3);
        result.entries = Parse(body, &result.badLines);
    }
    // A file with bad lines still returns its good entries along with the copy kept aside.
    if (result.Damaged()) {
        const platform::KeptCopy kept = platform::KeepCopyAside(path);
        result.keptAs = kept.path;
        result.keepError = kept.error;
    }
    return result;
}

int CTaStateFile::Write(const std::string& path, const std::vector<TaStateEntry>& entries)
{
    // errno is cleared first, so a failure that sets none is reported as EIO rather than 0.
    errno = 0;
    if (platform::ReplaceFileContent(path, Format(entries)))
        return 0;
    return errno != 0 ? errno : EIO;
}

std::vector<TaStateEntry> CTaStateFile::Parse(std::string_view text, std::vector<TaStateBadLine>* badLines)
{
    std::vector<TaStateEntry> entries;
    std::size_t at = 0;
    // Blank lines still advance number, so bad-line numbers match an editor's. A final '\n' moves
    // at to the end of the text and adds no empty line.
    for (int number = 1; at < text.size(); ++number) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // CRLF line ends from an editor on Windows.
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        std::string_view fields[5];
        std::size_t count = 0;
        // Fields after the fifth are counted but not stored, and the scan stops when count reaches
        // six. Example: "a\t1\t2\t3\t4\t5" gives a count of 6 and is a bad line.
        for (std::size_t from = 0;;) {
            const std::size_t tab = line.find('\t', from);
            if (count < std::size(fields))
                fields[count] = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
            ++count;
            if (tab == std::string_view::npos || count > std::size(fields))
                break;
            from = tab + 1;
        }
        int64_t values[4] = {};
        bool ok = count == 5 && !fields[0].empty();
        for (int i = 0; ok && i < 4; ++i)
            ok = ReadNumber(fields[static_cast<std::size_t>(i) + 1], values[i]);
        // A moment out of range would overflow when it is turned into milliseconds.
        ok = ok && values[0] >= 0 && values[0] <= kLatestOnTime;
        for (int i = 1; ok && i < 4; ++i)
            ok = values[i] >= 0 && values[i] <= 0xFF;
        if (!ok) {
            if (badLines)
                badLines->push_back({number,
                                     std::string(line.substr(0, platform::Utf8FitBytes(line, kBadLineTextBytes)))});
            continue;
        }
        entries.push_back({std::string(fields[0]), values[0], static_cast<int>(values[1]),
                           static_cast<int>(values[2]), static_cast<int>(values[3])});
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
