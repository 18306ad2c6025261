#pragma once
// A masked edit for a date "dd/mm/yyyy": digits only, days to 31 and months
// to 12, the slashes typed by themselves. No dialog uses it yet. GUI thread
// only.
#include "ui/dialogs/mask_edit.h"

class CDateEdit : public CMaskEdit {
    Q_OBJECT
public:
    explicit CDateEdit(QWidget* parent = nullptr);

    // An invalid value empties the control.
    void SetDate(const QDateTime& date);
    // The date of the control's text; invalid when it holds none.
    QDateTime GetDate() const;
};
