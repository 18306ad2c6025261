#include "tests/support/trap_settings.h"

#include "engine/event_log.h"
#include "engine/settings.h"
#include "engine/snmp_trap.h"

TrapSettings::TrapSettings(int enabled, const std::string& host1, int port1, const std::string& host2, int port2)
{
    g_trapsEnabled = enabled;
    g_trapHost1.Set(host1);
    g_trapPort1 = port1;
    g_trapHost2.Set(host2);
    g_trapPort2 = port2;
}

TrapSettings::~TrapSettings()
{
    g_trapsEnabled = 0;
    g_trapHost1.Set("127.0.0.1");
    g_trapPort1 = 162;
    g_trapHost2.Set("127.0.0.1");
    g_trapPort2 = 162;
    g_eventLog.SetTrapResolver(ResolveIpv4Address);
}
