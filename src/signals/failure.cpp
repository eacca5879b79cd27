// The failure path: messages, the recovery rule, the process exit and the temporary files.
#include "signals/signals.h"

#include "edit/edit.h"
#include "exec/exec.h"
#include "expand/expand.h"
#include "input/input.h"
#include "output/output.h"
#include "parser/parser.h"
#include "startup/startup.h"
#include "storage/storage.h"
#include "vars/vars.h"

#include <cstddef>
#include <unistd.h>

constinit int32_t exit_status = 0;
constinit sigjmp_buf error_return = {};

void fail(const char* subject, const char* message)
{
    fail_with_word(subject, message, nullptr);
}

// The message line: "$0: subject: message" and word right after it.
static void write_failure(const char* subject, const char* message, const char* word)
{
    put_prefix();
    put_string(subject);
    if (message) {
        put_bytes(output_fd, ": ", 2);
        put_string(message);
        put_string(word);
    }
    put_newline();
}

void fail_with_word(const char* subject, const char* message, const char* word)
{
    write_failure(subject, message, word);
    exit_shell(1);
}

void report_failure(const char* subject, const char* message)
{
    write_failure(subject, message, nullptr);
}

void recover_state()
{
    // The terminal first: it gets back the mode it was found in before
    // anything else runs.
    reset_editor();
    // The readers first, so that nothing reads the abandoned text again:
    // nested sources are popped (closing their descriptors), the push-back
    // slot and pending here-documents forgotten, the state of expansion
    // cleared.
    reset_input();
    reset_word_reader();
    reset_expansion();
    // Then what ran: loops, break and continue, -e suspended by a
    // condition, the loops' holds on the parameters.
    reset_executor();
    release_loop_holds();
    // Then what the command held for a while.
    close_held_descriptors();
    reset_trap_state();
    remove_temps(nullptr);
}

void exit_shell(int32_t status)
{
    exit_status = status;
    if ((shell_flags & (FLAG_RECOVER | FLAG_ERREXIT | FLAG_CHILD)) == FLAG_RECOVER)
        siglongjmp(error_return, 1); // the recovery point calls recover_state
    finish();
}

void finish()
{
    // A shell that ends after a failed exec has given up its traps, as the
    // program would have: they are not put back.
    forget_held_traps();
    recover_state();
    char* trap = trap_commands[0];
    if (trap) {
        // The slot is emptied first, so the exit trap runs at most once; the
        // status survives the trap unless the trap runs exit itself.  The
        // trap starts outside any loop, so break and continue at its top
        // level do nothing, wherever the shell was when it ended.
        trap_commands[0] = nullptr;
        int32_t status = exit_status;
        // It may run as deep as the shell had gone: it gets the room the
        // nesting checks held back.
        platform_stack_release_reserve();
        // The shell is on its way out: an error in the trap ends it too,
        // with no command loop left to return to.
        shell_flags |= FLAG_CHILD;
        // $? shows the status the shell is ending with.
        update_status_string();
        // The signal that ended the shell does not abandon its cleaning up.
        trap_note = static_cast<uint8_t>(trap_note & ~FATAL_PENDING);
        execute_source_text(trap, nullptr);
        exit_status = status;
    }
    remove_temps(nullptr);
    _exit(exit_status & 0xff);
}

void interrupt_check()
{
    if (trap_note & FATAL_PENDING)
        exit_shell(3);
}

