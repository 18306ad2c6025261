#pragma once
// A prompt for the dialog tests: dialogs run through a handler that fills
// them in and closes them (exec() never returns on the offscreen platform),
// warnings are collected and questions answered as set.
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "ui/ui_prompt.h"

class DialogPrompt : public IUiPrompt {
public:
    DialogPrompt() { SetUiPrompt(this); }
    ~DialogPrompt() override { SetUiPrompt(nullptr); }
    void Warning(QWidget*, const std::string& text) override { warnings.push_back(text); }
    void WarningFirst(QWidget*, const std::string& text) override { warnings.push_back(text); }
    bool AskYesNo(QWidget*, const std::string& text) override
    {
        questions.push_back(text);
        return answer;
    }
    std::string SaveFileName(QWidget*, const std::string&, const std::string&) override { return {}; }
    bool OpenWithDesktop(const std::string&) override { return false; }
    // Handlers are taken in order, one per dialog run; without one the dialog is cancelled.
    int RunDialog(QDialog& dialog) override
    {
        ++runs;
        if (handlers.empty())
            return QDialog::Rejected;
        auto handler = std::move(handlers.front());
        handlers.erase(handlers.begin());
        handler(dialog);
        return dialog.result();
    }

    std::vector<std::function<void(QDialog&)>> handlers;
    std::vector<std::string> warnings;
    std::vector<std::string> questions;
    bool answer = false;
    int runs = 0;
};
