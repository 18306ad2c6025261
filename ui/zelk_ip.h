#pragma once
// The application object: prepares the application folder before any window
// exists and sends the stop record after the main window has closed.
#include "ui/row_objects.h"

#include <functional>

class CZELK_IP {
public:
    // Creates log/event, xml_in and xml_in/sent under the application folder.
    CZELK_IP();
    // Runs the windowed program: main window, view start-up, event loop.
    int Run(int argc, char** argv, IObjectFactory& factory);
    // The stop record; called once the workers have stopped. Returns 0.
    int ExitInstance(IObjectFactory& factory);
};

// Without DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM or a -platform argument,
// sets QT_QPA_PLATFORM to "offscreen" and returns true. Before QApplication.
bool ChooseOffscreenWithoutDisplay(int argc, char** argv);

// The exit status of a start refused because a server already runs in the
// folder: a service manager must not start it again (a folder that cannot be
// locked ends with 1, as other failures do).
constexpr int kExitFolderInUse = 3;

// The zelk_ip program's start-up: the application folder's lock (a second
// server in the folder says so and ends with kExitFolderInUse), crash dumper, SIGPIPE
// ignored, descriptor limit, the application object, the windows the engine reaches, then Run.
// beside (when given) runs once just before the window and event loop start.
int RunZelkIp(int argc, char** argv, const std::function<void()>& beside = {});
