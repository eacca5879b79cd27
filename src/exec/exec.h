// Execution: the executor, redirections, program search, children, the
// builtins and read.
//
// execute_tree walks one command tree.  Lists, conditions, loops, case,
// braced groups, builtins and test run in the shell; a program, a ( )
// group, a background command and each side of a pipe run in a child: one
// that borrows the shell's memory until it becomes its program when it runs
// no shell code of its own (start_child), else a forked one.  The last
// command of a child's own tree replaces the child (exec_in_place), so
// ( a; b ) and each pipeline element cost one process.  Redirections are applied only in a
// process that will not return to the command loop with them in place: a
// child, or the shell itself under exec.
#pragma once

#include <cstdint>

#include "input/input.h"

struct CommandNode;
struct IoNode;
struct SimpleNode;
struct WordNode;

// ---- executor.cpp ----

// Globals
extern int32_t loop_depth;       // for/while/until loops being executed
extern int32_t break_count;      // levels to break (positive) or continue (negative)
extern uint8_t break_pending;    // loops are being left or continued
extern int32_t stdin_redirected; // descriptor 0 was replaced in this process

// Runs node; returns its status, also left in exit_status.
int32_t execute_tree(CommandNode* node, int exec_in_place, int* pipe_in, int* pipe_out);

// Leaves every loop, forgets break and continue, and puts back -e suspended
// by a condition: recovery after an abandoned command.
void reset_executor();

// ---- descriptors.cpp ----
//
// The shell's own descriptors never sit on 0, 1 or 2, even when those were
// closed when the shell started, so that nothing the shell writes for
// itself (messages, traces, -v) goes into a file it is building and no
// program finds them there.  The input being run sits on INPUT_FD and the
// diagnostics on DIAGNOSTIC_FD; read and . keep theirs at SHELL_FD_LOW or
// above, out of the way of the descriptors commands redirect (0 to 9).  A
// descriptor a command holds only for a while (a pipe end, a here-document
// file being written, a directory being read) is held in a table, so that
// recovery closes whatever an abandoned command left open.

constexpr int ABOVE_STANDARD_FD = 3; // the first descriptor above the standard three
constexpr int INPUT_FD = 18;         // a script's or profile's descriptor
constexpr int DIAGNOSTIC_FD = 19;    // the shell's own standard error
constexpr int SHELL_FD_LOW = 20;     // the lowest one read and . keep theirs on

// Moves fd to place, close-on-exec, or as near as the descriptor limit
// allows (above the standard three, else where it is); returns where it is now.
int move_out_of_the_way(int fd, int place);

// fd itself, or a close-on-exec copy above the standard three when it is one
// of them (fd closed); negative fd passes through.
int keep_off_standard(int fd);

// open(2), close-on-exec and kept off the standard three; negative on failure.
int open_private(const char* path, int flags, int mode);

// Opens a script, profile or sourced file for reading, kept off the standard
// three; -1 when it cannot be opened or is a directory.  Reports nothing.
// When regular_size is given it receives the file's size for a regular
// file, -1 for anything else (what start_private_input needs to know).
int open_command_file(const char* path, int64_t* regular_size = nullptr);

// Duplicates from onto to and closes from (nothing when they are equal).
void move_descriptor(int from, int to);

// Records fd as held by the command in progress (negative fd: nothing).  The
// table grows; when it cannot, "no space", with fd already recorded.
void hold_descriptor(int fd);

// Forgets fd (it is closed or handed on by its holder).
void release_descriptor(int fd);

// Forgets fd and closes it.
void close_descriptor(int fd);

// Closes every held descriptor: recovery after an abandoned command.
void close_held_descriptors();

// ---- redirect.cpp ----

// Applies the redirections of list in list order, in this process, for
// good.  Leaves through fail ("cannot open", "cannot create", "restricted",
// "bad number", "bad file number"), the ones before kept applied.  Does
// nothing under -n.
void apply_redirections(IoNode* list);

// Carries out one redirection, other than a here-document, whose word is
// the plain text word: only system calls, no storage, no failure path, so
// that a child sharing the shell's memory may use it too.  Returns null, or
// the message for the word when it fails; *stdin_replaced is set when
// descriptor 0 was replaced.
const char* perform_redirection(const IoNode* io, const char* word, bool* stdin_replaced);

// Opens path for reading; "cannot open" for path.
int open_for_input(const char* path);

// Makes a pipe into pair (read end first), both ends held and off the
// standard three; "cannot make pipe".
void make_pipe(int* pair);

// ---- program.cpp ----

constexpr const char DEFAULT_SEARCH_PATH[] = "/sbin:/bin:/usr/sbin:/usr/bin:/usr/local/sbin:/usr/local/bin";

// Replaces the process by the program argv[0], searched along PATH, or runs
// a file the system cannot execute as a script in this process.  Returns
// only under -n; a program that cannot be run leaves through fail.
void invoke_program(char** argv);

// A program's search, laid out before the process that runs it exists.
struct ProgramSearch {
    char** argv;          // the words, argv[0] the command word
    char** environment;   // what the program gets
    char** candidates;    // the paths to try, in order, null-terminated
    const char* refusal;  // "restricted" for a name with a slash in a restricted shell, else null
};
static_assert(is_plain_record<ProgramSearch>);

// Lays out the search for argv on the working stack: the candidates along
// the path list and the environment.  Fails only for "no space".
void prepare_program_search(char** argv, ProgramSearch* search);

// Tries each candidate in turn: returns only when none became the program,
// with the message ("not found", "cannot execute", "arg list too long", ...)
// and its subject, or with null and the candidate to run as a script in
// *script.  Nothing but system calls unless check_interrupts asks for the
// interrupt check before each candidate, so that a child borrowing the
// shell's memory may use it.
const char* try_program(const ProgramSearch* search, bool check_interrupts, const char** subject,
                        const char** script);

// The path list to search for name: "" (the name as written) when it holds
// a slash, else PATH's value (a working-stack copy) or the default list.
// "restricted" for a name with a slash in a restricted shell.
const char* choose_search_path(const char* name);

// Opens the first candidate of list (each element, a slash and name) that
// is a readable file and no directory, kept off the standard descriptors;
// its descriptor, or -1.  Reports nothing.
int open_along_path(const char* list, const char* name);

// ---- children.cpp ----

constexpr int POSTED_SLOTS = 20; // slots the table of recorded children starts with

// Records a child to be waited for later (the left side of a pipe); pid 0
// (run in place) records nothing.  A full table grows; "no space" when it
// cannot, the child recorded all the same.
void post_child(int32_t pid);

// Forgets every recorded child: a forked process has none of its own.
void clear_posted_children();

// Counts a child just started, forked or spawned, until a wait collects it.
void count_started_child();

// Waits for pid (-1: for every child, as the wait builtin without a word)
// and collects the recorded children that end meanwhile, reporting those a
// signal ended; sets exit_status and $? from pid's status.  An interrupt
// ends a wait builtin's wait.  Under -e a failing status ends the shell
// through exit_shell.
void await_children(int32_t pid, int for_wait_builtin);

// Collects every child that has ended, without waiting: reports those a
// signal ended and keeps the status of a recorded one for the wait that
// takes it, as a wait would.  Returns how many it collected.
int32_t collect_ended_children();

// ---- builtins.cpp ----

enum BuiltinCode : int32_t {
    BUILTIN_SET = 1,
    BUILTIN_CD = 2,
    BUILTIN_EXEC = 3,
    BUILTIN_LOGIN = 4,
    BUILTIN_TRAP = 5,
    BUILTIN_EXIT = 6,
    BUILTIN_SHIFT = 7,
    BUILTIN_WAIT = 8,
    BUILTIN_CONTINUE = 9,
    BUILTIN_BREAK = 10,
    BUILTIN_EVAL = 11,
    BUILTIN_DOT = 12,
    BUILTIN_READONLY = 13,
    BUILTIN_TIMES = 14,
    BUILTIN_EXPORT = 15,
    BUILTIN_NULL = 16,
    BUILTIN_READ = 17,
    BUILTIN_UMASK = 19,
    BUILTIN_NEWGRP = 20,
    BUILTIN_ULIMIT = 21,
    BUILTIN_TEST = 127, // test and [: no assignments, redirections neither applied nor refused
};

// What a builtin is given.  It sets exit_status; redirections it leaves in
// io (all of them, unless it takes or drops them) fail with "illegal io"
// once it is done.
struct BuiltinCall {
    int argc;
    char** argv;
    SimpleNode* node;
    int32_t previous_status; // what $? showed as the command started
    IoNode* io;              // the command's redirections not taken
};

struct Builtin {
    const char* name;
    BuiltinCode code;
    void (*entry)(BuiltinCall* call);
};

// The builtin that name names, or null.
const Builtin* find_builtin(const char* name);

// The name of builtin i in search order; null past the last.
const char* builtin_name(int32_t i);

// Runs a builtin with the command's words, then the pending traps; returns
// its status.  Leaves through fail for its own failures and "illegal io".
int32_t run_builtin(const Builtin* builtin, int argc, char** argv, SimpleNode* node, int32_t previous_status);

// Runs a text (with further words, each after a blank) as one command list,
// parsed whole before any of it runs.
void execute_source_text(char* text, char** words);

// Runs the file behind fd the same way; closes fd.
void execute_source_fd(int fd);


// ---- read_builtin.cpp ----

// Reads one line of standard input into the variables names (null
// terminated; none: the line is dropped), splitting at IFS, and gives back
// to descriptor 0 what it read beyond the line; 1 at the end of the input,
// else 0.  "is not an identifier" and "is read only" leave through fail.
int32_t read_into_variables(char** names);
