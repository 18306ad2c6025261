/*
 * Shows a warning text as a prompt queued onto the application's thread, or prints it to stderr
 * when no application object exists.
 */
#include "ui/ui_message_box_sink.h"

#include <QCoreApplication>
#include <cstdio>

#include "ui/ui_prompt.h"

void UiMessageBoxSink::Show(const std::string& text, int)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        std::fprintf(stderr, "ZELK_IP: %s\n", text.c_str());
        return;
    }
    QMetaObject::invokeMethod(app, [text] { UiPrompt().Warning(nullptr, text); }, Qt::QueuedConnection);
}
