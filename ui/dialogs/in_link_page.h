#pragma once
// What the UECP and the DXA page of the input dialog share: TCP or serial
// link, listen port, time-out, COM port and speed, routing, the group list,
// the address table switch, the replies and the mirror partner. The two
// pages differ in their texts, the routing choices and which reply boxes
// they show. Each edits the dialog's working copy. GUI thread only.
#include <QWidget>

class CInput;
class GroupListLabel;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class InLinkPage : public QWidget {
    Q_OBJECT
public:
    // Fills the controls from the working copy and remembers it.
    void LoadFromInput(CInput& input);
    // Whether every number field holds a value its reader takes and the
    // listen port is not another input's; the first that fails is said and
    // focused. Before SaveToInput.
    bool CheckFields();
    // Writes the controls into the working copy.
    void SaveToInput(CInput& input);

    // Listen port and time-out for a network link (1), COM port and speed
    // for a serial one (any other value).
    void UpdateLinkControls(int tcp);
    void OnGroups();

protected:
    // dxa: the DXA page (routing by DXA address or groups, no UDP and no
    // acknowledgement switch).
    InLinkPage(bool dxa, QWidget* parent);

private:
    void UpdateReplyControls();
    // Whether another input listens on the port with the same transport;
    // said and focused as a refused field.
    bool PortTaken();

    bool m_dxa;
    CInput* m_input = nullptr;
    QRadioButton* m_tcp;
    QRadioButton* m_serial;
    QCheckBox* m_udp = nullptr;
    QLineEdit* m_port;
    QLineEdit* m_timeout;
    QComboBox* m_com;
    QComboBox* m_speed;
    QCheckBox* m_noAck = nullptr;
    QCheckBox* m_noSendBack;
    QRadioButton* m_byAddress;
    QRadioButton* m_byGroups;
    QRadioButton* m_byPsn = nullptr;
    QCheckBox* m_useTable;
    GroupListLabel* m_groups;
    QComboBox* m_partner;
    QLineEdit* m_switchOver;
    QRadioButton* m_main;
    QRadioButton* m_backup;
};
