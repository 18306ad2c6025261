/*
 * Shows the PSN-TP table as a two-column list, one row per PSN with the TP text read from
 * config/psn_tp.txt, and writes the edited column back on OK. The constructor records the file's
 * version and the text of the table as opened. OK builds the new text from the rows in list order
 * and passes both texts to WriteDialogFile, closing only when that call succeeds.
 */
#include "ui/dialogs/psn_tp_dlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "engine/event_log.h"
#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "platform/file_ops.h"
#include "platform/line_reader.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/save_failures.h"
#include "ui/ui_prompt.h"

// Any text that reads as non-zero, such as "1" or "5", becomes "0", and a zero becomes "1", so a
// toggled row only ever holds "0" or "1".
std::string ToggledTp(const std::string& tp)
{
    return CtrlTextToInt(tp) != 0 ? "0" : "1";
}

PSN_TP_Dlg::PSN_TP_Dlg(QWidget* parent) : QDialog(parent), m_list(new QTreeWidget(this))
{
    setObjectName(QStringLiteral("psnTpTable"));
    setWindowTitle(QStringLiteral("PSN-TP Table"));
    m_list->setObjectName(QStringLiteral("psnTpList"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QStringLiteral("PSN"), QStringLiteral("TP")});
    m_list->header()->resizeSection(0, 100);
    m_list->header()->resizeSection(1, 100);
    m_list->setMinimumSize(230, 300);
    // The version is taken from the same path the table is read from, so OK hands WriteDialogFile
    // the file as the dialog read it.
    m_fileVersion.Take(CAppPath::Instance().GetBaseDir() + "config/psn_tp.txt");
    const std::vector<std::string> tp = ReadPsnTpFile(m_fileVersion.Path());
    // Each row shows its PSN as three decimal digits (7 gives "007") and, in the second column,
    // the TP text read for that PSN.
    for (int psn = 0; psn < kPsnCount; ++psn)
        new QTreeWidgetItem(m_list, QStringList{QString::fromStdString(FormatText("%03d", psn)),
                                                QString::fromStdString(tp[psn])});
    // This is the text built from the table as read, not the file's raw bytes, and it goes to
    // WriteDialogFile at OK beside the new text.
    m_unchanged = PsnTpFileText(tp);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &PSN_TP_Dlg::OnToggleTP);
    connect(buttons, &QDialogButtonBox::accepted, this, &PSN_TP_Dlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PSN_TP_Dlg::reject);
    TabInLayoutOrder(this);
}

void PSN_TP_Dlg::OnToggleTP()
{
    // The slot works on the selected row rather than on the clicked item. Rows are selected whole,
    // so a double click has just selected its row. With no selection nothing changes.
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* item = selected.first();
    item->setText(1, QString::fromStdString(ToggledTp(item->text(1).toStdString())));
}

void PSN_TP_Dlg::accept()
{
    std::vector<std::string> tp;
    // Rows are taken in list order, so row k gives the TP line of PSN k.
    for (int psn = 0; psn < m_list->topLevelItemCount(); ++psn)
        tp.push_back(m_list->topLevelItem(psn)->text(1).toStdString());
    // The DXA inputs read the table from its file when they start.
    if (WriteDialogFile(this, &m_fileVersion, CAppPath::Instance().MakePath("config/psn_tp.txt"), PsnTpFileText(tp),
                        m_unchanged, "The change of the PSN-TP table"))
        QDialog::accept();
}
