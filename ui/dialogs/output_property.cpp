/*
 * Edits one output's configuration and writes it to the output's file. The functions that do not
 * touch Qt come first: splitting and joining UECP address texts, the rules that decide which
 * connection controls are enabled, converting between COutputConfig and the texts of an
 * OutputForm, choosing a stem for a new output, and a blocking PI request over TCP or serial. The
 * OutputProperty dialog then uses them. LoadOutput and InitDialog fill the controls and record the
 * text that an OK with nothing changed would write. The handlers keep the address and its site and
 * encoder parts in step, and the sub-dialogs edit m_config directly. accept checks every field,
 * picks a free stem for a new output and keeps the dialog open unless the file is written.
 */
#include "ui/dialogs/output_property.h"

#include <cerrno>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/codec/coder_data.h"
#include "engine/codec/uecp.h"
#include "engine/link/ping.h"
#include "engine/link/sio.h"
#include "engine/link/tcp_io.h"
#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "ui/busy_dlg.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/encoder_groups.h"
#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/ip_address_edit.h"
#include "ui/dialogs/group_list_label.h"
#include "ui/dialogs/mask_edit.h"
#include "ui/dialogs/mec_filter_dlg.h"
#include "ui/dialogs/out_notify_dlg.h"
#include "ui/dialogs/special_output_settings.h"
#include "ui/dialogs/utc_options.h"
#include "ui/save_failures.h"
#include "ui/ui_prompt.h"

// ---- pure ----

AddressTexts AddressTextsOf(int address)
{
    // The site is bits 6 and up, the encoder the low 6 bits. For example, 0x0145 (325) gives
    // "0145", site (325 & 0xFFC0) >> 6 = 5 as "005", and encoder 325 & 63 = 5 as "05".
    return {FormatText("%04X", address), FormatText("%03X", (address & 0xFFC0) >> 6),
            FormatText("%02X", address & 63)};
}

// Keeps the typed text as the address and derives only the parts from it. For example, "1FF" (511)
// gives site 448 >> 6 = 7 as "007" and encoder 63 as "3F".
AddressTexts PartsOfAddressText(const std::string& addressText)
{
    const int address = CtrlTextToHex(addressText);
    return {addressText, FormatText("%03X", (address & 0xFFC0) >> 6), FormatText("%02X", address & 63)};
}

// Returns site times 64 ORed with the encoder, using at least two hex digits and no padding to
// four. For example, site "005" and encoder "05" give 5 * 64 | 5 = 325, written "145".
std::string AddressTextOfParts(const std::string& siteText, const std::string& encoderText)
{
    return FormatText("%02X", CtrlTextToHex(siteText) * 64 | CtrlTextToHex(encoderText));
}

// Enables the network controls and disables COM and speed. When UDP is checked, UdpRule runs as
// well, so unidirectional stays forced on. Otherwise the unidirectional box keeps whatever enabled
// state it had.
void TcpRule(ConnectionControls& c)
{
    c.comEnabled = c.speedEnabled = false;
    c.ipEnabled = c.portEnabled = c.udpEnabled = c.pingEnabled = true;
    if (c.udp)
        UdpRule(c);
}

// Enables the serial controls and the unidirectional box and disables the network ones. The UDP
// check itself and the Request PI state are left as they are.
void SerialRule(ConnectionControls& c)
{
    c.comEnabled = c.speedEnabled = c.unidirectionalEnabled = true;
    c.ipEnabled = c.portEnabled = c.udpEnabled = c.pingEnabled = false;
}

// Runs for UDP either on or off. With UDP on, unidirectional is forced on and its box is disabled.
// With UDP off, the box is enabled again but stays checked until the user clears it.
void UdpRule(ConnectionControls& c)
{
    // A UDP encoder never answers: a UDP output is always unidirectional.
    c.unidirectional = true;
    c.unidirectionalEnabled = !c.udp;
    UnidirectionalRule(c);
}

void UnidirectionalRule(ConnectionControls& c)
{
    // Request PI waits for an answer from the encoder, so it is enabled only for a bidirectional
    // connection.
    c.requestPiEnabled = !c.unidirectional;
}

// Applies the rules in a fixed order: UDP, then the stored unidirectional flag, then the medium.
// For example, a TCP output stored with udp 1 and unidirectional 0 has unidirectional set to
// false, and then TcpRule calls UdpRule, which forces it true again with Request PI disabled.
ConnectionControls ConnectionOnOpening(const COutputConfig& config)
{
    ConnectionControls c;
    c.tcp = config.medium != 0;
    if (config.udp) {
        c.udp = true;
        UdpRule(c);
    }
    if (config.unidirectional) {
        c.unidirectional = true;
        UnidirectionalRule(c);
    } else {
        c.unidirectional = false;
    }
    if (c.tcp)
        TcpRule(c);
    else
        SerialRule(c);
    return c;
}

// Numbers become decimal texts and the two addresses become four hex digits, e.g. address 0x145
// becomes "0145". The group lists are copied as they stand.
OutputForm OutputFormOf(const COutputConfig& c)
{
    OutputForm f;
    f.host = c.host;
    f.port = FormatText("%d", c.port);
    f.label = c.label;
    f.groups = c.groups;
    f.loggingGroups = c.loggingGroups;
    f.address = FormatText("%04X", c.address);
    f.spareAddress = FormatText("%04X", c.spareAddress);
    f.resetTa = FormatText("%d", c.taResetSeconds);
    f.comPort = c.comPort;
    f.speed = FormatText("%d", c.baudRate);
    f.frameDelay = FormatText("%d", c.frameDelay);
    f.dsIndex = c.dsIndex;
    f.logData = c.logData != 0;
    f.tcp = c.medium != 0;
    f.udp = c.udp != 0;
    f.unidirectional = c.unidirectional != 0;
    f.readIgnoreAck = c.readIgnoreAck != 0;
    return f;
}

// The reverse of OutputFormOf. It is used both by SaveOutput and by InitDialog's unchanged
// snapshot, so an OK with nothing changed produces the same text.
void StoreOutputForm(const OutputForm& f, COutputConfig& c)
{
    c.port = CtrlTextToInt(f.port);
    // Texts as they stand: CheckFields has refused any that does not fit.
    c.host = f.host;
    c.label = f.label;
    c.groups = f.groups;
    c.address = CtrlTextToHex(f.address);
    c.logData = f.logData ? 1 : 0;
    c.spareAddress = CtrlTextToHex(f.spareAddress);
    c.dsIndex = f.dsIndex;
    c.taResetSeconds = CtrlTextToInt(f.resetTa);
    c.loggingGroups = f.loggingGroups;
    c.medium = f.tcp ? 1 : 0;
    c.comPort = f.comPort;
    c.baudRate = CtrlTextToInt(f.speed);
    c.unidirectional = f.unidirectional ? 1 : 0;
    c.udp = f.udp ? 1 : 0;
    c.frameDelay = CtrlTextToInt(f.frameDelay);
    c.readIgnoreAck = f.readIgnoreAck ? 1 : 0;
}

// The stem is the time as a decimal number; while taken reports it used, _2, _3 and so on are
// added to the base. For example, if "42" and "42_2" are taken, the result is "42_3". The loop
// ends only when taken returns false.
std::string NewOutputStem(std::time_t now, const std::function<bool(const std::string&)>& taken)
{
    const std::string base = FormatText("%ld", static_cast<long>(now));
    std::string stem = base;
    for (int n = 2; taken(stem); ++n)
        stem = FormatText("%s_%d", base.c_str(), n);
    return stem;
}

// Uses the error_code overload, so a filesystem error does not throw and counts as not taken.
bool OutputStemTaken(const std::string& stem)
{
    std::error_code ec;
    return std::filesystem::exists(CAppPath::Instance().GetBaseDir() + "config/out/" + stem + ".txt", ec);
}

namespace {

void CopyText(char* field, std::size_t size, const std::string& text)
{
    // Fills the whole field with zeros and then copies at most size - 1 bytes, so the field always
    // ends in a zero and a longer text is cut.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// The PI from an answer frame as read (stuffed); empty when it holds none.
std::string PiOfAnswer(CUECP& uecp, coder_data& coder, const uint8_t* frame, int length)
{
    // StorePIFromReply returning 0 means it stored the PI in the coder data given to the UECP
    // object by SetCoderData; that is where m_pi is read from.
    int unstuffed = 0;
    uecp.Unstuff(frame, length, unstuffed);
    if (unstuffed <= 0 || uecp.StorePIFromReply() != 0)
        return {};
    return coder.m_pi;
}

} // namespace

// Blocks while it connects, sends and reads, so OnRequestPi runs it through RunOffGuiThread. The
// site and encoder texts address the request, PSN and DSN are "0", and the PI starts empty. Each
// way it can fail returns its own kind, and the link or port is closed before it returns.
PiResult RequestPi(const PiRequest& r)
{
    coder_data coder;
    CopyText(coder.m_siteAddr, sizeof coder.m_siteAddr, r.site);
    CopyText(coder.m_encoderAddr, sizeof coder.m_encoderAddr, r.encoder);
    CopyText(coder.m_psn, sizeof coder.m_psn, "0");
    CopyText(coder.m_dsn, sizeof coder.m_dsn, "0");
    std::memset(coder.m_pi, 0, sizeof coder.m_pi);
    CUECP uecp;
    uecp.SetCoderData(&coder);
    uecp.BuildRequest(0x01, 5);
    const std::vector<uint8_t> request(uecp.GetFrame(), uecp.GetFrame() + uecp.GetFrameLength());

    PiResult result;
    // The first answer is the acknowledgement of the request, the second the PI.
    std::vector<uint8_t> answer(static_cast<std::size_t>(std::max<int>(CTCP_IO::kMaxPoppedFrame, kSioUecpMax)) + 1);
    int first = 0, second = 0;
    if (r.tcp) {
        CTCP_IO link;
        if (link.Connect(r.host, r.host, r.port, true, false) != 0)
            return {PiResult::NoConnection, {}};
        if (link.Send(request.data(), static_cast<int>(request.size()), false) != 0) {
            link.Disconnect();
            return {PiResult::NoSend, {}};
        }
        // The && means the second read runs only if the first succeeded; the link is disconnected
        // before the result is checked.
        const bool answered = link.PopFrame(answer, first) == 0 && link.PopFrame(answer, second) == 0;
        link.Disconnect();
        if (!answered)
            return {PiResult::NoAnswer, {}};
    } else {
        CSIO port;
        // The profile settings load first, so only the port name and the baud rate are replaced by
        // the dialog's values.
        port.LoadProfileSettings();
        port.SetPortName(r.comPort);
        port.SetBaud(r.baud);
        if (port.Open() != 0)
            return {PiResult::NoConnection, {}};
        if (port.Write(request.data(), static_cast<int>(request.size())) != 0) {
            port.Close();
            return {PiResult::NoSend, {}};
        }
        const bool answered = port.ReadUECPFrame(answer.data(), first) == 0 &&
                              port.ReadUECPFrame(answer.data(), second) == 0;
        port.Close();
        if (!answered)
            return {PiResult::NoAnswer, {}};
    }
    // Only an answer long enough to hold the PI, with a right CRC, gives one.
    result.pi = PiOfAnswer(uecp, coder, answer.data(), second);
    result.kind = result.pi.empty() ? PiResult::NoAnswer : PiResult::Read;
    return result;
}

std::string PiResultText(const PiResult& r)
{
    // NoAnswer and any kind not listed here both give "No answer from Device!".
    switch (r.kind) {
    case PiResult::Read: return "PI: " + r.pi;
    case PiResult::NoConnection: return "Cannot connect to Device!";
    case PiResult::NoSend: return "Cannot send Data!";
    case PiResult::NoAnswer: break;
    }
    return "No answer from Device!";
}

// ---- dialog ----

namespace {

// Buttons made here have autoDefault off, so pressing Enter in a field reaches OK and not a button
// that happens to have focus.
QPushButton* Button(QWidget* parent, const char* text, const char* name)
{
    auto* b = Named(new QPushButton(QString::fromLatin1(text), parent), name);
    b->setAutoDefault(false);
    return b;
}

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// Every control gets an object name. CheckFields finds the MEC button by the name "mecButton", so
// that name must stay.
OutputProperty::OutputProperty(QWidget* parent)
    : QDialog(parent),
      m_busy(new BusyDlg(this)),
      m_label(Named(new CMaskEdit(this), "label")),
      m_logData(Named(new QCheckBox(QStringLiteral("Log Data"), this), "logData")),
      m_groups(Named(new GroupListLabel(this), "groups")),
      m_loggingGroups(Named(new GroupListLabel(this), "loggingGroups")),
      m_address(Named(new CMaskEdit(this), "address")),
      m_site(Named(new CMaskEdit(this), "site")),
      m_encoder(Named(new CMaskEdit(this), "encoder")),
      m_spare(Named(new CMaskEdit(this), "spareAddress")),
      m_ds(Named(new QComboBox(this), "ds")),
      m_tcp(Named(new QRadioButton(QStringLiteral("TCP/IP Output"), this), "tcp")),
      m_serial(Named(new QRadioButton(QStringLiteral("Serial Output"), this), "serial")),
      m_ip(Named(new CIpAddressEdit(this), "ip")),
      m_port(Named(new CMaskEdit(this), "port")),
      m_udp(Named(new QCheckBox(QStringLiteral("UDP"), this), "udp")),
      m_com(Named(new QComboBox(this), "com")),
      m_speed(Named(new QComboBox(this), "speed")),
      m_unidirectional(Named(new QCheckBox(QStringLiteral("Unidirectional Connection"), this), "unidirectional")),
      m_frameDelay(Named(new CMaskEdit(this), "frameDelay")),
      m_readIgnoreAck(Named(new QCheckBox(QStringLiteral("Read but ignore ACK"), this), "readIgnoreAck")),
      m_ping(Button(this, "Ping", "ping")),
      m_pingResult(Named(new QLabel(QStringLiteral("Not Tested"), this), "pingResult")),
      m_requestPi(Button(this, "Request PI", "requestPi")),
      m_piResult(Named(new QLabel(QStringLiteral("Not Read"), this), "piResult")),
      m_resetTa(Named(new CMaskEdit(this), "resetTa"))
{
    setObjectName(QStringLiteral("outputProperty"));
    setWindowTitle(QStringLiteral("Output Properties"));
    // Only hexadecimal digits are typed into the addresses: another digit
    // (a full-width one) would read as some other number in the field beside.
    for (CMaskEdit* edit : {m_address, m_site, m_encoder, m_spare})
        edit->SetValidChars("0123456789abcdefABCDEF");
    // The DS combo lists 1 to 8, and its index 0 to 7 is stored as dsIndex. COM ports are stored
    // as their text, e.g. "COM3", and speeds are read back from their text as the baud rate.
    for (int ds = 1; ds <= 8; ++ds)
        m_ds->addItem(QString::number(ds));
    for (int com = 1; com <= 34; ++com)
        m_com->addItem(QStringLiteral("COM%1").arg(com));
    for (int speed : {300, 600, 1200, 2400, 4800, 9600, 19200, 38400})
        m_speed->addItem(QString::number(speed));
    m_groups->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_loggingGroups->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_groups->setMinimumWidth(160);

    auto* data = new QGroupBox(QStringLiteral("Data"), this);
    auto* dg = new QGridLayout(data);
    dg->addWidget(new QLabel(QStringLiteral("Label:"), data), 0, 0);
    dg->addWidget(m_label, 0, 1, 1, 4);
    dg->addWidget(m_logData, 0, 5);
    auto* groupsButton = Button(data, "Groups...", "groupsButton");
    auto* loggingButton = Button(data, "Groups...", "loggingGroupsButton");
    dg->addWidget(new QLabel(QStringLiteral("Encoder Groups:"), data), 1, 0);
    dg->addWidget(m_groups, 1, 1, 1, 4);
    dg->addWidget(groupsButton, 1, 5);
    dg->addWidget(new QLabel(QStringLiteral("Logging Groups:"), data), 2, 0);
    dg->addWidget(m_loggingGroups, 2, 1, 1, 4);
    dg->addWidget(loggingButton, 2, 5);
    dg->addWidget(new QLabel(QStringLiteral("UECP Address:"), data), 3, 0);
    dg->addWidget(m_address, 3, 1);
    dg->addWidget(new QLabel(QStringLiteral("Site:"), data), 3, 2);
    dg->addWidget(m_site, 3, 3);
    dg->addWidget(new QLabel(QStringLiteral("Encoder:"), data), 3, 4);
    dg->addWidget(m_encoder, 3, 5);
    dg->addWidget(new QLabel(QStringLiteral("UECP Address of Spare Encoder:"), data), 4, 0, 1, 2);
    dg->addWidget(m_spare, 4, 2);
    dg->addWidget(new QLabel(QStringLiteral("DS:"), data), 4, 4);
    dg->addWidget(m_ds, 4, 5);

    auto* connection = new QGroupBox(QStringLiteral("Connection"), this);
    auto* cg = new QGridLayout(connection);
    cg->addWidget(m_tcp, 0, 0, 1, 2);
    cg->addWidget(m_serial, 0, 2, 1, 2);
    cg->addWidget(new QLabel(QStringLiteral("IP Address:"), connection), 1, 0);
    cg->addWidget(m_ip, 1, 1);
    cg->addWidget(new QLabel(QStringLiteral("COM Port:"), connection), 1, 2);
    cg->addWidget(m_com, 1, 3);
    cg->addWidget(new QLabel(QStringLiteral("Port:"), connection), 2, 0);
    cg->addWidget(m_port, 2, 1);
    cg->addWidget(new QLabel(QStringLiteral("Speed:"), connection), 2, 2);
    cg->addWidget(m_speed, 2, 3);
    cg->addWidget(m_udp, 3, 0, 1, 2);
    cg->addWidget(m_unidirectional, 3, 2, 1, 2);
    cg->addWidget(new QLabel(QStringLiteral("Frame Delay:"), connection), 4, 0);
    auto* delayRow = new QHBoxLayout;
    delayRow->addWidget(m_frameDelay);
    delayRow->addWidget(new QLabel(QStringLiteral("ms"), connection));
    cg->addLayout(delayRow, 4, 1);
    cg->addWidget(m_readIgnoreAck, 4, 2, 1, 2);
    cg->addWidget(m_ping, 5, 0);
    cg->addWidget(m_pingResult, 5, 1);
    cg->addWidget(m_requestPi, 5, 2);
    cg->addWidget(m_piResult, 5, 3);

    auto* reset = new QGroupBox(QStringLiteral("Reset TA"), this);
    auto* rg = new QHBoxLayout(reset);
    rg->addWidget(new QLabel(QStringLiteral("Reset active TA after"), reset));
    rg->addWidget(m_resetTa);
    rg->addWidget(new QLabel(QStringLiteral("seconds ( 0 = disable function )."), reset));
    rg->addStretch();

    auto* options = new QHBoxLayout;
    auto* notify = Button(this, "PTY+TA Notification...", "notifyButton");
    auto* mec = Button(this, "MEC Output Filter...", "mecButton");
    auto* utc = Button(this, "Send UTC...", "utcButton");
    auto* special = Button(this, "Special...", "specialButton");
    for (QPushButton* b : {notify, mec, utc, special})
        options->addWidget(b);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(data, 0, 0);
    grid->addWidget(connection, 1, 0);
    grid->addWidget(reset, 2, 0);
    grid->addLayout(options, 3, 0);
    grid->addWidget(buttons, 4, 0);

    // textChanged also fires for setText from code, which is why the address handlers check
    // m_guard.
    connect(m_address, &QLineEdit::textChanged, this, &OutputProperty::OnAddressChanged);
    connect(m_site, &QLineEdit::textChanged, this, &OutputProperty::OnSiteOrEncoderChanged);
    connect(m_encoder, &QLineEdit::textChanged, this, &OutputProperty::OnSiteOrEncoderChanged);
    connect(m_tcp, &QRadioButton::clicked, this, &OutputProperty::OnTcp);
    connect(m_serial, &QRadioButton::clicked, this, &OutputProperty::OnSerial);
    connect(m_udp, &QCheckBox::clicked, this, &OutputProperty::OnUdp);
    connect(m_unidirectional, &QCheckBox::clicked, this, &OutputProperty::OnUnidirectional);
    connect(groupsButton, &QPushButton::clicked, this, &OutputProperty::OnEncoderGroups);
    connect(loggingButton, &QPushButton::clicked, this, &OutputProperty::OnLoggingGroups);
    connect(notify, &QPushButton::clicked, this, &OutputProperty::OnNotification);
    connect(mec, &QPushButton::clicked, this, &OutputProperty::OnMecFilter);
    connect(utc, &QPushButton::clicked, this, &OutputProperty::OnSendUtc);
    connect(special, &QPushButton::clicked, this, &OutputProperty::OnSpecial);
    connect(m_ping, &QPushButton::clicked, this, &OutputProperty::OnPing);
    connect(m_requestPi, &QPushButton::clicked, this, &OutputProperty::OnRequestPi);
    connect(buttons, &QDialogButtonBox::accepted, this, &OutputProperty::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OutputProperty::reject);
    TabInLayoutOrder(this);
}

// Records the file's version before loading; SaveOutput later passes it to WriteDialogFile for an
// existing output. Returns the result of the load.
int OutputProperty::LoadOutput(const std::string& stem)
{
    m_fileVersion.Take(CAppPath::Instance().GetBaseDir() + "config/out/" + stem + ".txt");
    return m_config.Load(stem);
}

// Expects m_config to be loaded already. The address and its parts are set under m_guard, because
// each setText would otherwise run the other field's handler and rewrite the text just set.
void OutputProperty::InitDialog()
{
    const OutputForm f = OutputFormOf(m_config);
    m_ip->SetIpText(f.host);
    m_port->setText(Q(f.port));
    m_guard = true;
    const AddressTexts a = AddressTextsOf(m_config.address);
    m_address->setText(Q(a.address));
    m_encoder->setText(Q(a.encoder));
    m_site->setText(Q(a.site));
    m_guard = false;
    m_label->setText(Q(f.label));
    m_groups->setText(Q(f.groups));
    m_logData->setChecked(f.logData);
    m_spare->setText(Q(f.spareAddress));
    // A data set index outside the combo is shown as no selection, and Form then keeps the stored
    // value.
    m_ds->setCurrentIndex(f.dsIndex >= 0 && f.dsIndex < m_ds->count() ? f.dsIndex : -1);
    m_resetTa->setText(Q(f.resetTa));
    m_loggingGroups->setText(Q(f.loggingGroups));
    SelectComboText(m_com, f.comPort);
    SelectComboText(m_speed, f.speed);
    ShowConnection(ConnectionOnOpening(m_config));
    // An empty name marks a new output, which gets a time-based stem now; this stem is also part
    // of the snapshot below.
    m_isNew = m_config.name.empty();
    if (m_isNew)
        m_config.name = NewOutputStem(std::time(nullptr), OutputStemTaken);
    m_frameDelay->setText(Q(f.frameDelay));
    m_readIgnoreAck->setChecked(f.readIgnoreAck);
    // What an OK with nothing touched would write: such an OK writes nothing.
    COutputConfig untouched = m_config;
    // This runs after every control is filled, using the same StoreOutputForm path that SaveOutput
    // uses. For an existing output, the saved text matches m_unchanged exactly when nothing was
    // touched.
    StoreOutputForm(Form(), untouched);
    m_unchanged = untouched.FileText();
}

// Reads the current state of the connection controls from the widgets. Each handler below applies
// one rule to it and writes it back through ShowConnection.
ConnectionControls OutputProperty::Connection() const
{
    ConnectionControls c;
    c.tcp = m_tcp->isChecked();
    c.udp = m_udp->isChecked();
    c.unidirectional = m_unidirectional->isChecked();
    c.comEnabled = m_com->isEnabled();
    c.speedEnabled = m_speed->isEnabled();
    c.ipEnabled = m_ip->isEnabled();
    c.portEnabled = m_port->isEnabled();
    c.udpEnabled = m_udp->isEnabled();
    c.pingEnabled = m_ping->isEnabled();
    c.unidirectionalEnabled = m_unidirectional->isEnabled();
    c.requestPiEnabled = m_requestPi->isEnabled();
    return c;
}

void OutputProperty::ShowConnection(const ConnectionControls& c)
{
    SetRadioPair(c.tcp ? 1 : 0, m_tcp, m_serial);
    m_udp->setChecked(c.udp);
    m_unidirectional->setChecked(c.unidirectional);
    m_com->setEnabled(c.comEnabled);
    m_speed->setEnabled(c.speedEnabled);
    m_ip->setEnabled(c.ipEnabled);
    m_port->setEnabled(c.portEnabled);
    m_udp->setEnabled(c.udpEnabled);
    m_ping->setEnabled(c.pingEnabled);
    m_unidirectional->setEnabled(c.unidirectionalEnabled);
    m_requestPi->setEnabled(c.requestPiEnabled);
}

// For example, switching to TCP with UDP checked enables the IP, port, UDP and Ping controls, then
// forces unidirectional on and disables both it and Request PI.
void OutputProperty::OnTcp()
{
    ConnectionControls c = Connection();
    TcpRule(c);
    ShowConnection(c);
}

void OutputProperty::OnSerial()
{
    ConnectionControls c = Connection();
    SerialRule(c);
    ShowConnection(c);
}

void OutputProperty::OnUdp()
{
    ConnectionControls c = Connection();
    UdpRule(c);
    ShowConnection(c);
}

void OutputProperty::OnUnidirectional()
{
    ConnectionControls c = Connection();
    UnidirectionalRule(c);
    ShowConnection(c);
}

// Under m_guard, filling in the parts does not run OnSiteOrEncoderChanged. Without the guard, that
// handler would rewrite the address while it is being typed, e.g. "0145" to "145".
void OutputProperty::OnAddressChanged()
{
    if (m_guard)
        return;
    // Only a whole address moves its parts: a text that is none (a pasted
    // character that is no hex digit, a number too large) leaves them as
    // they are, and OK names the field.
    const std::string address = m_address->text().toStdString();
    if (!FieldFault(Rule(FieldId::UecpAddress), address).empty())
        return;
    m_guard = true;
    const AddressTexts a = PartsOfAddressText(address);
    m_encoder->setText(Q(a.encoder));
    m_site->setText(Q(a.site));
    m_guard = false;
}

// Both parts must pass their rules before the address is rebuilt. For example, site "005" and
// encoder "05" give "145".
void OutputProperty::OnSiteOrEncoderChanged()
{
    if (m_guard)
        return;
    const std::string site = m_site->text().toStdString(), encoder = m_encoder->text().toStdString();
    if (!FieldFault(Rule(FieldId::Site), site).empty() || !FieldFault(Rule(FieldId::Encoder), encoder).empty())
        return;
    m_guard = true;
    m_address->setText(Q(AddressTextOfParts(site, encoder)));
    m_guard = false;
}

// A picked list goes straight into m_config, where Form reads it. The file is written only at OK.
void OutputProperty::OnEncoderGroups()
{
    if (auto picked = PickEncoderGroups(this, m_config.groups, kOutputTextChars)) {
        m_config.groups = *picked;
        m_groups->setText(Q(*picked));
    }
}

void OutputProperty::OnLoggingGroups()
{
    if (auto picked = PickEncoderGroups(this, m_config.loggingGroups, kOutputTextChars)) {
        m_config.loggingGroups = *picked;
        m_loggingGroups->setText(Q(*picked));
    }
}

// The notification dialog writes into m_config itself at its own OK, so its result is not checked
// here.
void OutputProperty::OnNotification()
{
    OutNotifyDlg dlg(this);
    dlg.SetOutput(&m_config);
    UiPrompt().RunDialog(dlg);
}

// The MEC list and mode change only when the sub-dialog is accepted.
void OutputProperty::OnMecFilter()
{
    MEC_FilterDlg dlg(this);
    dlg.SetData(m_config.mecList, m_config.mecMode);
    if (UiPrompt().RunDialog(dlg) != QDialog::Accepted)
        return;
    m_config.mecList = dlg.MecList();
    m_config.mecMode = dlg.Mode();
}

void OutputProperty::OnSendUtc()
{
    UTC_Options dlg(this);
    dlg.SetData(m_config.clockInterval, m_config.clockUtc, m_config.clockUecp, m_config.clockAddress);
    if (UiPrompt().RunDialog(dlg) != QDialog::Accepted)
        return;
    m_config.clockInterval = dlg.Interval();
    m_config.clockUtc = dlg.IncludeUtc();
    m_config.clockUecp = dlg.Uecp();
    m_config.clockAddress = dlg.Address();
}

void OutputProperty::OnSpecial()
{
    SpecialOutputSettings dlg(this);
    dlg.SetData(m_config.shortFrame, m_config.substitutePsn, m_config.regionalGroups);
    if (UiPrompt().RunDialog(dlg) != QDialog::Accepted)
        return;
    m_config.shortFrame = dlg.ShortFrame();
    m_config.substitutePsn = dlg.SubstitutePsn();
    m_config.regionalGroups = dlg.RegionalGroups();
}

void OutputProperty::OnPing()
{
    const std::string host = m_ip->IpText();
    // The button stays disabled until the ping has run.
    m_ping->setEnabled(false);
    echo_reply reply;
    int answered = 0;
    // The lambda fills answered and reply by reference, and both are read after the call returns.
    RunOffGuiThread([&] { answered = CPing().Ping(host, reply, CPing::kDefaultTtl, 1000, 32); });
    // A run that cannot ping at all must not blame the encoder.
    m_pingResult->setText(answered           ? QStringLiteral("Answer in %1ms").arg(reply.roundTripTime)
                          : CPing::LoadIcmp() ? QStringLiteral("No Answer")
                                              : QStringLiteral("Cannot ping"));
    m_ping->setEnabled(true);
}

void OutputProperty::OnRequestPi()
{
    // All request values are read from the controls on the GUI thread before the request starts.
    m_busy->ShowAndDisableMain("Requesting Data...");
    PiRequest request;
    request.tcp = m_tcp->isChecked();
    request.host = m_ip->IpText();
    request.port = GetCtrlInt(m_port);
    request.comPort = m_com->currentText().toStdString();
    request.baud = CtrlTextToInt(m_speed->currentText().toStdString());
    request.site = m_site->text().toStdString();
    request.encoder = m_encoder->text().toStdString();
    PiResult result;
    RunOffGuiThread([&] { result = RequestPi(request); });
    // On failure the result label keeps its earlier text, and the message appears only after the
    // busy dialog is hidden.
    if (result.kind == PiResult::Read)
        m_piResult->setText(Q(PiResultText(result)));
    m_busy->Hide();
    if (result.kind != PiResult::Read)
        UiPrompt().Warning(this, PiResultText(result));
}

// Collects the control texts with nothing parsed yet. The groups come from m_config, since the
// group labels only display them.
OutputForm OutputProperty::Form() const
{
    OutputForm f;
    f.host = m_ip->IpText();
    f.port = m_port->text().toStdString();
    f.label = m_label->text().toStdString();
    f.groups = m_config.groups;
    f.loggingGroups = m_config.loggingGroups;
    f.address = m_address->text().toStdString();
    f.spareAddress = m_spare->text().toStdString();
    f.resetTa = m_resetTa->text().toStdString();
    f.comPort = m_com->currentText().toStdString();
    f.speed = m_speed->currentText().toStdString();
    f.frameDelay = m_frameDelay->text().toStdString();
    // A data set the combo does not list shows no selection and is kept.
    f.dsIndex = m_ds->currentIndex() >= 0 ? m_ds->currentIndex() : m_config.dsIndex;
    f.logData = m_logData->isChecked();
    f.tcp = m_tcp->isChecked();
    f.udp = m_udp->isChecked();
    f.unidirectional = m_unidirectional->isChecked();
    f.readIgnoreAck = m_readIgnoreAck->isChecked();
    return f;
}

// Returns true only when no field is refused. The checks run in order and stop at the first
// refusal. The IP and port of a serial output are checked only loosely, and COM is checked only
// for serial.
bool OutputProperty::CheckFields()
{
    // The address of a serial output and its port are not used: an empty
    // address is kept as 0.0.0.0, the port as it stands.
    const bool tcp = m_tcp->isChecked();
    const FieldRule port = tcp ? Rule(FieldId::OutputPort) : Unused(Rule(FieldId::OutputPort));
    auto refused = [this](QLineEdit* edit, const FieldRule& rule) {
        return RefuseField(this, edit, FieldFault(rule, edit->text().toStdString()));
    };
    // The parts first: a site or encoder out of range shows in the address too.
    return !(RefuseField(this, m_label, TextFieldFault("Label", m_label->text().toStdString(), kOutputLabelChars)) ||
             RefuseField(this, m_groups, TextFieldFault("Encoder Groups", m_config.groups, kOutputTextChars)) ||
             RefuseField(this, m_loggingGroups,
                         TextFieldFault("Logging Groups", m_config.loggingGroups, kOutputTextChars)) ||
             refused(m_site, Rule(FieldId::Site)) || refused(m_encoder, Rule(FieldId::Encoder)) ||
             refused(m_address, Rule(FieldId::UecpAddress)) || refused(m_spare, Rule(FieldId::SpareAddress)) ||
             RefuseField(this, m_ip, m_ip->Fault("IP Address", !tcp)) || refused(m_port, port) ||
             (!tcp && RefuseField(this, m_com, DevicePathFault("COM Port", m_com->currentText().toStdString()))) ||
             refused(m_frameDelay, Rule(FieldId::FrameDelay)) || refused(m_resetTa, Rule(FieldId::ResetTa)) ||
             // A list the file held before it was checked is not stored again;
             // one longer than the MEC Filter dialog takes is kept whole.
             RefuseField(this, findChild<QWidget*>(QStringLiteral("mecButton")),
                         MecListFault(m_config.mecList, "MEC List (MEC Output Filter...)",
                                      platform::kMaxConfigLine)));
}

bool OutputProperty::SaveOutput()
{
    // The form is stored into m_config first, so FileText reflects the controls. A new output
    // passes no file version and no unchanged text. The change text, e.g. "The change of output
    // 'x'", names what was not written.
    StoreOutputForm(Form(), m_config);
    const std::string change =
        m_isNew ? std::string("The new output") : "The change of output '" + m_config.name + "'";
    return WriteDialogFile(this, m_isNew ? nullptr : &m_fileVersion, m_config.FilePath(), m_config.FileText(),
                           m_isNew ? std::nullopt : m_unchanged, change);
}

void OutputProperty::accept()
{
    // On a refused field, the dialog stays open on that field.
    if (!CheckFields())
        return;
    // A new output made in the same second as another one (its file written
    // since this dialog opened) takes the next free stem.
    if (m_isNew && OutputStemTaken(m_config.name))
        m_config.name = NewOutputStem(std::time(nullptr), OutputStemTaken);
    // The view applies the working copy only once its file holds it; a file
    // not written keeps the dialog open, with the message over it.
    if (SaveOutput())
        QDialog::accept();
}
