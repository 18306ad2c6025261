#pragma once
// "Settings": the thirteen global settings of config/gui.txt. The dialog
// reads the file when it opens and writes it at OK (not when nothing was
// changed); the caller then applies the values to the running server. A file
// that cannot be written keeps the dialog open and changes nothing. "Reset Now" resets every counter at
// once and leaves the dialog open. GUI thread only.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "ui/config_loader.h"
#include "ui/dialogs/file_version.h"

class CMaskEdit;
class QCheckBox;
class QLineEdit;

class SettingsDlg : public QDialog {
    Q_OBJECT
public:
    // resetNow: what "Reset Now" runs (the view's counter reset).
    explicit SettingsDlg(std::function<void()> resetNow, QWidget* parent = nullptr);

    // The values read from the controls at OK.
    const GuiSettings& Values() const { return m_values; }

    void OnResetNow();
    void accept() override; // OK

private:
    void Fill(const GuiSettings& s);

    std::function<void()> m_resetNow;
    GuiSettings m_values;
    QCheckBox* m_showTiming;
    QCheckBox* m_dailyReset;
    CMaskEdit* m_maxQueue;
    QCheckBox* m_addrZeroToAll;
    QCheckBox* m_keepOriginalAddr;
    QCheckBox* m_substZeroAddr;
    QCheckBox* m_liTracing;
    QLineEdit* m_ptyBurstRepeat;
    QLineEdit* m_trapHost1;
    QLineEdit* m_trapPort1;
    QCheckBox* m_trapsEnabled;
    QLineEdit* m_trapHost2;
    QLineEdit* m_trapPort2;
    FileVersion m_fileVersion; // the file as the dialog read it
    std::optional<std::string> m_unchanged; // the file's text of the values as opened
};
