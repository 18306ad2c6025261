#include "ui/dialogs/mec_filter_dlg.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "engine/output_config.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/field_rules.h"

MEC_FilterDlg::MEC_FilterDlg(QWidget* parent)
    : QDialog(parent),
      m_list(new QLineEdit(this)),
      m_block(new QRadioButton(QStringLiteral("Block MECs"), this)),
      m_pass(new QRadioButton(QStringLiteral("Pass MECs"), this))
{
    setObjectName(QStringLiteral("mecFilterDlg"));
    setWindowTitle(QStringLiteral("MEC Filter"));
    m_list->setObjectName(QStringLiteral("mecList"));
    m_list->setMinimumWidth(320);
    m_block->setObjectName(QStringLiteral("blockMecs"));
    m_pass->setObjectName(QStringLiteral("passMecs"));
    auto* box = new QGroupBox(QStringLiteral("Filter Data"), this);
    auto* inner = new QVBoxLayout(box);
    inner->addWidget(
        new QLabel(QStringLiteral("MEC List ( hex values seperated by','- left blank disables filter ):"), box));
    inner->addWidget(m_list);
    inner->addWidget(m_block);
    inner->addWidget(m_pass);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &MEC_FilterDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &MEC_FilterDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addWidget(buttons);
    TabInLayoutOrder(this);
}

void MEC_FilterDlg::SetData(const std::string& mecList, int mode)
{
    m_mecList = mecList;
    m_mode = mode;
    m_list->setText(QString::fromStdString(mecList));
    SetRadioPair(mode, m_block, m_pass);
}

void MEC_FilterDlg::accept()
{
    // A list the filter could not read whole is refused: it would stop at
    // the first entry that is not a MEC and pass the ones after it. One
    // typed longer than the dialog takes is refused too, never cut (a cut
    // drops entries); a longer one the file held, left as it was, is kept.
    const std::string list = m_list->text().toStdString();
    if (RefuseField(this, m_list,
                    MecListFault(list, "MEC List", list == m_mecList ? platform::kMaxConfigLine : kOutputMecListChars)))
        return;
    m_mecList = list;
    m_mode = m_block->isChecked() ? 1 : 0;
    QDialog::accept();
}
