#pragma once
// "Output": picks one output of g_outputs for the TA/PTY notification list,
// with its PSN and, by the list's kind, the TP flag or the PTY codes sent
// when the contact closes and opens. GUI thread only.
#include <QDialog>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class ChooseOutDialog : public QDialog {
    Q_OBJECT
public:
    explicit ChooseOutDialog(QWidget* parent = nullptr);

    // 1 TP mode, 0 PTY mode; before the dialog runs.
    void SetMode(int tpMode, QWidget* page = nullptr);

    // Filled at OK.
    const std::string& OutputText() const { return m_outputText; }
    const std::string& PsnText() const { return m_psnText; }
    const std::string& TpPtyText() const { return m_tpPtyText; }

    void accept() override; // OK

private:
    int m_tpMode = 1;
    QComboBox* m_output;
    QLineEdit* m_psn;
    QCheckBox* m_tp;
    QComboBox* m_ptyOn;
    QLabel* m_ptyOnLabel;
    QComboBox* m_ptyOff;
    QLabel* m_ptyOffLabel;
    std::string m_outputText;
    std::string m_psnText;
    std::string m_tpPtyText;
};
