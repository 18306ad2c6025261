#pragma once
// "Special Settings": UECP short frames, the PSN that replaces PSNs 21 to 25
// in this output's frames (0 none) and the encoder groups the output belongs
// to in regional mode. Given the values before the run; after OK the caller
// reads them back. GUI thread only.
#include <QDialog>
#include <string>

class QCheckBox;
class QLineEdit;

class SpecialOutputSettings : public QDialog {
    Q_OBJECT
public:
    explicit SpecialOutputSettings(QWidget* parent = nullptr);

    void SetData(int shortFrame, int substitutePsn, const std::string& regionalGroups);
    int ShortFrame() const { return m_shortFrame; }
    int SubstitutePsn() const { return m_substitutePsn; }
    const std::string& RegionalGroups() const { return m_regionalGroups; }

    // The picker, preselected with the groups held since opening.
    void OnGroups();
    void accept() override; // OK

private:
    int m_shortFrame = 0;
    int m_substitutePsn = 0;
    std::string m_regionalGroups;
    QCheckBox* m_short;
    QLineEdit* m_psn;
    QLineEdit* m_groups;
};
