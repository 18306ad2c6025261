#pragma once
// Process-wide settings read by the workers: written by the configuration
// loader and the settings dialogs in the GUI thread, read by any thread.
// Numbers are atomics; texts sit behind a mutex and are read as copies.
#include <array>
#include <atomic>
#include <mutex>
#include <string>

// A value that the GUI thread replaces and workers read as a copy.
template <class T>
class CSharedValue {
public:
    explicit CSharedValue(T initial = {}) : m_value(std::move(initial)) {}
    T Get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void Set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value;
};
using CSharedText = CSharedValue<std::string>;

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

// config/ZELK_IP.ini [XML Output]: the header texts of the XML messages the
// outputs send.
struct XmlOutputSettings {
    std::string rdsNamespace;      // m_rdsNamespace
    std::string schemaLocation;    // schemaLocation
    std::string objectTypeElement; // message_objecttypeElement
};
extern CSharedValue<XmlOutputSettings> g_xmlOutput;

// Reads [XML Output] into g_xmlOutput and [Protocol] into g_dummyFrame and
// g_logEventPty; returns the [XML Output] values read.
XmlOutputSettings ReadIniSettings(const std::string& iniPath);
