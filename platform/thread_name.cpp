#include "platform/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace platform {

void NameThisThread(const char* name)
{
    if (!name)
        return;
    // pthread_setname_np refuses names of 16 characters or more (ERANGE).
    char cut[16] = {};
    std::memcpy(cut, name, strnlen(name, sizeof cut - 1));
    pthread_setname_np(pthread_self(), cut);
}

} // namespace platform
