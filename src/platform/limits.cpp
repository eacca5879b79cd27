// The file-size limit, the clock-tick rate and the pause between fork attempts.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/wait.h>
#include <ulimit.h>
#include <unistd.h>

int64_t platform_ulimit(int command, int64_t value)
{
    // glibc keeps the historical interface: 512-byte units, and the largest
    // long for an unlimited size.
    long r = command == 1 ? ulimit(UL_GETFSIZE) : ulimit(UL_SETFSIZE, static_cast<long>(value));
    return r;
}

long platform_clock_ticks()
{
    long r = sysconf(_SC_CLK_TCK);
    return r > 0 ? r : 100;
}

void platform_pause_seconds(unsigned seconds)
{
    // The signal of a child's end is held from before the look at the
    // children until the wait takes it, so that a child ending in between
    // still ends the wait.  A caught signal ends it too (EINTR).
    sigset_t child_ended;
    sigset_t old;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_ended, &old);
    siginfo_t info = {};
    bool ended = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    if (!ended) {
        struct timespec t = {static_cast<time_t>(seconds), 0};
        sigtimedwait(&child_ended, nullptr, &t);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}
