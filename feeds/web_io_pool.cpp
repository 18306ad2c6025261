/*
 * Holds a fixed table of 50 CWebIO clients, of which the first m_count are set up from
 * config/ZELK_IP.ini when the process-wide instance is first built. Each public call looks a
 * device up by its exact host text and binary port with Find, turns the index into a client with
 * Device, and forwards the call. A device that is not listed gets 0 or a fixed error text.
 * GetInputs adds one rule on top: a failed read closes the device's connection, so the next
 * Connect logs in again.
 */
#include "feeds/web_io_pool.h"

#include <algorithm>

#include "engine/codec/uecp.h"
#include "engine/event_log.h"
#include "engine/message_box.h"
#include "engine/util/app_path.h"
#include "engine/util/parser.h"
#include "engine/util/text_format.h"
#include "platform/profile.h"

CWebIOPool::CWebIOPool()
{
    // Every slot gets a client, including unused ones, so the destructor can call Disconnect on
    // all 50 without null checks.
    for (auto& device : m_devices)
        device = std::make_unique<CWebIO>();
    m_loadResult = LoadConfig();
}

CWebIOPool::~CWebIOPool()
{
    for (auto& device : m_devices)
        device->Disconnect();
}

CWebIOPool& CWebIOPool::Instance()
{
    // A function-local static, built on the first call and shared by every later caller.
    static CWebIOPool pool;
    return pool;
}

int CWebIOPool::LoadConfig()
{
    m_count = 0;
    const std::string ini = CAppPath::Instance().GetBaseDir() + "config/ZELK_IP.ini";
    // One password, read once, serves every device listed.
    const std::string password =
        platform::ProfileString(ini, "WebIO Connect", "Password", "", CWebIO::kMaxPasswordChars + 1);
    const int readDelay = platform::ProfileInt(ini, "WebIO Connect", "ReadDelay", kDefaultReadDelayMs);
    // Example: ReadDelay=50 is logged and 100 ms is used; a missing key gives 500.
    if (readDelay < kMinReadDelayMs)
        g_eventLog.LogLine(FormatText("SETTINGS\tWebIO: ReadDelay=%d in [WebIO Connect] is below %d ms; %d ms is used.",
                                      readDelay, kMinReadDelayMs, kMinReadDelayMs));
    m_readDelay = std::max(readDelay, kMinReadDelayMs);
    bool cut = false;
    const auto lines = platform::ProfileSectionLines(ini, "WebIO", kSectionBytes, &cut);
    if (lines.empty()) {
        ShowMessageBox("WebIO section in 'ZELK_IP.ini' not found!", kMessageExclamation);
        return -1;
    }
    if (cut)
        g_eventLog.LogLine(FormatText("SETTINGS\tWebIO: the [WebIO] section is longer than %zu bytes; its last lines are ignored.",
                                      kSectionBytes));
    // Each line is 'address,port' or 'address,port,loginPort'. A bad line takes no slot, so
    // m_count counts only accepted devices.
    for (const std::string& line : lines) {
        if (m_count == kMaxDevices) {
            g_eventLog.LogLine(
                FormatText("SETTINGS\tWebIO: more than %d devices in [WebIO]; '%s' and the rest are ignored.", kMaxDevices,
                           line.c_str()));
            break;
        }
        CParser parser(',');
        std::string host, port, loginPort;
        parser.GetField(line, 0, host);
        parser.GetField(line, 1, port);
        const bool hasLoginPort = parser.GetField(line, 2, loginPort) >= 0;
        const int portNumber = CUECP::TextToInt(port);
        const int loginNumber = hasLoginPort ? CUECP::TextToInt(loginPort) : CWebIO::kDefaultLoginPort;
        // An empty address, or a port or given log-in port outside 1..65535, rejects the line.
        if (host.empty() || portNumber < 1 || portNumber > 65535 || loginNumber < 1 || loginNumber > 65535) {
            g_eventLog.LogLine(FormatText("SETTINGS\tWebIO: the line '%s' of [WebIO] is not 'address,port' and is ignored.",
                                          line.c_str()));
            continue;
        }
        m_devices[static_cast<std::size_t>(m_count)]->SetAddress(host, portNumber, password, loginNumber);
        ++m_count;
    }
    return 0;
}

int CWebIOPool::Find(const std::string& host, int port) const
{
    // Linear search on the exact host text, so the same box listed under two address spellings
    // counts as two devices.
    for (int i = 0; i < m_count; ++i) {
        const CWebIO& d = *m_devices[static_cast<std::size_t>(i)];
        if (d.GetHost() == host && d.GetPort() == port)
            return i;
    }
    return -1;
}

CWebIO* CWebIOPool::Device(int index) const
{
    // Find's -1 maps to null here, so callers can chain Device(Find(...)) and check the result
    // once.
    return index >= 0 && index < m_count ? m_devices[static_cast<std::size_t>(index)].get() : nullptr;
}

int CWebIOPool::Connect(const std::string& host, int port, int wakeFd)
{
    CWebIO* device = Device(Find(host, port));
    return device ? device->Connect(wakeFd) : 0;
}

int CWebIOPool::GetInputs(const std::string& host, int port, uint16_t& word, int wakeFd)
{
    CWebIO* device = Device(Find(host, port));
    if (!device)
        return 0;
    // The wait for another user's read ends with a stop, as the read does.
    if (!device->Lock(wakeFd))
        return 0;
    // Reached only with the device mutex taken above; a stop that came while another user held the
    // device returned 0 without touching it.
    const int read = device->GetInputs(word, wakeFd);
    // A read cut short by the caller's stop is no fault of the device: its
    // connection stays for the other users.
    if (read == 0)
        device->Disconnect(); // the next Connect logs in again
    device->Unlock();
    // kReadCut also reaches the caller as 0, but without the Disconnect above.
    return read == 1 ? 1 : 0;
}

uint32_t CWebIOPool::ReadingSpanMs(const std::string& host, int port) const
{
    const CWebIO* device = Device(Find(host, port));
    return device ? device->ReadingSpanMs() : 0;
}

void CWebIOPool::Release(const std::string& host, int port)
{
    Find(host, port);
}

int CWebIOPool::SetOutput(const std::string& host, int port, int output, int on)
{
    CWebIO* device = Device(Find(host, port));
    return device ? device->SetOutput(output, on) : 0;
}

std::string CWebIOPool::LastError(const std::string& host, int port) const
{
    const CWebIO* device = Device(Find(host, port));
    return device ? device->LastError() : "not listed in [WebIO] of 'ZELK_IP.ini'";
}
