#pragma once
// "TA And PTY Notification": where an output reports TA and PTY changes, as
// XML messages to a message queue and as relays of two QB17 devices each for
// TA and PTY. Edits the output dialog's working copy, written at OK only;
// the values of greyed controls are stored as well, once every address and
// port holds what its reader takes. "Check MMQ" sends two
// test messages, "Check GP I/O" switches each device's relay on for a second.
// GUI thread only.
#include <QDialog>

class BusyDlg;
class CIpAddressEdit;
class COutputConfig;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class OutNotifyDlg : public QDialog {
    Q_OBJECT
public:
    explicit OutNotifyDlg(QWidget* parent = nullptr);

    // The working copy, before the run: fills the controls from it.
    void SetOutput(COutputConfig* config);

    void OnSendMmq();
    void OnSendTa();
    void OnSendPty();
    void OnCheckMMQ();
    void OnCheckTaDevices();
    void OnCheckPtyDevices();
    void accept() override; // OK

private:
    struct DeviceGroup {
        QCheckBox* send;
        const char* what; // "TA" or "PTY"
        CIpAddressEdit* address1;
        QLineEdit* port1;
        CIpAddressEdit* address2;
        QLineEdit* port2;
        QComboBox* channel;
        QPushButton* check;
    };
    DeviceGroup MakeGroup(const char* what, const char* prefix);
    void EnableGroup(const DeviceGroup& g);
    void CheckDevices(const DeviceGroup& g);
    // Whether the group's addresses and the ports of its devices in use
    // hold what their readers take; the first that does not is said.
    bool CheckGroup(const DeviceGroup& g);

    COutputConfig* m_config = nullptr;
    BusyDlg* m_busy;
    QCheckBox* m_sendMmq;
    QCheckBox* m_transactional;
    CIpAddressEdit* m_mmqHost;
    QLineEdit* m_mmqName;
    QPushButton* m_checkMmq;
    DeviceGroup m_ta;
    DeviceGroup m_pty;
};
