#pragma once
// SNMPv2c notifications through Net-SNMP's single-session API. The library
// reads no configuration files and keeps no persistent state. Safe to call
// from any thread (each call opens and closes its own session).
#include <string>

// Result codes of SendSnmpTrap.
constexpr int kTrapOk = 0;
constexpr int kTrapBadAddress = -1; // host not an IPv4 address or name, or port outside 1..65535
constexpr int kTrapBadOid = -2;
constexpr int kTrapNoSession = -3;
constexpr int kTrapSendFailed = -4;

// true when host is a dotted-quad IPv4 address (no look-up needed).
bool IsIpv4Address(const std::string& host);
// host as an IPv4 address text: itself when it is one, else the first IPv4
// address the resolver gives (which may take long); false when there is none.
bool ResolveIpv4Address(const std::string& host, std::string& numeric);

// Sends one TRAP2 PDU to host:port with the bindings sysUpTime.0,
// snmpTrapOID.0 = notifyOid and varOid = text (octet string). The host is
// resolved as IPv4 only and handed to the library as a numeric address, so
// configuration text can never pick another transport.
int SendSnmpTrap(const std::string& host, int port, const std::string& community,
                 const std::string& notifyOid, const std::string& varOid, const std::string& text);
