/*
 * Builds the Send UTC Options dialog from an interval field, a UTC check box, a UECP/DXA radio
 * pair and a hex address field. SetData keeps the caller's four values and shows them. accept
 * checks the interval and the address against their field rules and stays open on the first
 * refusal. Only after both pass does it read all four controls back into the members; Cancel
 * leaves them as SetData set them.
 */
#include "ui/dialogs/utc_options.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/field_rules.h"
#include "ui/ui_prompt.h"

UTC_Options::UTC_Options(QWidget* parent)
    : QDialog(parent),
      m_every(new QLineEdit(this)),
      m_utc(new QCheckBox(QStringLiteral("Include UTC"), this)),
      m_asUecp(new QRadioButton(QStringLiteral("Send as UECP"), this)),
      m_asDxa(new QRadioButton(QStringLiteral("Send as DXA"), this)),
      m_addressEdit(new QLineEdit(this))
{
    setObjectName(QStringLiteral("utcOptions"));
    setWindowTitle(QStringLiteral("Send UTC Options"));
    m_every->setObjectName(QStringLiteral("interval"));
    m_utc->setObjectName(QStringLiteral("includeUtc"));
    m_asUecp->setObjectName(QStringLiteral("sendAsUecp"));
    m_asDxa->setObjectName(QStringLiteral("sendAsDxa"));
    m_addressEdit->setObjectName(QStringLiteral("clockAddress"));
    auto* local = new QGroupBox(QStringLiteral("Send Local Time"), this);
    auto* lg = new QGridLayout(local);
    lg->addWidget(new QLabel(QStringLiteral("Send every"), local), 0, 0);
    lg->addWidget(m_every, 0, 1);
    lg->addWidget(new QLabel(QStringLiteral("seconds ( 0 = disable )"), local), 0, 2);
    lg->addWidget(m_utc, 1, 0, 1, 3);
    auto* protocol = new QGroupBox(QStringLiteral("Protocol"), this);
    auto* pg = new QGridLayout(protocol);
    // Both radio buttons end up in the same group box, where Qt's auto-exclusivity allows only one
    // to be checked; accept reads the pair through m_asUecp alone.
    pg->addWidget(m_asUecp, 0, 0);
    pg->addWidget(m_asDxa, 1, 0);
    pg->addWidget(new QLabel(QStringLiteral("Use address"), protocol), 2, 0);
    pg->addWidget(m_addressEdit, 2, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &UTC_Options::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &UTC_Options::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(local);
    layout->addWidget(protocol);
    layout->addWidget(buttons);
    TabInLayoutOrder(this);
}

void UTC_Options::SetData(int interval, int includeUtc, int uecp, int address)
{
    m_interval = interval;
    m_includeUtc = includeUtc;
    m_uecp = uecp;
    m_address = address;
    SetCtrlInt(m_every, interval);
    // Any nonzero value checks the box; OK writes back 1 or 0.
    m_utc->setChecked(includeUtc != 0);
    SetRadioPair(uecp, m_asUecp, m_asDxa);
    // Shown as four upper-case hex digits, for example 291 as 0123.
    SetCtrlHexFormat(m_addressEdit, "%04X", address);
}

void UTC_Options::accept()
{
    // The clock frame carries 16 bits of the address.
    if (RefuseField(this, m_every, FieldFault(Rule(FieldId::ClockInterval), m_every->text().toStdString())) ||
        RefuseField(this, m_addressEdit, FieldFault(Rule(FieldId::ClockAddress), m_addressEdit->text().toStdString())))
        return;
    // Both texts have passed their rules, so these reads convert text that was accepted.
    m_interval = GetCtrlInt(m_every);
    m_includeUtc = m_utc->isChecked() ? 1 : 0;
    // DXA checked gives 0.
    m_uecp = m_asUecp->isChecked() ? 1 : 0;
    m_address = GetCtrlHex(m_addressEdit);
    QDialog::accept();
}
