#pragma once
// "Input Property": the one-page form of the input dialog for UECP, XML over
// MMQ and GP I/O inputs, the chosen protocol's page enabled and the others
// greyed (the pages scroll on a screen too small for them). OK writes the
// working copy to config/in; a file that cannot be written is said and the
// dialog stays open. No command of the main window opens it. GUI thread only.
#include <QDialog>
#include <string>

#include "engine/input.h"

class InGP_IO_Dlg;
class InMMQ_Dlg;
class InUECP_Dlg;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QScrollArea;

class InputProperty : public QDialog {
    Q_OBJECT
public:
    explicit InputProperty(QWidget* parent = nullptr);

    // Fills the working copy from config/in/<stem>.txt: 0, or -1 when it
    // cannot be read (the copy keeps a new input's values).
    int LoadInput(const std::string& stem);
    // Shows the working copy and gives a new input its stem; runs once, at
    // the first show at the latest.
    void InitDialog();

    CInput& WorkingCopy() { return m_input; }
    const std::string& Stem() const { return m_input.GetFileName(); }

    void OnProtocolChange();
    void accept() override; // OK

    InUECP_Dlg* UecpPage() const { return m_uecp; }
    InMMQ_Dlg* MmqPage() const { return m_mmq; }
    InGP_IO_Dlg* GpioPage() const { return m_gpio; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FitPagesToScreen();

    QLineEdit* m_label;
    QComboBox* m_protocol;
    QCheckBox* m_highPriority;
    QCheckBox* m_logData;
    InUECP_Dlg* m_uecp;
    InMMQ_Dlg* m_mmq;
    InGP_IO_Dlg* m_gpio;
    QScrollArea* m_pageArea;
    CInput m_input;
    bool m_newInput = true;
    bool m_initialised = false;
};
