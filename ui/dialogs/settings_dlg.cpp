/*
 * Edits the general settings kept in config/gui.txt. The constructor builds the controls, reads
 * the file (falling back to a default GuiSettings), fills the controls, and records the file's
 * version and the text of the values shown. OK checks the number fields and then the trap targets,
 * builds a GuiSettings from the controls and writes its text through WriteDialogFile. Only when
 * that succeeds does it keep the values in m_values and close. "Reset Now" only calls the function
 * given at construction and writes no file.
 */
#include "ui/dialogs/settings_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "platform/file_ops.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/mask_edit.h"
#include "ui/save_failures.h"
#include "ui/ui_prompt.h"

namespace {

// Turns a tick into the file's 1 and a blank into 0. Fill ticks a box only for the value 1, so any
// other value read shows unticked and is saved back as 0.
int Checked(const QCheckBox* box)
{
    return box->isChecked() ? 1 : 0;
}

} // namespace

// resetNow may be empty; the Reset Now button then does nothing.
SettingsDlg::SettingsDlg(std::function<void()> resetNow, QWidget* parent)
    : QDialog(parent),
      m_resetNow(std::move(resetNow)),
      m_showTiming(Named(new QCheckBox(QStringLiteral("Display Timing Graph"), this), "showTiming")),
      m_dailyReset(Named(new QCheckBox(QStringLiteral("Reset counter at daychange"), this), "dailyReset")),
      m_maxQueue(Named(new CMaskEdit(this), "maxQueue")),
      m_addrZeroToAll(Named(new QCheckBox(QStringLiteral("Input: Send UECP Address '0000' to All Outputs"), this),
                            "addrZeroToAll")),
      m_keepOriginalAddr(Named(
          new QCheckBox(QStringLiteral("Output: Send all Data with original UECP Address"), this), "keepOriginalAddr")),
      m_substZeroAddr(Named(new QCheckBox(QStringLiteral("Output: Subst. Address '0000' with Output Addr."), this),
                            "substZeroAddr")),
      m_liTracing(Named(
          new QCheckBox(QStringLiteral("Enable LI Tracing ( National <-> Regional Transition )"), this), "liTracing")),
      m_ptyBurstRepeat(Named(new QLineEdit(this), "ptyBurstRepeat")),
      m_trapHost1(Named(new QLineEdit(this), "trapHost1")),
      m_trapPort1(Named(new QLineEdit(this), "trapPort1")),
      m_trapsEnabled(Named(new QCheckBox(QStringLiteral("Enable SNMP Traps"), this), "trapsEnabled")),
      m_trapHost2(Named(new QLineEdit(this), "trapHost2")),
      m_trapPort2(Named(new QLineEdit(this), "trapPort2"))
{
    setObjectName(QStringLiteral("settingsDlg"));
    setWindowTitle(QStringLiteral("Settings"));
    // Only digits can be typed into the queue limit. The burst and port fields are plain line
    // edits, so what they hold is checked only at OK.
    m_maxQueue->SetValidChars("0123456789");
    // A target takes no more than its line keeps: nothing typed is cut at OK.
    m_trapHost1->setMaxLength(static_cast<int>(kCtrlTextChars));
    m_trapHost2->setMaxLength(static_cast<int>(kCtrlTextChars));
    m_trapsEnabled->setLayoutDirection(Qt::RightToLeft); // the text left of the box

    auto* counter = new QGroupBox(QStringLiteral("Counter"), this);
    auto* counterGrid = new QGridLayout(counter);
    auto* resetButton = Named(new QPushButton(QStringLiteral("Reset Now"), counter), "resetNow");
    // The button is not auto-default, so Enter never presses it, even while it has focus, and the
    // counter is reset only by a click.
    resetButton->setAutoDefault(false);
    counterGrid->addWidget(m_dailyReset, 0, 0);
    counterGrid->addWidget(resetButton, 0, 1);

    auto* timing = new QGroupBox(QStringLiteral("Timing Display"), this);
    (new QGridLayout(timing))->addWidget(m_showTiming, 0, 0);

    auto* queue = new QGroupBox(QStringLiteral("Output Queue Limit"), this);
    auto* queueGrid = new QGridLayout(queue);
    queueGrid->addWidget(new QLabel(QStringLiteral("Maximum output queue length:"), queue), 0, 0);
    queueGrid->addWidget(m_maxQueue, 0, 1);
    queueGrid->addWidget(new QLabel(QStringLiteral("( 0 disables check )"), queue), 0, 2);

    auto* address = new QGroupBox(QStringLiteral("UECP Address Settings"), this);
    auto* addressGrid = new QGridLayout(address);
    addressGrid->addWidget(m_addrZeroToAll, 0, 0);
    addressGrid->addWidget(m_keepOriginalAddr, 1, 0);
    addressGrid->addWidget(m_substZeroAddr, 2, 0);

    auto* li = new QGroupBox(QStringLiteral("LI / PTY Settings"), this);
    auto* liGrid = new QGridLayout(li);
    liGrid->addWidget(m_liTracing, 0, 0, 1, 2);
    liGrid->addWidget(new QLabel(QStringLiteral("PTY Burst Repetition ( 0 = disable ):"), li), 1, 0);
    liGrid->addWidget(m_ptyBurstRepeat, 1, 1);

    auto* snmp = new QGroupBox(QStringLiteral("SNMP Settings"), this);
    auto* snmpGrid = new QGridLayout(snmp);
    snmpGrid->addWidget(new QLabel(QStringLiteral("Target IP:"), snmp), 0, 0);
    snmpGrid->addWidget(m_trapHost1, 0, 1);
    snmpGrid->addWidget(new QLabel(QStringLiteral("Port:"), snmp), 0, 2);
    snmpGrid->addWidget(m_trapPort1, 0, 3);
    snmpGrid->addWidget(new QLabel(QStringLiteral("Target IP 2:"), snmp), 1, 0);
    snmpGrid->addWidget(m_trapHost2, 1, 1);
    snmpGrid->addWidget(new QLabel(QStringLiteral("Port 2:"), snmp), 1, 2);
    snmpGrid->addWidget(m_trapPort2, 1, 3);
    snmpGrid->addWidget(m_trapsEnabled, 2, 0, 1, 2, Qt::AlignLeft);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(address, 0, 0);
    grid->addWidget(counter, 0, 1);
    grid->addWidget(li, 1, 0);
    grid->addWidget(timing, 1, 1);
    grid->addWidget(snmp, 2, 0);
    grid->addWidget(queue, 2, 1);
    grid->addWidget(buttons, 3, 0, 1, 2);

    connect(resetButton, &QPushButton::clicked, this, &SettingsDlg::OnResetNow);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDlg::reject);

    // A missing file, or missing lines, show the starting values; here a
    // missing first line leaves the timing display off.
    const std::string path = CAppPath::Instance().GetBaseDir() + "config/gui.txt";
    // The version is taken from the path that is read next, so OK writes against the file as the
    // dialog read it.
    m_fileVersion.Take(path);
    // When ReadGuiFile gives no value, a default GuiSettings is shown, so every control still gets
    // a value.
    const GuiSettings shown = ReadGuiFile(path, 0).value_or(GuiSettings{});
    Fill(shown);
    // This text is built from the values shown rather than from the file's raw text. When lines
    // were missing, it therefore already holds the starting values that WriteDialogFile is given
    // at OK.
    m_unchanged = GuiFileText(shown);
    TabInLayoutOrder(this);
}

void SettingsDlg::Fill(const GuiSettings& s)
{
    // A check box is ticked for the value 1 only.
    m_showTiming->setChecked(s.showTiming == 1);
    m_dailyReset->setChecked(s.dailyReset == 1);
    SetCtrlInt(m_maxQueue, s.maxQueue);
    m_addrZeroToAll->setChecked(s.addrZeroToAll == 1);
    m_keepOriginalAddr->setChecked(s.keepOriginalAddr == 1);
    m_substZeroAddr->setChecked(s.substZeroAddr == 1);
    m_liTracing->setChecked(s.liTracing == 1);
    SetCtrlInt(m_ptyBurstRepeat, s.ptyBurstRepeat);
    m_trapHost1->setText(QString::fromStdString(s.trapHost1));
    SetCtrlInt(m_trapPort1, s.trapPort1);
    m_trapsEnabled->setChecked(s.trapsEnabled == 1);
    m_trapHost2->setText(QString::fromStdString(s.trapHost2));
    SetCtrlInt(m_trapPort2, s.trapPort2);
}

void SettingsDlg::OnResetNow()
{
    // Without a function given at construction, the click has no effect.
    if (m_resetNow)
        m_resetNow();
}

void SettingsDlg::accept()
{
    // A trap port is a port only where its target is set; without one it
    // is kept as it stands, a number its line holds.
    auto trapPort = [](const QLineEdit* host, FieldId id) {
        return host->text().isEmpty() ? Unused(Rule(id)) : Rule(id);
    };
    // The numbers are checked in this order. The first field refused stops OK with the dialog open
    // and nothing written, and the fields after it are not checked.
    const std::pair<QLineEdit*, FieldRule> numbers[] = {{m_ptyBurstRepeat, Rule(FieldId::PtyBurst)},
                                                        {m_trapPort1, trapPort(m_trapHost1, FieldId::TrapPort1)},
                                                        {m_trapPort2, trapPort(m_trapHost2, FieldId::TrapPort2)},
                                                        {m_maxQueue, Rule(FieldId::QueueLimit)}};
    for (const auto& [edit, rule] : numbers)
        if (RefuseField(this, edit, FieldFault(rule, edit->text().toStdString())))
            return;
    // The trap targets may be names as well as addresses; an address is
    // taken only whole, so that no trap goes to another host.
    const std::pair<QLineEdit*, const char*> targets[] = {{m_trapHost1, "Target IP"}, {m_trapHost2, "Target IP 2"}};
    // The targets are checked only once every number has been accepted, so one OK refuses at most
    // one field.
    for (const auto& [edit, name] : targets)
        if (RefuseField(this, edit, TrapTargetFault(name, edit->text().toStdString())))
            return;
    // From here on every field has passed its rule, so each GetCtrlInt reads a text that the rule
    // accepted, including a trap port kept under the unused rule.
    GuiSettings s;
    s.showTiming = Checked(m_showTiming);
    s.dailyReset = Checked(m_dailyReset);
    s.maxQueue = GetCtrlInt(m_maxQueue);
    s.addrZeroToAll = Checked(m_addrZeroToAll);
    s.keepOriginalAddr = Checked(m_keepOriginalAddr);
    s.substZeroAddr = Checked(m_substZeroAddr);
    s.liTracing = Checked(m_liTracing);
    s.ptyBurstRepeat = GetCtrlInt(m_ptyBurstRepeat);
    s.trapHost1 = GetCtrlText(m_trapHost1);
    s.trapPort1 = GetCtrlInt(m_trapPort1);
    s.trapsEnabled = Checked(m_trapsEnabled);
    s.trapHost2 = GetCtrlText(m_trapHost2);
    s.trapPort2 = GetCtrlInt(m_trapPort2);
    // The caller applies the values only once the file holds them (or
    // nothing was changed): a file not written keeps the dialog open.
    if (!WriteDialogFile(this, &m_fileVersion, CAppPath::Instance().MakePath("config/gui.txt"), GuiFileText(s),
                         m_unchanged, "The change of the settings"))
        return;
    // m_values is assigned only here, after the write step lets OK go on. Cancel or a refused OK
    // leaves it as it was.
    m_values = s;
    QDialog::accept();
}
