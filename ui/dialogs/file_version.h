#pragma once
// What a configuration file held when a dialog read it, so that OK can tell
// whether another program (an editor, a script, a second server window)
// changed the file meanwhile, and ask before the dialog's values replace
// that change. The content is compared, not the time: a change within the
// same second as the reading is still seen. GUI thread like the dialogs.
#include <optional>
#include <string>

class QWidget;

class FileVersion {
public:
    // Remembers what path holds now (nothing for a file that cannot be read).
    void Take(const std::string& path);
    // Forgets it: Changed() is false until the next Take.
    void Clear();
    // Whether the file differs from what Take found: changed, made or removed.
    bool Changed() const;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path; // empty: nothing taken
    std::optional<std::string> m_content;
};

// At OK: true when the file is as the dialog read it, or when the operator,
// told that it changed on disk, chooses to replace it with the dialog's
// values; false leaves the file and the dialog as they are.
bool MayReplaceFile(QWidget* dialog, const FileVersion& version);
