#pragma once
// Moving numbers and texts between dialog controls, and the list-control CSV
// files of the table editors. The conversions are pure functions over texts
// (tested without widgets); the control functions only read and set the
// widgets' texts. GUI thread only.
#include <QString>
#include <string>
#include <vector>

#include "engine/util/utils.h"
#include "ui/dialogs/ctrl_text.h"

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QTreeWidget;
class QWidget;

// ---- making controls ----

// The control with its object name (the tests and the Tab order know the
// controls by it).
template <class T>
T* Named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
// A named line edit that takes decimal digits only.
QLineEdit* DigitsEdit(QWidget* parent, const char* name);

// ---- controls ----
// (Address fields are CIpAddressEdit, ip_address_edit.h.)

// Checks the first and clears the second for value != 0, the reverse for 0;
// nothing when a button is missing.
void SetRadioPair(int value, QAbstractButton* first, QAbstractButton* second);
// Checks the first for 0, the second for 1, the third for any other value.
void SetRadioGroup3(int value, QAbstractButton* first, QAbstractButton* second, QAbstractButton* third);
int GetCtrlInt(const QLineEdit* edit);
void SetCtrlInt(QLineEdit* edit, int value);
void SetCtrlIntFormat(QLineEdit* edit, const char* format, int value);
int GetCtrlHex(const QLineEdit* edit);
void SetCtrlHexFormat(QLineEdit* edit, const char* format, int value);
// The control's whole text (UTF-8): never cut, so that what is stored is
// what was typed; the caller checks it against its field (TextFieldFault).
std::string GetCtrlText(const QLineEdit* edit);
// Selects the item of that text, adding it when the list lacks it: a value
// given in the file (COM40, 57600) is kept rather than replaced.
void SelectComboText(QComboBox* combo, const std::string& text);
// A field refused at OK: false when fault is empty; otherwise says fault,
// puts the focus on the field and returns true (the caller stores nothing).
bool RefuseField(QWidget* dialog, QWidget* field, const std::string& fault);
// The whole text follows as the tooltip of a field too narrow for a long
// text (a group list).
void ShowTextAsToolTip(QLineEdit* edit);
// A group list as a tooltip that wraps after its ';' separators rather than
// running off the screen as one line ("" for an empty list).
QString GroupListToolTip(const QString& list);

// ---- keyboard ----

// Tab moves through the window's controls in the order of its layouts:
// each grid row by row, left to right, each box in its order, into group
// boxes and pages where they stand; so Tab follows the screen from the top
// left to the bottom right whatever order the controls were made in.
void TabInLayoutOrder(QWidget* window);

// ---- list-control CSV files ----

// The item data role that holds a row's image index in a CSV-bound list.
constexpr int kListImageRole = 0x0100 + 7; // Qt::UserRole + 7

// The line a row was read from (column 0, its bytes), and whether the row is written
// back as that line stands whatever its cells show (a line the file's
// readers skip, kept untouched).
constexpr int kListLineRole = 0x0100 + 8; // Qt::UserRole + 8
constexpr int kListKeptRole = 0x0100 + 9; // Qt::UserRole + 9

// The rows of the list as the CSV file stores them (a kept row as its line).
std::vector<ListCsvRow> ListCtrlCsvRows(const QTreeWidget* list);
// Writes every row of the list (image index, then each column's text);
// the number of rows, -1 when the file cannot be written or the list has no
// columns. The file is replaced as a whole.
int SaveListCtrlCsv(const QTreeWidget* list, const std::string& path);
// Appends a row per line of the file after the rows there, each with its
// line (kListLineRole); 0, or -1 when the file cannot be opened.
int LoadListCtrlCsv(QTreeWidget* list, const std::string& path);
