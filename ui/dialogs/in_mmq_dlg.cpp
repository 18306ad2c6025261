/*
 * The "XML over MMQ" page of the input dialog: a queue name, a host address and a transactional
 * switch, loaded from and saved to the input's configuration. CheckFields validates the name
 * length and then the host. Test Queue builds two small UECP-to-XML documents from the current XML
 * output settings and sends them to the queue as it is shown in the controls, not as saved, then
 * reports a single success or failure.
 */
#include "ui/dialogs/in_mmq_dlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "engine/input.h"
#include "engine/settings.h"
#include "feeds/msmq_sender.h"
#include "feeds/uecp2xml.h"
#include "feeds/notify_feeds.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/field_rules.h"
#include "ui/dialogs/ip_address_edit.h"
#include "ui/ui_prompt.h"

namespace {

// The whole document or nothing.
bool SendDocument(CMSMQSender& sender, CUECP2XML& document)
{
    std::u16string body;
    // If the document cannot be produced as UTF-16, nothing is sent and the test counts as failed.
    if (!document.DocumentUtf16(body))
        return false;
    int32_t status = 0, error = 0;
    // Status and error codes are received, but only the returned flag decides the outcome.
    return sender.Send(body.c_str(), CMSMQSender::kLabelTestData, &status, &error);
}

} // namespace

InMMQ_Dlg::InMMQ_Dlg(QWidget* parent)
    : QWidget(parent),
      m_queue(Named(new QLineEdit(this), "queueName")),
      m_host(Named(new CIpAddressEdit(this), "queueHost")),
      m_transactional(Named(new QCheckBox(QStringLiteral("Transactional"), this), "transactional"))
{
    setObjectName(QStringLiteral("mmqPage"));
    auto* box = new QGroupBox(QStringLiteral("MMQ Properties"), this);
    auto* test = Named(new QPushButton(QStringLiteral("Test Queue"), box), "testQueue");
    test->setAutoDefault(false);
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel(QStringLiteral("MMQ Name:"), box), 0, 0);
    grid->addWidget(m_queue, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("IP-Address:"), box), 1, 0);
    grid->addWidget(m_host, 1, 1);
    grid->addWidget(m_transactional, 2, 1);
    grid->addWidget(test, 3, 1, Qt::AlignLeft);
    grid->setRowStretch(4, 1);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box, 0, 0);
    connect(test, &QPushButton::clicked, this, &InMMQ_Dlg::OnTestQueue);
}

void InMMQ_Dlg::LoadFromInput(CInput& input)
{
    m_queue->setText(QString::fromStdString(input.Config().queueName));
    m_host->SetIpText(input.Config().ipAddress);
    m_transactional->setChecked(input.Config().transactional);
}

bool InMMQ_Dlg::CheckFields()
{
    // The name is checked before the host. || stops at the first refusal, so only one fault is
    // reported and focused.
    return !(RefuseField(window(), m_queue,
                         TextFieldFault("MMQ Name", m_queue->text().toStdString(), kInputTextChars)) ||
             RefuseField(window(), m_host, m_host->Fault("IP-Address", false)));
}

void InMMQ_Dlg::SaveToInput(CInput& input)
{
    input.Config().queueName = GetCtrlText(m_queue);
    input.Config().ipAddress = m_host->IpText();
    input.Config().transactional = m_transactional->isChecked();
}

void InMMQ_Dlg::OnTestQueue()
{
    CMSMQSender sender;
    // The test uses the unsaved values in the controls, so a queue can be tried before OK is
    // pressed.
    const bool queueOk = sender.SetQueue(m_host->IpText(), GetCtrlText(m_queue), 1,
                                         m_transactional->isChecked() ? 1 : 0);
    const XmlOutputSettings xml = g_xmlOutput.Get();
    CUECP2XML document;
    document.SetHeader(xml.rdsNamespace, xml.schemaLocation, xml.objectTypeElement, CNotifyFeeds::kApplication);
    document.AddIPAddress("127.0.0.1");
    document.AddTATP(1, 1, 0, 0);
    // A failed SetQueue counts as not sent and skips both documents; the second is sent only after
    // the first succeeds.
    bool sent = queueOk && SendDocument(sender, document);
    if (sent) {
        // Clear empties the document, so the address is added again; the second document differs
        // from the first only in the first AddTATP argument.
        document.Clear();
        document.AddIPAddress("127.0.0.1");
        document.AddTATP(0, 1, 0, 0);
        sent = SendDocument(sender, document);
    }
    // Either outcome is shown through the same Warning call, with the text telling them apart.
    UiPrompt().Warning(this, sent ? "Message sent to MMQ!" : "Cannot send to MMQ!");
}
