#pragma once
// Process-wide settings read by the workers: written by the configuration
// loader and the settings dialogs in the GUI thread, read by any thread.
// Numbers are atomics; texts sit behind a mutex and are read as copies.
#include <array>
#include <atomic>
#include <mutex>
#include <string>

class CSharedText {
public:
    explicit CSharedText(std::string initial = {}) : m_text(std::move(initial)) {}
    std::string Get() const
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    void Set(std::string text)
    {
        std::lock_guard lock(m_mutex);
        m_text = std::move(text);
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

// config/gui.txt
extern std::atomic<int> g_showTiming;   // line 1 (the view's timing bars)
extern std::atomic<int> g_dailyReset;   // line 2
extern std::atomic<int> g_maxQueue;     // line 3: output queue limit, 0 disables
extern std::atomic<int> g_addrZeroToAll;
extern std::atomic<int> g_keepOriginalAddr;
extern std::atomic<int> g_substZeroAddr;
extern std::atomic<int> g_liTracing;
extern std::atomic<int> g_ptyBurstRepeat;
extern CSharedText g_trapHost1;
extern std::atomic<int> g_trapPort1;
extern std::atomic<int> g_trapsEnabled;
extern CSharedText g_trapHost2;
extern std::atomic<int> g_trapPort2;

// config/li.cfg
constexpr int kLiRows = 5;
extern std::array<std::atomic<int>, kLiRows> g_liPsn;
extern std::array<std::atomic<int>, kLiRows> g_liRegional;
extern std::array<std::atomic<int>, kLiRows> g_liNational;
extern std::atomic<int> g_dsRegional;
extern std::atomic<int> g_dsNational;
extern CSharedText g_dsSwitchGroups;
extern std::array<std::atomic<int>, kLiRows> g_nationalPi;

// config/ZELK_IP.ini [Protocol]
extern std::atomic<int> g_dummyFrame;
extern std::atomic<int> g_logEventPty;
