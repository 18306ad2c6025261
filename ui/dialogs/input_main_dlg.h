#pragma once
// "Input Properties": creates or edits one input through a working copy (a
// CInput that never runs): the common fields on top, the chosen protocol's
// page below. OK writes the copy to config/in; a refused field or a file that
// cannot be written is said and the dialog stays open. GUI thread only.
#include <QDialog>
#include <string>

#include "engine/input.h"
#include "ui/dialogs/file_version.h"

class InDXA_Dlg;
class InGP_IO_Dlg;
class InMMQ_Dlg;
class InQB17Dlg;
class InUECP_Dlg;
class QCheckBox;
class QComboBox;
class QLineEdit;

// Writes the working copy of an input dialog to config/in/<stem>.txt
// (replaced whole); a new input whose name was taken meanwhile gets the next
// free one. false, after saying so, when the file cannot be written.
bool SaveWorkingCopy(QWidget* parent, CInput& input, bool newInput);

class InputMainDlg : public QDialog {
    Q_OBJECT
public:
    explicit InputMainDlg(QWidget* parent = nullptr);

    // Fills the working copy from config/in/<stem>.txt: 0, or -1 when it
    // cannot be read (the copy keeps a new input's values and gets a stem of
    // its own when the dialog opens, unless SetStem names it). After -1,
    // LoadFailure says why, and OK asks before it replaces that file.
    int LoadInput(const std::string& stem);
    // "Cannot read file: '<path>' (<reason>). ...", or "" after a load that worked.
    const std::string& LoadFailure() const { return m_loadFailure; }
    // Names the file OK writes (an existing input whose file could not be
    // read keeps its own name rather than getting a new one).
    void SetStem(const std::string& stem);
    // Selects the protocol of the working copy, shows its page and the
    // common fields, and gives a new input its stem. Runs once, at the
    // first show at the latest.
    void InitDialog();

    CInput& WorkingCopy() { return m_input; }
    const std::string& Stem() const { return m_input.GetFileName(); }

    void OnProtocolChange();
    void accept() override; // OK

    InUECP_Dlg* UecpPage() const { return m_uecp; }
    InDXA_Dlg* DxaPage() const { return m_dxa; }
    InGP_IO_Dlg* GpioPage() const { return m_gpio; }
    InMMQ_Dlg* MmqPage() const { return m_mmq; }
    InQB17Dlg* Qb17Page() const { return m_qb17; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    InUECP_Dlg* m_uecp;
    InDXA_Dlg* m_dxa;
    InGP_IO_Dlg* m_gpio;
    InMMQ_Dlg* m_mmq;
    InQB17Dlg* m_qb17;
    QComboBox* m_protocol;
    QLineEdit* m_label;
    QCheckBox* m_highPriority;
    QCheckBox* m_logData;
    QLineEdit* m_portId;
    CInput m_input;
    bool m_newInput = true;
    bool m_initialised = false;
    std::string m_loadFailure;
    std::string m_unreadPath; // the file that could not be read
    FileVersion m_fileVersion; // the file as the dialog read it
};
