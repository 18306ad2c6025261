#pragma once
// A trap manager's name whose look-up waits until the test opens the gate
// (a resolver stuck in a DNS outage), then answers with a fixed address, or
// with none when the gate says so. The resolver it hands out may outlive
// the gate (a stopped sender leaves a thread in the look-up).
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class LookUpGate {
public:
    // name resolves to address once the gate is open; other names never do.
    LookUpGate(std::string name, std::string address);
    ~LookUpGate(); // opens the gate

    std::function<bool(const std::string& host, std::string& numeric)> Resolver() const;
    // Lets every waiting and later look-up answer; found false: they all fail.
    void Open(bool found = true);
    // Look-ups begun and finished so far.
    int Begun() const;
    int Finished() const;
    // Waits until count look-ups have begun (or finished); false after timeoutMs.
    bool WaitBegun(int count, int timeoutMs = 10000) const;
    bool WaitFinished(int count, int timeoutMs = 10000) const;

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        bool found = true;
        int begun = 0;
        int finished = 0;
    };
    std::string m_name;
    std::string m_address;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};
