// Preloaded into zelk_ip by the clock tests (LD_PRELOAD): moves the wall
// clock by the seconds written in the file that ZELK_TEST_WALL_SHIFT names,
// as a time server's correction or an operator setting the time would, and
// leaves the monotonic clock alone. The file is read again at most every
// 20 ms, so a test steps the clock by writing a new number into it.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

ClockGettime Real()
{
    static const ClockGettime real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real;
}

std::atomic<long long> s_shift{0};
std::atomic<long long> s_readAtNs{-1};

long long ShiftSeconds()
{
    timespec mono{};
    Real()(CLOCK_MONOTONIC, &mono);
    const long long ns = mono.tv_sec * 1000000000LL + mono.tv_nsec;
    const long long last = s_readAtNs.load();
    if (last >= 0 && ns - last < 20000000LL)
        return s_shift.load();
    s_readAtNs = ns;
    if (const char* path = std::getenv("ZELK_TEST_WALL_SHIFT")) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char text[32] = {};
            const ssize_t n = read(fd, text, sizeof text - 1);
            close(fd);
            if (n > 0)
                s_shift = std::strtoll(text, nullptr, 10);
        }
    }
    return s_shift.load();
}

} // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* ts) noexcept
{
    const int result = Real()(clock, ts);
    if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        ts->tv_sec += ShiftSeconds();
    return result;
}

extern "C" time_t time(time_t* out) noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (out)
        *out = ts.tv_sec;
    return ts.tv_sec;
}
