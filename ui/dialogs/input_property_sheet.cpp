/*
 * Shows pages supplied by the caller as tabs above OK and Cancel. The mode is set at construction
 * or by SetMode and kept in m_mode. A change of mode deletes the tab at index 0, so the index of
 * each remaining page drops by one.
 */
#include "ui/dialogs/input_property_sheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/dialogs/dlg_controls.h"

InputPropertySheet::InputPropertySheet(int mode, QWidget* parent)
    : QDialog(parent), m_tabs(new QTabWidget(this)), m_mode(mode)
{
    setObjectName(QStringLiteral("inputPropertySheet"));
    setWindowTitle(QStringLiteral("Input Properties"));
    m_tabs->setObjectName(QStringLiteral("pages"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &InputPropertySheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &InputPropertySheet::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
    TabInLayoutOrder(this);
}

// The returned index is the one Page(index) takes later. TabInLayoutOrder is applied to the page
// before the page joins the tabs.
int InputPropertySheet::AddPage(QWidget* page, const QString& title)
{
    TabInLayoutOrder(page);
    return m_tabs->addTab(page, title);
}

int InputPropertySheet::PageCount() const
{
    return m_tabs->count();
}

QWidget* InputPropertySheet::Page(int index) const
{
    return m_tabs->widget(index);
}

// Example: with pages A, B, C in mode 0, SetMode(1) deletes A and Page(0) becomes B, and a second
// SetMode(1) returns false. removeTab only takes the page out of the tab widget; the delete that
// follows frees it.
bool InputPropertySheet::SetMode(int mode)
{
    if (mode < 0 || mode > 2 || mode == m_mode)
        return false;
    m_mode = mode;
    QWidget* first = m_tabs->widget(0);
    if (!first)
        return false;
    m_tabs->removeTab(0);
    delete first;
    return true;
}
