// Errors, signals and traps.
//
// The failure path.  Nothing in the command machinery returns an error:
// fail reports on the spot and leaves by one jump, back to the command
// loop's recovery point error_return when the shell recovers (FLAG_RECOVER
// set, FLAG_ERREXIT and FLAG_CHILD clear), otherwise out of the process
// through finish.  What recovery must undo lives in globals walked in one
// place (exit_shell and the command loop), never in destructors, so every
// frame a jump can cross holds only trivially destructible objects.
//
// Signals.  One catcher notes arrivals in trap_note and signal_marks and
// returns; the main line reacts at safe points: interrupt_check ends the
// command when a signal without a trap arrived, run_pending_traps runs the
// trap commands.  The interrupt also gets the shell out of a blocking read,
// directory read or wait: the system ends such a call with EINTR for it
// alone, and the caller then looks at the notes.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "platform/platform.h"

struct IoNode;

// ---- failure.cpp ----

// Globals
extern int32_t exit_status;    // status of the last command; $? is made from it
extern sigjmp_buf error_return; // recovery point, set by the command loop

// Reports "$0: subject: message" and leaves; message or subject may be null.
[[noreturn]] void fail(const char* subject, const char* message);

// Writes fail's message line and returns: for a child that must end
// without the failure path.  Only writes.
void report_failure(const char* subject, const char* message);

// As fail, with word written right after the message.
[[noreturn]] void fail_with_word(const char* subject, const char* message, const char* word);

// Sets exit_status and recovers or ends the process.
[[noreturn]] void exit_shell(int32_t status);

// Runs the exit trap, removes the temporary files and ends the process.
[[noreturn]] void finish();

// Puts back everything an abandoned command may have left half-changed or
// held, by asking each owner to reset its own state, in the order written in
// failure.cpp.  Called wherever work is abandoned: the command loop's
// recovery point, finish, the restart of a script in place, and the test
// drivers.  Never leaves through fail.
void recover_state();

// Leaves with status 3 when a signal without a trap command has arrived.
void interrupt_check();

// ---- traps.cpp ----

constexpr uint8_t TRAP_PENDING = 0x02;        // a signal with a trap command arrived
constexpr uint8_t FATAL_PENDING = 0x04;       // a signal without one arrived
constexpr uint8_t DISPOSITION_CHANGED = 0x08; // the shell moved it from its default
constexpr uint8_t CATCH_ON_RESET = 0x10;      // a reset hands it to the catcher

// Globals
extern char* trap_commands[SIGNAL_SLOTS];     // trap texts; slot 0 the exit trap; "" ignores
extern volatile uint8_t trap_note;            // summary of pending signals
extern volatile uint8_t interrupt_count;      // interrupts caught, cleared by waits

// The one handler of every caught signal: notes the arrival in trap_note
// and the signal's mark (a pending trap, or a fatal signal without one)
// and counts interrupts; the alarm leaves no note.
void signal_catcher(int sig);

// The start-up dispositions.
void init_signals();

// Ignores sig; false when it had the default disposition before.  Fails
// with "bad trap: cannot trap 11" for the memory fault.
bool ignore_signal(int sig);

// Has sig caught for its trap command.
void catch_for_trap(int sig);

// Stores command as sig's trap ("" ignores the signal) and changes the
// disposition to match; the first trap on sig records its disposition.
void set_trap(int sig, const char* command);

// Drops sig's trap and gives it back the disposition it had before any trap.
void reset_trap(int sig);

// Drops every trap but the ignoring ones, for a forked process or an exec.
void reset_traps_for_child();


// True when a program a child of this shell starts begins with sig ignored,
// as reset_traps_for_child and the exec leave it: an ignore trap, a signal
// ignored when the shell started, or, in a background command, the
// interrupt and quit signals.
bool ignored_in_programs(int sig, bool background);

// Clears the trap table for an exec as reset_traps_for_child does, keeping
// what it held so that a failed exec can put it back.
void hold_traps_for_exec();

// Puts back the traps held by hold_traps_for_exec, if any, and forgets which
// traps were running: recovery after an abandoned command.
void reset_trap_state();

// The exec went ahead (a script is run in place): nothing to put back.
void forget_held_traps();

// Runs the trap commands of the signals that arrived, highest first; a
// signal whose trap is running already waits for it to end.  Leaves
// through fail when a trap command fails.
void run_pending_traps();
