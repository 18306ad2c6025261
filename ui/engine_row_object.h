#pragma once
// What the row of an input port and of an output channel pass straight on to
// their engine object: the post key, the worker's start and stop, and the
// counters. The engine object outlives its row.
#include "ui/row_objects.h"

template <class Interface, class Object>
class EngineRowObject : public Interface {
public:
    explicit EngineRowObject(Object& object) : m_object(object) {}

    void* PostKey() const override { return &m_object; }
    void Start() override { m_object.Start(); }
    void Stop() override { m_object.Stop(); }
    void RequestStop() override { m_object.RequestStop(); }
    bool IsRunning() const override { return m_object.IsRunning() != 0; }
    void ResetCounters() override { m_object.ResetCounters(); }

protected:
    Object& m_object;
};
