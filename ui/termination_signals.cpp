/*
 * Turns SIGTERM, SIGINT and, unless it is already ignored, SIGHUP into a normal close of the
 * window. The handler writes one byte into a nonblocking pipe. A socket notifier on the read end
 * calls OnSignal on the GUI thread, and OnSignal drains the pipe and closes the window. The pipe
 * and the SIGHUP flag are file statics shared by every instance. The destructor puts the default
 * dispositions back before it closes the pipe.
 */
#include "ui/termination_signals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int s_pipe[2] = {-1, -1};
bool s_hangUpTaken = false;

void OnTerminate(int)
{
    // The handler can interrupt any code, and write may change errno, so the interrupted code's
    // errno is saved here and restored afterwards.
    const int saved = errno;
    const char byte = 1;
    (void)!::write(s_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QWidget* window) : QObject(window), m_window(window)
{
    // If the pipe cannot be made, no handler is installed and the three signals keep their earlier
    // dispositions.
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::OnSignal);
    struct sigaction sa{};
    sa.sa_handler = &OnTerminate;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls that the signal interrupts resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // A run under nohup keeps ignoring the hang-up, as it asked.
    struct sigaction hangUp{};
    // SIGHUP is taken when its current disposition is anything but SIG_IGN, or when the query
    // fails. The flag tells the destructor whether SIGHUP must be reset.
    s_hangUpTaken = ::sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN;
    if (s_hangUpTaken)
        ::sigaction(SIGHUP, &sa, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    if (s_hangUpTaken)
        ::sigaction(SIGHUP, &sa, nullptr);
    // The handlers are reset to SIG_DFL before the pipe is closed, so no signal arriving after
    // this point writes to a closed descriptor.
    s_hangUpTaken = false;
    delete m_notifier;
    m_notifier = nullptr;
    for (int& fd : s_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TerminationSignals::OnSignal()
{
    char buf[64];
    // Every pending byte is read, so several signals that arrive together lead to one close, and
    // the notifier does not fire again for bytes already handled. The window is held in a
    // QPointer, so it reads as null once the window is destroyed and close is then skipped.
    while (::read(s_pipe[0], buf, sizeof buf) > 0) {
    }
    if (m_window)
        m_window->close();
}
