#pragma once
// A masked edit for a time "hh:mm": digits only, hours and minutes up to
// their limits (47 and 59 unless set), the colon typed by itself. No dialog
// uses it yet. GUI thread only.
#include <string>

#include "ui/dialogs/mask_edit.h"

class CTimeEdit : public CMaskEdit {
    Q_OBJECT
public:
    explicit CTimeEdit(QWidget* parent = nullptr);

    // The time of the value; an invalid value empties the control.
    void SetTime(const QDateTime& time);
    // The text as it stands ("hh:mm").
    void SetTime(const std::string& text);
    // The time of the control's text (on 30/12/1899); invalid when it holds
    // none (an hour over 23 included).
    QDateTime GetTime() const;
    std::string GetTimeString() const;
};
