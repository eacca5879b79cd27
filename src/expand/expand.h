// Word expansion: parameter and command substitution, patterns and file
// names, here-documents and argument vectors.
//
// Expansion reads a stored word as an input source and builds one growing
// item of marked text on the working stack (input.h tells the encoding), in
// which every character that must stay literal is quoted; the double quotes
// of the stored word are gone.  An empty quoted word ("" or "$x" with x
// empty) is a word that must not vanish; strip_marks turns it into nothing,
// wherever it stands.  Field splitting and file name generation look only at
// unquoted characters; other users strip the marks.  Values and parameters
// are plain text and are marked as they are copied in.
#pragma once

#include <cstdint>

#include "storage/storage.h"

struct SimpleNode;
struct IoNode;
struct CommandNode;

// ---- substitute.cpp ----

// Globals
extern int dquote_mark;         // QUOTE_BIT inside double quotes, else 0
extern int32_t quote_seen;      // double quotes met in the current word

// The marked text of word, finished on the working stack.
char* expand_word(const char* word);

// expand_word, then strip_marks.
char* expand_word_plain(const char* word);

// True when a stored word holds an unquoted $, double quote or back quote:
// only then has it anything to substitute, and expanding it can run
// commands, assign or fail.
bool needs_substitution(const char* word);

// True for a stored word that expands to itself: nothing to substitute and
// no marked character, so its text can be used as it stands.
bool is_plain_word(const char* word);

// True when expanding the marked text (a stored word, or a captured body)
// in the shell does just what expanding it in a child of its own would:
// its substitutions are parameters alone, with no back-quoted command, no
// ${name=word}, ${name?word} or malformed ${...}, and no parameter at all
// under -u.  A child that would run no other shell code may then be spawned
// with the words expanded beforehand.
bool expands_quietly(const char* text);

// Forgets the substitutions and the argument list of an abandoned command:
// recovery.
void reset_expansion();

// The next character the caller appends itself, substituting on the way;
// 0 at the end of input.
int next_expanded_char(int end);

// Skips input up to the matching end; "bad substitution" at the end of input.
void skip_substitution(int end);

// ---- pattern.cpp ----

// True when the plain text matches the marked pattern.
bool match_pattern(const char* text, const char* pattern);

// Pushes an argument item for each path name matching field; returns their
// number (0: no pattern, nothing matched or unreadable directory).
int32_t expand_file_names(char* field, bool recursion);

// ---- heredoc.cpp ----

// Reads the bodies of the pending here-documents, oldest first, each into a
// temporary file, and rewrites their IoNodes (file, flags, link).  When a
// file cannot be made or written, every body is still read through, the
// file is removed, and then it leaves through fail ("cannot create").
void capture_here_documents(IoNode* pending);

// The text of the captured body read from in, substitutions made, plain, on
// the working stack (its length in *length); closes in.  Leaves through fail.
char* expand_here_document(int in, int64_t* length);

// The same for a body already read into text (marked, on the working stack).
char* expand_here_text(char* text, int64_t* length);

// ---- temp_files.cpp ----
//
// The life of a here-document body.  At the end of the line that holds its
// operator the body is captured into a file of its own (create_temp_file,
// named "/tmp/sh-" pid count by next_temp_name), and its IoNode goes on
// temp_files.  The node lies on the working stack and the list runs from
// newer (higher) to older, so a stack mark delimits one command's files.
// From there:
//   - applied: a redirection opens it: the file itself when its body has
//     nothing to substitute, else the expanded text through a pipe, or
//     through a copy removed as soon as it is open (open_here_document),
//     when the text is too long for a pipe to hold; a child that has
//     applied it and will not again removes its own name for it
//     (release_applied_here_documents);
//   - handed to a background process: before the fork each body gets a
//     second name, a link or a copy, listed as deferred; after the fork the
//     child owns the second names (take_handed_here_documents) and the
//     shell forgets them;
//   - deferred: a command substitution's bodies move to the deferred list
//     (defer_temps) until its command has been waited for.
// Removal: the files above a working-stack mark go (remove_temps) before
// the stack is cut back to it: when a command node is done, when eval, . or
// a trap has run its text, at each cycle of the command loop; deferred
// files go when their wait ends; recovery and finish remove every file the process
// holds (remove_temps with no mark); a signal that ends the shell removes
// them all without touching the lists.  A forked process forgets its
// parent's files (forget_temps): only the process that made a name removes it.

constexpr int TEMP_NAME_SIZE = 29;

// Temporary files whose removal waits for a process, in block-heap
// records, newest first.
struct DeferredTemp {
    DeferredTemp* next;
    char name[8]; // runs on
};
static_assert(is_plain_record<DeferredTemp>);

// A captured here-document handed to a background process under a second
// name of its own, so that the shell may remove its name when it pleases.
struct HandedTemp {
    HandedTemp* next;
    IoNode* node;
    char* name; // null when no second name could be made
};
static_assert(is_plain_record<HandedTemp>);

// Globals
extern IoNode* temp_files;           // captured here-document files, newest (highest) first
extern DeferredTemp* deferred_temps; // files waiting for a process, newest first
extern char temp_name[TEMP_NAME_SIZE]; // the name last made: "/tmp/sh-" pid count

// Starts this process's names: its id after "/tmp/sh-", the count at 0.
void reset_temp_names();

// Creates the next free temporary name exclusively, mode 0600, kept off the
// standard descriptors; returns its descriptor, or -1 when no name can be
// had; the name is in temp_name either way.
int open_temp_file();

// open_temp_file, leaving through fail ("cannot create") where it gives -1.
int create_temp_file();

// Writes n bytes of text to a temporary file; false when they do not all go
// (a full disk, the file-size limit).
bool put_temp_text(int fd, const char* text, int64_t n);

// put_temp_text, leaving through fail ("cannot create" for name) where it
// gives false.
void write_temp_text(int fd, const char* text, int64_t n, const char* name);

// Opens the text of the captured body at path for reading: the file itself
// when plain (it needs no substitution), else its expanded text through a
// pipe when that holds it, or through a copy removed once open.  Under -x
// the text is also written to the diagnostic output.  "cannot open",
// "cannot create" and the failures of substitution.
int open_here_document(const char* path, bool plain);

// open_here_document for a process that runs no shell code, done by the
// shell before it starts that process; -1, with nothing opened, when the
// body's substitutions do not expand quietly (expands_quietly).
int open_here_document_quietly(const char* path, bool plain);

// Removes the files listed above a working-stack mark; with no mark, every
// file of the process, the deferred ones included.
void remove_temps(char* mark);

// Removes every file of the process, changing no list: for a signal that
// ends the process.
void remove_temps_on_signal();

// A forked process: the files are its parent's, not its own.
void forget_temps();

// Moves the files listed above mark to the deferred list; returns the list
// as it was before, for remove_deferred_temps.
DeferredTemp* defer_temps(char* mark);

// Adds one name to the deferred list.
void defer_temp(const char* name);

// Removes the deferred files added since until (null: all of them).
void remove_deferred_temps(DeferredTemp* until);

// Forgets the deferred files added since until, leaving them in place (they
// belong to another process now).
void forget_deferred_temps(DeferredTemp* until);

// Gives every captured here-document inside tree a second name, deferred
// until the process that needs them exists.  Leaves through fail.
HandedTemp* hand_on_here_documents(CommandNode* tree);

// In that process: its here-documents are the second names, its own to remove.
void take_handed_here_documents(HandedTemp* list);

// Removes this process's own files of the here-documents among io, which it
// has just applied and will not apply again.
void release_applied_here_documents(IoNode* io);

// ---- arguments.cpp ----

constexpr uintptr_t GROUP_END = 1;

// An argument item: a link word, then the text inline.
struct ArgItem {
    uintptr_t link; // next item (older), with GROUP_END in the low bit
    char text[8];   // runs on
};
static_assert(is_plain_record<ArgItem>);

// Globals
extern uintptr_t arg_list; // newest item first; GROUP_END in the low bit
extern uint8_t command_word_quoted; // the first word of the last vector had a quoted character

// Puts a finished item in front of arg_list.
void push_argument(ArgItem* item);

// Pushes the argument items of node's words; returns their number.
int32_t build_arguments(SimpleNode* node);

// The vector of the n items on arg_list, in written order, every text
// plain; each field's generated names sorted.  command_word_quoted tells
// whether the first word had a quoted character, which keeps it from naming
// a builtin.
char** make_argv(int32_t n);
