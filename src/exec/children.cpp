// The table of children still to be waited for, the waits, and the reports of signals.
#include "exec/exec.h"

#include "output/output.h"
#include "signals/signals.h"
#include "startup/startup.h"
#include "vars/vars.h"

#include <cerrno>
#include <sys/wait.h>

static constinit int32_t posted_children[POSTED_SLOTS] = {}; // children still to be waited for
static constinit int32_t posted_count = 0; // slots in use
// Children started and not yet collected: 1 while the one child waited for
// is the only one, when a single collecting wait does.  Too high (a child
// collected elsewhere) only costs that; a child the shell did not start
// (inherited) is collected and reported like any other.
static constinit int32_t started_children = 0;

static constexpr int32_t POSTED_USABLE = POSTED_SLOTS - 1;

void post_child(int32_t pid)
{
    if (pid == 0)
        return;
    int i = 0;
    while (posted_children[i])
        i++;
    if (posted_count < POSTED_USABLE) {
        posted_children[i] = pid;
        posted_count++;
    } else {
        posted_children[i - 1] = pid;
    }
}

// Empties the table.
static void empty_table()
{
    for (int i = 0; i < POSTED_SLOTS; i++)
        posted_children[i] = 0;
    posted_count = 0;
}

void clear_posted_children()
{
    empty_table();
    started_children = 0;
}

void count_started_child()
{
    started_children++;
}

// Removes pid from every slot that holds it; true when one did.
static bool remove_posted(int32_t pid)
{
    bool found = false;
    for (int i = 0; i < POSTED_USABLE; i++) {
        if (posted_children[i] && posted_children[i] == pid) {
            posted_children[i] = 0;
            posted_count--;
            found = true;
        }
    }
    return found;
}

// Removes pid from the first slot that holds it.
static void remove_posted_once(int32_t pid)
{
    for (int i = 0; i < POSTED_USABLE; i++) {
        if (posted_children[i] && posted_children[i] == pid) {
            posted_children[i] = 0;
            posted_count--;
            return;
        }
    }
}

// Reports a child that a signal ended.
static void report_signal(int32_t child, int status_word, int32_t awaited)
{
    ChildEnd end = platform_child_end(status_word);
    if (end.stopped)
        put_string("ptrace: ");
    if (end.signal == 0)
        return;
    const char* message = platform_signal_message(end.signal);
    if (message) {
        if (!(child == awaited && (shell_flags & FLAG_PROMPT))) {
            put_prefix();
            put_number(child);
            put_blank();
        }
        put_string(message);
        if (end.core_dumped)
            put_string(" - core dumped");
    }
    put_newline();
}

// The shell status of a wait status word: 128 and the signal for a child a
// signal ended, else its exit code.
static int32_t shell_status(int status_word)
{
    ChildEnd end = platform_child_end(status_word);
    return end.signal ? 128 + end.signal : end.exit_code;
}

// Blocks until some child has ended, without collecting it.  False when
// the interrupt ended the wait (EINTR); else *error holds the reason of a
// failure (ECHILD: none left).
static bool wait_for_any_child(int* error)
{
    siginfo_t info;
    int r = waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
    *error = r == 0 ? 0 : errno;
    return !(r != 0 && *error == EINTR);
}

// Collects an ended child, the awaited one first when it has ended: of
// children that ended together, the command waited for is reported first.
// When it is the only child, one collecting wait does.  Returns the child,
// or -1: with *normal false when the interrupt abandoned the wait, else
// with the reason in *error.
static int32_t collect_child(int32_t awaited, int* status_word, bool* normal, int* error)
{
    if (awaited >= 0 && posted_count == 1 && started_children == 1) {
        pid_t child = waitpid(-1, status_word, 0);
        *error = child < 0 ? errno : 0;
        *normal = !(child < 0 && *error == EINTR);
        return child < 0 ? -1 : child;
    }
    *normal = wait_for_any_child(error);
    if (!*normal || *error)
        return -1;
    if (awaited > 0) {
        pid_t child = waitpid(awaited, status_word, WNOHANG);
        if (child > 0)
            return child;
    }
    pid_t child = waitpid(-1, status_word, WNOHANG);
    if (child <= 0) {
        *error = child < 0 ? errno : 0;
        return -1;
    }
    return child;
}

void await_children(int32_t pid, int for_wait_builtin)
{
    post_child(pid);
    int32_t result = 0;
    int accumulated = 0;
    // Only interrupts that arrive during this wait end a wait builtin.
    interrupt_count = 0;
    while (posted_count > 0) {
        int status_word = 0;
        bool normal = false;
        int error = 0;
        int32_t child = collect_child(pid, &status_word, &normal, &error);
        if (child > 0 && started_children > 0)
            started_children--;
        if (normal && interrupt_count) {
            interrupt_count = 0;
            if (for_wait_builtin) {
                remove_posted(child);
                remove_posted_once(pid);
                break;
            }
        }
        bool found = remove_posted(child);
        if (child == -1) {
            if (for_wait_builtin)
                remove_posted_once(pid);
            // No child is left while some are still posted: the table is wrong.
            if (normal && error == ECHILD) {
                empty_table();
                started_children = 0;
            }
            continue;
        }

        report_signal(child, status_word, pid);
        if (found) {
            if (result == 0)
                result = shell_status(status_word);
            // Only the command waited for counts for -e, never a background one.
            accumulated |= status_word;
        }
        if (child == pid) {
            // The rest of a pipeline is collected later, outside the table.
            empty_table();
            break;
        }
    }
    if (accumulated && (shell_flags & FLAG_ERREXIT))
        exit_shell(result);
    exit_status = result;
    update_status_string();
}
