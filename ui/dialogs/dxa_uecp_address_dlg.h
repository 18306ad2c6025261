#pragma once
// "DXA / UECP Address Table": the rows of config/dxa_uecp.txt under the
// application folder. The inputs read the file when they start; OK writes
// it (always in hexadecimal, whatever the display), Cancel writes nothing.
// A line the inputs skip is kept as it stands until an edit makes it an entry.
// GUI thread only.
#include <QDialog>
#include <optional>
#include <string>

#include "ui/dialogs/file_version.h"

class QCheckBox;
class QTreeWidget;
class QTreeWidgetItem;
struct AddressEntry;

// The list's columns.
enum AddressColumn { kColComment, kColDxa, kColUse, kColUecp, kColSite, kColEncoder, kColGroups, kAddressColumns };

// An address column's text in the other display: to decimal a hexadecimal
// text is written "%d", back to hexadecimal a decimal text is written
// "%04X", "%03X" or "%02X" by column.
std::string ConvertAddressCell(const std::string& text, int column, bool toDecimal);

class DXA_UECP_AddressDlg : public QDialog {
    Q_OBJECT
public:
    explicit DXA_UECP_AddressDlg(QWidget* parent = nullptr);

    void OnNewEntry();
    void OnEditEntry();
    void OnDeleteEntry();
    void OnDecimalDisplay();
    void accept() override; // OK

    QTreeWidget* List() const { return m_list; }

private:
    void WriteRow(int row, const AddressEntry& entry);
    // Marks a row read from a line the inputs skip: kept as it stands.
    void ShowAsKept(QTreeWidgetItem* item, const std::string& line);
    void ConvertColumns(bool toDecimal);

    QTreeWidget* m_list;
    QCheckBox* m_decimal;
    FileVersion m_fileVersion; // the file as the dialog read it
    std::optional<std::string> m_unchanged; // the file's text of the rows as read
};
