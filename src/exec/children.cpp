// The table of children still to be waited for, the waits, and the reports of signals.
#include "exec/exec.h"

#include "output/output.h"
#include "signals/signals.h"
#include "startup/startup.h"
#include "storage/storage.h"
#include "vars/vars.h"

#include <cerrno>
#include <sys/wait.h>

// A child to be waited for.  One that the fork retry has collected already
// keeps its status word there until a wait takes it.
struct PostedChild {
    int32_t pid;
    int32_t status_word; // RUNNING until collected
};
static_assert(is_plain_record<PostedChild>);

static constexpr int32_t RUNNING = -1;

// The table starts in static storage and moves to the block heap when it
// must grow.  Slots [0, posted_count) are in use, oldest first.
static constinit PostedChild initial_posted[POSTED_SLOTS] = {};
static constinit PostedChild* posted_children = initial_posted; // children still to be waited for
static constinit int32_t posted_capacity = POSTED_SLOTS;        // slots of posted_children
static constinit int32_t posted_count = 0;                      // slots in use
// Children started and not yet collected: 1 while the one child waited for
// is the only one, when a single collecting wait does.  Too high (a child
// collected elsewhere) only costs that; a child the shell did not start
// (inherited) is collected and reported like any other.
static constinit int32_t started_children = 0;

void post_child(int32_t pid)
{
    if (pid == 0)
        return;
    posted_children[posted_count++] = {pid, RUNNING};
    if (posted_count < posted_capacity)
        return;
    // The table keeps a free slot, so the child is already recorded should
    // its growth fail with "no space".
    posted_children = static_cast<PostedChild*>(
        grow_table(posted_children, posted_count, sizeof(PostedChild), &posted_capacity));
}

// Empties the table.
static void empty_table()
{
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

// Notes that a wait collected a child.
static void count_collected_child()
{
    if (started_children > 0)
        started_children--;
}

// Removes slot i, keeping the order of the rest.
static void remove_slot(int32_t i)
{
    posted_count--;
    for (; i < posted_count; i++)
        posted_children[i] = posted_children[i + 1];
}

// Removes pid from every slot of a running child that holds it; true when
// one did.
static bool remove_posted(int32_t pid)
{
    bool found = false;
    for (int32_t i = posted_count - 1; i >= 0; i--) {
        if (posted_children[i].pid == pid && posted_children[i].status_word == RUNNING) {
            remove_slot(i);
            found = true;
        }
    }
    return found;
}

// Removes pid from the first slot of a running child that holds it.
static void remove_posted_once(int32_t pid)
{
    for (int32_t i = 0; i < posted_count; i++) {
        if (posted_children[i].pid == pid && posted_children[i].status_word == RUNNING) {
            remove_slot(i);
            return;
        }
    }
}

// Takes the oldest recorded child that the fork retry has collected: its
// process id and *status_word, or 0 when there is none.
static int32_t take_collected_child(int* status_word)
{
    for (int32_t i = 0; i < posted_count; i++) {
        if (posted_children[i].status_word != RUNNING) {
            int32_t pid = posted_children[i].pid;
            *status_word = posted_children[i].status_word;
            remove_slot(i);
            return pid;
        }
    }
    return 0;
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
        // Recorded children the fork retry collected count first, as
        // though this wait had collected them; their reports are written.
        int32_t child = take_collected_child(&status_word);
        bool found = child != 0;
        if (!found) {
            bool normal = false;
            int error = 0;
            child = collect_child(pid, &status_word, &normal, &error);
            if (child > 0)
                count_collected_child();
            if (normal && interrupt_count) {
                interrupt_count = 0;
                if (for_wait_builtin) {
                    remove_posted(child);
                    remove_posted_once(pid);
                    break;
                }
            }
            found = remove_posted(child);
            if (child == -1) {
                if (for_wait_builtin)
                    remove_posted_once(pid);
                // No child is left while some are still posted: the table is wrong.
                if (normal && error == ECHILD)
                    clear_posted_children();
                continue;
            }
            report_signal(child, status_word, pid);
        }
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

int32_t collect_ended_children()
{
    int32_t collected = 0;
    for (;;) {
        int status_word = 0;
        pid_t child = waitpid(-1, &status_word, WNOHANG);
        if (child <= 0)
            return collected;
        collected++;
        count_collected_child();
        // As a wait would: the report now, the status kept for the wait
        // that takes a recorded child.
        report_signal(child, status_word, 0);
        for (int32_t i = 0; i < posted_count; i++) {
            if (posted_children[i].pid == child && posted_children[i].status_word == RUNNING) {
                posted_children[i].status_word = status_word;
                break;
            }
        }
    }
}
