#pragma once
// "Output Properties": creates a new output or edits one, on a working copy
// of its configuration record. The four option buttons edit the same copy;
// OK stores the controls into it and replaces the output's file in
// config/out. "Ping" and "Request PI" test the encoder with the values shown,
// on a thread of their own while the busy window shows, and change nothing.
// GUI thread only.
#include <QDialog>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "engine/output_config.h"
#include "ui/dialogs/file_version.h"

class BusyDlg;
class CIpAddressEdit;
class CMaskEdit;
class QCheckBox;
class QComboBox;
class GroupListLabel;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// ---- pure ----

// The address and its two parts as the edits show them when the dialog opens.
struct AddressTexts {
    std::string address; // "%04X"
    std::string site;    // "%03X" of bits 6 to 15
    std::string encoder; // "%02X" of bits 0 to 5
};
AddressTexts AddressTextsOf(int address);
// After an edit of the address: its parts; after an edit of a part: the
// address ("%02X" of site * 64 | encoder; no range enforced).
AddressTexts PartsOfAddressText(const std::string& addressText);
std::string AddressTextOfParts(const std::string& siteText, const std::string& encoderText);

// The connection controls: ticks, selections and which are enabled. The
// rules run on a click and when the dialog opens.
struct ConnectionControls {
    bool tcp = true;
    bool udp = false;
    bool unidirectional = false;
    bool comEnabled = true;
    bool speedEnabled = true;
    bool ipEnabled = true;
    bool portEnabled = true;
    bool udpEnabled = true;
    bool pingEnabled = true;
    bool unidirectionalEnabled = true;
    bool requestPiEnabled = true;
};
void TcpRule(ConnectionControls& c);
void SerialRule(ConnectionControls& c);
void UdpRule(ConnectionControls& c);
void UnidirectionalRule(ConnectionControls& c);
// The controls as opening a record sets them.
ConnectionControls ConnectionOnOpening(const COutputConfig& config);

// What the dialog's own controls hold, as texts, ticks and indices.
struct OutputForm {
    std::string host, port, label, groups, loggingGroups, address, spareAddress, resetTa;
    std::string comPort, speed, frameDelay;
    int dsIndex = 0;
    bool logData = false, tcp = true, udp = false, unidirectional = false, readIgnoreAck = true;
};
OutputForm OutputFormOf(const COutputConfig& config);
// Stores the form into the lines the dialog owns; the option dialogs' lines
// and the enabled flag stay.
void StoreOutputForm(const OutputForm& form, COutputConfig& config);

// The stem of a new output: the time in seconds, and when a file of that
// stem exists (two outputs made in one second), the time with "_2", "_3"...
std::string NewOutputStem(std::time_t now, const std::function<bool(const std::string&)>& taken);
// Whether config/out/<stem>.txt exists.
bool OutputStemTaken(const std::string& stem);

// "Request PI": the message request for the PI sent to the encoder shown,
// the second answer frame read for the PI.
struct PiRequest {
    bool tcp = true;
    std::string host;
    int port = 0;
    std::string comPort;
    int baud = 9600;
    std::string site, encoder; // hex texts of the edits
};
struct PiResult {
    enum Kind { Read, NoConnection, NoSend, NoAnswer } kind = NoAnswer;
    std::string pi; // "%04X" when read
};
// Blocks for the connect (with its time limit) and up to two answer waits.
PiResult RequestPi(const PiRequest& request);
// "PI: %s", or the message box text of a failure.
std::string PiResultText(const PiResult& result);

// ---- dialog ----

class OutputProperty : public QDialog {
    Q_OBJECT
public:
    explicit OutputProperty(QWidget* parent = nullptr);

    // Loads the working copy from config/out/<stem>.txt: 0, -1 (said in a
    // message box) when it cannot. Before the controls are filled.
    int LoadOutput(const std::string& stem);
    // Fills the controls from the working copy; gives a new output its stem.
    void InitDialog();
    // The working copy (after OK: as saved).
    const COutputConfig& Config() const { return m_config; }
    COutputConfig& Config() { return m_config; }

    // Whether every field holds a value its reader takes; the first that
    // does not is said and focused. OK stores nothing until it does.
    bool CheckFields();
    // The controls into the working copy, then its file (WriteDialogFile):
    // false when it is not written (said in a message over the dialog).
    bool SaveOutput();
    void accept() override; // OK

    void OnAddressChanged();
    void OnSiteOrEncoderChanged();
    void OnTcp();
    void OnSerial();
    void OnUdp();
    void OnUnidirectional();
    void OnEncoderGroups();
    void OnLoggingGroups();
    void OnNotification();
    void OnMecFilter();
    void OnSendUtc();
    void OnSpecial();
    void OnPing();
    void OnRequestPi();

private:
    OutputForm Form() const;
    ConnectionControls Connection() const;
    void ShowConnection(const ConnectionControls& c);

    COutputConfig m_config;
    bool m_guard = false;
    bool m_isNew = false;
    BusyDlg* m_busy;
    CMaskEdit* m_label;
    QCheckBox* m_logData;
    GroupListLabel* m_groups;
    GroupListLabel* m_loggingGroups;
    CMaskEdit* m_address;
    CMaskEdit* m_site;
    CMaskEdit* m_encoder;
    CMaskEdit* m_spare;
    QComboBox* m_ds;
    QRadioButton* m_tcp;
    QRadioButton* m_serial;
    CIpAddressEdit* m_ip;
    CMaskEdit* m_port;
    QCheckBox* m_udp;
    QComboBox* m_com;
    QComboBox* m_speed;
    QCheckBox* m_unidirectional;
    CMaskEdit* m_frameDelay;
    QCheckBox* m_readIgnoreAck;
    QPushButton* m_ping;
    QLabel* m_pingResult;
    QPushButton* m_requestPi;
    QLabel* m_piResult;
    CMaskEdit* m_resetTa;
    FileVersion m_fileVersion; // the file as the dialog read it
    // The file's text of the values as the dialog opened (an OK that would
    // write it writes nothing).
    std::optional<std::string> m_unchanged;
};
