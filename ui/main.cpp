// zelk_ip: the windowed server, started in its application folder.
#include "common/mdump.h"
#include "engine/message_box.h"
#include "engine/port_log_sink.h"
#include "platform/descriptor_limit.h"
#include "ui/engine_factory.h"
#include "ui/port_log.h"
#include "ui/ui_message_box_sink.h"
#include "ui/zelk_ip.h"

#include <csignal>

int main(int argc, char** argv)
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
    return application.Run(argc, argv, factory);
}
