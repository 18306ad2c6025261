#pragma once
// What the GP I/O and the QB17 page of the input dialog share: two devices
// (address and port each), the watched input, and the TA/PTY notification
// list of line 9 with its kind (TP or PTY, line 14), which can only change
// while the list is empty. GUI thread only.
#include <QWidget>
#include <string>
#include <vector>

#include "ui/dialogs/input_dlg_logic.h"

class CInput;
class CIpAddressEdit;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

class InNotifyPage : public QWidget {
    Q_OBJECT
public:
    void LoadFromInput(CInput& input);
    // Whether both device addresses and the ports of the devices in use
    // hold what their readers take; the first that does not is said and
    // focused. Before SaveToInput.
    bool CheckFields();
    void SaveToInput(CInput& input);

    void OnAdd();
    void OnDelete();
    // "TP" or "PTY" chosen: the fourth column's heading and line 14 of the
    // working copy follow at once.
    void OnKindChange();

    QTreeWidget* List() const { return m_list; }
    // The rows as line 9 stores them.
    std::vector<NotifyRow> Rows() const;
    QLabel* Status() const { return m_status; }

    // The texts that tell the two pages apart.
    struct Layout {
        const char* pageName;
        const char* settingsTitle; // "GP I/O Settings"
        const char* listTitle;     // "I/O TA/PTY Notification"
        const char* device1;       // "GP I/O 1:"
        const char* device2;
        const char* inputLabel;    // "I/O #:"
        int firstInput;            // the watched input's first number shown
        int inputCount;
        const char* checkText;     // "Check GP I/O"
        const char* statusText;    // before any check
    };

protected:
    InNotifyPage(const Layout& layout, QWidget* parent);

    // The device lines of the page's type.
    virtual void LoadDevices(const CInput& input) = 0;
    virtual void SaveDevices(CInput& input) = 0;
    virtual void OnCheck() {}

    CIpAddressEdit* m_address1;
    QLineEdit* m_port1;
    CIpAddressEdit* m_address2;
    QLineEdit* m_port2;
    QComboBox* m_inputNumber;
    QLabel* m_status;

private:
    void AddRow(const NotifyRow& row);
    void UpdateKindButtons();

    const Layout m_layout;
    CInput* m_input = nullptr;
    QRadioButton* m_tp;
    QRadioButton* m_pty;
    QTreeWidget* m_list;
    int m_heldRow = -1;
};
