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
#include "engine/util/app_path.h"
#include "engine/util/parser.h"
#include "engine/util/text_format.h"
#include "platform/file_ops.h"
#include "platform/line_reader.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/ui_prompt.h"

std::vector<std::string> ParseGroupSelection(const std::string& list)
{
    std::vector<std::string> names;
    CParser parser(';');
    std::string name;
    for (int i = 0; names.size() < kPreselectedNames; ++i) {
        if (parser.GetField(list, i, name) <= 0)
            break;
        names.push_back(name.substr(0, kPreselectedNameChars));
    }
    return names;
}

std::string JoinGroups(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += name + ";";
    if (!text.empty())
        text.pop_back();
    return text;
}

std::string GroupNameFault(const std::string& name)
{
    if (name.empty())
        return "Please enter a group name.";
    if (name.find(';') != std::string::npos)
        return "A group name cannot hold ';': it separates the names of a group list.";
    if (name.find('"') != std::string::npos)
        return "A group name cannot hold a double quote (\").";
    return {};
}

std::string GroupResultFault(const std::string& result, std::size_t limit)
{
    if (result.size() <= limit)
        return {};
    return FormatText("The selected groups take %zu characters; this field holds at most %zu.\n"
                      "Please select fewer groups.",
                      result.size(), limit);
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
    m_newGroup->setMaxLength(static_cast<int>(kGroupNameChars));
    auto* add = new QPushButton(QStringLiteral("Add"), this);
    add->setObjectName(QStringLiteral("addButton"));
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
    m_preselection = ParseGroupSelection(list);
}

bool EncoderGroups::IsSelected(const std::string& name) const
{
    return std::find(m_preselection.begin(), m_preselection.end(), name) != m_preselection.end();
}

void EncoderGroups::LoadGroups()
{
    m_list->clear();
    for (const std::string& name : ReadGroupsFile(CAppPath::Instance().GetBaseDir() + "config/groups.txt")) {
        auto* item = new QTreeWidgetItem(m_list, QStringList{QString::fromStdString(name)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, IsSelected(name) ? Qt::Checked : Qt::Unchecked);
    }
}

void EncoderGroups::OnAdd()
{
    const std::string name = m_newGroup->text().toStdString();
    if (const std::string fault = GroupNameFault(name); !fault.empty()) {
        UiPrompt().Warning(this, fault);
        return;
    }
    auto* item = new QTreeWidgetItem(m_list, QStringList{QString::fromStdString(name)});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    m_list->setCurrentItem(item);
    m_list->scrollToItem(item);
    m_changed = true;
}

void EncoderGroups::OnRemove()
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* item = selected.first();
    if (!UiPrompt().AskYesNo(this, FormatText("Do you realy want to delete group '%s'?",
                                               item->text(0).toStdString().c_str())))
        return;
    delete item;
    m_changed = true;
}

void EncoderGroups::accept()
{
    std::vector<std::string> all, ticked;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_list->topLevelItem(i);
        all.push_back(item->text(0).toStdString());
        if (item->checkState(0) == Qt::Checked)
            ticked.push_back(all.back());
    }
    const std::string result = JoinGroups(ticked);
    if (const std::string fault = GroupResultFault(result, m_resultLimit); !fault.empty()) {
        UiPrompt().Warning(this, fault);
        return;
    }
    if (m_changed) {
        const std::string path = CAppPath::Instance().MakePath("config/groups.txt");
        if (!platform::ReplaceFileContent(path, GroupsFileText(all)))
            g_eventLog.LogLine(FormatText("Cannot write file: '%s'", path.c_str()));
    }
    m_result = result;
    QDialog::accept();
}

std::optional<std::string> PickEncoderGroups(QWidget* parent, const std::string& current, std::size_t limit)
{
    EncoderGroups picker(parent);
    picker.SetSelection(current);
    picker.SetResultLimit(limit);
    picker.LoadGroups();
    if (UiPrompt().RunDialog(picker) != QDialog::Accepted)
        return std::nullopt;
    return picker.Result();
}
