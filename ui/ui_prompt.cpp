#include "ui/ui_prompt.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>
#include <cstdio>

namespace {

// What Qt says while the desktop is asked to open a file: the reason when it
// cannot (no launcher, a platform without desktop services).
QtMessageHandler s_previousHandler = nullptr;
std::string* s_openMessages = nullptr;

void CaptureOpenMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (s_openMessages && type != QtDebugMsg) {
        if (!s_openMessages->empty())
            *s_openMessages += "; ";
        *s_openMessages += text.toStdString();
    }
    if (s_previousHandler)
        s_previousHandler(type, context, text);
}

class QtPrompt : public IUiPrompt {
public:
    void Warning(QWidget* parent, const std::string& text) override
    {
        // Not modal: the loop keeps serving the workers and the close path,
        // and on a platform without a screen nobody could close a modal box.
        std::fprintf(stderr, "ZELK_IP: %s\n", text.c_str());
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("ZELK_IP"), QString::fromStdString(text),
                                    QMessageBox::Ok, parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    bool AskYesNo(QWidget* parent, const std::string& text) override
    {
        return QMessageBox::question(parent, QStringLiteral("ZELK_IP"), QString::fromStdString(text),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    std::string SaveFileName(QWidget* parent, const std::string& defaultSuffix,
                             const std::string& filter) override
    {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QString::fromStdString(defaultSuffix));
        dialog.setNameFilters(QString::fromStdString(filter).split(QStringLiteral(";;")));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().first().toStdString();
    }
    bool OpenWithDesktop(const std::string& path) override
    {
        m_openFailure.clear();
        std::string messages;
        s_openMessages = &messages;
        s_previousHandler = qInstallMessageHandler(CaptureOpenMessage);
        const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
        qInstallMessageHandler(s_previousHandler);
        s_openMessages = nullptr;
        if (!opened)
            m_openFailure = messages;
        return opened;
    }
    std::string LastOpenFailure() const override { return m_openFailure; }

private:
    std::string m_openFailure;
};

QtPrompt s_qtPrompt;
IUiPrompt* s_prompt = &s_qtPrompt;

} // namespace

int IUiPrompt::RunDialog(QDialog& dialog)
{
    return dialog.exec();
}

IUiPrompt& UiPrompt()
{
    return *s_prompt;
}

void SetUiPrompt(IUiPrompt* prompt)
{
    s_prompt = prompt ? prompt : &s_qtPrompt;
}
