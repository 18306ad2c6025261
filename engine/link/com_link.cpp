/*
 * Keeps a use counter per COM index 0..kComPorts-1 behind one mutex, and gives every GFComLink
 * operation a base body that ends the process. A driver that leaves an operation to the base
 * therefore stops with a message instead of returning a made-up result. Each counter function
 * checks the index before locking, so an index outside the table never touches the array.
 */
#include "engine/link/com_link.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_useMutex;
std::array<uint16_t, kComPorts> g_useCount{};

// Reads only the constant bound, so it runs before the lock is taken.
bool InTable(int index) { return index >= 0 && index < kComPorts; }

} // namespace

unsigned ComUseCount(int index)
{
    if (!InTable(index))
        return 0;
    std::lock_guard lock(g_useMutex);
    return g_useCount[static_cast<std::size_t>(index)];
}

bool ComUseAdd(int index)
{
    if (!InTable(index))
        return false;
    std::lock_guard lock(g_useMutex);
    ++g_useCount[static_cast<std::size_t>(index)];
    return true;
}

bool ComUseRelease(int index)
{
    if (!InTable(index))
        return false;
    std::lock_guard lock(g_useMutex);
    auto& c = g_useCount[static_cast<std::size_t>(index)];
    // Releasing a zero counter leaves it at zero, so an unmatched release cannot wrap the uint16_t
    // to 65535.
    if (c > 0)
        --c;
    return true;
}

bool ComUseClaim(int index)
{
    if (!InTable(index))
        return false;
    std::lock_guard lock(g_useMutex);
    auto& c = g_useCount[static_cast<std::size_t>(index)];
    // Test and set under one lock: two threads claiming the same free port cannot both get it.
    if (c != 0)
        return false;
    c = 1;
    return true;
}

void ReportPureVirtualCall(const char* source, int line)
{
    std::fprintf(stderr, "Pure Virtual function called @%s,%d\n", source, line);
    std::fprintf(stderr, "Unable to continue execution\n");
    std::exit(1);
}

// __LINE__ expands where the macro is used, so the message names the stub that was called.
#define ZELK_PURE() ReportPureVirtualCall("comlink", __LINE__)

int GFComLink::Yield() { ZELK_PURE(); }
int GFComLink::Refresh() { ZELK_PURE(); }
int GFComLink::Open(int) { ZELK_PURE(); }
int GFComLink::CreatePort() { ZELK_PURE(); }
int GFComLink::Close() { ZELK_PURE(); }
void GFComLink::GetBufferStatus(ComBufferStatus&, int) { ZELK_PURE(); }
int GFComLink::SetBufferSizes(unsigned, unsigned, unsigned) { ZELK_PURE(); }
int GFComLink::SetFlowControl(int, int) { ZELK_PURE(); }
int GFComLink::GetFlowControl(int&, int&) { ZELK_PURE(); }
int GFComLink::SetBreak(int) { ZELK_PURE(); }
int GFComLink::LineControl(int, int) { ZELK_PURE(); }
int GFComLink::SetPortSettings(uint32_t, char, int, int) { ZELK_PURE(); }
void GFComLink::GetPortSettings(long&, char&, int&, int&) { ZELK_PURE(); }
void GFComLink::GetLineStatus(uint32_t&) { ZELK_PURE(); }
int GFComLink::PutChar(char) { ZELK_PURE(); }
int GFComLink::PutString(const char*) { ZELK_PURE(); }
unsigned GFComLink::WriteBlock(const uint8_t*, unsigned) { ZELK_PURE(); }
int GFComLink::SendImmediate(char) { ZELK_PURE(); }
int GFComLink::GetChar() { ZELK_PURE(); }
unsigned GFComLink::ReadBlock(uint8_t*, unsigned) { ZELK_PURE(); }
int GFComLink::Flush(int, int) { ZELK_PURE(); }
void GFComLink::DumpSettings(const ComDumpCallback&) { ZELK_PURE(); }
int GFComLink::WaitInput(long) { ZELK_PURE(); }
int GFComLink::Pause(long) { ZELK_PURE(); }
