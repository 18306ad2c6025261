#pragma once
// "TA And PTY Notification": where an output reports TA and PTY changes, as
// XML messages to a message queue and as relays of QB17 devices. Edits the
// output dialog's working copy, written at OK only. GUI thread only.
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
