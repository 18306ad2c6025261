#pragma once
// What the row of an input port and of an output channel pass straight on to
// their engine object: the post key, the worker's start and stop, and the
// counters. The engine object outlives its row.
#include <cerrno>
#include <string>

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
    // every rewrite is refused, naming the file and why.
    void KeepFileAsItIs(const std::string& path, const std::string& why)
    {
        m_keptFile = path;
        m_keptWhy = why;
    }

protected:
    // Rewrites the object's file at path with save (0, or -1 with errno),
    // unless the file is kept as it is.
    template <class Save>
    SaveResult Rewrite(const std::string& path, Save save) const
    {
        if (!m_keptFile.empty())
            return {m_keptFile, "it is kept as it is (" + m_keptWhy + ")"};
        const bool ok = save() == 0;
        const int error = errno;
        return SaveResultOf(path, ok, error);
    }

    Object& m_object;

private:
    std::string m_keptFile;
    std::string m_keptWhy;
};
