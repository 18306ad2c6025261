/*
 * Builds the page shared by the device-and-notification input pages: a settings group with two
 * address and port pairs, an input-number combo and a check button, beside a notification group
 * with a TP/PTY choice and a four-column list. LoadFromInput fills the widgets from a working
 * CInput and keeps a pointer to it, CheckFields validates the device fields, and SaveToInput
 * writes everything back. The device lines themselves go through the subclass's LoadDevices and
 * SaveDevices. Rows are added through an output picker and pass NotifyRowFault first; the kind
 * radios stay enabled only while the list is empty.
 */
#include "ui/dialogs/in_notify_page.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "engine/input.h"
#include "ui/dialogs/choose_out_dialog.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/ip_address_edit.h"
#include "ui/ui_prompt.h"

namespace {

// The devices' ports, in a narrow field.
QLineEdit* PortEdit(QWidget* parent, const char* name)
{
    QLineEdit* edit = DigitsEdit(parent, name);
    // Capped at 70 pixels so the address edit beside it keeps the room of the grid row.
    edit->setMaximumWidth(70);
    return edit;
}

QPushButton* Button(QWidget* parent, const char* text, const char* name)
{
    auto* button = Named(new QPushButton(QString::fromLatin1(text), parent), name);
    // Not an auto-default button, so pressing Enter in the surrounding dialog is not taken by
    // whichever of these buttons has focus.
    button->setAutoDefault(false);
    return button;
}

} // namespace

InNotifyPage::InNotifyPage(const Layout& layout, QWidget* parent)
    : QWidget(parent),
      m_address1(Named(new CIpAddressEdit(this), "address1")),
      m_port1(PortEdit(this, "port1")),
      m_address2(Named(new CIpAddressEdit(this), "address2")),
      m_port2(PortEdit(this, "port2")),
      m_inputNumber(Named(new QComboBox(this), "inputNumber")),
      m_status(Named(new QLabel(QString::fromLatin1(layout.statusText), this), "checkStatus")),
      m_layout(layout),
      m_tp(Named(new QRadioButton(QStringLiteral("TP"), this), "kindTp")),
      m_pty(Named(new QRadioButton(QStringLiteral("PTY"), this), "kindPty")),
      m_list(Named(new QTreeWidget(this), "notifyList"))
{
    setObjectName(QString::fromLatin1(layout.pageName));
    // Items count up from firstInput, so the combo index equals the number shown minus firstInput;
    // with firstInput 1, index 0 shows "1".
    for (int i = 0; i < layout.inputCount; ++i)
        m_inputNumber->addItem(QString::number(layout.firstInput + i));

    auto* settings = new QGroupBox(QString::fromLatin1(layout.settingsTitle), this);
    auto* check = Button(settings, layout.checkText, "checkButton");
    auto* sg = new QGridLayout(settings);
    sg->addWidget(new QLabel(QString::fromLatin1(layout.device1), settings), 0, 0);
    sg->addWidget(m_address1, 0, 1);
    sg->addWidget(m_port1, 0, 2);
    sg->addWidget(new QLabel(QString::fromLatin1(layout.device2), settings), 1, 0);
    sg->addWidget(m_address2, 1, 1);
    sg->addWidget(m_port2, 1, 2);
    sg->addWidget(new QLabel(QString::fromLatin1(layout.inputLabel), settings), 2, 0);
    sg->addWidget(m_inputNumber, 2, 1);
    sg->addWidget(check, 3, 0);
    sg->addWidget(m_status, 3, 1, 1, 2);
    sg->setRowStretch(4, 1);

    auto* notify = new QGroupBox(QString::fromLatin1(layout.listTitle), this);
    // The group keeps TP and PTY mutually exclusive after the layout moves them into the
    // notification box.
    auto* kinds = new QButtonGroup(notify);
    kinds->addButton(m_tp);
    kinds->addButton(m_pty);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setColumnCount(4);
    m_list->setHeaderLabels({QStringLiteral("Output"), QStringLiteral("Label"), QStringLiteral("PSN"),
                             QStringLiteral("TP")});
    // Without stretching the last section the widths below hold: 100 for output and label, 40 for
    // PSN and the kind column.
    m_list->header()->setStretchLastSection(false);
    const int widths[] = {100, 100, 40, 40};
    for (int c = 0; c < 4; ++c)
        m_list->header()->resizeSection(c, widths[c]);
    m_list->setMinimumWidth(300);
    auto* add = Button(notify, "Add", "addButton");
    auto* remove = Button(notify, "Delete", "deleteButton");
    auto* ng = new QGridLayout(notify);
    ng->addWidget(m_tp, 0, 0);
    ng->addWidget(m_pty, 0, 1);
    ng->addWidget(m_list, 1, 0, 1, 3);
    ng->addWidget(add, 2, 0);
    ng->addWidget(remove, 2, 1);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(settings, 0, 0);
    grid->addWidget(notify, 0, 1);

    // Only user clicks emit clicked; setChecked in LoadFromInput does not, which is why
    // LoadFromInput calls OnKindChange itself.
    connect(m_tp, &QRadioButton::clicked, this, &InNotifyPage::OnKindChange);
    connect(m_pty, &QRadioButton::clicked, this, &InNotifyPage::OnKindChange);
    connect(add, &QPushButton::clicked, this, &InNotifyPage::OnAdd);
    connect(remove, &QPushButton::clicked, this, &InNotifyPage::OnDelete);
    // OnCheck is virtual with an empty default, so the subclass's check runs, and a page without
    // one does nothing.
    connect(check, &QPushButton::clicked, this, [this] { OnCheck(); });
    // m_heldRow follows the current item as its top-level index, or -1 when there is none, for
    // OnDelete to use.
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        m_heldRow = item ? m_list->indexOfTopLevelItem(item) : -1;
    });
}

void InNotifyPage::LoadFromInput(CInput& input)
{
    // Kept for OnKindChange and OnAdd, which read and write the kind on this working copy.
    m_input = &input;
    LoadDevices(input);
    m_list->clear();
    m_heldRow = -1;
    for (const NotifyRow& row : ParseNotifyRows(input.Config().notifyList))
        AddRow(row);
    // Enabled only when the stored list gave no rows; then a nonzero stored kind checks TP and
    // zero checks PTY, and OnKindChange sets the heading and writes the kind back as 1 or 0.
    UpdateKindButtons();
    (input.Config().notifyKind != 0 ? m_tp : m_pty)->setChecked(true);
    OnKindChange();
}

bool InNotifyPage::CheckFields()
{
    const struct {
        CIpAddressEdit* address;
        QLineEdit* port;
        const char* label; // "GP I/O 1:"
    } devices[] = {{m_address1, m_port1, m_layout.device1}, {m_address2, m_port2, m_layout.device2}};
    for (const auto& d : devices) {
        // The label loses a trailing colon for messages: "GP I/O 1:" gives "GP I/O 1", and the
        // port message names "GP I/O 1 port".
        std::string name = d.label;
        if (!name.empty() && name.back() == ':')
            name.pop_back();
        // An empty address or 0.0.0.0 is a device not used; its port is kept as it stands.
        if (RefuseField(window(), d.address, d.address->Fault(name, true)))
            return false;
        const bool used = d.address->IpText() != "0.0.0.0";
        const FieldRule& rule = Rule(FieldId::DevicePort);
        if (RefuseField(window(), d.port,
                        FieldFault(used ? rule : Unused(rule), d.port->text().toStdString(), name + " port")))
            return false;
    }
    return true;
}

void InNotifyPage::SaveToInput(CInput& input)
{
    // Devices first, then the kind as 1 for TP and 0 for PTY, then the rows as one text.
    SaveDevices(input);
    input.Config().notifyKind = m_tp->isChecked() ? 1 : 0;
    input.Config().notifyList = NotifyRowsText(Rows());
}

std::vector<NotifyRow> InNotifyPage::Rows() const
{
    std::vector<NotifyRow> rows;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_list->topLevelItem(i);
        // Column 1 holds the output's label for display only; it is looked up again when rows are
        // added and is never stored.
        rows.push_back({item->text(0).toStdString(), item->text(2).toStdString(), item->text(3).toStdString()});
    }
    return rows;
}

void InNotifyPage::AddRow(const NotifyRow& row)
{
    // Constructing with the list as parent appends the item as the last top-level row, owned by
    // the list.
    new QTreeWidgetItem(m_list, QStringList{QString::fromStdString(row.output),
                                            QString::fromStdString(FindOutputLabel(row.output)),
                                            QString::fromStdString(row.psn), QString::fromStdString(row.value)});
}

void InNotifyPage::UpdateKindButtons()
{
    // Once rows exist the kind cannot change, since their fourth column was filled for the kind in
    // force when they were added.
    const bool empty = m_list->topLevelItemCount() == 0;
    m_tp->setEnabled(empty);
    m_pty->setEnabled(empty);
}

void InNotifyPage::OnKindChange()
{
    const bool tp = m_tp->isChecked();
    m_list->headerItem()->setText(3, tp ? QStringLiteral("TP") : QStringLiteral("PTY"));
    // Before any LoadFromInput there is no working copy, and only the heading changes.
    if (m_input)
        m_input->Config().notifyKind = tp ? 1 : 0;
}

void InNotifyPage::OnAdd()
{
    ChooseOutDialog picker(this);
    // The picker gets mode 1 for TP and 0 for PTY, read from the working copy that OnKindChange
    // keeps current; without a working copy it gets 0.
    picker.SetMode(m_input && m_input->Config().notifyKind != 0 ? 1 : 0, this);
    if (UiPrompt().RunDialog(picker) != QDialog::Accepted)
        return;
    const NotifyRow row{picker.OutputText(), picker.PsnText(), picker.TpPtyText()};
    // The fault check sees the rows already listed so the combined text must still fit. A
    // cancelled picker or a refused row leaves the list unchanged.
    if (const std::string fault = NotifyRowFault(Rows(), row); !fault.empty()) {
        UiPrompt().Warning(this, fault);
        return;
    }
    AddRow(row);
    UpdateKindButtons();
}

void InNotifyPage::OnDelete()
{
    // The bound check keeps a stale index away from takeTopLevelItem. After the removal, current
    // item and selection are cleared, so a second Delete removes nothing until a row is picked
    // again.
    if (m_heldRow >= 0 && m_heldRow < m_list->topLevelItemCount()) {
        delete m_list->takeTopLevelItem(m_heldRow);
        m_heldRow = -1;
        m_list->setCurrentItem(nullptr);
        m_list->clearSelection();
        m_heldRow = -1;
    }
    // Removing the last row enables the kind buttons again.
    UpdateKindButtons();
}
