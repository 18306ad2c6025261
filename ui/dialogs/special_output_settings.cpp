/*
 * Builds the Special Settings dialog from a short-frame check box, a PSN field and a read-only
 * group list that only the Groups... picker fills. SetData stores the caller's values in the
 * members and shows them in the controls. accept checks the PSN and the group list, stays open on
 * the first refusal, and only then copies the controls into the members the getters return.
 */
#include "ui/dialogs/special_output_settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/output_config.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/encoder_groups.h"
#include "ui/dialogs/field_rules.h"

SpecialOutputSettings::SpecialOutputSettings(QWidget* parent)
    : QDialog(parent),
      m_short(new QCheckBox(QStringLiteral("Use UECP Short Frame"), this)),
      m_psn(new QLineEdit(this)),
      m_groups(new QLineEdit(this))
{
    setObjectName(QStringLiteral("specialOutputSettings"));
    setWindowTitle(QStringLiteral("Special Settings"));
    m_short->setObjectName(QStringLiteral("shortFrame"));
    m_psn->setObjectName(QStringLiteral("substitutePsn"));
    m_groups->setObjectName(QStringLiteral("regionalGroups"));
    // Nothing typed reaches the list; its text comes from SetData or from the picker.
    m_groups->setReadOnly(true);
    m_groups->setMinimumWidth(240);
    auto* groupsButton = new QPushButton(QStringLiteral("Groups..."), this);
    groupsButton->setObjectName(QStringLiteral("groupsButton"));
    // Keeps the button from becoming the default when it has focus, so Enter goes to OK rather
    // than reopening the picker.
    groupsButton->setAutoDefault(false);
    auto* box = new QGroupBox(QStringLiteral("Special Settings"), this);
    auto* grid = new QGridLayout(box);
    grid->addWidget(m_short, 0, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Substitute PSN 21 - 25 with PSN:"), box), 1, 0);
    grid->addWidget(m_psn, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Encoder Groups Regional Mode: "), box), 2, 0, 1, 3);
    grid->addWidget(m_groups, 3, 0, 1, 2);
    grid->addWidget(groupsButton, 3, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    connect(groupsButton, &QPushButton::clicked, this, &SpecialOutputSettings::OnGroups);
    connect(buttons, &QDialogButtonBox::accepted, this, &SpecialOutputSettings::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SpecialOutputSettings::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addWidget(buttons);
    ShowTextAsToolTip(m_groups);
    TabInLayoutOrder(this);
}

// The members are set as well as the controls, so after Cancel the getters return exactly the
// values given here.
void SpecialOutputSettings::SetData(int shortFrame, int substitutePsn, const std::string& regionalGroups)
{
    m_shortFrame = shortFrame;
    m_substitutePsn = substitutePsn;
    m_regionalGroups = regionalGroups;
    // Any nonzero value checks the box; accept writes back 1 or 0, so a 2 given comes back as 1
    // after OK.
    m_short->setChecked(shortFrame != 0);
    SetCtrlInt(m_psn, substitutePsn);
    m_groups->setText(QString::fromStdString(regionalGroups));
}

void SpecialOutputSettings::OnGroups()
{
    // The picker is preselected from m_regionalGroups, which only SetData and accept set, so a
    // second pick in one run starts again from the list as opened; an empty result leaves the text
    // unchanged.
    if (auto picked = PickEncoderGroups(this, m_regionalGroups, kOutputTextChars))
        m_groups->setText(QString::fromStdString(*picked));
}

void SpecialOutputSettings::accept()
{
    // The PSN replaces one byte of the frame. The group list is stored
    // whole or refused (a list the file held past its field, say).
    if (RefuseField(this, m_psn, FieldFault(Rule(FieldId::SubstitutePsn), m_psn->text().toStdString())) ||
        RefuseField(this, m_groups,
                    TextFieldFault("Encoder Groups Regional Mode", m_groups->text().toStdString(), kOutputTextChars)))
        return;
    // The members are reached only when both fields pass, so a refused OK leaves the getters'
    // values as they were.
    m_shortFrame = m_short->isChecked() ? 1 : 0;
    m_substitutePsn = GetCtrlInt(m_psn);
    m_regionalGroups = m_groups->text().toStdString();
    QDialog::accept();
}
