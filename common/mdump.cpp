#include "common/mdump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
const char* s_appName = "";

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void Put(int fd, const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

void PutNumber(int fd, unsigned long value, unsigned base)
{
    char buf[32];
    std::size_t n = FormatUnsigned(buf, sizeof buf - 1, value, base);
    buf[n] = '\0';
    Put(fd, buf);
}

void OnFatalSignal(int sig, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    int fd = ::open(CMiniDumper::kDumpFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        Put(fd, s_appName);
        Put(fd, " crashed\nsignal ");
        PutNumber(fd, static_cast<unsigned long>(sig), 10);
        Put(fd, " (");
        Put(fd, SignalName(sig));
        Put(fd, ")\ncode ");
        PutNumber(fd, static_cast<unsigned long>(info ? info->si_code : 0), 10);
        Put(fd, "\naddress 0x");
        PutNumber(fd, reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr), 16);
        Put(fd, "\nthread ");
        PutNumber(fd, static_cast<unsigned long>(::gettid()), 10);
        Put(fd, "\nbacktrace:\n");
        void* frames[64];
        int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::fsync(fd);
        ::close(fd);
    }
    errno = savedErrno;
    // SA_RESETHAND has restored the default action: end as the signal would.
    ::raise(sig);
}

} // namespace

std::size_t FormatUnsigned(char* buf, std::size_t size, unsigned long value, unsigned base)
{
    static const char kDigits[] = "0123456789abcdef";
    char tmp[sizeof(unsigned long) * 8];
    std::size_t n = 0;
    do {
        tmp[n++] = kDigits[value % base];
        value /= base;
    } while (value != 0 && n < sizeof tmp);
    std::size_t out = 0;
    while (n > 0 && out < size)
        buf[out++] = tmp[--n];
    return out;
}

CMiniDumper::CMiniDumper(const char* appName)
{
    s_appName = appName ? appName : "";
    // backtrace() loads libgcc on first use, which may allocate: not in the handler.
    void* prime[1];
    (void)::backtrace(prime, 1);

    m_altStackSize = 64 * 1024;
    m_altStack = std::malloc(m_altStackSize);
    if (m_altStack) {
        stack_t ss{};
        ss.ss_sp = m_altStack;
        ss.ss_size = m_altStackSize;
        ::sigaltstack(&ss, nullptr);
    }
    struct sigaction sa{};
    sa.sa_sigaction = &OnFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
}

CMiniDumper::~CMiniDumper()
{
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    ::sigaltstack(&ss, nullptr);
    std::free(m_altStack);
}
