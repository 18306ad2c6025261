/*
 * A CMaskEdit with a "dd/mm/yyyy" mask whose date moves in and out as masked text.
 */
#include "ui/dialogs/date_edit.h"

CDateEdit::CDateEdit(QWidget* parent) : CMaskEdit(parent)
{
    SetMask("00/00/0000", "__/__/____");
    SetDateStyle(true);
}

void CDateEdit::SetDate(const QDateTime& date)
{
    SetMaskedText(DateValueText(date, 10));
}

QDateTime CDateEdit::GetDate() const
{
    return ParseDateValue(text().toStdString());
}
