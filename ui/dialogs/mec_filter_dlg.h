#pragma once
// "MEC Filter": the MEC list of an output (MECs of two hex digits separated
// by ',', empty switches the filter off) and whether the listed MECs are
// blocked or the only ones passed. Given the values before the run; OK
// refuses a list of anything else, naming the first bad entry; after OK the
// caller reads them back. GUI thread only.
#include <QDialog>
#include <string>

class QLineEdit;
class QRadioButton;

class MEC_FilterDlg : public QDialog {
    Q_OBJECT
public:
    explicit MEC_FilterDlg(QWidget* parent = nullptr);

    // mode: 1 block the listed MECs, 0 pass only them.
    void SetData(const std::string& mecList, int mode);
    const std::string& MecList() const { return m_mecList; }
    int Mode() const { return m_mode; }

    void accept() override; // OK

private:
    std::string m_mecList;
    int m_mode = 0;
    QLineEdit* m_list;
    QRadioButton* m_block;
    QRadioButton* m_pass;
};
