// Preloaded into zelk_ip by the tests of a run that cannot ping (LD_PRELOAD):
// every ICMP socket is refused, as it is for a user without CAP_NET_RAW whose
// group net.ipv4.ping_group_range leaves out. Every other socket opens.
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

using OpenSocket = int (*)(int, int, int);

OpenSocket Real()
{
    static const OpenSocket real = reinterpret_cast<OpenSocket>(dlsym(RTLD_NEXT, "socket"));
    return real;
}

} // namespace

extern "C" int socket(int domain, int type, int protocol) noexcept
{
    if (domain == AF_INET && protocol == IPPROTO_ICMP) {
        errno = EPERM;
        return -1;
    }
    return Real()(domain, type, protocol);
}
