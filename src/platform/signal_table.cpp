// Signal dispositions and the child-status messages, keyed by signal name.
#include "platform/platform.h"

#include <signal.h>
#include <type_traits>

struct SignalMessage {
    int number;
    const char* message; // null: reported by a bare newline
};
static_assert(std::is_trivially_copyable_v<SignalMessage> && std::is_standard_layout_v<SignalMessage>);

// The messages by signal name; Linux's own signals get plain messages.
static constexpr SignalMessage SIGNAL_MESSAGES_BY_NAME[] = {
    {SIGHUP, "Hangup"},
    {SIGINT, nullptr},
    {SIGQUIT, "Quit"},
    {SIGILL, "Illegal instruction"},
    {SIGTRAP, "Trace/BPT trap"},
    {SIGABRT, "Abort trap"},
    {SIGFPE, "Floating point exception"},
    {SIGKILL, "Killed"},
    {SIGBUS, "Bus error"},
    {SIGSEGV, "Memory fault"},
    {SIGSYS, "Bad system call"},
    {SIGPIPE, nullptr},
    {SIGALRM, "Alarm call"},
    {SIGTERM, "Terminated"},
    {SIGURG, "Urgent I/O condition"},
    {SIGSTOP, "Stopped"},
    {SIGTSTP, "Stopped from terminal"},
    {SIGCONT, "Continued"},
    {SIGCHLD, "Child exited"},
    {SIGTTIN, "Stopped on terminal input"},
    {SIGTTOU, "Stopped on terminal output"},
    {SIGIO, "Asynchronous I/O"},
    {SIGXCPU, "Cputime limit exceeded"},
    {SIGXFSZ, "Filesize limit exceeded"},
    {SIGVTALRM, "Virtual timer expired"},
    {SIGPROF, "Profiling timer expired"},
    {SIGWINCH, "Window size changed"},
    {SIGUSR1, "User defined signal 1"},
    {SIGUSR2, "User defined signal 2"},
    {SIGSTKFLT, "Stack fault"},
    {SIGPWR, "Power failure"},
    {32, "Real-time signal 32"},
};

struct SignalMessageTable {
    const char* by_number[SIGNAL_MESSAGE_COUNT];
};
static_assert(std::is_trivially_copyable_v<SignalMessageTable> && std::is_standard_layout_v<SignalMessageTable>);

static constexpr SignalMessageTable make_message_table()
{
    SignalMessageTable t{};
    for (const SignalMessage& m : SIGNAL_MESSAGES_BY_NAME)
        t.by_number[m.number] = m.message;
    return t;
}

static constexpr SignalMessageTable signal_message_table = make_message_table();
static_assert(sizeof(SIGNAL_MESSAGES_BY_NAME) / sizeof(SIGNAL_MESSAGES_BY_NAME[0]) == SIGNAL_MESSAGE_COUNT - 1);

const char* platform_signal_message(int n)
{
    if (n <= 0 || n >= SIGNAL_MESSAGE_COUNT)
        return nullptr;
    return signal_message_table.by_number[n];
}

using Cleanup = void (*)();
static constinit Cleanup fatal_cleanup = nullptr; // run before a default death

// The signals whose default action ends the process without a core image.
static bool ends_the_process(int sig)
{
    switch (sig) {
    case SIGHUP: case SIGTERM: case SIGUSR1: case SIGUSR2: case SIGPIPE: case SIGALRM:
    case SIGVTALRM: case SIGPROF: case SIGIO: case SIGPWR: case SIGSTKFLT:
        return true;
    default:
        return false;
    }
}

// The default disposition, with the cleanup first.
static void cleaning_default(int sig)
{
    platform_terminal_restore();
    if (fatal_cleanup)
        fatal_cleanup();
    struct sigaction act = {};
    act.sa_handler = SIG_DFL;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

static bool is_default(void (*handler)(int))
{
    return handler == SIG_DFL || handler == cleaning_default;
}

// What each signal's handler is, as the last change made it; a program
// start reads it to know which to change.  RAW_UNKNOWN until looked up.
enum RawAction : uint8_t { RAW_UNKNOWN, RAW_DEFAULT, RAW_IGNORED, RAW_HANDLER };
static constinit RawAction raw_actions[SIGNAL_SLOTS] = {};

static RawAction raw_action_of(void (*handler)(int))
{
    return handler == SIG_DFL ? RAW_DEFAULT : handler == SIG_IGN ? RAW_IGNORED : RAW_HANDLER;
}

// Installs handler for sig; old receives the action it replaces.  False
// when the system refuses.
static bool set_action(int sig, void (*handler)(int), int flags, struct sigaction* old)
{
    struct sigaction act = {};
    act.sa_handler = handler;
    act.sa_flags = flags;
    sigemptyset(&act.sa_mask);
    if (sig <= 0 || sig >= SIGNAL_SLOTS || sigaction(sig, &act, old) != 0)
        return false;
    raw_actions[sig] = raw_action_of(handler);
    return true;
}

void platform_set_fatal_cleanup(void (*cleanup)())
{
    fatal_cleanup = cleanup;
}

void platform_clean_defaults()
{
    for (int sig = 1; sig < SIGNAL_SLOTS; sig++) {
        struct sigaction old = {};
        if (ends_the_process(sig) && sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            platform_default_signal(sig);
    }
}

bool platform_ignore_signal(int sig)
{
    struct sigaction old = {};
    if (sig == SIGKILL || sig == SIGSTOP || !set_action(sig, SIG_IGN, 0, &old))
        return false;
    return is_default(old.sa_handler);
}

void platform_catch_signal(int sig, void (*handler)(int))
{
    // The interrupt ends a waiting call with EINTR instead, so that the
    // shell can react to it without abandoning a call that has delivered.
    set_action(sig, handler, sig == SIGINT ? 0 : SA_RESTART, nullptr);
}

void platform_default_signal(int sig)
{
    set_action(sig, fatal_cleanup && ends_the_process(sig) ? cleaning_default : SIG_DFL, 0, nullptr);
}

Disposition platform_disposition(int sig)
{
    struct sigaction old = {};
    if (sig <= 0 || sig >= SIGNAL_SLOTS || sigaction(sig, nullptr, &old) != 0)
        return DISPOSITION_NONE;
    if (is_default(old.sa_handler))
        return DISPOSITION_DEFAULT;
    if (old.sa_handler == SIG_IGN)
        return DISPOSITION_IGNORED;
    return DISPOSITION_CAUGHT;
}

bool platform_ignored(int sig)
{
    if (sig <= 0 || sig >= SIGNAL_SLOTS)
        return false;
    if (raw_actions[sig] == RAW_UNKNOWN) {
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) != 0)
            return false;
        raw_actions[sig] = raw_action_of(old.sa_handler);
    }
    return raw_actions[sig] == RAW_IGNORED;
}

void platform_program_dispositions(const bool* ignored)
{
    for (int sig = 1; sig < SIGNAL_SLOTS; sig++) {
        if (sig == SIGKILL || sig == SIGSTOP)
            continue;
        RawAction now = raw_actions[sig];
        if (now == RAW_UNKNOWN) {
            struct sigaction old = {};
            if (sigaction(sig, nullptr, &old) != 0)
                continue; // one the library keeps for itself
            now = raw_action_of(old.sa_handler);
        }
        RawAction want = ignored[sig] ? RAW_IGNORED : RAW_DEFAULT;
        if (now == want)
            continue;
        // Only the system's table changes: this may run in a child that
        // borrows the shell's memory.
        struct sigaction act = {};
        act.sa_handler = ignored[sig] ? SIG_IGN : SIG_DFL;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
}
