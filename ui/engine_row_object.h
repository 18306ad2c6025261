#pragma once
// What the row of an input port and of an output channel pass straight on to
// their engine object: the post key, the worker's start and stop, and the
// counters. The engine object outlives its row.
#include <string>

#include "engine/event_log.h"
#include "ui/row_objects.h"

template <class Interface, class Object>
class EngineRowObject : public Interface {
public:
    explicit EngineRowObject(Object& object) : m_object(object) {}

    void* PostKey() const override { return &m_object; }
    platform::RowChange& Change() override { return m_object.GetRowChange(); }
    void Start() override { m_object.Start(); }
    void Stop() override { m_object.Stop(); }
    void RequestStop() override { m_object.RequestStop(); }
    bool IsRunning() const override { return m_object.IsRunning() != 0; }
    void ResetCounters() override { m_object.ResetCounters(); }

    // Keeps the object's file as it is: the row's changes stay in memory and
    // every rewrite is refused with an event-log line naming the file and why.
    void KeepFileAsItIs(const std::string& path, const std::string& why)
    {
        m_keptFile = path;
        m_keptWhy = why;
    }

protected:
    // False, after its line, when the file is kept as it is.
    bool MayRewrite() const
    {
        if (m_keptFile.empty())
            return true;
        g_eventLog.LogLine("Config file '" + m_keptFile + "' is not rewritten: " + m_keptWhy);
        return false;
    }

    Object& m_object;

private:
    std::string m_keptFile;
    std::string m_keptWhy;
};
