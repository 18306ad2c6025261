#pragma once
// The Web-IO devices the GP I/O inputs may use, one client each, as listed in
// config/ZELK_IP.ini ([WebIO], [WebIO Connect]). A device's connection is
// opened on first use and kept until the pool goes.
// Concurrency: every call from any thread; a dead device holds up only its
// own users.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "feeds/web_io.h"

class CWebIOPool {
public:
    static constexpr int kMaxDevices = 50;
    static constexpr int kDefaultReadDelayMs = 500;
    // The shortest ReadDelay used: a smaller one, or none, would have every
    // GP I/O input read without a pause.
    static constexpr int kMinReadDelayMs = 100;
    static constexpr std::size_t kSectionBytes = 2048;

    // Reads the application folder's config/ZELK_IP.ini.
    CWebIOPool();
    // Disconnects every device.
    ~CWebIOPool();
    CWebIOPool(const CWebIOPool&) = delete;
    CWebIOPool& operator=(const CWebIOPool&) = delete;

    // The one pool of the process, built at its first use.
    static CWebIOPool& Instance();

    int ReadDelay() const { return m_readDelay.load(); }
    // 0 when the list was read, -1 when [WebIO] was missing or empty.
    int LoadResult() const { return m_loadResult; }
    int DeviceCount() const { return m_count; }

    // 1 when the device's binary connection is open (already, or now); 0
    // when the log-in failed or the device is not listed. A signal on wakeFd
    // cuts the log-in short.
    int Connect(const std::string& host, int port, int wakeFd = -1);
    // 1 with the input word (cached for 300 ms); 0 on failure, which closes
    // the device's connection, or for a device not listed. A signal on
    // wakeFd cuts the wait for the reply, or for another user's read, short:
    // 0, but the connection stays open for the device's other users.
    int GetInputs(const std::string& host, int port, uint16_t& word, int wakeFd = -1);
    // How long the device's connection has served good reads (CWebIO::ReadingSpanMs); 0 for a device not listed.
    uint32_t ReadingSpanMs(const std::string& host, int port) const;
    // Looks the device up; the connection stays open.
    void Release(const std::string& host, int port);
    // Index of the device, or -1.
    int Find(const std::string& host, int port) const;
    // Switches output n of the device; 1 when sent.
    int SetOutput(const std::string& host, int port, int output, int on);
    // What went wrong last with the device (never the password).
    std::string LastError(const std::string& host, int port) const;
    // The client of index 0..count-1 (tests and diagnostics); null otherwise.
    CWebIO* Device(int index) const;

private:
    int LoadConfig();

    std::atomic<int> m_readDelay{kDefaultReadDelayMs};
    int m_count = 0;
    std::array<std::unique_ptr<CWebIO>, kMaxDevices> m_devices;
    int m_loadResult = -1;
};
