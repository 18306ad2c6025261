#include "ui/zelk_ip.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStyleFactory>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/mdump.h"
#include "engine/event_log.h"
#include "engine/input.h"
#include "engine/output.h"
#include "engine/message_box.h"
#include "engine/port_log_sink.h"
#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "platform/app_folder_lock.h"
#include "platform/descriptor_limit.h"
#include "platform/dir_watch.h"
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

// Whether Qt's platform of that name shows no window; a name from
// QT_QPA_PLATFORM may carry options after ':'.
bool WindowlessPlatform(std::string_view name)
{
    name = name.substr(0, name.find(':'));
    return name == "offscreen" || name == "minimal";
}

bool Windowless()
{
    return WindowlessPlatform(QGuiApplication::platformName().toStdString());
}

// A server that loaded no input and no output (a wrong working directory,
// whose config/ is missing or empty) serves nothing; it runs all the same,
// so that one can be configured, and says so once per start.
void SayWhenNothingIsServed(const std::string& folder, bool hadConfiguration)
{
    const auto empty = [](const auto& table) {
        return std::all_of(table.begin(), table.end(), [](const auto& slot) { return slot.load() == nullptr; });
    };
    if (!empty(g_inputs) || !empty(g_outputs))
        return;
    const std::string text =
        FormatText("The folder %s holds no inputs or outputs (%s): this server serves nothing. Started in the "
                   "wrong folder?",
                   folder.c_str(), hadConfiguration ? "none in config/in or config/out" : "it has no config/ folder");
    g_eventLog.LogLine("CONFIG\t" + text);
    std::fprintf(stderr, "ZELK_IP: %s\n", text.c_str());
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
        // Looked at before anything is written there (the close path writes config/list_cfg.txt).
        const std::string folder = CAppPath::Instance().GetBaseDir();
        std::error_code error;
        const bool hadConfiguration = std::filesystem::is_directory(folder + "config", error);
        CMainFrame frame(factory);
        TerminationSignals terminate(&frame);
        // Without real windows the frame's geometry is the platform's, not
        // the operator's: the saved placement stays for the next windowed run.
        frame.View()->KeepSavedPlacement(Windowless());
        frame.InitialUpdate();
        frame.show();
        SayWhenNothingIsServed(folder, hadConfiguration); // after the start record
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

namespace {

// Why a start in folder is refused after the folder lock was not taken.
std::string FolderLockRefusal(const std::string& folder, platform::AppFolderLock::Result result,
                              const platform::AppFolderLock& lock)
{
    if (result == platform::AppFolderLock::Result::Held)
        return FormatText("ZELK_IP already runs in the folder %s (process %d). One server runs per folder: "
                          "this one does not start.",
                          folder.c_str(), static_cast<int>(lock.HolderPid()));
    return FormatText("ZELK_IP cannot lock the folder %s (%s%s: %s), so it cannot make sure that no other "
                      "server runs there: it does not start.",
                      folder.c_str(), folder.c_str(), platform::AppFolderLock::kFileName,
                      platform::ErrorText(lock.Error()).c_str());
}

// Says text on stderr and, when there is a display, in a message box;
// returns status.
int RefuseStart(int argc, char** argv, const std::string& text, int status)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    // Without a display nothing more can be shown, and Qt would only add
    // lines of its own.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((platform && WindowlessPlatform(platform)) || ChooseOffscreenWithoutDisplay(argc, argv))
        return status;
    QApplication qapp(argc, argv);
    if (!Windowless()) {
        QApplication::setWindowIcon(AppIcon());
        QMessageBox::critical(nullptr, QStringLiteral("ZELK_IP"), QString::fromStdString(text));
    }
    return status;
}

} // namespace

int RunZelkIp(int argc, char** argv, const std::function<void()>& beside)
{
    // One server per application folder, decided before anything in it is
    // read or written: a second one would fail to listen, save its inputs
    // disabled in the shared files and feed the same encoders twice.
    static platform::AppFolderLock folderLock;
    const std::string folder = CAppPath::Instance().GetBaseDir();
    if (const auto taken = folderLock.Take(folder); taken != platform::AppFolderLock::Result::Taken)
        return RefuseStart(argc, argv, FolderLockRefusal(folder, taken, folderLock),
                           taken == platform::AppFolderLock::Result::Held ? kExitFolderInUse : 1);
    // Static objects in their order: notifier (engine), crash dumper, application.
    static CMiniDumper dumper("ZELK_IP");
    std::signal(SIGPIPE, SIG_IGN);
    // A write past a file-size limit (ulimit -f, LimitFSIZE) fails with EFBIG
    // and is said as a log that cannot be written; by default the signal
    // would end the server.
    std::signal(SIGXFSZ, SIG_IGN);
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
