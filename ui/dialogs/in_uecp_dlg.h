#pragma once
// The UECP page of the input dialog: TCP, UDP or serial studio link,
// routing by UECP address, groups or PSN, replies and mirror partner.
// GUI thread only.
#include "ui/dialogs/in_link_page.h"

class InUECP_Dlg : public InLinkPage {
    Q_OBJECT
public:
    explicit InUECP_Dlg(QWidget* parent = nullptr) : InLinkPage(false, parent) { setObjectName(QStringLiteral("uecpPage")); }
};
