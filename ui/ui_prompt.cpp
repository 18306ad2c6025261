#include "ui/ui_prompt.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace {

class QtPrompt : public IUiPrompt {
public:
    void Warning(QWidget* parent, const std::string& text) override
    {
        QMessageBox::warning(parent, QStringLiteral("ZELK_IP"), QString::fromStdString(text));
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
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    }
};

QtPrompt s_qtPrompt;
IUiPrompt* s_prompt = &s_qtPrompt;

} // namespace

IUiPrompt& UiPrompt()
{
    return *s_prompt;
}

void SetUiPrompt(IUiPrompt* prompt)
{
    s_prompt = prompt ? prompt : &s_qtPrompt;
}
