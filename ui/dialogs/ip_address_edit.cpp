#include "ui/dialogs/ip_address_edit.h"

#include <QRegularExpressionValidator>

#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/input_dlg_logic.h"

CIpAddressEdit::CIpAddressEdit(QWidget* parent) : QLineEdit(parent)
{
    // Up to four parts of up to three digits; the value is checked at OK.
    setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^\\d{0,3}(\\.\\d{0,3}){0,3}$")), this));
}

void CIpAddressEdit::SetIpText(const std::string& text)
{
    // Anything but an address (a host name a file may hold) is shown as it
    // stands, so that OK refuses it rather than storing another address.
    const bool address = IpFieldFault("", text, true).empty();
    setText(QString::fromStdString(address ? NormalIpText(text) : text));
}

std::string CIpAddressEdit::IpText() const
{
    return NormalIpText(text().toStdString());
}

std::string CIpAddressEdit::Fault(const std::string& name, bool emptyIsUnused) const
{
    return IpFieldFault(name, text().toStdString(), emptyIsUnused);
}
