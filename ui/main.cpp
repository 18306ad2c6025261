// zelk_ip: the windowed server, started in its application folder.
#include "common/mdump.h"
#include "ui/engine_factory.h"
#include "ui/zelk_ip.h"

#include <csignal>

int main(int argc, char** argv)
{
    // Static objects in their order: notifier (engine), crash dumper, application.
    static CMiniDumper dumper("ZELK_IP");
    std::signal(SIGPIPE, SIG_IGN);
    static CZELK_IP application;
    static EngineObjectFactory factory;
    return application.Run(argc, argv, factory);
}
