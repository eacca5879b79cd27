// Starting a program without copying the shell: a child that borrows its memory until it becomes the program.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <sched.h>
#include <unistd.h>

// The parent waits while the child runs, so one stack serves every child.
static constexpr size_t SPAWN_STACK_SIZE = 64 * 1024;
alignas(64) static constinit char spawn_stack[SPAWN_STACK_SIZE] = {};
static constinit sigset_t shell_mask = {};                 // the mask the child gives back
using SpawnBody = void (*)(void*);
static constinit SpawnBody spawn_body = nullptr;           // what the child runs
static constinit void* spawn_arg = nullptr;                // and with what

static int spawn_start(void*)
{
    spawn_body(spawn_arg);
    _exit(127); // the body ends by exec or _exit itself
}

bool platform_can_spawn()
{
    // The address sanitizer cannot follow a child running on a stack of its
    // own in the shell's memory: the checked build forks.
    return !PLATFORM_CHECKED_BUILD;
}

int32_t platform_spawn(void (*body)(void*), void* arg)
{
    // No handler of the shell's may run in the child, which shares its
    // memory: every signal stays blocked until the child has set them all
    // to the default or to ignored.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &shell_mask);
    spawn_body = body;
    spawn_arg = arg;
    int pid = clone(spawn_start, spawn_stack + SPAWN_STACK_SIZE, CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
    int error = errno;
    sigprocmask(SIG_SETMASK, &shell_mask, nullptr);
    errno = error;
    return pid;
}

void platform_unblock_signals()
{
    sigprocmask(SIG_SETMASK, &shell_mask, nullptr);
}
