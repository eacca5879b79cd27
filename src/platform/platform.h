// The Linux layer: everything the shell needs from the system that differs
// from the interfaces it was designed around.
//
// The arena.  The shell manages its own memory in one contiguous range that
// starts at a fixed address and ends at a "break" that only the shell moves.
// glibc's allocator, which library calls such as opendir use, owns the real
// program break, so the arena lives in a private range reserved at start-up
// (inaccessible until the break moves over it) and the break is moved inside
// that range.  Moving it up makes pages readable and writable, which counts
// against the data-size limit exactly as a real break would; moving it down
// gives whole pages back.  The start of the range stands for the end of the
// program's static data.
//
// Signals.  Linux numbers its signals differently; the shell keeps one slot
// per number from 0 (the exit trap) to 32 and keys its child-status messages
// by signal name.  A caught signal behaves as the design expects of signal():
// the handler stays installed, interrupted system calls restart, and the
// signal is blocked while its handler runs.  The interrupt alone ends a call
// that waits (a read, a wait for children) with EINTR, so the shell reacts to
// it at once, while a call that has delivered its data is never undone.
// Every jump uses sigsetjmp with a saved mask.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <csignal>

// True in the sanitizer build, where the shell also checks its own
// invariants (the kind of a node against the layout used to read it).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool PLATFORM_CHECKED_BUILD = true;
#else
constexpr bool PLATFORM_CHECKED_BUILD = false;
#endif

// ---- arena_break.cpp ----

// Reserves the arena's address range; the first call of platform_set_break
// makes it on demand.  Under an address-space limit the range is what the
// limit leaves after the mappings made so far and the stack's room (so
// platform_stack_init comes first).  Returns false when nothing at all
// could be reserved.
bool platform_reserve_arena();

// The lowest address of the arena (where the first block goes).
char* platform_arena_start();

// Moves the break by delta bytes; returns the previous break, or
// PLATFORM_BREAK_FAILED when the range is exhausted or the system refuses.
char* platform_set_break(int32_t delta);

inline char* const PLATFORM_BREAK_FAILED = reinterpret_cast<char*>(~uintptr_t{0});

// The largest arena ever reserved: address space only, taken up as used.
constexpr uintptr_t PLATFORM_ARENA_LARGEST = uintptr_t{1} << 34;

// Gives the whole pages between from and to back to the system: they stay
// part of the arena, inside the break, and read as zeros when next touched.
void platform_release_pages(char* from, char* to);

// ---- machine_stack.cpp ----
//
// Nesting is bounded by the machine stack itself, not by counts: every
// recursion of the shell (parsing, execution, expansion, eval and ., test)
// checks once per level that its frame lies above platform_stack_floor,
// which start-up puts a safety margin above the end the stack limit allows.
// The last part of that room is held back for the exit trap, which runs
// where the failure happened.

// Globals
extern char* platform_stack_floor; // the lowest frame a check lets through; null: no checks

// Notes where the stack ends, from its limit; called once at start.
void platform_stack_init();

// The bytes the stack may take from its top, as platform_stack_init found.
uintptr_t platform_stack_size();

// Lets the checks use the room held back for the exit trap.
void platform_stack_release_reserve();

// True when the caller's frame lies below the floor.
[[gnu::always_inline]] inline bool platform_stack_exhausted()
{
    return static_cast<char*>(__builtin_frame_address(0)) < platform_stack_floor;
}

// ---- signal_table.cpp ----

// Number of trap slots: 0 for the exit trap and one per signal 1 to 32.
constexpr int SIGNAL_SLOTS = 33;
constexpr int SIGNAL_MESSAGE_COUNT = SIGNAL_SLOTS;

// The report printed for a child ended by signal n, or null (the interrupt
// and the broken pipe are reported by a bare newline).
const char* platform_signal_message(int n);

// Sets the disposition of sig to ignored; true when it had the default
// disposition before (false also when the system refused the change).
bool platform_ignore_signal(int sig);

// Installs handler for sig with persistent semantics; calls it interrupts
// restart, except that the interrupt (SIGINT) ends a waiting call with EINTR.
void platform_catch_signal(int sig, void (*handler)(int));

// Gives sig back its default disposition.  For a signal whose default ends
// the process, that is a handler that first calls the cleanup (see below)
// and then ends the process by the signal as the default would; the shell
// sees it as the default disposition, and a program started with exec gets
// the real default.
void platform_default_signal(int sig);

// The cleanup run when a signal at its default disposition ends the
// process; it must be safe in a signal handler.
void platform_set_fatal_cleanup(void (*cleanup)());

// Puts the cleaning default in place of the plain default for every signal
// that ends the process by default and is at the default now.
void platform_clean_defaults();

// A signal's disposition as the shell sees it.
enum Disposition : uint8_t { DISPOSITION_NONE, DISPOSITION_DEFAULT, DISPOSITION_IGNORED, DISPOSITION_CAUGHT };

// The disposition of sig right now; DISPOSITION_NONE when it cannot be had.
Disposition platform_disposition(int sig);

// True when sig is ignored now (a cheap look: the shell's own changes are
// remembered).
bool platform_ignored(int sig);

// In a process about to become a program: every signal whose ignored[sig]
// is set ignored, every other one at the plain default (no handler left).
// Changes nothing but the system's dispositions.
void platform_program_dispositions(const bool* ignored);

// ---- spawn.cpp ----

// Starts a child that borrows this process's memory until it becomes a
// program or ends (this process waits meanwhile), running body(arg) on a
// stack of its own with every signal blocked; returns its process id, or
// -1 when none could be made.  body must change nothing in memory but
// what it is given to report through, must call platform_unblock_signals
// once no handler of the shell's can run, and ends by exec or _exit.
int32_t platform_spawn(void (*body)(void*), void* arg);

// True where platform_spawn can be had.
bool platform_can_spawn();

// In the child of platform_spawn: the signal mask the shell had.
void platform_unblock_signals();

// ---- directory.cpp ----

// Opens a directory for reading its entries; -1 when it does not exist, is
// not a directory or cannot be read.
int platform_open_directory(const char* path);

// Reads a batch of raw entries into buffer; the byte count, 0 at the end,
// negative on failure.  The call is a plain system call: nothing is locked
// or allocated, so the interrupt may abandon it by a jump.
long platform_read_directory(int fd, char* buffer, unsigned size);

// The name of the entry at *offset in a batch, advancing *offset past it;
// null when the batch is used up.
const char* platform_next_entry(const char* buffer, long length, long* offset);

constexpr unsigned DIRECTORY_BUFFER_SIZE = 32768;

// Gives the file from the name to in one step, replacing what to named;
// false when it cannot.
bool platform_rename(const char* from, const char* to);

// ---- wait_status.cpp ----

// A child as a wait status word describes it.
struct ChildEnd {
    int signal;       // the signal that ended (or stopped) it; 0 when it exited
    bool stopped;     // stopped, not ended (a traced child)
    bool core_dumped; // its end left a core image
    int exit_code;    // the low 8 bits it exited with
};

ChildEnd platform_child_end(int status_word);

// ---- limits.cpp ----

// The file-size limit in 512-byte units: command 1 gets it, command 2 sets
// it to value.  Returns the limit (or the new value), or -1 on failure.
int64_t platform_ulimit(int command, int64_t value);

// Clock ticks per second of the times() results.
long platform_clock_ticks();

// Waits about the given number of seconds, ended early by a caught signal
// or by the end of a child of the process (at once when one has ended and
// is not yet collected).  Used between fork attempts.
void platform_pause_seconds(unsigned seconds);

// ---- terminal.cpp ----

// Notes the mode of the terminal on fd the first time it is asked (the
// mode every line is edited from and given back in); true when fd is a
// terminal whose mode could be had.
bool platform_terminal_take(int fd);

// Puts the terminal on fd in the editing mode (keys one at a time,
// unechoed, signal keys still signals); false when it cannot.
bool platform_terminal_raw(int fd);

// Gives the terminal back the mode found, if it is in the editing mode.
// Safe in a signal handler.
void platform_terminal_restore();

// The terminal's erase character, as found.
int platform_terminal_erase();

// The width of the terminal on fd in columns; 80 when it cannot be had.
int platform_terminal_columns(int fd);

// True when a byte can be read from fd within the given time.
bool platform_key_waiting(int fd, int milliseconds);
