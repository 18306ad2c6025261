/*
 * The page shared by UECP and DXA inputs. The constructor builds the data, routing and mirror
 * group boxes. The dxa flag decides whether the UDP, ACK and PSN controls exist; on the DXA page
 * those pointers stay null, so every use checks them first. LoadFromInput fills the controls and
 * remembers the input for PortTaken. CheckFields refuses the first bad field, and SaveToInput
 * writes the controls back. Signal handlers keep enabled states in step: the link radios switch
 * between port/timeout and COM/speed, routing by address enables the address table, and UDP
 * disables the reply switches.
 */
#include "ui/dialogs/in_link_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "engine/frame_link_kind.h"
#include "engine/input.h"
#include "engine/util/text_format.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/encoder_groups.h"
#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/group_list_label.h"
#include "ui/dialogs/input_dlg_logic.h"

namespace {

int Checked(const QCheckBox* box)
{
    // A null box, such as a control the DXA page lacks, counts as unchecked.
    return box && box->isChecked() ? 1 : 0;
}

constexpr int kSpeeds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};

} // namespace

InLinkPage::InLinkPage(bool dxa, QWidget* parent)
    : QWidget(parent),
      m_dxa(dxa),
      m_tcp(Named(new QRadioButton(dxa ? QStringLiteral("TCP/IP Input") : QStringLiteral("TCP Input"), this),
                  "tcpInput")),
      m_serial(Named(new QRadioButton(QStringLiteral("Serial Input"), this), "serialInput")),
      m_port(DigitsEdit(this, "listenPort")),
      m_timeout(DigitsEdit(this, "inputTimeout")),
      m_com(Named(new QComboBox(this), "comPort")),
      m_speed(Named(new QComboBox(this), "speed")),
      m_noSendBack(Named(new QCheckBox(QStringLiteral("Don't send Data back to Input"), this), "noSendBack")),
      m_byAddress(Named(new QRadioButton(dxa ? QStringLiteral("DXA Address") : QStringLiteral("UECP Address"), this),
                        "routeAddress")),
      m_byGroups(Named(new QRadioButton(QStringLiteral("Groups"), this), "routeGroups")),
      m_useTable(Named(new QCheckBox(QStringLiteral("Use Address Table"), this), "useAddressTable")),
      m_groups(Named(new GroupListLabel(this), "groupList")),
      m_partner(Named(new QComboBox(this), "mirrorPartner")),
      m_switchOver(DigitsEdit(this, "switchOver")),
      m_main(Named(new QRadioButton(QStringLiteral("This Input is Main Input"), this), "mainInput")),
      m_backup(Named(new QRadioButton(QStringLiteral("This Input is Backup Input"), this), "backupInput"))
{
    if (!dxa) {
        m_udp = Named(new QCheckBox(QStringLiteral("Use UDP"), this), "useUdp");
        m_noAck = Named(new QCheckBox(QStringLiteral("Don't send ACK Frames to Input"), this), "noAck");
        m_byPsn = Named(new QRadioButton(QStringLiteral("PSN"), this), "routePsn");
    }
    // Offers COM1 to COM34. A port outside this list is kept by LoadFromInput through
    // SelectComboText.
    for (int i = 1; i <= 34; ++i)
        m_com->addItem(QStringLiteral("COM%1").arg(i));
    for (int speed : kSpeeds)
        m_speed->addItem(QString::number(speed));
    m_groups->setFrameShape(QFrame::StyledPanel);
    m_groups->setMinimumWidth(200);
    m_partner->setMinimumContentsLength(28);

    auto* data = new QGroupBox(dxa ? QStringLiteral("DXA Input Data") : QStringLiteral("UECP Input Data"), this);
    // Each button group makes its radios exclusive within its own box, so the link, routing and
    // role choices do not clear one another.
    auto* linkButtons = new QButtonGroup(data);
    linkButtons->addButton(m_tcp);
    linkButtons->addButton(m_serial);
    auto* dataGrid = new QGridLayout(data);
    dataGrid->addWidget(m_tcp, 0, 0);
    if (m_udp)
        dataGrid->addWidget(m_udp, 0, 1);
    dataGrid->addWidget(new QLabel(QStringLiteral("Listen on Port:"), data), 1, 0);
    dataGrid->addWidget(m_port, 1, 1);
    dataGrid->addWidget(new QLabel(QStringLiteral("Input Timeout"), data), 2, 0);
    dataGrid->addWidget(m_timeout, 2, 1);
    dataGrid->addWidget(new QLabel(QStringLiteral("Seconds."), data), 2, 2);
    dataGrid->addWidget(m_serial, 3, 0);
    dataGrid->addWidget(new QLabel(QStringLiteral("COM Port:"), data), 4, 0);
    dataGrid->addWidget(m_com, 4, 1);
    dataGrid->addWidget(new QLabel(QStringLiteral("Speed:"), data), 5, 0);
    dataGrid->addWidget(m_speed, 5, 1);
    if (m_noAck)
        dataGrid->addWidget(m_noAck, 6, 0, 1, 3);
    dataGrid->addWidget(m_noSendBack, 7, 0, 1, 3);

    auto* routing = new QGroupBox(QStringLiteral("Routing"), this);
    auto* routeButtons = new QButtonGroup(routing);
    routeButtons->addButton(m_byAddress);
    routeButtons->addButton(m_byGroups);
    if (m_byPsn)
        routeButtons->addButton(m_byPsn);
    auto* groupsButton = Named(new QPushButton(QStringLiteral("Groups..."), routing), "groupsButton");
    // Without autoDefault the button does not become the dialog's default when it gets focus, so
    // Enter is not taken by Groups....
    groupsButton->setAutoDefault(false);
    auto* routeGrid = new QGridLayout(routing);
    routeGrid->addWidget(m_byAddress, 0, 0);
    routeGrid->addWidget(m_useTable, 0, 1);
    routeGrid->addWidget(m_byGroups, 1, 0);
    routeGrid->addWidget(groupsButton, 1, 1);
    if (m_byPsn)
        routeGrid->addWidget(m_byPsn, 2, 0);
    routeGrid->addWidget(m_groups, 3, 0, 1, 2);

    auto* mirror = new QGroupBox(QStringLiteral("Mirror Input"), this);
    auto* roleButtons = new QButtonGroup(mirror);
    roleButtons->addButton(m_main);
    roleButtons->addButton(m_backup);
    auto* mirrorGrid = new QGridLayout(mirror);
    mirrorGrid->addWidget(m_partner, 0, 0, 1, 3);
    mirrorGrid->addWidget(new QLabel(QStringLiteral("Input Timeout"), mirror), 1, 0);
    mirrorGrid->addWidget(m_switchOver, 1, 1);
    mirrorGrid->addWidget(new QLabel(QStringLiteral("Seconds."), mirror), 1, 2);
    mirrorGrid->addWidget(m_main, 2, 0, 1, 3);
    mirrorGrid->addWidget(m_backup, 3, 0, 1, 3);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(data, 0, 0, 2, 1);
    grid->addWidget(routing, 0, 1);
    grid->addWidget(mirror, 1, 1);

    // The values 1 and 0 passed here match the c.network encoding that SaveToInput writes and
    // UpdateLinkControls reads.
    connect(m_tcp, &QRadioButton::clicked, this, [this] { UpdateLinkControls(1); });
    connect(m_serial, &QRadioButton::clicked, this, [this] { UpdateLinkControls(0); });
    connect(m_byAddress, &QRadioButton::clicked, this, [this] { m_useTable->setEnabled(true); });
    connect(m_byGroups, &QRadioButton::clicked, this, [this] { m_useTable->setEnabled(false); });
    if (m_byPsn)
        connect(m_byPsn, &QRadioButton::clicked, this, [this] { m_useTable->setEnabled(false); });
    if (m_udp)
        connect(m_udp, &QCheckBox::clicked, this, [this] { UpdateReplyControls(); });
    connect(groupsButton, &QPushButton::clicked, this, &InLinkPage::OnGroups);
    // A partner picked while the switch-over time is below what a pair
    // takes gets the usual time; a time the file gave is shown as it stands.
    connect(m_partner, &QComboBox::activated, this, [this](int index) {
        // Index 0 stands for no partner, matching SaveToInput, which stores an empty partner for
        // it. For example, a time of 0 when a partner is picked becomes
        // kProposedSwitchOverSeconds; a time at or above kMinSwitchOverSeconds stays as it is.
        if (index > 0 && GetCtrlInt(m_switchOver) < kMinSwitchOverSeconds)
            SetCtrlInt(m_switchOver, kProposedSwitchOverSeconds);
    });
}

void InLinkPage::LoadFromInput(CInput& input)
{
    // The pointer is kept for PortTaken, which needs this input's file name. Until this is called,
    // PortTaken reports no clash.
    m_input = &input;
    const InputConfig& c = input.Config();
    SetCtrlInt(m_port, c.listenPort);
    SetCtrlInt(m_timeout, c.timeoutSeconds);
    m_groups->setText(QString::fromStdString(c.groups));
    SetRadioPair(c.network, m_tcp, m_serial);
    if (m_dxa)
        SetRadioPair(c.routingMode, m_byGroups, m_byAddress); // any non-zero mode is "Groups"
    else
        SetRadioGroup3(c.routingMode, m_byAddress, m_byGroups, m_byPsn);
    // The address table applies only to routing mode 0, the same rule the routing radios' click
    // handlers apply.
    m_useTable->setEnabled(c.routingMode == 0);
    // A port or speed the lists lack is kept as the file gives it; a new
    // input (no port named) shows the first port.
    if (c.comPort.empty())
        m_com->setCurrentIndex(0);
    else
        SelectComboText(m_com, c.comPort);
    SelectComboText(m_speed, std::to_string(c.baudRate));
    m_useTable->setChecked(c.useAddressTable != 0);
    if (m_noAck)
        m_noAck->setChecked(c.noAck != 0);
    m_noSendBack->setChecked(c.noSendBack != 0);
    if (m_udp)
        m_udp->setChecked(c.useUdp != 0);
    // Only network value 1 enables port and time-out; any other value enables COM port and speed.
    UpdateLinkControls(c.network);
    int selected = 0;
    m_partner->clear();
    // MirrorEntries sets selected to the entry to show. Each item's data holds the stem that
    // SaveToInput stores as the partner.
    for (const MirrorEntry& e : MirrorEntries(input, &selected))
        m_partner->addItem(QString::fromStdString(e.text), QString::fromStdString(e.stem));
    m_partner->setCurrentIndex(selected);
    SetCtrlInt(m_switchOver, c.switchOverSeconds);
    SetRadioPair(c.isMain, m_main, m_backup);
    // Runs after the UDP box has been set, so the reply switches are enabled to match the loaded
    // state.
    UpdateReplyControls();
}

bool InLinkPage::CheckFields()
{
    // The listen port of a serial input is not used: kept as it stands.
    const FieldRule port = m_tcp->isChecked() ? Rule(FieldId::ListenPort) : Unused(Rule(FieldId::ListenPort));
    // Refuses a line edit by its rule: RefuseField reports the fault over the window and focuses
    // the edit, and returns true when there is a fault.
    auto refused = [this](QLineEdit* edit, const FieldRule& rule) {
        return RefuseField(window(), edit, FieldFault(rule, edit->text().toStdString()));
    };
    // The switch-over time counts only with a partner.
    const FieldRule switchOver =
        m_partner->currentIndex() > 0 ? Rule(FieldId::MirrorTimeout) : Unused(Rule(FieldId::MirrorTimeout));
    // The checks run in order: port, COM port (serial only), time-out, switch-over, groups, then a
    // port clash. Because || stops at the first true, only the first failure is reported and
    // focused. The clash check comes last, after the port number itself has passed its rule.
    return !(refused(m_port, port) ||
             (m_serial->isChecked() && RefuseField(window(), m_com, DevicePathFault("COM Port", m_com->currentText().toStdString()))) ||
             refused(m_timeout, Rule(FieldId::InputTimeout)) ||
             refused(m_switchOver, switchOver) ||
             RefuseField(window(), m_groups,
                         TextFieldFault("Encoder Groups", m_groups->text().toStdString(), kInputGroupChars)) ||
             PortTaken());
}

bool InLinkPage::PortTaken()
{
    // Two inputs listening on one port cannot both run: the second one's
    // start would fail. A serial input listens on nothing.
    if (!m_tcp->isChecked() || !m_input)
        return false;
    // The DXA page has no UDP box, so it always looks for a TCP server on the port.
    const FrameLinkKind kind = m_udp && m_udp->isChecked() ? FrameLinkKind::UdpReceiver : FrameLinkKind::TcpServer;
    const int port = GetCtrlInt(m_port);
    // The lookup is given the transport, the port and this input's own file name.
    const CInput* other = InputListeningOn(kind, port, m_input->GetFileName());
    if (!other)
        return false;
    return RefuseField(window(), m_port,
                       FormatText("Listen port %d (%s) is used by the input '%s' (%s) already.", port,
                                  kind == FrameLinkKind::UdpReceiver ? "UDP" : "TCP",
                                  other->Config().label.c_str(), other->GetFileName().c_str()));
}

void InLinkPage::SaveToInput(CInput& input)
{
    InputConfig& c = input.Config();
    // Only TCP is stored as 1, and serial as 0, the encoding LoadFromInput passes to SetRadioPair
    // and UpdateLinkControls.
    c.network = m_tcp->isChecked() ? 1 : 0;
    if (m_udp)
        c.useUdp = Checked(m_udp);
    c.listenPort = GetCtrlInt(m_port);
    c.timeoutSeconds = GetCtrlInt(m_timeout);
    c.comPort = m_com->currentText().toStdString();
    c.baudRate = CtrlTextToInt(m_speed->currentText().toStdString());
    if (m_noAck)
        c.noAck = Checked(m_noAck);
    c.noSendBack = Checked(m_noSendBack);
    if (m_dxa) {
        // On the DXA page, routing by address is stored as 0 and anything else as 1.
        c.routingMode = m_byAddress->isChecked() ? 0 : 1;
    } else if (m_byAddress->isChecked()) {
        c.routingMode = 0;
    } else if (m_byGroups->isChecked()) {
        c.routingMode = 1;
    } else if (m_byPsn->isChecked()) {
        c.routingMode = 2;
    }
    c.useAddressTable = Checked(m_useTable);
    c.groups = m_groups->text().toStdString();
    // Index 0 stores an empty partner; any other index stores the stem held as the item's data.
    c.partner = m_partner->currentIndex() > 0 ? m_partner->currentData().toString().toStdString() : std::string();
    c.switchOverSeconds = GetCtrlInt(m_switchOver);
    c.isMain = m_main->isChecked() ? 1 : 0;
}

void InLinkPage::UpdateLinkControls(int tcp)
{
    // Only 1 counts as a network link, so any other value enables the serial controls.
    const bool network = tcp == 1;
    m_port->setEnabled(network);
    m_timeout->setEnabled(network);
    m_com->setEnabled(!network);
    m_speed->setEnabled(!network);
}

void InLinkPage::UpdateReplyControls()
{
    // A UDP input sends nothing back: both switches are moot, but keep their ticks.
    const bool udp = m_udp && m_udp->isChecked();
    if (m_noAck)
        m_noAck->setEnabled(!udp);
    m_noSendBack->setEnabled(!udp);
}

void InLinkPage::OnGroups()
{
    // The field holds kInputGroupChars: a longer pick is refused by the picker.
    if (std::optional<std::string> picked =
            PickEncoderGroups(this, m_groups->text().toStdString(), kInputGroupChars))
        m_groups->setText(QString::fromStdString(*picked));
}
