/*
 * Builds the TA/PTY notification dialog and copies its values to and from a COutputConfig working
 * copy. The TA and PTY rows have the same shape, so MakeGroup builds each one into a DeviceGroup,
 * and EnableGroup, CheckDevices and CheckGroup work on either. SetOutput must be called before the
 * dialog runs: it fills the controls and then sets which ones are enabled. The check buttons read
 * the controls on the GUI thread, run their tests through RunOffGuiThread and show the result as a
 * warning. accept validates first and returns at the first refused field; only after every check
 * passes does it write into the working copy and close.
 */
#include "ui/dialogs/out_notify_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/output_config.h"
#include "engine/util/text_format.h"
#include "feeds/device_tests.h"
#include "feeds/qb17_pool.h"
#include "ui/busy_dlg.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/ip_address_edit.h"
#include "ui/ui_prompt.h"

namespace {

// Joins the group prefix to a control suffix to make object names, e.g. "ta" and "Send" give
// "taSend".
QString Name(const char* prefix, const char* rest)
{
    return QString::fromLatin1(prefix) + QString::fromLatin1(rest);
}

} // namespace

// Runs from the constructor's initialiser list, once for each group. Every widget is parented to
// the dialog, so the dialog owns them; the DeviceGroup only holds pointers. The group's layout
// position is set later, in the constructor body.
OutNotifyDlg::DeviceGroup OutNotifyDlg::MakeGroup(const char* what, const char* prefix)
{
    DeviceGroup g;
    g.what = what;
    g.send = new QCheckBox(QStringLiteral("Send %1 to GP I/O").arg(QString::fromLatin1(what)), this);
    g.send->setObjectName(Name(prefix, "Send"));
    g.address1 = new CIpAddressEdit(this);
    g.address1->setObjectName(Name(prefix, "Address1"));
    g.port1 = new QLineEdit(this);
    g.port1->setObjectName(Name(prefix, "Port1"));
    g.address2 = new CIpAddressEdit(this);
    g.address2->setObjectName(Name(prefix, "Address2"));
    g.port2 = new QLineEdit(this);
    g.port2->setObjectName(Name(prefix, "Port2"));
    g.channel = new QComboBox(this);
    g.channel->setObjectName(Name(prefix, "Channel"));
    // Entries "1" to "16" sit at indices 0 to 15, and the index itself is the stored channel
    // value, so the entry "1" stands for value 0.
    for (int i = 1; i <= 16; ++i)
        g.channel->addItem(QString::number(i));
    g.check = new QPushButton(QStringLiteral("Check GP I/O"), this);
    g.check->setObjectName(Name(prefix, "Check"));
    // With autoDefault off, Enter in a field goes to the dialog's default button and not to a
    // focused Check button.
    g.check->setAutoDefault(false);
    return g;
}

OutNotifyDlg::OutNotifyDlg(QWidget* parent)
    : QDialog(parent),
      m_busy(new BusyDlg(this)),
      m_sendMmq(new QCheckBox(QStringLiteral("Send to MMQ"), this)),
      m_transactional(new QCheckBox(QStringLiteral("Transactional"), this)),
      m_mmqHost(new CIpAddressEdit(this)),
      m_mmqName(new QLineEdit(this)),
      m_checkMmq(new QPushButton(QStringLiteral("Check MMQ"), this)),
      m_ta(MakeGroup("TA", "ta")),
      m_pty(MakeGroup("PTY", "pty"))
{
    setObjectName(QStringLiteral("outNotifyDlg"));
    setWindowTitle(QStringLiteral("TA And PTY Notification"));
    m_sendMmq->setObjectName(QStringLiteral("sendMmq"));
    m_transactional->setObjectName(QStringLiteral("transactional"));
    m_mmqHost->setObjectName(QStringLiteral("mmqHost"));
    m_mmqName->setObjectName(QStringLiteral("mmqName"));
    m_checkMmq->setObjectName(QStringLiteral("checkMmq"));
    m_checkMmq->setAutoDefault(false);

    auto* box = new QGroupBox(QStringLiteral("TA / PTY Notification"), this);
    auto* grid = new QGridLayout(box);
    int row = 0;
    grid->addWidget(m_sendMmq, row, 0);
    grid->addWidget(m_transactional, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("MMQ - IP:"), box), row, 0);
    grid->addWidget(m_mmqHost, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("MMQ - Name:"), box), row, 0);
    grid->addWidget(m_mmqName, row, 1, 1, 2);
    grid->addWidget(m_checkMmq, row++, 3);
    // Both groups use the same four-row block in one grid, TA above PTY, with row carried on from
    // the queue rows above.
    for (auto [g, what] : {std::pair{&m_ta, "TA"}, std::pair{&m_pty, "PTY"}}) {
        const QString w = QString::fromLatin1(what);
        grid->addWidget(g->send, row++, 0, 1, 2);
        grid->addWidget(new QLabel(QStringLiteral("%1 GP I/O 1:").arg(w), box), row, 0);
        grid->addWidget(g->address1, row, 1);
        grid->addWidget(g->port1, row++, 2);
        grid->addWidget(new QLabel(QStringLiteral("%1 GP I/O 2:").arg(w), box), row, 0);
        grid->addWidget(g->address2, row, 1);
        grid->addWidget(g->port2, row++, 2);
        grid->addWidget(new QLabel(QStringLiteral("%1 GP I/O #:").arg(w), box), row, 0);
        grid->addWidget(g->channel, row, 1);
        grid->addWidget(g->check, row++, 3);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addWidget(buttons);

    connect(m_sendMmq, &QCheckBox::clicked, this, &OutNotifyDlg::OnSendMmq);
    connect(m_ta.send, &QCheckBox::clicked, this, &OutNotifyDlg::OnSendTa);
    connect(m_pty.send, &QCheckBox::clicked, this, &OutNotifyDlg::OnSendPty);
    connect(m_checkMmq, &QPushButton::clicked, this, &OutNotifyDlg::OnCheckMMQ);
    connect(m_ta.check, &QPushButton::clicked, this, &OutNotifyDlg::OnCheckTaDevices);
    connect(m_pty.check, &QPushButton::clicked, this, &OutNotifyDlg::OnCheckPtyDevices);
    connect(buttons, &QDialogButtonBox::accepted, this, &OutNotifyDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OutNotifyDlg::reject);
    TabInLayoutOrder(this);
}

// With a null config, the controls keep their initial state and accept writes nothing. A channel
// outside 0 to 15 is shown as no selection (index -1), and accept then leaves it unchanged in the
// config.
void OutNotifyDlg::SetOutput(COutputConfig* config)
{
    m_config = config;
    if (!config)
        return;
    const COutputConfig& c = *config;
    m_sendMmq->setChecked(c.toMsmq != 0);
    m_transactional->setChecked(c.msmqTransactional != 0);
    m_mmqHost->SetIpText(c.msmqHost);
    m_mmqName->setText(QString::fromStdString(c.msmqQueue));
    m_ta.send->setChecked(c.taToQb17 != 0);
    m_ta.address1->SetIpText(c.taDeviceAddress1);
    SetCtrlInt(m_ta.port1, c.taDevicePort1);
    m_ta.address2->SetIpText(c.taDeviceAddress2);
    SetCtrlInt(m_ta.port2, c.taDevicePort2);
    m_ta.channel->setCurrentIndex(c.taDeviceOutput >= 0 && c.taDeviceOutput < 16 ? c.taDeviceOutput : -1);
    m_pty.send->setChecked(c.ptyToQb17 != 0);
    m_pty.address1->SetIpText(c.ptyDeviceAddress1);
    SetCtrlInt(m_pty.port1, c.ptyDevicePort1);
    m_pty.address2->SetIpText(c.ptyDeviceAddress2);
    SetCtrlInt(m_pty.port2, c.ptyDevicePort2);
    m_pty.channel->setCurrentIndex(c.ptyDeviceOutput >= 0 && c.ptyDeviceOutput < 16 ? c.ptyDeviceOutput : -1);
    // setChecked does not emit clicked, so the three handlers are called here to make the enabled
    // state match the loaded check boxes.
    OnSendMmq();
    OnSendTa();
    OnSendPty();
}

// Sending off disables the queue's host, name, test button and Transactional box; their values
// stay and are still written at OK.
void OutNotifyDlg::OnSendMmq()
{
    const bool on = m_sendMmq->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_mmqHost, m_mmqName, m_checkMmq, m_transactional})
        w->setEnabled(on);
}

// Enables or disables the group's addresses, ports, channel and Check button together, following
// its Send box.
void OutNotifyDlg::EnableGroup(const DeviceGroup& g)
{
    const bool on = g.send->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{g.address1, g.port1, g.address2, g.port2, g.channel, g.check})
        w->setEnabled(on);
}

void OutNotifyDlg::OnSendTa()
{
    EnableGroup(m_ta);
}

void OutNotifyDlg::OnSendPty()
{
    EnableGroup(m_pty);
}

// The values are read on the GUI thread before the test starts; the lambda fills sent by
// reference, and the result is read after the call returns.
void OutNotifyDlg::OnCheckMMQ()
{
    const std::string host = m_mmqHost->IpText();
    const std::string queue = m_mmqName->text().toStdString();
    const bool transactional = m_transactional->isChecked();
    bool sent = false;
    RunOffGuiThread([&] { sent = SendQueueTestMessages(host, queue, transactional); });
    UiPrompt().Warning(this, sent ? "Message sent to MMQ!" : "Cannot send to MMQ!");
}

// Tests both devices of the group in turn with the same channel index, which is -1 when no channel
// is selected. The busy dialog is shown for the length of both tests.
void OutNotifyDlg::CheckDevices(const DeviceGroup& g)
{
    m_busy->Show("Checking GP I/O...");
    const int channel = g.channel->currentIndex();
    const std::string address1 = g.address1->IpText(), address2 = g.address2->IpText();
    const int port1 = GetCtrlInt(g.port1), port2 = GetCtrlInt(g.port2);
    std::string result1, result2;
    RunOffGuiThread([&] {
        CQB17Pool& pool = CQB17Pool::Instance();
        result1 = TestQb17Relay(pool, address1, port1, channel);
        result2 = TestQb17Relay(pool, address2, port2, channel);
    });
    m_busy->Hide();
    // Shows one line per device, e.g. "QB17 1: <result of device 1>" followed by the line for
    // device 2.
    UiPrompt().Warning(this, FormatText("QB17 1: %s\nQB17 2: %s", result1.c_str(), result2.c_str()));
}

void OutNotifyDlg::OnCheckTaDevices()
{
    CheckDevices(m_ta);
}

void OutNotifyDlg::OnCheckPtyDevices()
{
    CheckDevices(m_pty);
}

// Checks device 1 and then device 2, each as address then port, and returns false at the first
// field RefuseField refuses. The name, e.g. "TA GP I/O 2", is used for the address and, with "
// port" added, for the port.
bool OutNotifyDlg::CheckGroup(const DeviceGroup& g)
{
    const std::pair<CIpAddressEdit*, QLineEdit*> devices[] = {{g.address1, g.port1}, {g.address2, g.port2}};
    for (int d = 0; d < 2; ++d) {
        const std::string name = FormatText("%s GP I/O %d", g.what, d + 1);
        // An empty address or 0.0.0.0 is a device not used.
        if (RefuseField(this, devices[d].first, devices[d].first->Fault(name, true)))
            return false;
        const bool used = g.send->isChecked() && devices[d].first->IpText() != "0.0.0.0";
        const FieldRule& rule = Rule(FieldId::NotifyPort);
        if (RefuseField(this, devices[d].second,
                        FieldFault(used ? rule : Unused(rule), devices[d].second->text().toStdString(),
                                   name + " port")))
            return false;
    }
    return true;
}

void OutNotifyDlg::accept()
{
    // The checks run in order and stop at the first refusal: queue host (left free while sending
    // is off), queue name length, then the TA group and the PTY group.
    if (RefuseField(this, m_mmqHost, m_mmqHost->Fault("MMQ - IP", !m_sendMmq->isChecked())) ||
        RefuseField(this, m_mmqName, TextFieldFault("MMQ - Name", m_mmqName->text().toStdString(), kOutputTextChars)) ||
        !CheckGroup(m_ta) || !CheckGroup(m_pty))
        return;
    // When no working copy was given, OK only closes the dialog.
    if (m_config) {
        COutputConfig& c = *m_config;
        c.toMsmq = m_sendMmq->isChecked() ? 1 : 0;
        c.msmqTransactional = m_transactional->isChecked() ? 1 : 0;
        c.msmqHost = m_mmqHost->IpText();
        c.msmqQueue = m_mmqName->text().toStdString();
        c.taToQb17 = m_ta.send->isChecked() ? 1 : 0;
        c.taDeviceAddress1 = m_ta.address1->IpText();
        c.taDevicePort1 = GetCtrlInt(m_ta.port1);
        c.taDeviceAddress2 = m_ta.address2->IpText();
        c.taDevicePort2 = GetCtrlInt(m_ta.port2);
        // A channel the combos do not list shows no selection and is kept.
        if (m_ta.channel->currentIndex() >= 0)
            c.taDeviceOutput = m_ta.channel->currentIndex();
        c.ptyToQb17 = m_pty.send->isChecked() ? 1 : 0;
        c.ptyDeviceAddress1 = m_pty.address1->IpText();
        c.ptyDevicePort1 = GetCtrlInt(m_pty.port1);
        c.ptyDeviceAddress2 = m_pty.address2->IpText();
        c.ptyDevicePort2 = GetCtrlInt(m_pty.port2);
        if (m_pty.channel->currentIndex() >= 0)
            c.ptyDeviceOutput = m_pty.channel->currentIndex();
    }
    // Closes the dialog as accepted; the working copy already holds the new values.
    QDialog::accept();
}
