/*
 * Records a configuration file's bytes when a dialog opens and, at OK, rereads the file so the
 * operator is asked before the dialog's values overwrite a change made on disk. FileVersion::Take
 * stores the path and the content, and Now rereads and sorts the result into None, Changed or
 * Deleted. MayReplaceFile turns that into a yes/no question over the dialog. WriteDialogFile skips
 * everything when the text is unchanged; otherwise it asks, replaces the file through
 * ReplaceConfigFile and reports the outcome through DialogFileWritten. Until Take is called the
 * path is empty and Now reports no change.
 */
#include "ui/dialogs/file_version.h"

#include <cstdio>
#include <filesystem>

#include "engine/util/text_format.h"
#include "platform/file_ops.h"
#include "ui/save_failures.h"
#include "ui/ui_prompt.h"

namespace {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadWhole(const std::string& path)
{
    std::FILE* file = platform::OpenRegularFile(path, "rb");
    if (!file)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    std::size_t n;
    // Reads in 4096-byte chunks until fread returns 0, which happens both at end of file and on a
    // read error.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    // ferror tells a read error from end of file. A failed read yields nullopt, the same as a file
    // that cannot be opened, so partial text is never compared.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::nullopt;
    return text;
}

} // namespace

void FileVersion::Take(const std::string& path)
{
    m_path = path;
    // An unreadable or missing file stores nullopt, so a file created after Take later compares as
    // Changed.
    m_content = ReadWhole(path);
}

void FileVersion::Clear()
{
    m_path.clear();
    m_content.reset();
}

FileVersion::Change FileVersion::Now() const
{
    if (m_path.empty())
        return Change::None;
    const std::optional<std::string> now = ReadWhole(m_path);
    // Two nullopts compare equal, so a file missing at both reads counts as None; the same bytes
    // also count as None.
    if (now == m_content)
        return Change::None;
    std::error_code ec;
    // Deleted needs all of these: content was read at Take, nothing can be read now, and exists()
    // says the file is gone without an error. For example, a file read at Take and then removed
    // gives Deleted. A file that is present but unreadable, or an exists() error, falls through to
    // Changed.
    if (m_content && !now && !std::filesystem::exists(m_path, ec) && !ec)
        return Change::Deleted;
    return Change::Changed;
}

bool MayReplaceFile(QWidget* dialog, const FileVersion& version)
{
    // Every enumerator is handled; Changed breaks out to the general question below.
    switch (version.Now()) {
    case FileVersion::Change::None: return true;
    case FileVersion::Change::Deleted:
        return UiPrompt().AskYesNo(dialog, FormatText("The file '%s' was deleted while this dialog was open.\n"
                                                      "Write it again with the values shown here?\n"
                                                      "(No leaves it deleted; Cancel then leaves the dialog "
                                                      "without saving.)",
                                                      version.Path().c_str()));
    case FileVersion::Change::Changed: break;
    }
    return UiPrompt().AskYesNo(dialog, FormatText("The file '%s' was changed on disk while this dialog was open.\n"
                                                  "Replace it with the values shown here?\n"
                                                  "(No keeps the file as it is now; Cancel then leaves the dialog "
                                                  "without saving.)",
                                                  version.Path().c_str()));
}

bool DialogFileWritten(QWidget* dialog, const SaveResult& result, const std::string& change)
{
    // Said over the dialog, which stays open: a message over a window that
    // closes would vanish with it.
    const std::string unsaved = UnsavedFiles().Report(result, change, UnsavedChange::NotMade);
    if (!unsaved.empty())
        UiPrompt().Warning(dialog, unsaved);
    // An empty report means the save succeeded or there was nothing to write, so the dialog may
    // close.
    return unsaved.empty();
}

bool WriteDialogFile(QWidget* dialog, const FileVersion* version, const std::string& path,
                     const std::optional<std::string>& text, const std::optional<std::string>& unchanged,
                     const std::string& change)
{
    // Text equal to what the dialog produced on opening returns at once, without reading the disk
    // or asking. A nullopt text never takes this path.
    if (text && unchanged && *text == *unchanged)
        return true;
    // A null version means there is nothing to compare against, so no question is asked. A No
    // answer stops here and leaves the dialog open.
    if (version && !MayReplaceFile(dialog, *version))
        return false;
    // The result of the replacement is reported over the dialog; only a clean report lets OK go
    // ahead.
    return DialogFileWritten(dialog, ReplaceConfigFile(path, text), change);
}
