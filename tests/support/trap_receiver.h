#pragma once
// A real snmptrapd on 127.0.0.1 that collects the SNMPv2c notifications sent
// to it. Start picks a free UDP port (bind to port 0, close, hand the number
// over) and retries when snmptrapd cannot bind it. The process is ended by
// its id when the object goes.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

struct ReceivedTrap {
    std::string notifyOid;                                  // numeric, without leading '.'
    std::vector<std::pair<std::string, std::string>> bindings; // (oid, value) as printed
    // The value of a binding with quotes of a STRING removed; "" when absent.
    std::string Value(const std::string& oid) const;
};

class TrapReceiver {
public:
    explicit TrapReceiver(std::string community = "orchid");
    ~TrapReceiver();
    TrapReceiver(const TrapReceiver&) = delete;
    TrapReceiver& operator=(const TrapReceiver&) = delete;

    // Starts snmptrapd and waits until it listens; false when it never did.
    bool Start();
    int Port() const { return m_port; }

    // Waits (up to timeoutMs) until at least count traps arrived; returns
    // every trap received so far.
    std::vector<ReceivedTrap> WaitForTraps(std::size_t count, int timeoutMs = 10000);

private:
    bool Launch(int port);
    bool ReadOutput(int timeoutMs); // false on end of output
    void ParseLines();
    void Kill();

    std::string m_community;
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_out = -1;
    int m_port = 0;
    std::string m_buffer;
    std::string m_log; // every line, for failure messages
    bool m_ready = false;
    std::vector<ReceivedTrap> m_traps;
};
