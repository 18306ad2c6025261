#include "ui/ui_prompt.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>
#include <cstdio>

namespace {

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
    void WarningFirst(QWidget* parent, const std::string& text) override
    {
        std::fprintf(stderr, "ZELK_IP: %s\n", text.c_str());
        QMessageBox box(QMessageBox::Warning, QStringLiteral("ZELK_IP"), QString::fromStdString(text),
                        QMessageBox::Ok, parent);
        box.exec();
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
        // False when the desktop has no program for the file (no launcher,
        // or a platform without desktop services); what the toolkit writes
        // about it goes to stderr only.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    }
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
