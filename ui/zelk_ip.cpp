#include "ui/zelk_ip.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyleFactory>
#include <cstdio>

#include "engine/util/app_path.h"
#include "ui/main_frame.h"
#include "ui/termination_signals.h"

CZELK_IP::CZELK_IP()
{
    CAppPath& app = CAppPath::Instance();
    app.MakePath("log/event/");
    app.MakePath("xml_in/");
    app.MakePath("xml_in/sent/");
}

int CZELK_IP::Run(int argc, char** argv, IObjectFactory& factory)
{
    QApplication qapp(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setApplicationName(QStringLiteral("ZELK_IP"));
    // The close path ends the event loop itself, after the workers stopped.
    QApplication::setQuitOnLastWindowClosed(false);
    int rc = 0;
    {
        CMainFrame frame(factory);
        TerminationSignals terminate(&frame);
        frame.InitialUpdate();
        frame.show();
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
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
