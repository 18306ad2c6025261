/*
 * Edits one encoder address entry: a comment, a DXA address, and a UECP address shown both whole
 * and as its site and encoder parts, or a list of encoder groups used in its place. The UECP
 * address holds the site in bits 6..15 and the encoder in bits 0..5, and the address edit and the
 * two part edits rewrite each other through their change handlers, with m_guard stopping the echo.
 * A file-level flag picks decimal or hex for these texts, and Fill copies it into m_decimal so
 * that one filling keeps a single base. SetData loads m_entry and refills the controls; accept
 * checks every field and writes m_entry back only when all of them pass.
 */
#include "ui/dialogs/address_property.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "engine/util/text_format.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/encoder_groups.h"
#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/group_list_label.h"
#include "ui/dialogs/mask_edit.h"
#include "ui/ui_prompt.h"

namespace {

// Read by each Fill, so changing it leaves an open dialog in its old base until its next Fill.
bool s_decimalDisplay = false;

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

bool DecimalAddressDisplay()
{
    return s_decimalDisplay;
}

void SetDecimalAddressDisplay(bool decimal)
{
    s_decimalDisplay = decimal;
}

int ReadAddressText(const std::string& text, bool decimal)
{
    return decimal ? CtrlTextToInt(text) : CtrlTextToHex(text);
}

std::string UecpAddressText(int address, bool decimal)
{
    return FormatText(decimal ? "%d" : "%04X", address);
}

std::string SiteText(int address, bool decimal)
{
    // The site is bits 6..15: 0x1234 >> 6 is 0x48, shown as "048" in hex or "72" in decimal.
    return FormatText(decimal ? "%d" : "%03X", (address >> 6) & 0x3FF);
}

std::string EncoderText(int address, bool decimal)
{
    // The encoder is bits 0..5: 0x1234 & 0x3F is 0x34, shown as "34" in hex or "52" in decimal.
    return FormatText(decimal ? "%d" : "%02X", address & 0x3F);
}

int JoinSiteEncoder(int site, int encoder)
{
    // Multiplying by 64 moves the site above the six encoder bits, and the mask drops what does
    // not fit in 16 bits: site 0x400 with encoder 1 gives 0x10001, which becomes 0x0001.
    return (site * 64 | encoder) & 0xFFFF;
}

std::string AddressTextFault(const std::string& comment, const std::string& groups)
{
    // The checks run in order and only the first fault is returned, so a double quote is reported
    // before any length fault.
    if (comment.find('"') != std::string::npos)
        return "The comment cannot hold a double quote (\").";
    if (groups.find('"') != std::string::npos)
        return "The encoder groups cannot hold a double quote (\").";
    if (std::string fault = TextFieldFault("Comment", comment, kAddressCommentChars); !fault.empty())
        return fault;
    return TextFieldFault("Encoder Groups", groups, kAddressGroupsChars);
}

AddressProperty::AddressProperty(QWidget* parent)
    : QDialog(parent),
      m_comment(new QLineEdit(this)),
      m_dxa(new QLineEdit(this)),
      m_addressLabel(new QLabel(this)),
      m_address(new CMaskEdit(this)),
      m_site(new CMaskEdit(this)),
      m_encoder(new CMaskEdit(this)),
      m_groups(new GroupListLabel(this)),
      m_useAddress(new QRadioButton(QStringLiteral("Use UECP Address"), this)),
      m_useGroups(new QRadioButton(QStringLiteral("Use Encoder Groups"), this))
{
    setObjectName(QStringLiteral("addressProperty"));
    setWindowTitle(QStringLiteral("Encoder Address"));
    m_comment->setObjectName(QStringLiteral("comment"));
    m_dxa->setObjectName(QStringLiteral("dxaAddress"));
    m_address->setObjectName(QStringLiteral("uecpAddress"));
    m_site->setObjectName(QStringLiteral("site"));
    m_encoder->setObjectName(QStringLiteral("encoder"));
    m_addressLabel->setObjectName(QStringLiteral("addressLabel"));
    m_groups->setObjectName(QStringLiteral("groups"));
    m_groups->setFrameShape(QFrame::StyledPanel);
    m_groups->setMinimumWidth(150);
    m_useAddress->setObjectName(QStringLiteral("useAddress"));
    m_useGroups->setObjectName(QStringLiteral("useGroups"));
    m_dxa->setMaxLength(4);
    m_address->setMaxLength(5);
    m_site->setMaxLength(4);
    m_encoder->setMaxLength(2);
    // The hex digits are allowed even in the decimal display; accept's FieldFault check in the
    // display's base refuses letters there.
    for (CMaskEdit* edit : {m_address, m_site, m_encoder})
        edit->SetValidChars("0123456789abcdefABCDEF");
    auto* groupsButton = new QPushButton(QStringLiteral("Groups..."), this);
    groupsButton->setObjectName(QStringLiteral("groupsButton"));
    // Not auto-default, so it never takes Enter away from the OK button.
    groupsButton->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Comment:"), this), 0, 0);
    grid->addWidget(m_comment, 0, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("DXA Address:"), this), 1, 0);
    grid->addWidget(m_dxa, 1, 1);
    auto* uecp = new QGroupBox(QStringLiteral("UECP"), this);
    auto* uecpGrid = new QGridLayout(uecp);
    uecpGrid->addWidget(m_useAddress, 0, 0, 1, 2);
    uecpGrid->addWidget(m_addressLabel, 1, 0);
    uecpGrid->addWidget(m_address, 1, 1);
    uecpGrid->addWidget(new QLabel(QStringLiteral("Site:"), uecp), 2, 0);
    uecpGrid->addWidget(m_site, 2, 1);
    uecpGrid->addWidget(new QLabel(QStringLiteral("Encoder:"), uecp), 3, 0);
    uecpGrid->addWidget(m_encoder, 3, 1);
    uecpGrid->addWidget(m_useGroups, 4, 0, 1, 2);
    uecpGrid->addWidget(m_groups, 5, 0, 1, 2);
    uecpGrid->addWidget(groupsButton, 6, 1);
    grid->addWidget(uecp, 2, 0, 1, 4);
    grid->addWidget(buttons, 3, 0, 1, 4);

    connect(m_address, &QLineEdit::textChanged, this, &AddressProperty::OnAddressChange);
    connect(m_site, &QLineEdit::textChanged, this, &AddressProperty::OnSiteChange);
    connect(m_encoder, &QLineEdit::textChanged, this, &AddressProperty::OnEncoderChange);
    connect(groupsButton, &QPushButton::clicked, this, &AddressProperty::OnGroupsButton);
    connect(buttons, &QDialogButtonBox::accepted, this, &AddressProperty::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AddressProperty::reject);
    // Shows the default m_entry in the current base until SetData replaces it.
    Fill();
    TabInLayoutOrder(this);
}

void AddressProperty::SetData(const std::string& comment, const std::string& dxaText,
                              const std::string& uecpText, const std::string& groups, int useGroups)
{
    m_entry.comment = comment;
    // The DXA text is always decimal, while the UECP text is read in the base the flag gives now,
    // the same base Fill then shows.
    m_entry.dxaAddress = CtrlTextToInt(dxaText);
    m_entry.uecpAddress = ReadAddressText(uecpText, DecimalAddressDisplay());
    m_entry.groups = groups;
    m_entry.useGroups = useGroups;
    Fill();
}

void AddressProperty::Fill()
{
    m_decimal = DecimalAddressDisplay();
    m_comment->setText(Q(m_entry.comment));
    // Padded to four digits to match the edit's length of 4: 12 shows as "0012".
    m_dxa->setText(Q(FormatText("%04d", m_entry.dxaAddress)));
    m_addressLabel->setText(m_decimal ? QStringLiteral("Address ( DEC ):") : QStringLiteral("Address ( HEX ):"));
    // The address edit's change fills site and encoder.
    m_address->setText(Q(UecpAddressText(m_entry.uecpAddress, m_decimal)));
    // Called directly because setText emits no change when the address text stays the same, which
    // would leave stale parts.
    OnAddressChange();
    m_groups->setText(Q(m_entry.groups));
    SetRadioPair(m_entry.useGroups, m_useGroups, m_useAddress);
}

void AddressProperty::OnAddressChange()
{
    // Setting the part texts fires OnSiteChange, which would write the address back; the guard
    // stops that loop.
    if (m_guard)
        return;
    m_guard = true;
    const int address = ReadAddressText(m_address->text().toStdString(), m_decimal);
    m_site->setText(Q(SiteText(address, m_decimal)));
    m_encoder->setText(Q(EncoderText(address, m_decimal)));
    m_guard = false;
}

void AddressProperty::OnSiteChange()
{
    if (m_guard)
        return;
    m_guard = true;
    // Runs on partial input as well: hex site "4" with encoder "34" gives 4*64 | 0x34 = 0x134,
    // shown as "0134".
    const int address = JoinSiteEncoder(ReadAddressText(m_site->text().toStdString(), m_decimal),
                                        ReadAddressText(m_encoder->text().toStdString(), m_decimal));
    m_address->setText(Q(UecpAddressText(address, m_decimal)));
    m_guard = false;
}

void AddressProperty::OnEncoderChange()
{
    // Both parts are read again, so the work is the same as for a site change.
    OnSiteChange();
}

void AddressProperty::OnGroupsButton()
{
    // Only a returned pick replaces the list, both in m_entry and on screen; otherwise both stay
    // as they were.
    if (const auto picked = PickEncoderGroups(this, m_groups->text().toStdString(), kAddressGroupsChars)) {
        m_entry.groups = *picked;
        m_groups->setText(Q(*picked));
    }
}

void AddressProperty::accept()
{
    // Stored whole or refused: never cut to fit.
    const std::string comment = m_comment->text().toStdString();
    const std::string groups = m_groups->text().toStdString();
    if (const std::string fault = AddressTextFault(comment, groups); !fault.empty()) {
        UiPrompt().Warning(this, fault);
        return;
    }
    // In the base the display shows; the parts first, as their overflow shows in the address.
    const FieldBase base = m_decimal ? FieldBase::Decimal : FieldBase::Hex;
    // True means the field had a fault and RefuseField reported it, so accept stops there.
    auto refused = [this](QLineEdit* edit, const FieldRule& rule, const std::string& name = {}) {
        return RefuseField(this, edit, FieldFault(rule, edit->text().toStdString(), name));
    };
    // The || stops at the first refused field, so one fault is shown at a time: DXA, then site,
    // encoder and the address, which is named with its label's base.
    if (refused(m_dxa, Rule(FieldId::DxaAddress)) || refused(m_site, InBase(Rule(FieldId::Site), base)) ||
        refused(m_encoder, InBase(Rule(FieldId::Encoder), base)) ||
        refused(m_address, InBase(Rule(FieldId::UecpAddress), base),
                m_decimal ? "Address ( DEC )" : "Address ( HEX )"))
        return;
    // m_entry changes only after every check passes, so a refused OK leaves these fields as they
    // were.
    m_entry.uecpAddress = ReadAddressText(m_address->text().toStdString(), m_decimal);
    m_entry.dxaAddress = CtrlTextToInt(m_dxa->text().toStdString());
    m_entry.comment = comment;
    m_entry.groups = groups;
    // Any state other than the address button being checked counts as using the groups.
    m_entry.useGroups = m_useAddress->isChecked() ? 0 : 1;
    QDialog::accept();
}
