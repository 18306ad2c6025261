#pragma once
// The DXA page of the input dialog (DXA and DXA_EWS inputs): TCP or serial
// link, routing by DXA address or groups, mirror partner. GUI thread only.
#include "ui/dialogs/in_link_page.h"

class InDXA_Dlg : public InLinkPage {
    Q_OBJECT
public:
    explicit InDXA_Dlg(QWidget* parent = nullptr) : InLinkPage(true, parent) { setObjectName(QStringLiteral("dxaPage")); }
};
