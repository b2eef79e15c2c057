/*
 * Thin wrappers over pthread and Linux calls that act on the calling thread.
 */
#include "util/thread_name.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexa::util {

void set_current_thread_name(std::string_view name)
{
    // The kernel's 16 bytes include the final zero; pthread_setname_np refuses longer names.
    std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name()
{
    char buffer[32] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0)
        return {};
    return buffer;
}

bool is_main_thread()
{
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

} // namespace vexa::util
