#pragma once
// "LI Tracking": the LI tracking table config/li.cfg (five rows of PSN,
// regional and national LI value and 'National' PI, the two data sets and
// the groups that receive the data-set switch), with the current LI state
// of each row refreshed once a second. Save writes the file; the caller then
// reads it into the running server. GUI thread only; the states are read
// from the atomics the inputs write.
#include <QDialog>
#include <QTimer>
#include <array>
#include <optional>
#include <string>

#include "engine/settings.h"
#include "ui/dialogs/dialog_files.h"
#include "ui/dialogs/file_version.h"

class CMaskEdit;
class QLabel;
class QLineEdit;

// ---- pure ----

// "Regional" (1), "National" (2) or "Unknown".
const char* LiStateText(int state);

// ---- dialog ----

class LI_TrackingDlg : public QDialog {
    Q_OBJECT
public:
    explicit LI_TrackingDlg(QWidget* parent = nullptr);

    void OnTimer();
    void OnGroups();
    void accept() override; // Save

    QLabel* StateText(int row) const { return m_state[row]; }

private:
    LiDialogTexts Texts() const;
    // Whether every number holds what the LI tracking reads (PSN and data
    // sets one byte, LI values and PIs 16 bits); the first that does not is
    // said and focused, and Save writes nothing.
    bool CheckFields();

    std::array<QLineEdit*, kLiRows> m_psn{}, m_regional{}, m_national{}, m_pi{};
    std::array<QLabel*, kLiRows> m_state{};
    CMaskEdit* m_dsRegional;
    CMaskEdit* m_dsNational;
    QLineEdit* m_groups;
    QTimer m_timer;
    FileVersion m_fileVersion; // the file as the dialog read it
    std::optional<std::string> m_unchanged; // the file's text of the values as opened
};
