#pragma once
// Moving numbers and texts between dialog controls, and the list-control CSV
// files of the table editors. The conversions are pure functions over texts
// (tested without widgets); the control functions only read and set the
// widgets' texts. GUI thread only.
#include <array>
#include <string>

class QAbstractButton;
class QLineEdit;
class QTreeWidget;

// ---- texts ----

// "%d.%d.%d.%d" read part by part; parts that cannot be read keep 127, 0, 0, 1.
std::array<int, 4> IpTextParts(const std::string& text);
std::string IpPartsText(const std::array<int, 4>& parts);
// A control's text as the dialogs read it: at most 253 characters for
// numbers, 254 for texts.
constexpr std::size_t kCtrlNumberChars = 253;
constexpr std::size_t kCtrlTextChars = 254;
// The decimal value of a control text (atoi: "12abc" is 12, no digits 0).
int CtrlTextToInt(const std::string& text);
// The hexadecimal value: 0 for "", -1 when it does not start with a hex digit.
int CtrlTextToHex(const std::string& text);
// value written with a printf format taking one int ("%d", "%04d", "%04X").
std::string FormatCtrlInt(const char* format, int value);

// ---- controls ----

void SetIpCtrlText(QLineEdit* edit, const std::string& text);
std::string GetIpCtrlText(const QLineEdit* edit);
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
// The control's text cut to kCtrlTextChars bytes.
std::string GetCtrlText(const QLineEdit* edit);

// ---- list-control CSV files ----

// The item data role that holds a row's image index in a CSV-bound list.
constexpr int kListImageRole = 0x0100 + 7; // Qt::UserRole + 7

// Writes every row of the list (image index, then each column's text);
// the number of rows, -1 when the file cannot be written or the list has no
// columns. The file is replaced as a whole.
int SaveListCtrlCsv(const QTreeWidget* list, const std::string& path);
// Appends a row per line of the file after the rows there; 0, or -1 when the
// file cannot be opened.
int LoadListCtrlCsv(QTreeWidget* list, const std::string& path);
