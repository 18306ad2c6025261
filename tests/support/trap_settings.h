#pragma once
// The trap settings of one test, back to their defaults when it ends; the
// event log's trap thread is stopped and its name look-up is the real one
// again.
#include <string>

class TrapSettings {
public:
    TrapSettings(int enabled, const std::string& host1, int port1, const std::string& host2, int port2);
    ~TrapSettings();
    TrapSettings(const TrapSettings&) = delete;
    TrapSettings& operator=(const TrapSettings&) = delete;
};
