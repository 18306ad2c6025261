/*
 * Runs the Input Properties dialog over one working CInput, with common port settings on top, one
 * protocol page below chosen by the combo, and OK and Cancel. LoadInput or SetStem prepare the
 * working copy before showing. InitDialog runs on first show or on accept: it fills the common
 * fields, shows and loads the matching page and names a new input's file. On accept the common
 * fields and the shown page are checked, and an unread or replaced file must be confirmed. Only
 * then are the values written into the working copy and saved through SaveWorkingCopy, and the
 * dialog closes only when the file was written.
 */
#include "ui/dialogs/input_main_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "platform/dir_watch.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/in_dxa_dlg.h"
#include "ui/dialogs/in_gp_io_dlg.h"
#include "ui/dialogs/in_mmq_dlg.h"
#include "ui/dialogs/in_qb17_dlg.h"
#include "ui/dialogs/in_uecp_dlg.h"
#include "ui/dialogs/input_dlg_logic.h"
#include "ui/save_failures.h"
#include "ui/ui_prompt.h"

namespace {

// In the order of the type codes.
const char* const kProtocols[] = {"UECP", "XML over MMQ", "GP I/O", "QB17", "DXA", "DXA_EWS"};

} // namespace

InputMainDlg::InputMainDlg(QWidget* parent)
    : QDialog(parent),
      m_uecp(new InUECP_Dlg(this)),
      m_dxa(new InDXA_Dlg(this)),
      m_gpio(new InGP_IO_Dlg(this)),
      m_mmq(new InMMQ_Dlg(this)),
      m_qb17(new InQB17Dlg(this)),
      m_protocol(Named(new QComboBox(this), "protocol")),
      m_label(Named(new QLineEdit(this), "label")),
      m_highPriority(Named(new QCheckBox(QStringLiteral("High Priority Input"), this), "highPriority")),
      m_logData(Named(new QCheckBox(QStringLiteral("Log Data"), this), "logData")),
      m_portId(Named(new QLineEdit(this), "portId"))
{
    setObjectName(QStringLiteral("inputMainDlg"));
    setWindowTitle(QStringLiteral("Input Properties"));
    // The first addItem makes index 0 current and emits currentIndexChanged; the m_initialised
    // guard below ignores it.
    for (const char* protocol : kProtocols)
        m_protocol->addItem(QString::fromLatin1(protocol));
    // The port ID takes digits only; an empty text passes the validator and is left to the field
    // rule on accept.
    m_portId->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[0-9]*$")), m_portId));

    auto* common = new QGroupBox(QStringLiteral("Port Setting"), this);
    auto* cg = new QGridLayout(common);
    cg->addWidget(new QLabel(QStringLiteral("Protocol:"), common), 0, 0);
    cg->addWidget(m_protocol, 0, 1);
    cg->addWidget(m_highPriority, 0, 2);
    cg->addWidget(new QLabel(QStringLiteral("Label:"), common), 1, 0);
    cg->addWidget(m_label, 1, 1);
    cg->addWidget(m_logData, 1, 2);
    cg->addWidget(new QLabel(QStringLiteral("Port ID:"), common), 2, 0);
    cg->addWidget(m_portId, 2, 1);

    // The pages share one place; only the chosen one is shown.
    auto* pages = new QWidget(this);
    pages->setObjectName(QStringLiteral("pageArea"));
    auto* pg = new QGridLayout(pages);
    pg->setContentsMargins(0, 0, 0, 0);
    for (QWidget* page : std::initializer_list<QWidget*>{m_uecp, m_dxa, m_gpio, m_mmq, m_qb17}) {
        // All pages share one grid cell and start hidden; OnProtocolChange shows one at a time.
        page->setParent(pages);
        pg->addWidget(page, 0, 0, Qt::AlignTop | Qt::AlignLeft);
        page->hide();
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &InputMainDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &InputMainDlg::reject);
    // Until InitDialog has run there is no loaded working copy to fill pages from, so changes are
    // ignored.
    connect(m_protocol, &QComboBox::currentIndexChanged, this, [this] {
        if (m_initialised)
            OnProtocolChange();
    });

    auto* layout = new QGridLayout(this);
    layout->addWidget(common, 0, 0);
    layout->addWidget(pages, 1, 0);
    layout->setRowStretch(1, 1);
    layout->addWidget(buttons, 2, 0);
    TabInLayoutOrder(this);
}

int InputMainDlg::LoadInput(const std::string& stem)
{
    // The file's version is taken before reading so accept can judge a replacement later. On a
    // failed read it is cleared and the unread path is remembered instead.
    m_fileVersion.Take(CAppPath::Instance().MakePath("config/in/") + stem + ".txt");
    if (m_input.Load(stem) != 0) {
        m_fileVersion.Clear(); // asked below as a file that could not be read
        // errno is read at once, before the filesystem calls below can change it.
        const int error = errno;
        m_unreadPath = CAppPath::Instance().MakePath("config/in/") + stem + ".txt";
        std::error_code ec;
        const auto status = std::filesystem::status(m_unreadPath, ec);
        // A path that exists but is not a regular file gets its own reason; otherwise the errno
        // text is given.
        const std::string reason = std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)
                                       ? std::string("not a regular file")
                                       : platform::ErrorText(error);
        m_loadFailure = FormatText("Cannot read file: '%s' (%s).\nThe dialog shows the values of a new input; "
                                   "OK would replace the file with them.",
                                   m_unreadPath.c_str(), reason.c_str());
        // Returns -1 with the message kept in m_loadFailure; m_newInput is left as it was.
        return -1;
    }
    m_newInput = false;
    m_loadFailure.clear();
    m_unreadPath.clear();
    return 0;
}

void InputMainDlg::SetStem(const std::string& stem)
{
    m_input.SetFileName(stem);
    // An empty stem marks a new input; InitDialog then names it after the current time.
    m_newInput = stem.empty();
}

void InputMainDlg::InitDialog()
{
    // Runs once: from the first showEvent, or from accept when the dialog is accepted without
    // having been shown.
    if (m_initialised)
        return;
    m_initialised = true;
    const QString protocol = QString::fromStdString(m_input.Config().protocol);
    int selected = 0;
    for (int i = 0; i < m_protocol->count(); ++i)
        if (m_protocol->itemText(i).startsWith(protocol, Qt::CaseInsensitive)) {
            selected = i;
            break;
        }
    {
        // Signals are blocked because m_initialised is already true and OnProtocolChange would
        // otherwise run twice. The explicit call below also covers an index that stays 0 and emits
        // nothing.
        const QSignalBlocker quiet(m_protocol);
        m_protocol->setCurrentIndex(selected);
    }
    OnProtocolChange();
    const InputConfig& c = m_input.Config();
    m_label->setText(QString::fromStdString(c.label));
    m_highPriority->setChecked(c.highPriority != 0);
    m_logData->setChecked(c.logData != 0);
    SetCtrlInt(m_portId, c.portId);
    // A new input's file is named after the moment its dialog opened; one
    // more second while that name is taken.
    if (m_input.GetFileName().empty())
        m_input.SetFileName(NewInputStem(static_cast<long>(std::time(nullptr))));
}

void InputMainDlg::showEvent(QShowEvent* event)
{
    InitDialog();
    QDialog::showEvent(event);
}

void InputMainDlg::OnProtocolChange()
{
    const std::string text = m_protocol->currentText().toStdString();
    // Every page's visibility is set on each change, and only the shown page is loaded, so each
    // showing reloads that page from the working copy.
    auto place = [this](QWidget* page, bool shown, auto load) {
        page->setVisible(shown);
        if (shown)
            load();
    };
    place(m_uecp, text == "UECP", [this] { m_uecp->LoadFromInput(m_input); });
    // One page serves both DXA and DXA_EWS.
    place(m_dxa, text == "DXA" || text == "DXA_EWS", [this] { m_dxa->LoadFromInput(m_input); });
    place(m_mmq, text == "XML over MMQ", [this] { m_mmq->LoadFromInput(m_input); });
    place(m_gpio, text == "GP I/O", [this] { m_gpio->LoadFromInput(m_input); });
    place(m_qb17, text == "QB17", [this] { m_qb17->LoadFromInput(m_input); });
}

void InputMainDlg::accept()
{
    InitDialog();
    const std::string protocol = m_protocol->currentText().toStdString();
    // Every field first: a refused one leaves the working copy and the file as they were.
    if (RefuseField(this, m_label, TextFieldFault("Label", m_label->text().toStdString(), kInputTextChars)) ||
        RefuseField(this, m_portId, FieldFault(Rule(FieldId::PortId), m_portId->text().toStdString())))
        return;
    bool fieldsOk = true;
    // Only the shown page is checked; a protocol text outside these leaves fieldsOk true.
    if (protocol == "UECP")
        fieldsOk = m_uecp->CheckFields();
    else if (protocol == "DXA" || protocol == "DXA_EWS")
        fieldsOk = m_dxa->CheckFields();
    else if (protocol == "XML over MMQ")
        fieldsOk = m_mmq->CheckFields();
    else if (protocol == "GP I/O")
        fieldsOk = m_gpio->CheckFields();
    else if (protocol == "QB17")
        fieldsOk = m_qb17->CheckFields();
    if (!fieldsOk)
        return;
    // The question is asked only while the stem is still the one whose file failed to load.
    if (!m_unreadPath.empty() && m_unreadPath == CAppPath::Instance().MakePath("config/in/") +
                                                       m_input.GetFileName() + ".txt" &&
        !UiPrompt().AskYesNo(this, FormatText("The file '%s' could not be read when this dialog opened.\n"
                                              "Replace it with the values shown?",
                                              m_unreadPath.c_str())))
        return;
    // An existing input's file goes through MayReplaceFile with the version taken in LoadInput; a
    // new input skips this.
    if (!m_newInput && !MayReplaceFile(this, m_fileVersion))
        return;
    // Nothing is written to the working copy until every check and question has passed.
    InputConfig& c = m_input.Config();
    c.protocol = protocol;
    c.label = GetCtrlText(m_label);
    c.highPriority = m_highPriority->isChecked() ? 1 : 0;
    c.logData = m_logData->isChecked() ? 1 : 0;
    c.portId = GetCtrlInt(m_portId);
    if (protocol == "UECP")
        m_uecp->SaveToInput(m_input);
    else if (protocol == "DXA" || protocol == "DXA_EWS")
        m_dxa->SaveToInput(m_input);
    else if (protocol == "XML over MMQ")
        m_mmq->SaveToInput(m_input);
    else if (protocol == "GP I/O")
        m_gpio->SaveToInput(m_input);
    else if (protocol == "QB17")
        m_qb17->SaveToInput(m_input);
    // The dialog closes only when SaveWorkingCopy reports success; otherwise it stays open with
    // the values entered.
    if (SaveWorkingCopy(this, m_input, m_newInput))
        QDialog::accept();
}

bool SaveWorkingCopy(QWidget* parent, CInput& input, bool newInput)
{
    // Another new input may have taken the name since the dialog opened.
    std::error_code ec;
    const std::string path = CAppPath::Instance().MakePath("config/in/") + input.GetFileName() + ".txt";
    // A new input's stem is a number of seconds, so strtol reads it back and NewInputStem moves
    // on. For example, "1000" taken gives "1001" or the next free number.
    if (newInput && std::filesystem::exists(path, ec))
        input.SetFileName(NewInputStem(std::strtol(input.GetFileName().c_str(), nullptr, 10)));
    // Not written, nothing is changed: the dialog stays open.
    const bool written = input.Save() == 0;
    // errno is read straight after Save, so later calls cannot replace it.
    const int error = errno;
    // The message names a new input generically and an existing one by its stem.
    return DialogFileWritten(parent, SaveResultOf(input.FilePath(), written, error),
                             newInput ? std::string("The new input")
                                      : "The change of input '" + input.GetFileName() + "'");
}
