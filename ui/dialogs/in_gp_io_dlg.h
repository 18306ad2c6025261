#pragma once
// The GP I/O page of the input dialog: two Web-IO devices, the watched input
// bit (0 to 11) and the TA/PTY notification list. "Check GP I/O" does
// nothing yet. GUI thread only.
#include "ui/dialogs/in_notify_page.h"

class InGP_IO_Dlg : public InNotifyPage {
    Q_OBJECT
public:
    explicit InGP_IO_Dlg(QWidget* parent = nullptr);

protected:
    void LoadDevices(const CInput& input) override;
    void SaveDevices(CInput& input) override;
};
