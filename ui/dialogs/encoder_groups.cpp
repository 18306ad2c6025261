/*
 * Implements the encoder group picker. Pure helpers parse, join and check group lists and names,
 * and the dialog shows one checkable row per name. PickEncoderGroups fixes the call order:
 * SetSelection stores the caller's list, SetResultLimit sets its field size, LoadGroups reads
 * config/groups.txt and adds rows, then the dialog runs. OnAdd and OnRemove edit the rows and set
 * m_changed. accept builds the result from the ticked rows, refuses it when too long, rewrites the
 * file only when m_changed is set, and only then stores m_result. Each row keeps its bare name
 * under kNameRole and its unlisted flag under kUnlistedRole, because the shown text may carry a
 * mark.
 */
#include "ui/dialogs/encoder_groups.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>

#include "engine/event_log.h"
#include "engine/routing.h"
#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "platform/file_ops.h"
#include "platform/line_reader.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/field_rules.h"
#include "ui/save_failures.h"
#include "ui/ui_prompt.h"

std::vector<std::string> ParseGroupSelection(const std::string& list)
{
    // Delegates to the router's splitter, so the picker reads a list exactly as the routing will.
    return CRouter::SplitNames(list);
}

std::string PickedGroups(const std::vector<std::string>& ticked, const std::vector<std::string>& current)
{
    // Sorted copies compare the two lists regardless of order. For example, current "B;A" with
    // rows A and B ticked gives ticked {A,B}; the sorted copies match, and the result stays "B;A"
    // rather than becoming "A;B".
    std::vector<std::string> a = ticked, b = current;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return JoinGroups(a == b ? current : ticked);
}

std::string JoinGroups(const std::vector<std::string>& names)
{
    // Each name is followed by ';' and the last one is popped. An empty vector yields "", and the
    // empty check keeps pop_back off an empty string.
    std::string text;
    for (const std::string& name : names)
        text += name + ";";
    if (!text.empty())
        text.pop_back();
    return text;
}

std::string GroupNameFault(const std::string& name)
{
    // The checks run in order and the first fault wins: empty, then ';', then '"', then the
    // one-line and byte-length check against kGroupNameChars.
    if (name.empty())
        return "Please enter a group name.";
    if (name.find(';') != std::string::npos)
        return "A group name cannot hold ';': it separates the names of a group list.";
    if (name.find('"') != std::string::npos)
        return "A group name cannot hold a double quote (\").";
    return TextFieldFault("New Group", name, kGroupNameChars);
}

std::string GroupResultFault(const std::string& result, std::size_t limit)
{
    // A result of exactly limit characters is accepted. With limit 4095, a 4096-byte result gets
    // the text-field message plus the hint to select fewer.
    if (result.size() <= limit)
        return {};
    return TextFieldFault("Selected groups", result, limit) + "\nPlease select fewer groups.";
}

EncoderGroups::EncoderGroups(QWidget* parent)
    : QDialog(parent), m_list(new QTreeWidget(this)), m_newGroup(new QLineEdit(this))
{
    setObjectName(QStringLiteral("encoderGroups"));
    setWindowTitle(QStringLiteral("Encoder Groups"));
    m_list->setObjectName(QStringLiteral("groupList"));
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(1);
    m_list->setHeaderLabels({QStringLiteral("Group")});
    m_list->header()->resizeSection(0, 180);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_newGroup->setObjectName(QStringLiteral("newGroup"));
    auto* add = new QPushButton(QStringLiteral("Add"), this);
    add->setObjectName(QStringLiteral("addButton"));
    // Neither Add nor Remove becomes the button Enter presses when it has focus.
    add->setAutoDefault(false);
    auto* remove = new QPushButton(QStringLiteral("Remove"), this);
    remove->setObjectName(QStringLiteral("removeButton"));
    remove->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    connect(add, &QPushButton::clicked, this, &EncoderGroups::OnAdd);
    connect(remove, &QPushButton::clicked, this, &EncoderGroups::OnRemove);
    connect(buttons, &QDialogButtonBox::accepted, this, &EncoderGroups::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &EncoderGroups::reject);

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_list, 0, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("New Group:"), this), 1, 0);
    grid->addWidget(m_newGroup, 1, 1);
    grid->addWidget(add, 1, 2);
    grid->addWidget(remove, 2, 2);
    grid->addWidget(buttons, 3, 0, 1, 3);
    TabInLayoutOrder(this);
}

void EncoderGroups::SetSelection(const std::string& list)
{
    // Must come before LoadGroups, which ticks rows through IsSelected and adds unlisted rows from
    // m_preselection.
    m_preselection = ParseGroupSelection(list);
}

bool EncoderGroups::IsSelected(const std::string& name) const
{
    // Exact, case-sensitive match against the parsed list, found by a linear search.
    return std::find(m_preselection.begin(), m_preselection.end(), name) != m_preselection.end();
}

namespace {

// The row's group name (its text may carry a mark).
constexpr int kNameRole = Qt::UserRole;
// Set on the rows of names the file does not list.
constexpr int kUnlistedRole = Qt::UserRole + 1;

QTreeWidgetItem* AddGroupRow(QTreeWidget* list, const std::string& name, bool ticked, bool unlisted)
{
    const QString text = QString::fromStdString(name);
    // Only the shown text carries the " (not in the list)" mark; kNameRole keeps the bare name, so
    // RowName and RowOf never see the mark.
    auto* item = new QTreeWidgetItem(list, QStringList{unlisted ? text + QStringLiteral(" (not in the list)") : text});
    item->setData(0, kNameRole, text);
    item->setData(0, kUnlistedRole, unlisted);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    if (unlisted) {
        QFont font = item->font(0);
        font.setItalic(true);
        item->setFont(0, font);
        item->setToolTip(0, QStringLiteral("In the current list but not in config/groups.txt; kept while ticked."));
    }
    return item;
}

std::string RowName(const QTreeWidgetItem* item)
{
    return item->data(0, kNameRole).toString().toStdString();
}

QTreeWidgetItem* RowOf(const QTreeWidget* list, const std::string& name)
{
    // Returns the first row whose stored name matches exactly, or nullptr when none does.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (RowName(list->topLevelItem(i)) == name)
            return list->topLevelItem(i);
    return nullptr;
}

// A name of the current list added to the file: its row loses the mark.
void ShowAsListed(QTreeWidgetItem* item)
{
    // Restores the bare text and clears the flag, so accept now counts the row among the names
    // written to the file.
    item->setText(0, item->data(0, kNameRole).toString());
    item->setData(0, kUnlistedRole, false);
    QFont font = item->font(0);
    font.setItalic(false);
    item->setFont(0, font);
    item->setToolTip(0, QString());
}

} // namespace

void EncoderGroups::LoadGroups()
{
    // Clearing first keeps a second LoadGroups from duplicating rows. The path recorded by Take is
    // also the path that is read.
    m_list->clear();
    m_fileVersion.Take(CAppPath::Instance().GetBaseDir() + "config/groups.txt");
    const std::vector<std::string> listed = ReadGroupsFile(m_fileVersion.Path());
    // The file's names come first, in file order, ticked when they are preselected.
    for (const std::string& name : listed)
        AddGroupRow(m_list, name, IsSelected(name), false);
    // A name of the current list is never dropped because the file lacks it.
    std::vector<std::string> shown = listed;
    for (const std::string& name : m_preselection) {
        if (std::find(shown.begin(), shown.end(), name) != shown.end())
            continue;
        AddGroupRow(m_list, name, true, true);
        shown.push_back(name);
    }
}

void EncoderGroups::OnAdd()
{
    // The text is taken as typed, without trimming, so blanks around it become part of the name.
    const std::string name = m_newGroup->text().toStdString();
    if (const std::string fault = GroupNameFault(name); !fault.empty()) {
        UiPrompt().Warning(this, fault);
        return;
    }
    // A name shown already keeps its one row: one of the current list that
    // the file lacks is added to the file, one of the file is only shown.
    QTreeWidgetItem* item = RowOf(m_list, name);
    if (!item) {
        item = AddGroupRow(m_list, name, false, false);
        // A new row starts unticked; the user ticks it to pick it.
        m_changed = true;
    } else if (item->data(0, kUnlistedRole).toBool()) {
        ShowAsListed(item);
        m_changed = true;
    }
    m_list->setCurrentItem(item);
    m_list->scrollToItem(item);
}

void EncoderGroups::OnRemove()
{
    // Only the first selected row is asked about and deleted. Deleting a marked row also sets
    // m_changed, so OK rewrites the file even though its names are the same.
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* item = selected.first();
    if (!UiPrompt().AskYesNo(this, FormatText("Do you realy want to delete group '%s'?", RowName(item).c_str())))
        return;
    delete item;
    m_changed = true;
}

void EncoderGroups::accept()
{
    // all collects only unmarked rows, which are the names written to the file. ticked takes every
    // ticked row in row order, marked ones included, so an unticked marked row drops out of the
    // result.
    std::vector<std::string> all, ticked;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_list->topLevelItem(i);
        const std::string name = RowName(item);
        if (!item->data(0, kUnlistedRole).toBool())
            all.push_back(name);
        if (item->checkState(0) == Qt::Checked)
            ticked.push_back(name);
    }
    // The length is checked before any write, so a refused result leaves the file untouched and
    // the picker open.
    const std::string result = PickedGroups(ticked, m_preselection);
    if (const std::string fault = GroupResultFault(result, m_resultLimit); !fault.empty()) {
        UiPrompt().Warning(this, fault);
        return;
    }
    // A list not written is not taken: the picker stays open, the message over it.
    if (m_changed && !WriteDialogFile(this, &m_fileVersion, CAppPath::Instance().MakePath("config/groups.txt"),
                                      GroupsFileText(all), std::nullopt, "The change of the encoder group list"))
        return;
    // Result() stays empty unless OK got this far.
    m_result = result;
    QDialog::accept();
}

std::optional<std::string> PickEncoderGroups(QWidget* parent, const std::string& current, std::size_t limit)
{
    EncoderGroups picker(parent);
    picker.SetSelection(current);
    picker.SetResultLimit(limit);
    picker.LoadGroups();
    // Writes happen only in accept, so Cancel returns nullopt with the file as it was.
    if (UiPrompt().RunDialog(picker) != QDialog::Accepted)
        return std::nullopt;
    return picker.Result();
}
