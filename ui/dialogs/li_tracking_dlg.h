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

class CMaskEdit;
class QLabel;
class QLineEdit;

// ---- pure ----

// The texts of the dialog's edits.
struct LiDialogTexts {
    std::array<std::string, kLiRows> psn, regional, national, pi;
    std::string dsRegional, dsNational, groups;
};
// The edits' texts for config/li.cfg: PSN "%d", LI values and PI "%04x"; a
// missing row line leaves its edit empty; data sets 6 and 1, the default
// group list and PI 6302 for missing lines. nullopt when the file cannot be
// opened (every edit stays empty).
std::optional<LiDialogTexts> ReadLiDialogTexts(const std::string& path);
// The 23 lines, each edit read as the server reads it back: decimal (atoi),
// hexadecimal ("" 0, not hexadecimal -1), the group list cut to 254.
std::string LiFileText(const LiDialogTexts& texts);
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

    std::array<QLineEdit*, kLiRows> m_psn{}, m_regional{}, m_national{}, m_pi{};
    std::array<QLabel*, kLiRows> m_state{};
    CMaskEdit* m_dsRegional;
    CMaskEdit* m_dsNational;
    QLineEdit* m_groups;
    QTimer m_timer;
};
