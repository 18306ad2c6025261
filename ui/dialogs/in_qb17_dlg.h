#pragma once
// The QB17 page of the input dialog: two QB17 devices, the watched opto
// input (1 to 32, stored from 0) and the TA/PTY notification list.
// "Check QB17" reads the watched input of both devices through the process's
// QB17 pool. GUI thread only.
#include "ui/dialogs/in_notify_page.h"

class InQB17Dlg : public InNotifyPage {
    Q_OBJECT
public:
    explicit InQB17Dlg(QWidget* parent = nullptr);

    void OnCheckQB17();

protected:
    void LoadDevices(const CInput& input) override;
    void SaveDevices(CInput& input) override;
    void OnCheck() override { OnCheckQB17(); }
};
