#include "ui/zelk_ip.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyleFactory>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/mdump.h"
#include "engine/message_box.h"
#include "engine/port_log_sink.h"
#include "engine/util/app_path.h"
#include "platform/descriptor_limit.h"
#include "ui/dlg_resize_helper.h"
#include "ui/engine_factory.h"
#include "ui/main_frame.h"
#include "ui/port_log.h"
#include "ui/state_icons.h"
#include "ui/termination_signals.h"
#include "ui/zelk_ip_view.h"
#include "ui/ui_message_box_sink.h"

namespace {

bool EnvironmentSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

bool PlatformArgument(int argc, char** argv)
{
    // Qt reads "-platform NAME", with one dash or two.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    return false;
}

} // namespace

bool ChooseOffscreenWithoutDisplay(int argc, char** argv)
{
    if (EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY") || EnvironmentSet("QT_QPA_PLATFORM") ||
        PlatformArgument(argc, argv))
        return false;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
}

CZELK_IP::CZELK_IP()
{
    CAppPath& app = CAppPath::Instance();
    app.MakePath("log/event/");
    app.MakePath("xml_in/");
    app.MakePath("xml_in/sent/");
}

int CZELK_IP::Run(int argc, char** argv, IObjectFactory& factory)
{
    // Qt's default platform aborts the process when there is no display; the
    // server itself needs none.
    const bool chosen = ChooseOffscreenWithoutDisplay(argc, argv);
    QApplication qapp(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setApplicationName(QStringLiteral("ZELK_IP"));
    QApplication::setWindowIcon(AppIcon()); // also the message boxes'
    // The close path ends the event loop itself, after the workers stopped.
    QApplication::setQuitOnLastWindowClosed(false);
    FitDialogsToScreen();
    int rc = 0;
    {
        CMainFrame frame(factory);
        TerminationSignals terminate(&frame);
        // Without real windows the frame's geometry is the platform's, not
        // the operator's: the saved placement stays for the next windowed run.
        const bool windowless = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                                QGuiApplication::platformName() == QLatin1String("minimal");
        frame.View()->KeepSavedPlacement(windowless);
        frame.InitialUpdate();
        frame.show();
        // Once the window is up: scripts and tests wait for this line.
        if (chosen)
            std::fprintf(stderr, "ZELK_IP found no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset) "
                                 "and runs on the offscreen platform: no window is shown; stop it with Ctrl+C.\n");
        else if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            std::fprintf(stderr, "ZELK_IP runs on the offscreen platform: no window is shown.\n");
        rc = qapp.exec();
    }
    return ExitInstance(factory) == 0 ? rc : 0;
}

int CZELK_IP::ExitInstance(IObjectFactory& factory)
{
    factory.StopRecord();
    return 0;
}

int RunZelkIp(int argc, char** argv, const std::function<void()>& beside)
{
    // Static objects in their order: notifier (engine), crash dumper, application.
    static CMiniDumper dumper("ZELK_IP");
    std::signal(SIGPIPE, SIG_IGN);
    // A full configuration holds more descriptors than the usual soft limit.
    platform::RaiseDescriptorLimit();
    static CZELK_IP application;
    // The windows the engine reaches: message boxes and port logs.
    static UiMessageBoxSink messageBoxes;
    SetMessageBoxSink(&messageBoxes);
    static PortLogFactory portLogs;
    SetPortLogFactory(&portLogs);
    static EngineObjectFactory factory;
    if (beside)
        beside();
    return application.Run(argc, argv, factory);
}
