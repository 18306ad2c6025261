#pragma once
// Configuration files that could not be written, and how the operator hears
// of them: each failure once in the event log with the file and the
// system's reason, and in the status bar until that file has been written
// again. The commands add their own message (MessageText). No Qt here.
// GUI thread only.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "engine/save_result.h"

// Replaces the file's content as one step (platform::ReplaceFileContent).
SaveResult ReplaceConfigFile(const std::string& path, const std::string& text);
// The same for a text that may not have been made (nullopt: a value in it
// cannot stand on one line); nothing is written then.
SaveResult ReplaceConfigFile(const std::string& path, const std::optional<std::string>& text);

// What became of the change a failed save carried.
enum class UnsavedChange {
    HoldsForRun, // made in memory: it holds until the server stops
    Undone,      // taken back in memory (and in the files already written)
    NotMade,     // never made (the dialog stays open, or what it wrote is not taken)
    Lost,        // what the file was to keep for the next start
};

class SaveFailures {
public:
    // Says the failure in the event log and lists its file until Written.
    // change names what was not saved, as a sentence's subject ("Switching
    // input 'Studio A' off").
    void Failed(const SaveResult& failure, const std::string& change, UnsavedChange outcome);
    // A file that has been written again holds no unsaved change any more.
    void Written(const std::string& path);
    // Forgets every failure: what is in memory is what the files hold.
    void Clear()
    {
        m_unsaved.clear();
        Changed();
    }
    // Either, as the result says; true when it failed.
    bool Saved(const SaveResult& result, const std::string& change,
               UnsavedChange outcome = UnsavedChange::HoldsForRun);
    // Saved, and the text of the message a command shows ("" when written).
    std::string Report(const SaveResult& result, const std::string& change,
                       UnsavedChange outcome = UnsavedChange::HoldsForRun);

    // What the status bar shows: "" when every file that failed has been
    // written since; else the last failure, and how many files are unsaved.
    std::string StatusText() const;
    // Called after every change of StatusText (the status bar).
    void SetListener(std::function<void()> listener) { m_listener = std::move(listener); }

    // "Cannot write file '<path>': <reason>." and what became of the change.
    static std::string MessageText(const SaveResult& failure, const std::string& change, UnsavedChange outcome);

private:
    void Changed();

    std::map<std::string, std::string> m_unsaved; // path -> its status text
    std::string m_last;                           // path of the last failure
    std::function<void()> m_listener;
};

// The process-wide list.
SaveFailures& UnsavedFiles();
