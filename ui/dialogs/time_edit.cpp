/*
 * Sets a "00:00" mask in time style and converts between the control's text and times through the
 * shared date-value helpers.
 */
#include "ui/dialogs/time_edit.h"

CTimeEdit::CTimeEdit(QWidget* parent) : CMaskEdit(parent)
{
    SetMask("00:00", "__:__");
    SetDateStyle(false);
}

void CTimeEdit::SetTime(const QDateTime& time)
{
    SetMaskedText(DateValueText(time, 5));
}

void CTimeEdit::SetTime(const std::string& text)
{
    SetMaskedText(text);
}

QDateTime CTimeEdit::GetTime() const
{
    return ParseDateValue(text().toStdString());
}

std::string CTimeEdit::GetTimeString() const
{
    return text().toStdString();
}
