/*
 * Keeps the process-wide port-log factory in an atomic pointer that any thread may set or read; it
 * stays null until the UI sets one.
 */
#include "engine/port_log_sink.h"

#include <atomic>

namespace {
std::atomic<IPortLogFactory*> s_factory{nullptr};
}

void SetPortLogFactory(IPortLogFactory* factory) { s_factory.store(factory); }

IPortLogFactory* GetPortLogFactory() { return s_factory.load(); }
