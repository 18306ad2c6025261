/*
 * Edits the LI tracking table in config/li.cfg through one row of edits per table row, plus the
 * two data sets and the group list. The controls are filled from the file, or from the running
 * table when the file cannot be read. The text the controls give just after filling is kept in
 * m_unchanged. That text and the FileVersion taken at opening go to WriteDialogFile when Save
 * writes the new text. A one-second timer copies each row's state from g_liState into its label
 * until Save succeeds.
 */
#include "ui/dialogs/li_tracking_dlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

#include "engine/li_state.h"
#include "engine/util/app_path.h"
#include "engine/util/config_lines.h"
#include "engine/util/text_format.h"
#include "platform/file_ops.h"
#include "ui/config_loader.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/encoder_groups.h"
#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/mask_edit.h"
#include "ui/save_failures.h"
#include "ui/ui_prompt.h"

namespace {

// fromStdString reads the bytes as UTF-8.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// Any value other than kLiRegional and kLiNational, 0 or a negative number among them, reads
// "Unknown".
const char* LiStateText(int state)
{
    switch (state) {
    case kLiRegional: return "Regional";
    case kLiNational: return "National";
    default: return "Unknown";
    }
}

LI_TrackingDlg::LI_TrackingDlg(QWidget* parent)
    : QDialog(parent), m_dsRegional(new CMaskEdit(this)), m_dsNational(new CMaskEdit(this)),
      m_groups(new QLineEdit(this))
{
    setObjectName(QStringLiteral("liTrackingDlg"));
    setWindowTitle(QStringLiteral("LI Tracking"));
    auto* transition = new QGroupBox(QStringLiteral("National < -> Regional Transition"), this);
    auto* grid = new QGridLayout(transition);
    // Headings stand only over the edit and state columns. Columns 0 and 3 hold the per-row "PSN"
    // and "LI Value" labels, so the 'National' PI heading at column 2 sits over the PI edit that
    // follows the PSN edit.
    const struct {
        const char* text;
        int column;
    } headings[] = {{"'National' PI (hex)", 2}, {"Regional (hex)", 4}, {"National (hex)", 5}, {"Current", 6}};
    for (const auto& h : headings)
        grid->addWidget(new QLabel(QString::fromLatin1(h.text), transition), 0, h.column);
    auto edit = [&](const char* name, int row) {
        auto* e = new QLineEdit(transition);
        // Object names count rows from 1: row index 0 gives "psn1", "pi1", "regional1" and
        // "national1".
        e->setObjectName(QString::fromLatin1(name) + QString::number(row + 1));
        return e;
    };
    for (int row = 0; row < kLiRows; ++row) {
        m_psn[row] = edit("psn", row);
        m_pi[row] = edit("pi", row);
        m_regional[row] = edit("regional", row);
        m_national[row] = edit("national", row);
        m_state[row] = new QLabel(transition);
        m_state[row]->setObjectName(QStringLiteral("state%1").arg(row + 1));
        // Each state label stays empty until the first timer tick; the minimum width keeps its
        // column open meanwhile.
        m_state[row]->setMinimumWidth(70);
        grid->addWidget(new QLabel(QStringLiteral("PSN"), transition), row + 1, 0);
        grid->addWidget(m_psn[row], row + 1, 1);
        grid->addWidget(m_pi[row], row + 1, 2);
        grid->addWidget(new QLabel(QStringLiteral("LI Value"), transition), row + 1, 3);
        grid->addWidget(m_regional[row], row + 1, 4);
        grid->addWidget(m_national[row], row + 1, 5);
        grid->addWidget(m_state[row], row + 1, 6);
    }

    auto* dataSets = new QGroupBox(QStringLiteral("Data Set Switching"), this);
    auto* dsGrid = new QGridLayout(dataSets);
    m_dsRegional->setObjectName(QStringLiteral("dsRegional"));
    m_dsNational->setObjectName(QStringLiteral("dsNational"));
    m_groups->setObjectName(QStringLiteral("dsGroups"));
    // Only digits can be typed into the two data-set fields; their byte range is checked at Save
    // by CheckFields.
    m_dsRegional->SetValidChars("0123456789");
    m_dsNational->SetValidChars("0123456789");
    auto* groupsButton = new QPushButton(QStringLiteral("Groups"), dataSets);
    groupsButton->setObjectName(QStringLiteral("groupsButton"));
    // This button never becomes the default, so Enter in a field goes to Save rather than to the
    // groups picker.
    groupsButton->setAutoDefault(false);
    dsGrid->addWidget(new QLabel(QStringLiteral("Regional Data Set"), dataSets), 0, 0);
    dsGrid->addWidget(m_dsRegional, 0, 1);
    dsGrid->addWidget(new QLabel(QStringLiteral("National Data Set"), dataSets), 1, 0);
    dsGrid->addWidget(m_dsNational, 1, 1);
    dsGrid->addWidget(new QLabel(QStringLiteral("Send DS Switch to the Following Groups:"), dataSets), 2, 0, 1, 2);
    dsGrid->addWidget(m_groups, 3, 0, 1, 2);
    dsGrid->addWidget(groupsButton, 3, 2);

    auto* buttons = new QDialogButtonBox(this);
    // Save has the accept role, so the button box's accepted signal, connected below, runs accept
    // and its checks.
    auto* save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveButton"));
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(transition, 0, 0);
    layout->addWidget(dataSets, 1, 0);
    layout->addWidget(buttons, 2, 0);

    connect(groupsButton, &QPushButton::clicked, this, &LI_TrackingDlg::OnGroups);
    connect(buttons, &QDialogButtonBox::accepted, this, &LI_TrackingDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &LI_TrackingDlg::reject);

    // The version taken here is handed to WriteDialogFile at Save.
    m_fileVersion.Take(CAppPath::Instance().GetBaseDir() + "config/li.cfg");
    // Without a file the server runs with its built-in table: the dialog
    // shows that, so that Save keeps what runs unless it is changed.
    const LiDialogTexts t = ReadLiDialogTexts(m_fileVersion.Path()).value_or(RunningLiDialogTexts());
    for (int row = 0; row < kLiRows; ++row) {
        m_psn[row]->setText(Q(t.psn[row]));
        m_regional[row]->setText(Q(t.regional[row]));
        m_national[row]->setText(Q(t.national[row]));
        m_pi[row]->setText(Q(t.pi[row]));
    }
    m_dsRegional->setText(Q(t.dsRegional));
    m_dsNational->setText(Q(t.dsNational));
    m_groups->setText(Q(t.groups));
    // The snapshot is built from the controls rather than from the raw file, through the same
    // Texts and LiFileText path that Save uses. Both texts therefore come out of one conversion.
    m_unchanged = LiFileText(Texts());
    // The states follow the inputs once a second, from the first tick on.
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &LI_TrackingDlg::OnTimer);
    m_timer.start();
    ShowTextAsToolTip(m_groups);
    TabInLayoutOrder(this);
}

void LI_TrackingDlg::OnTimer()
{
    // Each row's atomic is read once per tick and shown through LiStateText.
    for (int row = 0; row < kLiRows; ++row)
        m_state[row]->setText(QString::fromLatin1(LiStateText(g_liState.entry[row].load())));
}

void LI_TrackingDlg::OnGroups()
{
    // When the picker returns no value, the field is left as it is. The picker receives the
    // current list and the kCtrlTextChars limit.
    if (const auto picked = PickEncoderGroups(this, GetCtrlText(m_groups), kCtrlTextChars))
        m_groups->setText(Q(*picked));
}

LiDialogTexts LI_TrackingDlg::Texts() const
{
    LiDialogTexts t;
    for (int row = 0; row < kLiRows; ++row) {
        t.psn[row] = GetCtrlText(m_psn[row]);
        t.regional[row] = GetCtrlText(m_regional[row]);
        t.national[row] = GetCtrlText(m_national[row]);
        t.pi[row] = GetCtrlText(m_pi[row]);
    }
    t.dsRegional = GetCtrlText(m_dsRegional);
    t.dsNational = GetCtrlText(m_dsNational);
    t.groups = GetCtrlText(m_groups);
    return t;
}

bool LI_TrackingDlg::CheckFields()
{
    for (int row = 0; row < kLiRows; ++row) {
        // Fields are checked row by row, and within a row in the order PSN, PI, regional,
        // national; the first refused field is the earliest in that order. The message for row
        // index 2 names "..., row 3".
        const std::pair<QLineEdit*, FieldId> fields[] = {{m_psn[row], FieldId::LiPsn},
                                                         {m_pi[row], FieldId::LiNationalPi},
                                                         {m_regional[row], FieldId::LiRegional},
                                                         {m_national[row], FieldId::LiNational}};
        for (const auto& [edit, id] : fields) {
            const std::string name = FormatText("%s, row %d", Rule(id).field, row + 1);
            if (RefuseField(this, edit, FieldFault(Rule(id), edit->text().toStdString(), name)))
                return false;
        }
    }
    // The list as its line keeps it, in bytes: never cut, a cut name would
    // send the switch to another group.
    const std::string groups = GetCtrlText(m_groups);
    const char* const name = "Send DS Switch to the Following Groups";
    // The || stops at the first refusal, so only one field is reported and focused. The groups
    // list is checked before the regional and national data sets.
    return !(RefuseField(this, m_groups, TextFieldFault(name, groups, kCtrlTextChars)) ||
             RefuseField(this, m_dsRegional,
                         FieldFault(Rule(FieldId::RegionalDataSet), m_dsRegional->text().toStdString())) ||
             RefuseField(this, m_dsNational,
                         FieldFault(Rule(FieldId::NationalDataSet), m_dsNational->text().toStdString())));
}

void LI_TrackingDlg::accept()
{
    // A refused field leaves the timer running and the dialog open.
    if (!CheckFields())
        return;
    // The server takes the table from its file: one not written is not
    // taken, and the dialog stays open.
    if (!WriteDialogFile(this, &m_fileVersion, CAppPath::Instance().MakePath("config/li.cfg"), LiFileText(Texts()),
                         m_unchanged, "The change of the LI tracking table"))
        return;
    // The timer stops only after the file has been written, just before the dialog closes.
    m_timer.stop();
    QDialog::accept();
}
