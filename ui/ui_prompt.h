#pragma once
// Everything that would wait for the operator or leave the program: message
// boxes, questions, the save-file dialog and the desktop's "open". The
// application uses the Qt implementation; tests replace it, since a modal
// exec() never returns on the offscreen platform. GUI thread only.
#include <string>

class QDialog;
class QWidget;

class IUiPrompt {
public:
    virtual ~IUiPrompt() = default;
    // A message box with the exclamation icon; returns without waiting for it.
    virtual void Warning(QWidget* parent, const std::string& text) = 0;
    // The same, returning once it is answered: for a warning that must be
    // read before what follows it opens (a dialog would take its keys).
    virtual void WarningFirst(QWidget* parent, const std::string& text) = 0;
    virtual bool AskYesNo(QWidget* parent, const std::string& text) = 0;
    // The chosen file, or "" on cancel.
    virtual std::string SaveFileName(QWidget* parent, const std::string& defaultSuffix,
                                     const std::string& filter) = 0;
    // Opens the file in the program the desktop associates with it; false
    // when no program is registered for it.
    virtual bool OpenWithDesktop(const std::string& path) = 0;
    // Runs a modal dialog to its end; its result (QDialog::Accepted or
    // Rejected). Tests fill in and close the dialog here instead.
    virtual int RunDialog(QDialog& dialog);
};

// The process-wide prompt; never null.
IUiPrompt& UiPrompt();
// Replaces it (nullptr restores the Qt one). Tests only.
void SetUiPrompt(IUiPrompt* prompt);
