/*
 * Sends SNMPv2c traps through Net-SNMP. On the first call the library is set up once, and that
 * moment becomes the zero of sysUpTime. Each send checks the port, resolves the host to a numeric
 * IPv4 address and parses both OIDs before touching the library. It then opens one session, sends
 * a TRAP2 PDU and closes the session, all under one process-wide lock.
 */
#include "engine/snmp_trap.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "platform/clock.h"

namespace {

std::once_flag s_initOnce;
platform::MonotonicClock::time_point s_started;
// Net-SNMP sets its transports up at the first session and keeps them in
// shared state: the trap senders of the managers take turns with a session.
// A trap goes over UDP, so a turn never waits on a manager.
std::mutex s_sessionLock;

void InitLibrary()
{
    // No init_snmp(): it would read MIBs and configuration and flood stderr.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    s_started = platform::MonotonicClock::now();
}

// Dotted decimal with an optional leading dot. Example: ".1.3.6" gives {1,3,6}. The text is
// rejected when it is empty, holds "1..3" or "1.3.", has a part above 32 bits, or has fewer than
// two or more than MAX_OID_LEN parts.
bool ParseOid(const std::string& text, std::vector<oid>& out)
{
    out.clear();
    std::size_t i = 0;
    if (!text.empty() && text[0] == '.')
        i = 1;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        unsigned long v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            v = v * 10 + static_cast<unsigned long>(text[i] - '0');
            if (v > 0xFFFFFFFFul)
                return false;
            ++i;
        }
        out.push_back(static_cast<oid>(v));
        if (i < text.size()) {
            if (text[i] != '.' || i + 1 == text.size())
                return false;
            ++i;
        }
    }
    return out.size() >= 2 && out.size() <= MAX_OID_LEN;
}

} // namespace

bool IsIpv4Address(const std::string& host)
{
    in_addr a{};
    return ::inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// An empty host fails at once. A name is resolved, and only the first IPv4 result is used; its
// text is copied into a local buffer before the result list is freed.
bool ResolveIpv4Address(const std::string& host, std::string& numeric)
{
    if (host.empty())
        return false;
    if (IsIpv4Address(host)) {
        numeric = host;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    char buf[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    bool ok = ::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf) != nullptr;
    ::freeaddrinfo(result);
    if (ok)
        numeric = buf;
    return ok;
}

int SendSnmpTrap(const std::string& host, int port, const std::string& community,
                 const std::string& notifyOid, const std::string& varOid, const std::string& text)
{
    std::call_once(s_initOnce, InitLibrary);

    std::string numeric;
    // The port is checked before the host, so a bad port costs no look-up.
    if (port < 1 || port > 65535 || !ResolveIpv4Address(host, numeric))
        return kTrapBadAddress;
    std::vector<oid> notify, var;
    if (!ParseOid(notifyOid, notify) || !ParseOid(varOid, var))
        return kTrapBadOid;

    std::lock_guard lock(s_sessionLock);
    std::string peer = "udp:" + numeric + ":" + std::to_string(port);
    // The session's community field takes mutable bytes, so the text is copied into a vector that
    // lives until the session is closed.
    std::vector<u_char> communityBytes(community.begin(), community.end());
    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_2c;
    settings.peername = peer.data();
    settings.community = communityBytes.data();
    settings.community_len = communityBytes.size();
    void* session = snmp_sess_open(&settings);
    if (!session)
        return kTrapNoSession;

    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
    static const oid kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    static const oid kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
    // TimeTicks are hundredths of a second: 12345 ms since InitLibrary gives 1234.
    auto upTime = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        platform::MonotonicClock::now() - s_started)
                                        .count() /
                                    10);
    snmp_pdu_add_variable(pdu, kSysUpTime, OID_LENGTH(kSysUpTime), ASN_TIMETICKS, &upTime,
                          sizeof upTime);
    snmp_pdu_add_variable(pdu, kSnmpTrapOid, OID_LENGTH(kSnmpTrapOid), ASN_OBJECT_ID, notify.data(),
                          notify.size() * sizeof(oid));
    // The variable's OID length is a count of parts, while the trap OID value above is given in
    // bytes (parts times sizeof(oid)).
    snmp_pdu_add_variable(pdu, var.data(), var.size(), ASN_OCTET_STR, text.data(), text.size());

    int status = kTrapOk;
    // snmp_sess_send returns 0 on failure and then leaves the PDU to the caller to free; on
    // success the library takes it.
    if (snmp_sess_send(session, pdu) == 0) {
        snmp_free_pdu(pdu);
        status = kTrapSendFailed;
    }
    snmp_sess_close(session);
    return status;
}
