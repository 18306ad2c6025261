/*
 * Defines the process-wide settings with their start values, which hold until the loader replaces
 * them, and reads the [Protocol] and [XML Output] keys of the ini file.
 */
#include "engine/settings.h"

#include <cstdlib>

#include "platform/decimal_text.h"
#include "platform/profile.h"

std::atomic<int> g_showTiming{0};
std::atomic<int> g_dailyReset{0};
std::atomic<int> g_maxQueue{0};
std::atomic<int> g_addrZeroToAll{0};
std::atomic<int> g_keepOriginalAddr{0};
std::atomic<int> g_substZeroAddr{0};
std::atomic<int> g_liTracing{0};
std::atomic<int> g_ptyBurstRepeat{0};
CSharedText g_trapHost1{"127.0.0.1"};
std::atomic<int> g_trapPort1{162};
std::atomic<int> g_trapsEnabled{0};
CSharedText g_trapHost2{"127.0.0.1"};
std::atomic<int> g_trapPort2{162};

std::array<std::atomic<int>, kLiRows> g_liPsn{};
std::array<std::atomic<int>, kLiRows> g_liRegional{};
std::array<std::atomic<int>, kLiRows> g_liNational{};
std::atomic<int> g_dsRegional{6};
std::atomic<int> g_dsNational{1};
CSharedText g_dsSwitchGroups{"PSN_10;PSN_30;PSN_40;PSN_50"};
// All five rows start with the same national PI value.
std::array<std::atomic<int>, kLiRows> g_nationalPi{0x6302, 0x6302, 0x6302, 0x6302, 0x6302};

std::atomic<int> g_dummyFrame{0};
std::atomic<int> g_logEventPty{0};

CSharedValue<XmlOutputSettings> g_xmlOutput;

XmlOutputSettings ReadIniSettings(const std::string& iniPath)
{
    constexpr std::size_t kBuffer = 1024;
    XmlOutputSettings xml;
    xml.rdsNamespace = platform::ProfileString(iniPath, "XML Output", "m_rdsNamespace", "", kBuffer);
    xml.schemaLocation = platform::ProfileString(iniPath, "XML Output", "schemaLocation", "", kBuffer);
    xml.objectTypeElement =
        platform::ProfileString(iniPath, "XML Output", "message_objecttypeElement", "", kBuffer);
    // A missing [Protocol] key yields the fallback text, so it is converted by DecimalToInt like a
    // value that was read.
    auto decimal = [&](const char* key, const char* fallback) {
        std::string text = platform::ProfileString(iniPath, "Protocol", key, fallback, kBuffer);
        return platform::DecimalToInt(text);
    };
    // Each of these two numbers is stored in its own atomic. The three XML texts are published
    // together in one Set, so a reader's Get never mixes texts from two different reads.
    g_dummyFrame = decimal("DummyFrame", "0");
    g_logEventPty = decimal("LogEventPTY", "1");
    g_xmlOutput.Set(xml);
    return xml;
}
