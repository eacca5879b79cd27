// Start-up and the command loop: the entry sequence, the option flags and
// the read-parse-execute loop with its prompts, mail notice and recovery point.
//
// shell_flags is the one word of option and state bits the whole shell
// consults.  The option letters set the first kind through process_options
// (from the command line and from set); the state bits are never set by
// process_options: FLAG_PROMPT and FLAG_RECOVER belong to the command loop
// and start-up; FLAG_CHILD is set by the executor in a forked child, and by
// exit, newgrp and finish in a shell on its way out, whose errors must end
// it.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "storage/storage.h"

using ShellFlags = uint32_t;

// ---- options.cpp ----

constexpr ShellFlags FLAG_NOEXEC = 0x0001;      // n: read and parse, run nothing
constexpr ShellFlags FLAG_INTERACTIVE = 0x0002; // i: interactive whatever the descriptors
constexpr ShellFlags FLAG_PROMPT = 0x0004;      // prompts shown; messages unprefixed
constexpr ShellFlags FLAG_NOUNSET = 0x0008;     // u: an unset parameter is an error
constexpr ShellFlags FLAG_ERREXIT = 0x0010;     // e: a failing command ends the shell
constexpr ShellFlags FLAG_RECOVER = 0x0020;     // errors return to the command loop
constexpr ShellFlags FLAG_CHILD = 0x0040;       // a child process: errors end it
constexpr ShellFlags FLAG_ONECMD = 0x0080;      // t: one command line, read a byte at a time
constexpr ShellFlags FLAG_RESTRICTED = 0x0100;  // r: restricted shell
constexpr ShellFlags FLAG_STDIN = 0x0400;       // s: commands from standard input
constexpr ShellFlags FLAG_XTRACE = 0x0800;      // x: trace simple commands
constexpr ShellFlags FLAG_VERBOSE = 0x1000;     // v: echo the input as it is read
constexpr ShellFlags FLAG_KEYWORD = 0x2000;     // k: assignments anywhere in a command
constexpr ShellFlags FLAG_EDIT = 0x4000;        // E: line editing at an interactive terminal

struct OptionLetter {
    char letter;
    ShellFlags bit;
};
static_assert(is_plain_record<OptionLetter>);

// The option letters in $- order, ending with a zero entry.
constexpr OptionLetter option_table[] = {
    {'x', FLAG_XTRACE}, {'n', FLAG_NOEXEC},      {'v', FLAG_VERBOSE}, {'t', FLAG_ONECMD},
    {'s', FLAG_STDIN},  {'i', FLAG_INTERACTIVE}, {'e', FLAG_ERREXIT}, {'r', FLAG_RESTRICTED},
    {'k', FLAG_KEYWORD}, {'u', FLAG_NOUNSET},    {'E', FLAG_EDIT},    {0, 0},
};
static_assert(sizeof(option_table) / sizeof(option_table[0]) == 12);

constexpr const char SET_REFUSED_LETTERS[] = "sicr";  // set may not turn these on
constexpr const char PLUS_REFUSED_LETTERS[] = "csir"; // a + word may not turn these off

constexpr int DASH_TEXT_SIZE = 16;

// Globals
extern ShellFlags shell_flags;          // option and state bits
extern char dash_text[DASH_TEXT_SIZE];  // the text of $-
extern ShellFlags options_named;        // bits whose letters an option word has named, - or +

// Reads the option word argv[1]; returns the words left counting argv[0],
// whose copy is moved to the slot before them.  "bad option(s)" for a bad
// letter, or for one of "sicr" given to set.
int process_options(int argc, char** argv);

// Rebuilds dash_text from shell_flags, the letters in table order.
void rebuild_dash_text();

// ---- main.cpp / startup.cpp ----

// Globals
extern char** arg_vector;          // positional parameters; element 0 is not one
extern int32_t arg_count;          // their number
extern char* dollar_zero;          // the text of $0, the prefix of messages
extern char* command_string;       // the -c text; a non-text marker once input is chosen
extern char no_command_string[1];  // the marker stored in command_string

// The start-up sequence; never returns.
[[noreturn]] void shell_main(int argc, char** argv);

// Runs the file at path as a script in this process, argv its $0 and
// parameters: jumps back into start-up, which makes the process a fresh
// shell reading it.  path and argv stay on the working stack meanwhile.
[[noreturn]] void restart_as_script(const char* path, char** argv);

// The text after the last '/' of path, or path itself.
const char* basename_of(const char* path);

// Appends letter to the text of $- unless it is there already.
void add_dash_letter(char letter);

// ---- command_loop.cpp ----

// Runs command lines from the current input until it ends (mode 0), or for
// a profile (mode FLAG_RECOVER) also until an error comes back.
void run_command_loop(ShellFlags mode);
