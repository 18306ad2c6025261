/*
 * A dialog that picks an output and builds three texts for a TA/PTY notification row. The
 * constructor lists every output that has a config in the output combo and sets PSN "0". SetMode
 * then shows either the TP box or the two PTY combos. At OK, accept checks the PSN against its
 * field rule first. Only then does it store the output text, the PSN text and either a TP flag or
 * a PTY pair, which the getters return. A refused PSN leaves the earlier texts and keeps the
 * dialog open.
 */
#include "ui/dialogs/choose_out_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "engine/output.h"
#include "engine/output_config.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/input_dlg_logic.h"

ChooseOutDialog::ChooseOutDialog(QWidget* parent)
    : QDialog(parent),
      m_output(Named(new QComboBox(this), "output")),
      m_psn(Named(new QLineEdit(this), "psn")),
      m_tp(Named(new QCheckBox(QStringLiteral("TP"), this), "tp")),
      m_ptyOn(Named(new QComboBox(this), "ptyOn")),
      m_ptyOnLabel(Named(new QLabel(QStringLiteral("PTY on:"), this), "ptyOnLabel")),
      m_ptyOff(Named(new QComboBox(this), "ptyOff")),
      m_ptyOffLabel(Named(new QLabel(QStringLiteral("PTY off:"), this), "ptyOffLabel"))
{
    setObjectName(QStringLiteral("chooseOutDialog"));
    setWindowTitle(QStringLiteral("Output"));
    // The pattern accepts an empty text and any number of digits, so whether the value is in range
    // is left to the field rule checked in accept.
    m_psn->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[0-9]*$")), m_psn));
    // Both PTY combos list the same names in kPtyNames order, so an index stands for the same
    // entry in either combo.
    for (const char* name : kPtyNames) {
        m_ptyOn->addItem(QString::fromLatin1(name));
        m_ptyOff->addItem(QString::fromLatin1(name));
    }
    auto* box = new QGroupBox(QStringLiteral("Send TA/PTY to Following Output"), this);
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel(QStringLiteral("Output:"), box), 0, 0);
    grid->addWidget(m_output, 0, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("PSN:"), box), 1, 0);
    grid->addWidget(m_psn, 1, 1);
    grid->addWidget(m_tp, 1, 2);
    grid->addWidget(m_ptyOnLabel, 2, 0);
    grid->addWidget(m_ptyOn, 2, 1);
    grid->addWidget(m_ptyOffLabel, 2, 2);
    grid->addWidget(m_ptyOff, 2, 3);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ChooseOutDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ChooseOutDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addWidget(buttons);

    ForEachOutput([this](COutput& output) {
        // Only outputs whose GetConfig returns a config get an item; an output without one cannot
        // be picked.
        if (const std::shared_ptr<const COutputConfig> cfg = output.GetConfig())
            m_output->addItem(QString::fromStdString(PickerEntryText(*cfg)));
    });
    // The first output is preselected, or nothing (-1) when no output has a config, in which case
    // the output text read at OK is empty.
    m_output->setCurrentIndex(m_output->count() > 0 ? 0 : -1);
    m_psn->setText(QStringLiteral("0"));
    // TP mode is the default; a caller wanting PTY mode calls SetMode(0) before running the
    // dialog.
    SetMode(1);
    TabInLayoutOrder(this);
}

void ChooseOutDialog::SetMode(int tpMode, QWidget*)
{
    m_tpMode = tpMode;
    const bool tp = tpMode == 1;
    m_ptyOn->setVisible(!tp);
    m_ptyOnLabel->setVisible(!tp);
    m_ptyOff->setVisible(!tp);
    m_ptyOffLabel->setVisible(!tp);
    m_tp->setVisible(tp);
    m_tp->setChecked(tp);
    // Every call resets the PTY combos to indexes 31 and 0, and in TP mode checks the TP box, so
    // calling SetMode after the operator has chosen discards those choices.
    m_ptyOn->setCurrentIndex(31);
    m_ptyOff->setCurrentIndex(0);
}

void ChooseOutDialog::accept()
{
    // The PSN goes into the notification frames as one byte.
    if (RefuseField(this, m_psn, FieldFault(Rule(FieldId::PickerPsn), m_psn->text().toStdString())))
        return;
    // Reached only when RefuseField found no fault; the current combo text is turned into the
    // stored output text by PickerOutputText.
    m_outputText = PickerOutputText(m_output->currentText().toStdString());
    // substr keeps shorter texts whole and cuts longer ones to 253 bytes.
    m_psnText = m_psn->text().toStdString().substr(0, 253);
    // In TP mode the flag is "1" or "0" from the check box; otherwise the two combo indexes are
    // handed to PtyPairText.
    m_tpPtyText = m_tpMode == 1 ? (m_tp->isChecked() ? "1" : "0")
                                : PtyPairText(m_ptyOn->currentIndex(), m_ptyOff->currentIndex());
    QDialog::accept();
}
