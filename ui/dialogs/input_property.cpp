#include "ui/dialogs/input_property.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <ctime>

#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/in_gp_io_dlg.h"
#include "ui/dialogs/in_mmq_dlg.h"
#include "ui/dialogs/in_uecp_dlg.h"
#include "ui/dialogs/input_dlg_logic.h"
#include "ui/dialogs/input_main_dlg.h"
#include "ui/dlg_resize_helper.h"

namespace {

const char* const kProtocols[] = {"UECP", "XML over MMQ", "GP I/O"};

// The two fields of line 2 show what either was given.
void KeepInStep(QLineEdit* a, QLineEdit* b)
{
    if (!a || !b)
        return;
    auto follow = [](QLineEdit* from, QLineEdit* to) {
        QObject::connect(from, &QLineEdit::textChanged, to, [to](const QString& text) {
            if (to->text() != text)
                to->setText(text);
        });
    };
    follow(a, b);
    follow(b, a);
}

} // namespace

InputProperty::InputProperty(QWidget* parent)
    : QDialog(parent),
      m_label(new QLineEdit(this)),
      m_protocol(new QComboBox(this)),
      m_highPriority(new QCheckBox(QStringLiteral("High Priority Input"), this)),
      m_logData(new QCheckBox(QStringLiteral("Log Data"), this)),
      m_uecp(new InUECP_Dlg(this)),
      m_mmq(new InMMQ_Dlg(this)),
      m_gpio(new InGP_IO_Dlg(this))
{
    setObjectName(QStringLiteral("inputProperty"));
    setWindowTitle(QStringLiteral("Input Property"));
    m_label->setObjectName(QStringLiteral("label"));
    m_protocol->setObjectName(QStringLiteral("protocol"));
    m_highPriority->setObjectName(QStringLiteral("highPriority"));
    m_logData->setObjectName(QStringLiteral("logData"));
    for (const char* protocol : kProtocols)
        m_protocol->addItem(QString::fromLatin1(protocol));

    auto* common = new QGroupBox(QStringLiteral("Port Setting"), this);
    auto* cg = new QGridLayout(common);
    cg->addWidget(new QLabel(QStringLiteral("Label:"), common), 0, 0);
    cg->addWidget(m_label, 0, 1);
    cg->addWidget(new QLabel(QStringLiteral("Protocol:"), common), 0, 2);
    cg->addWidget(m_protocol, 0, 3);
    cg->addWidget(m_highPriority, 0, 4);
    cg->addWidget(m_logData, 0, 5);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &InputProperty::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &InputProperty::reject);
    connect(m_protocol, &QComboBox::currentIndexChanged, this, [this] {
        if (m_initialised)
            OnProtocolChange();
    });
    KeepInStep(m_mmq->findChild<QLineEdit*>(QStringLiteral("queueHost")),
               m_gpio->findChild<QLineEdit*>(QStringLiteral("address1")));

    // The three pages together are wider and higher than a small screen:
    // they scroll, and the buttons below them stay in view.
    auto* pages = new QWidget(this);
    auto* pageGrid = new QGridLayout(pages);
    pageGrid->setContentsMargins(0, 0, 0, 0);
    pageGrid->addWidget(m_uecp, 0, 0, 1, 2);
    pageGrid->addWidget(m_mmq, 1, 0, Qt::AlignTop);
    pageGrid->addWidget(m_gpio, 1, 1);
    m_pageArea = new QScrollArea(this);
    m_pageArea->setObjectName(QStringLiteral("pageArea"));
    m_pageArea->setFrameShape(QFrame::NoFrame);
    m_pageArea->setFocusPolicy(Qt::NoFocus);
    m_pageArea->setWidgetResizable(true);
    m_pageArea->setWidget(pages);

    auto* layout = new QGridLayout(this);
    layout->addWidget(common, 0, 0);
    layout->addWidget(m_pageArea, 1, 0);
    layout->addWidget(buttons, 2, 0);
    TabInLayoutOrder(this);
}

int InputProperty::LoadInput(const std::string& stem)
{
    if (m_input.Load(stem) != 0)
        return -1;
    m_newInput = false;
    return 0;
}

void InputProperty::InitDialog()
{
    if (m_initialised)
        return;
    m_initialised = true;
    const InputConfig& c = m_input.Config();
    const QString protocol = QString::fromStdString(c.protocol);
    int selected = m_protocol->findText(protocol, Qt::MatchStartsWith);
    {
        const QSignalBlocker quiet(m_protocol);
        // A protocol this form has no page for is kept as it is.
        if (selected < 0 && !protocol.isEmpty()) {
            m_protocol->addItem(protocol);
            selected = m_protocol->count() - 1;
        }
        m_protocol->setCurrentIndex(std::max(0, selected));
    }
    m_label->setText(QString::fromStdString(c.label));
    m_highPriority->setChecked(c.highPriority != 0);
    m_logData->setChecked(c.logData != 0);
    // Every page shows the working copy; the GP I/O page last, so the shared
    // address field holds line 2 as the GP I/O page reads it.
    m_uecp->LoadFromInput(m_input);
    m_mmq->LoadFromInput(m_input);
    m_gpio->LoadFromInput(m_input);
    OnProtocolChange();
    if (m_input.GetFileName().empty())
        m_input.SetFileName(NewInputStem(static_cast<long>(std::time(nullptr))));
}

void InputProperty::showEvent(QShowEvent* event)
{
    InitDialog();
    FitPagesToScreen();
    QDialog::showEvent(event);
}

void InputProperty::FitPagesToScreen()
{
    // The pages keep the least size that shows them whole where the screen
    // has room for it; on a smaller screen they take what fits beside the
    // rest of the dialog, and scroll.
    m_pageArea->setMinimumSize(0, 0);
    const QSize room = ScreenRoom(this);
    const QMargins margins = layout()->contentsMargins();
    const int rest = layout()->sizeHint().height() - m_pageArea->sizeHint().height();
    const QSize fits(room.width() - margins.left() - margins.right(), room.height() - rest);
    m_pageArea->setMinimumSize(m_pageArea->widget()->minimumSizeHint().boundedTo(fits).expandedTo(QSize(0, 0)));
}

void InputProperty::OnProtocolChange()
{
    const QString protocol = m_protocol->currentText();
    m_uecp->setEnabled(protocol == QLatin1String("UECP"));
    m_mmq->setEnabled(protocol == QLatin1String("XML over MMQ"));
    m_gpio->setEnabled(protocol == QLatin1String("GP I/O"));
}

void InputProperty::accept()
{
    InitDialog();
    if (RefuseField(this, m_label, TextFieldFault("Label", m_label->text().toStdString(), kInputTextChars)))
        return;
    InputConfig& c = m_input.Config();
    c.protocol = m_protocol->currentText().toStdString();
    c.label = GetCtrlText(m_label);
    c.highPriority = m_highPriority->isChecked() ? 1 : 0;
    c.logData = m_logData->isChecked() ? 1 : 0;
    // The enabled page is the one in effect; the greyed ones cannot be
    // edited and keep their lines as they are.
    if (m_uecp->isEnabled())
        m_uecp->SaveToInput(m_input);
    if (m_mmq->isEnabled())
        m_mmq->SaveToInput(m_input);
    if (m_gpio->isEnabled())
        m_gpio->SaveToInput(m_input);
    if (SaveWorkingCopy(this, m_input, m_newInput))
        QDialog::accept();
}
