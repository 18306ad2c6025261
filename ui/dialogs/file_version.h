#pragma once
// What a configuration file held when a dialog read it, so that OK can tell
// whether another program (an editor, a script, a second server window)
// changed the file meanwhile, and ask before the dialog's values replace
// that change. The content is compared, not the time: a change within the
// same second as the reading is still seen. GUI thread like the dialogs.
#include <optional>
#include <string>

class QWidget;
struct SaveResult;

class FileVersion {
public:
    // Remembers what path holds now (nothing for a file that cannot be read).
    void Take(const std::string& path);
    // Forgets it: Changed() is false until the next Take.
    void Clear();
    // How the file stands against what Take found.
    enum class Change { None, Changed, Deleted };
    Change Now() const;
    // Whether the file differs from what Take found: changed, made or removed.
    bool Changed() const { return Now() != Change::None; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path; // empty: nothing taken
    std::optional<std::string> m_content;
};

// At OK: true when the file is as the dialog read it, or when the operator,
// told that it changed on disk or was deleted, chooses to write it with the
// dialog's values; false leaves the file and the dialog as they are.
bool MayReplaceFile(QWidget* dialog, const FileVersion& version);

// ---- the one way a dialog's OK stores its file ----
// A dialog applies its values only once its file holds them: a file that
// cannot be written is said in the event log, the status bar (UnsavedFiles)
// and a message over the dialog, which stays open, and nothing is changed.

// Says a failed result so; true when the file was written (or there was
// nothing to write) and the dialog may close and apply its values.
bool DialogFileWritten(QWidget* dialog, const SaveResult& result, const std::string& change);
// The whole OK of a dialog's file: nothing is written when text is what the
// dialog's values made when it opened (unchanged: no change, no write; no
// question either); else a file changed or deleted on disk since version was
// taken (nullptr: a new file) is asked about first, then the file is replaced
// with text (nullopt: a value cannot stand on one line) and a failure said
// as above. True when the dialog may close and apply its values.
bool WriteDialogFile(QWidget* dialog, const FileVersion* version, const std::string& path,
                     const std::optional<std::string>& text, const std::optional<std::string>& unchanged,
                     const std::string& change);
