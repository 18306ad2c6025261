/*
 * Helpers that move values between widgets and texts, build named controls, refuse fields at OK
 * and load or save list controls as CSV. Number reads cut the edit text to kCtrlNumberChars before
 * conversion; plain text reads keep it whole. Tab order comes from walking the window's layouts
 * recursively: grid items are sorted by row and column, other layouts are kept in insertion order.
 * The walk enters nested layouts, widgets' own layouts and scroll-area pages, and the focusable
 * controls it finds are chained with setTabOrder.
 */
#include "ui/dialogs/dlg_controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGridLayout>
#include <QLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/util/utils.h"
#include "ui/ui_prompt.h"

namespace {

std::string EditText(const QLineEdit* edit, std::size_t chars)
{
    // A null edit reads as an empty text, which converts to 0.
    return edit ? CutCtrlText(edit->text().toStdString(), chars) : std::string();
}

void SetEditText(QLineEdit* edit, const std::string& text)
{
    if (edit)
        edit->setText(QString::fromStdString(text));
}

// The controls of a layout in reading order, nested layouts and the
// layouts of the widgets in it included.
void CollectTabStops(QLayout* layout, std::vector<QWidget*>& stops);

void CollectTabStops(QLayoutItem* item, std::vector<QWidget*>& stops)
{
    // A nested layout is walked in place. A widget is added when it takes Tab focus, and its own
    // layout's controls follow it directly, so a group box's contents come right after the box.
    if (QLayout* inner = item->layout()) {
        CollectTabStops(inner, stops);
    } else if (QWidget* w = item->widget()) {
        if (w->focusPolicy() & Qt::TabFocus)
            stops.push_back(w);
        if (w->layout())
            CollectTabStops(w->layout(), stops);
        else if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget() && area->widget()->layout())
            CollectTabStops(area->widget()->layout(), stops); // pages that scroll
    }
}

void CollectTabStops(QLayout* layout, std::vector<QWidget*>& stops)
{
    // A grid sorts by (row, column); other layouts use row 0 and the item index, so they keep
    // their order. Grid items added at (1,0), (0,1), (0,0) come out as (0,0), (0,1), (1,0). The
    // stable sort keeps the insertion order for items that share a cell.
    std::vector<std::pair<std::pair<int, int>, QLayoutItem*>> items;
    auto* grid = qobject_cast<QGridLayout*>(layout);
    for (int i = 0; i < layout->count(); ++i) {
        int row = 0, column = i, rowSpan = 0, columnSpan = 0;
        if (grid)
            grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        items.push_back({{row, column}, layout->itemAt(i)});
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& item : items)
        CollectTabStops(item.second, stops);
}

} // namespace

QLineEdit* DigitsEdit(QWidget* parent, const char* name)
{
    auto* edit = Named(new QLineEdit(parent), name);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[0-9]*$")), edit));
    return edit;
}

void SetRadioPair(int value, QAbstractButton* first, QAbstractButton* second)
{
    if (!first || !second)
        return;
    // Both buttons are set explicitly rather than relying on exclusive grouping to clear one.
    first->setChecked(value != 0);
    second->setChecked(value == 0);
}

void SetRadioGroup3(int value, QAbstractButton* first, QAbstractButton* second, QAbstractButton* third)
{
    QAbstractButton* buttons[] = {first, second, third};
    // Any value besides 0 and 1, for example -1 or 5, selects the third button.
    const int on = value == 0 ? 0 : value == 1 ? 1 : 2;
    for (int i = 0; i < 3; ++i)
        if (buttons[i])
            buttons[i]->setChecked(i == on);
}

int GetCtrlInt(const QLineEdit* edit)
{
    return CtrlTextToInt(EditText(edit, kCtrlNumberChars));
}

void SetCtrlInt(QLineEdit* edit, int value)
{
    SetEditText(edit, FormatCtrlInt("%d", value));
}

void SetCtrlIntFormat(QLineEdit* edit, const char* format, int value)
{
    SetEditText(edit, FormatCtrlInt(format, value));
}

int GetCtrlHex(const QLineEdit* edit)
{
    return CtrlTextToHex(EditText(edit, kCtrlNumberChars));
}

void SetCtrlHexFormat(QLineEdit* edit, const char* format, int value)
{
    SetEditText(edit, FormatCtrlInt(format, value));
}

std::string GetCtrlText(const QLineEdit* edit)
{
    return edit ? edit->text().toStdString() : std::string();
}

void SelectComboText(QComboBox* combo, const std::string& text)
{
    const QString item = QString::fromStdString(text);
    // findText matches the whole text; an unknown text is appended at the end and selected.
    int index = combo->findText(item);
    if (index < 0) {
        combo->addItem(item);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

bool RefuseField(QWidget* dialog, QWidget* field, const std::string& fault)
{
    if (fault.empty())
        return false;
    // Warns first, then moves the focus, so the operator lands on the field after closing the
    // message.
    UiPrompt().Warning(dialog, fault);
    if (field)
        field->setFocus(Qt::OtherFocusReason);
    return true;
}

std::vector<ListCsvRow> ListCtrlCsvRows(const QTreeWidget* list)
{
    std::vector<ListCsvRow> rows;
    // A null list gives no rows.
    for (int i = 0; list && i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        ListCsvRow row;
        // The image index, the original line bytes and the kept flag travel with each row, so a
        // kept row can be written back exactly as it was read.
        row.image = item->data(0, kListImageRole).toInt();
        for (int c = 0; c < list->columnCount(); ++c)
            row.cells.push_back(item->text(c).toStdString());
        row.line = item->data(0, kListLineRole).toByteArray().toStdString();
        row.kept = item->data(0, kListKeptRole).toBool();
        rows.push_back(std::move(row));
    }
    return rows;
}

int SaveListCtrlCsv(const QTreeWidget* list, const std::string& path)
{
    if (!list)
        return -1;
    // The return value is SaveListCsv's own.
    return SaveListCsv(ListCtrlCsvRows(list), list->columnCount(), path);
}

int LoadListCtrlCsv(QTreeWidget* list, const std::string& path)
{
    std::vector<ListCsvRow> rows;
    // On a read failure the list is left untouched. Rows are appended after any items already
    // there, and the kept flag is not set here; a caller that needs it marks rows after loading.
    if (!list || LoadListCsv(path, rows) != 0)
        return -1;
    for (const ListCsvRow& row : rows) {
        auto* item = new QTreeWidgetItem(list);
        item->setData(0, kListImageRole, row.image);
        item->setData(0, kListLineRole, QByteArray::fromStdString(row.line));
        // Cells beyond the list's column count are dropped.
        for (int c = 0; c < static_cast<int>(row.cells.size()) && c < list->columnCount(); ++c)
            item->setText(c, QString::fromStdString(row.cells[c]));
    }
    return 0;
}

void ShowTextAsToolTip(QLineEdit* edit)
{
    if (!edit)
        return;
    edit->setToolTip(GroupListToolTip(edit->text()));
    // The tooltip follows every edit; the edit itself is the connection's context, so the
    // connection ends with the edit.
    QObject::connect(edit, &QLineEdit::textChanged, edit,
                     [edit](const QString& text) { edit->setToolTip(GroupListToolTip(text)); });
}

QString GroupListToolTip(const QString& list)
{
    if (list.isEmpty())
        return {};
    // Rich text wraps; a zero-width space after each ';' lets a line break
    // there without showing anything, and pre-wrap keeps blanks as they are.
    QString html = list.toHtmlEscaped();
    // For example, "A;B" becomes "A;&#8203;B" after escaping.
    html.replace(QLatin1Char(';'), QStringLiteral(";&#8203;"));
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + html + QStringLiteral("</p>");
}

void TabInLayoutOrder(QWidget* window)
{
    if (!window || !window->layout())
        return;
    std::vector<QWidget*> stops;
    CollectTabStops(window->layout(), stops);
    // Each stop is chained to the one before it; with fewer than two stops nothing changes.
    for (std::size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}
