#include "ui/dialogs/ip_address_edit.h"

#include <QRegularExpressionValidator>

#include "ui/dialogs/input_dlg_logic.h"

CIpAddressEdit::CIpAddressEdit(QWidget* parent) : QLineEdit(parent)
{
    // Up to four parts of up to three digits; the value is checked on reading.
    setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^\\d{0,3}(\\.\\d{0,3}){0,3}$")), this));
    setMaxLength(15);
}

void CIpAddressEdit::SetIpText(const std::string& text)
{
    setText(QString::fromStdString(NormalIpText(text)));
}

std::string CIpAddressEdit::IpText() const
{
    return NormalIpText(text().toStdString());
}
