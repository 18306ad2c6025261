#include "ui/zelk_ip.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/util/app_path.h"
#include "ui/main_frame.h"
#include "ui/state_icons.h"
#include "ui/termination_signals.h"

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
    int rc = 0;
    {
        CMainFrame frame(factory);
        TerminationSignals terminate(&frame);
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
