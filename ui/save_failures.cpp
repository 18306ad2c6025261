/*
 * Tracks configuration files that could not be written, in a map from path to message text. Failed
 * logs the message and records it, and Written removes the entry. Each change to the map calls the
 * listener so the status bar can ask StatusText again. Saved chooses between Failed and Written
 * from the result, and Report also returns the message. UnsavedFiles gives the one instance for
 * the whole process.
 */
#include "ui/save_failures.h"

#include <cerrno>

#include "engine/event_log.h"
#include "engine/util/text_format.h"
#include "platform/file_ops.h"

SaveResult ReplaceConfigFile(const std::string& path, const std::string& text)
{
    const bool ok = platform::ReplaceFileContent(path, text);
    // errno is read straight after the call, before any other call can overwrite it.
    const int error = errno;
    return SaveResultOf(path, ok, error);
}

SaveResult ReplaceConfigFile(const std::string& path, const std::optional<std::string>& text)
{
    // Nothing is written here: the path is reported with the reason.
    if (!text)
        return {path, "a text in it cannot stand on one line"};
    return ReplaceConfigFile(path, *text);
}

std::string SaveFailures::MessageText(const SaveResult& failure, const std::string& change, UnsavedChange outcome)
{
    // Any outcome not named earlier, which is Lost, gives "is lost".
    const char* what = outcome == UnsavedChange::HoldsForRun ? "holds only until the server stops"
                       : outcome == UnsavedChange::Undone    ? "is undone"
                       : outcome == UnsavedChange::NotMade   ? "is not made"
                                                             : "is lost";
    return FormatText("Cannot write file '%s': %s. %s %s.", failure.path.c_str(), failure.reason.c_str(),
                      change.c_str(), what);
}

void SaveFailures::Failed(const SaveResult& failure, const std::string& change, UnsavedChange outcome)
{
    const std::string text = MessageText(failure, change, outcome);
    g_eventLog.LogLine("CONFIG\t" + text);
    // A file that fails again replaces its earlier text instead of being counted twice, and m_last
    // makes it the failure shown.
    m_unsaved[failure.path] = text;
    m_last = failure.path;
    Changed();
}

void SaveFailures::Written(const std::string& path)
{
    // A path that never failed changes nothing and does not call the listener.
    if (m_unsaved.erase(path) > 0)
        Changed();
}

bool SaveFailures::Saved(const SaveResult& result, const std::string& change, UnsavedChange outcome)
{
    if (result.Failed())
        Failed(result, change, outcome);
    else if (!result.path.empty())
        Written(result.path);
    return result.Failed();
}

std::string SaveFailures::Report(const SaveResult& result, const std::string& change, UnsavedChange outcome)
{
    return Saved(result, change, outcome) ? MessageText(result, change, outcome) : std::string();
}

std::string SaveFailures::StatusText() const
{
    if (m_unsaved.empty())
        return {};
    auto last = m_unsaved.find(m_last);
    // If the last failed file has been written since, the first path in map order is shown
    // instead.
    if (last == m_unsaved.end())
        last = m_unsaved.begin();
    std::string text = last->second;
    // Three unsaved files add " (3 files not saved)".
    if (m_unsaved.size() > 1)
        text += FormatText(" (%zu files not saved)", m_unsaved.size());
    return text;
}

void SaveFailures::Changed()
{
    if (m_listener)
        m_listener();
}

SaveFailures& UnsavedFiles()
{
    // Made at the first call and shared by every caller after that.
    static SaveFailures failures;
    return failures;
}
