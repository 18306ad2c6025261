#include "ui/dialogs/ip_address_edit.h"

#include <QRegularExpressionValidator>

#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/input_dlg_logic.h"

CIpAddressEdit::CIpAddressEdit(QWidget* parent) : QLineEdit(parent)
{
    // Digits and dots only; how many of each is checked at OK. A keystroke
    // is never refused for where it stands: a dot refused there would join
    // the parts around it ("1.2.3.4.5" would become "1.2.3.45").
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[0-9.]*$")), this));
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
    // Only an address is written anew; anything else stays as typed, so a
    // test button never reaches another address than the one shown.
    const std::string typed = text().toStdString();
    return IpFieldFault("", typed, true).empty() ? NormalIpText(typed) : typed;
}

std::string CIpAddressEdit::Fault(const std::string& name, bool emptyIsUnused) const
{
    return IpFieldFault(name, text().toStdString(), emptyIsUnused);
}
