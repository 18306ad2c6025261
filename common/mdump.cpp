#include "common/mdump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
const char* s_appName = "";
// The process and its start, written at construction (no formatting of a
// time that needs the time zone is safe in the handler).
char s_started[96] = "";

// "YYYY-MM-DD HH:MM:SS UTC" of seconds since 1970 into buf (at least 24
// bytes), by arithmetic alone: usable in a signal handler.
void UtcText(long long seconds, char* buf)
{
    long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    long long rest = seconds - days * 86400;
    // Civil date of a day count (H. Hinnant's algorithm).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const long long fields[] = {year, month, day, rest / 3600, rest % 3600 / 60, rest % 60};
    const char separators[] = {'-', '-', ' ', ':', ':', ' '};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        const unsigned width = i == 0 ? 4 : 2;
        char digits[24];
        const unsigned long value = static_cast<unsigned long>(fields[i] < 0 ? 0 : fields[i]);
        const std::size_t n = FormatUnsigned(digits, sizeof digits, value, 10);
        for (std::size_t pad = n; pad < width; ++pad)
            buf[at++] = '0';
        for (std::size_t k = 0; k < n; ++k)
            buf[at++] = digits[k];
        buf[at++] = separators[i];
    }
    buf[at++] = 'U';
    buf[at++] = 'T';
    buf[at++] = 'C';
    buf[at] = '\0';
}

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
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The first dump of a run of crashes tells most (the ones after it may
    // only repeat a crash at start): the dump a crash finds is kept as the
    // first when none is kept yet; later ones replace the latest only.
    ::renameat2(AT_FDCWD, CMiniDumper::kDumpFile, AT_FDCWD, CMiniDumper::kFirstDumpFile, RENAME_NOREPLACE);
    int fd = ::open(CMiniDumper::kDumpFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        char when[48];
        UtcText(static_cast<long long>(now.tv_sec), when);
        Put(fd, s_appName);
        Put(fd, " crashed\ntime ");
        Put(fd, when);
        Put(fd, "\n");
        Put(fd, s_started);
        Put(fd, "signal ");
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
    {
        char when[48];
        UtcText(static_cast<long long>(::time(nullptr)), when);
        std::snprintf(s_started, sizeof s_started, "process %ld, started %s\n", static_cast<long>(::getpid()), when);
    }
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
