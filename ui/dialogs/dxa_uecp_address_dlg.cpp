/*
 * A dialog that edits config/dxa_uecp.txt as a seven-column list. Rows are loaded through
 * LoadListCtrlCsv. A row whose line AddressRowOfLine rejects is marked kept: it is greyed, skipped
 * by the conversions and written back unchanged. The UECP, site and encoder cells show hexadecimal
 * or decimal as the shared switch says, and toggling the switch rewrites the cells in place. New
 * and edit run AddressProperty and store its entry through WriteRow. OK converts the cells back to
 * hexadecimal and writes the file through WriteDialogFile, compared with the text captured at
 * load.
 */
#include "ui/dialogs/dxa_uecp_address_dlg.h"

#include <cerrno>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "engine/event_log.h"
#include "engine/input.h"
#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "ui/dialogs/address_property.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/save_failures.h"
#include "ui/ui_prompt.h"

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string S(const QTreeWidgetItem* item, int column)
{
    return item->text(column).toStdString();
}

} // namespace

std::string ConvertAddressCell(const std::string& text, int column, bool toDecimal)
{
    // Decimal display reads the cell as hexadecimal, so "01A" becomes "26"; a non-hex cell reads
    // -1 and shows "-1".
    if (toDecimal)
        return FormatText("%d", CtrlTextToHex(text));
    // To hexadecimal the cell is read as decimal and padded by column: 26 becomes "01A" as a site,
    // "1A" as an encoder and "001A" elsewhere.
    const int value = CtrlTextToInt(text);
    switch (column) {
    case kColSite: return FormatText("%03X", value);
    case kColEncoder: return FormatText("%02X", value);
    default: return FormatText("%04X", value);
    }
}

DXA_UECP_AddressDlg::DXA_UECP_AddressDlg(QWidget* parent)
    : QDialog(parent),
      m_list(new QTreeWidget(this)),
      m_decimal(new QCheckBox(QStringLiteral("Display UECP address as decimal value"), this))
{
    setObjectName(QStringLiteral("addressTable"));
    setWindowTitle(QStringLiteral("DXA / UECP Address Table"));
    m_list->setObjectName(QStringLiteral("addressList"));
    m_decimal->setObjectName(QStringLiteral("decimalDisplay"));
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Heading, alignment and drawn width for each column, in column order.
    const struct {
        const char* heading;
        Qt::Alignment align;
        int width;
    } columns[kAddressColumns] = {
        {"Comment", Qt::AlignLeft, 150}, {"DXA Address", Qt::AlignRight, 80}, {"Use", Qt::AlignRight, 55},
        {"UECP Address", Qt::AlignRight, 80}, {"Site", Qt::AlignRight, 55}, {"Encoder", Qt::AlignRight, 55},
        {"Encoder Groups", Qt::AlignLeft, 150},
    };
    m_list->setColumnCount(kAddressColumns);
    QStringList headings;
    for (const auto& c : columns)
        headings << QString::fromLatin1(c.heading);
    m_list->setHeaderLabels(headings);
    for (int i = 0; i < kAddressColumns; ++i) {
        m_list->headerItem()->setTextAlignment(i, columns[i].align | Qt::AlignVCenter);
        // The drawn widths, but never narrower than the heading.
        m_list->header()->resizeSection(i, std::max(columns[i].width, m_list->header()->sectionSizeHint(i)));
    }
    m_list->setMinimumSize(700, 260);
    // The file's path is recorded in m_fileVersion before loading; accept hands m_fileVersion to
    // WriteDialogFile with the file's new text.
    m_fileVersion.Take(CAppPath::Instance().GetBaseDir() + "config/dxa_uecp.txt");
    // The result is ignored: a file that cannot be read leaves the list empty.
    LoadListCtrlCsv(m_list, m_fileVersion.Path());
    for (int r = 0; r < m_list->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = m_list->topLevelItem(r);
        for (int i = 0; i < kAddressColumns; ++i)
            item->setTextAlignment(i, columns[i].align | Qt::AlignVCenter);
        // A line the inputs skip (a note, a row cut short) is no mapping:
        // it is shown greyed and written back as it stands, never as a row
        // of empty cells that would read as a mapping to 0000.
        const std::string line = item->data(0, kListLineRole).toByteArray().toStdString();
        // The line is checked cut to kAddressLineChars.
        if (!AddressRowOfLine(line.substr(0, kAddressLineChars)))
            ShowAsKept(item, line);
    }
    // Taken while the cells are still hexadecimal as loaded, so that accept, which converts back
    // to hexadecimal, compares like with like.
    m_unchanged = ListCsvText(ListCtrlCsvRows(m_list), kAddressColumns);
    // The switch is shared, so a dialog opened after decimal display was chosen converts the cells
    // right after the snapshot.
    if (DecimalAddressDisplay()) {
        m_decimal->setChecked(true);
        ConvertColumns(true);
    }

    auto* newEntry = new QPushButton(QStringLiteral("New Entry"), this);
    newEntry->setObjectName(QStringLiteral("newEntry"));
    auto* deleteEntry = new QPushButton(QStringLiteral("Delete Entry"), this);
    deleteEntry->setObjectName(QStringLiteral("deleteEntry"));
    // With auto-default off, a focused New or Delete button does not become the button that Enter
    // presses.
    for (QPushButton* b : {newEntry, deleteEntry})
        b->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(m_list, 0, 0, 1, 4);
    grid->addWidget(newEntry, 1, 0);
    grid->addWidget(deleteEntry, 1, 1);
    grid->addWidget(m_decimal, 1, 2);
    grid->addWidget(buttons, 2, 0, 1, 4);
    // The check box column takes the spare width, keeping the two buttons at their own size.
    grid->setColumnStretch(2, 1);

    connect(newEntry, &QPushButton::clicked, this, &DXA_UECP_AddressDlg::OnNewEntry);
    connect(deleteEntry, &QPushButton::clicked, this, &DXA_UECP_AddressDlg::OnDeleteEntry);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &DXA_UECP_AddressDlg::OnEditEntry);
    connect(m_decimal, &QCheckBox::toggled, this, &DXA_UECP_AddressDlg::OnDecimalDisplay);
    connect(buttons, &QDialogButtonBox::accepted, this, &DXA_UECP_AddressDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DXA_UECP_AddressDlg::reject);
    TabInLayoutOrder(this);
}

void DXA_UECP_AddressDlg::ShowAsKept(QTreeWidgetItem* item, const std::string& line)
{
    // The kept flag makes ListCtrlCsvRows write the stored line instead of the cells; the disabled
    // text brush greys every column.
    item->setData(0, kListKeptRole, true);
    const QString tip = QStringLiteral("The inputs skip this line (it maps no address); it is kept as it stands:\n") +
                        QString::fromStdString(line);
    for (int i = 0; i < kAddressColumns; ++i) {
        item->setForeground(i, m_list->palette().brush(QPalette::Disabled, QPalette::Text));
        item->setToolTip(i, tip);
    }
    // A line without the cells that show it: the line itself in the comment.
    if (item->text(kColComment).isEmpty() && item->text(kColDxa).isEmpty())
        item->setText(kColComment, QString::fromStdString(line));
}

void DXA_UECP_AddressDlg::WriteRow(int row, const AddressEntry& e)
{
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    // The current switch is used, so a written row matches the base that ConvertColumns left the
    // other rows in.
    const bool decimal = DecimalAddressDisplay();
    // An entry edited by the operator is a mapping from now on.
    if (item->data(0, kListKeptRole).toBool()) {
        item->setData(0, kListKeptRole, false);
        for (int i = 0; i < kAddressColumns; ++i) {
            // Clearing the foreground data gives the cells back the list's normal colour.
            item->setData(i, Qt::ForegroundRole, QVariant());
            item->setToolTip(i, QString());
        }
    }
    item->setText(kColComment, Q(e.comment));
    // The DXA address is padded to four digits, so 5 is shown as "0005".
    item->setText(kColDxa, Q(FormatText("%04d", e.dxaAddress)));
    // OnEditEntry reads this cell back: "Addr." means 0, and any other text, including an empty
    // one, means groups.
    item->setText(kColUse, e.useGroups == 1 ? QStringLiteral("Group") : QStringLiteral("Addr."));
    item->setText(kColUecp, Q(UecpAddressText(e.uecpAddress, decimal)));
    item->setText(kColSite, Q(SiteText(e.uecpAddress, decimal)));
    item->setText(kColEncoder, Q(EncoderText(e.uecpAddress, decimal)));
    item->setText(kColGroups, Q(e.groups));
    // Right-aligns the columns from kColDxa to kColEncoder.
    for (int i = kColDxa; i <= kColEncoder; ++i)
        item->setTextAlignment(i, Qt::AlignRight | Qt::AlignVCenter);
}

void DXA_UECP_AddressDlg::OnNewEntry()
{
    AddressProperty entry(this);
    if (UiPrompt().RunDialog(entry) != QDialog::Accepted)
        return;
    auto* item = new QTreeWidgetItem;
    item->setData(0, kListImageRole, 0);
    // A new entry goes to the top of the list; a cancelled dialog adds nothing.
    m_list->insertTopLevelItem(0, item);
    WriteRow(0, entry.Entry());
}

void DXA_UECP_AddressDlg::OnEditEntry()
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* item = selected.first();
    AddressProperty entry(this);
    // The cells are passed as shown, UECP in the current display base, which SetData reads by the
    // same switch.
    entry.SetData(S(item, kColComment), S(item, kColDxa), S(item, kColUecp), S(item, kColGroups),
                  S(item, kColUse) == "Addr." ? 0 : 1);
    if (UiPrompt().RunDialog(entry) != QDialog::Accepted)
        return;
    // The item's current index is looked up here and passed to WriteRow.
    WriteRow(m_list->indexOfTopLevelItem(item), entry.Entry());
}

void DXA_UECP_AddressDlg::OnDeleteEntry()
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    // Only the first selected row is deleted; nothing happens when none is selected.
    if (!selected.isEmpty())
        delete selected.first();
}

void DXA_UECP_AddressDlg::ConvertColumns(bool toDecimal)
{
    for (int r = 0; r < m_list->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = m_list->topLevelItem(r);
        // Kept rows are skipped, so their cells, which may be the raw line, are never reparsed as
        // numbers.
        if (item->data(0, kListKeptRole).toBool())
            continue;
        for (int column : {kColUecp, kColSite, kColEncoder})
            item->setText(column, Q(ConvertAddressCell(S(item, column), column, toDecimal)));
    }
}

void DXA_UECP_AddressDlg::OnDecimalDisplay()
{
    const bool decimal = m_decimal->isChecked();
    // Nothing is done when the box already matches the switch, so the cells are never converted
    // twice in the same direction.
    if (decimal == DecimalAddressDisplay())
        return;
    SetDecimalAddressDisplay(decimal);
    ConvertColumns(decimal);
}

void DXA_UECP_AddressDlg::accept()
{
    // The file always holds hexadecimal; the display stays as chosen (also
    // while a file not written keeps the dialog open).
    std::vector<ListCsvRow> rows = ListCtrlCsvRows(m_list);
    // Only the copy is converted, so the list keeps showing decimal. Kept rows and rows too short
    // to have the column are left alone.
    if (DecimalAddressDisplay())
        for (ListCsvRow& row : rows)
            for (int column : {kColUecp, kColSite, kColEncoder})
                if (!row.kept && column < static_cast<int>(row.cells.size()))
                    row.cells[column] = ConvertAddressCell(row.cells[column], column, false);
    // The inputs read the table from its file when they start.
    if (WriteDialogFile(this, &m_fileVersion, CAppPath::Instance().MakePath("config/dxa_uecp.txt"),
                        ListCsvText(rows, kAddressColumns), m_unchanged, "The change of the address table"))
        QDialog::accept();
}
