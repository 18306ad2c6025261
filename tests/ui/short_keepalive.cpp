// Preloaded into zelk_ip by the dead-peer tests (LD_PRELOAD): the keepalive
// times the server sets on its TCP connections become a second or two, so a
// peer that vanished is found within seconds instead of the better part of
// a minute. Every other socket option passes as set.
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

using SetSockOpt = int (*)(int, int, int, const void*, socklen_t);

SetSockOpt Real()
{
    static const SetSockOpt real = reinterpret_cast<SetSockOpt>(dlsym(RTLD_NEXT, "setsockopt"));
    return real;
}

} // namespace

extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t length) noexcept
{
    if (level == IPPROTO_TCP && value && length == sizeof(int)) {
        int shorter = -1;
        switch (name) {
        case TCP_KEEPIDLE:
        case TCP_KEEPINTVL: shorter = 1; break;
        case TCP_KEEPCNT: shorter = 2; break;
        case TCP_USER_TIMEOUT: shorter = 3000; break;
        default: break;
        }
        if (shorter >= 0)
            return Real()(fd, level, name, &shorter, sizeof shorter);
    }
    return Real()(fd, level, name, value, length);
}
