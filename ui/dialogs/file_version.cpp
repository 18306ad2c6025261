#include "ui/dialogs/file_version.h"

#include <cstdio>

#include "engine/util/text_format.h"
#include "platform/file_ops.h"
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
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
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
    m_content = ReadWhole(path);
}

void FileVersion::Clear()
{
    m_path.clear();
    m_content.reset();
}

bool FileVersion::Changed() const
{
    return !m_path.empty() && ReadWhole(m_path) != m_content;
}

bool MayReplaceFile(QWidget* dialog, const FileVersion& version)
{
    if (!version.Changed())
        return true;
    return UiPrompt().AskYesNo(dialog, FormatText("The file '%s' was changed on disk while this dialog was open.\n"
                                                  "Replace it with the values shown here?\n"
                                                  "(No keeps the file as it is now; Cancel then leaves the dialog "
                                                  "without saving.)",
                                                  version.Path().c_str()));
}
