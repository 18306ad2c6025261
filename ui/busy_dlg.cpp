/*
 * Provides a non-modal, frameless busy dialog plus a helper for running work off the GUI thread.
 * SetText only stores the text; Show and ShowAndDisableMain push it into the label, show and
 * centre the dialog and repaint it at once, and the second also disables the parent's window until
 * Hide enables it again. RunOffGuiThread runs work on a new thread while a local event loop, which
 * ignores user input, keeps the GUI painting.
 */
#include "ui/busy_dlg.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <thread>

BusyDlg::BusyDlg(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint), m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("busyDlg"));
    m_text->setObjectName(QStringLiteral("busyText"));
    m_text->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    setMinimumWidth(300);
    setModal(false);
}

void BusyDlg::SetText(const std::string& text)
{
    // Stored only: the label changes at the next Refresh, so Text() still returns what is shown.
    m_stored = QString::fromStdString(text.substr(0, 254));
}

QString BusyDlg::Text() const
{
    return m_text->text();
}

void BusyDlg::Show(const std::string& text)
{
    SetText(text);
    Refresh(false);
}

void BusyDlg::ShowAndDisableMain(const std::string& text)
{
    SetText(text);
    Refresh(true);
}

void BusyDlg::Hide()
{
    hide();
    if (m_disabledMain)
        m_disabledMain->setEnabled(true);
    // Clearing the pointer makes a second Hide leave the window's enabled state alone.
    m_disabledMain = nullptr;
}

void BusyDlg::Refresh(bool disableMain)
{
    if (disableMain) {
        m_disabledMain = parentWidget() ? parentWidget()->window() : nullptr;
        if (m_disabledMain)
            m_disabledMain->setEnabled(false);
    }
    m_text->setText(m_stored);
    show();
    adjustSize();
    // Centred over the parent's window, else on the screen.
    QRect area = parentWidget() ? parentWidget()->window()->geometry()
                                : (screen() ? screen()->availableGeometry() : QRect());
    if (area.isValid())
        move(area.center() - rect().center());
    // Painted now: the caller may keep the GUI thread busy.
    repaint();
    emit TextShown(m_stored);
}

void RunOffGuiThread(const std::function<void()>& work)
{
    QEventLoop loop;
    std::thread worker([&] {
        work();
        // Queued: reaches the loop once it runs, even when posted before.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Returns when the worker's queued quit arrives; user input is not processed meanwhile, and
    // join follows because the thread may still be finishing.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
}
