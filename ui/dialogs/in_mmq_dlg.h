#pragma once
// The "XML over MMQ" page of the input dialog: the queue's name and host and
// whether it is transactional. "Test Queue" sends a TA-on and a TA-off test
// message to the private queue shown. GUI thread only.
#include <QWidget>

class CInput;
class CIpAddressEdit;
class QCheckBox;
class QLineEdit;

class InMMQ_Dlg : public QWidget {
    Q_OBJECT
public:
    explicit InMMQ_Dlg(QWidget* parent = nullptr);

    void LoadFromInput(CInput& input);
    // Whether the queue host is an address; said and focused when not.
    bool CheckFields();
    void SaveToInput(CInput& input);
    void OnTestQueue();

private:
    QLineEdit* m_queue;
    CIpAddressEdit* m_host;
    QCheckBox* m_transactional;
};
