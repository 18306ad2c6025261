/*
 * Runs two dialog tests: one sends a TA-on and then a TA-off document to a message queue, and the
 * other switches one QB17 relay on and off through the pool.
 */
#include "feeds/device_tests.h"

#include <chrono>
#include <thread>

#include "engine/settings.h"
#include "feeds/msmq_sender.h"
#include "feeds/notify_feeds.h"
#include "feeds/qb17_pool.h"
#include "feeds/uecp2xml.h"

bool SendQueueTestMessages(const std::string& host, const std::string& queue, bool transactional)
{
    CMSMQSender sender;
    if (!sender.SetQueue(host, queue, 1, transactional ? 1 : 0))
        return false;
    const XmlOutputSettings xml = g_xmlOutput.Get();
    CUECP2XML document;
    document.SetHeader(xml.rdsNamespace, xml.schemaLocation, xml.objectTypeElement, CNotifyFeeds::kApplication);
    // Each message is a fresh, cleared document; the first failed build or send returns false, so
    // TA-off is never sent after a failed TA-on.
    for (uint8_t ta : {1, 0}) {
        document.Clear();
        document.AddIPAddress("127.0.0.1");
        document.AddTATP(ta, 1, 0, 0);
        std::u16string body;
        int32_t status = 0, error = 0;
        if (!document.DocumentUtf16(body) ||
            !sender.Send(body.c_str(), CMSMQSender::kLabelTestData, &status, &error))
            return false;
    }
    return true;
}

std::string TestQb17Relay(CQB17Pool& pool, const std::string& address, int port, int channel)
{
    if (address == "0.0.0.0")
        return "disabled";
    if (pool.Connect(address, port) == -1)
        return "No Connection";
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::string result = "Unable to set output!";
    // If switching on fails, no switch-off is tried and the result stays the failure text; either
    // way the connection is released below.
    if (pool.SetOutput(address, port, channel, 1) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (pool.SetOutput(address, port, channel, 0) == 0)
            result = "OK!";
    }
    pool.Release(address, port);
    return result;
}
