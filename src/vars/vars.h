// Variables and parameters: the name table, the positional parameters and
// the environment.
//
// Every variable is a NameEntry in one binary search tree keyed by name
// (signed byte order), kept height-balanced (AVL): each entry records which
// of its subtrees is taller, and an insertion that makes one side two levels
// taller is mended by one single or double rotation on the way back up, so
// that lookups stay logarithmic whatever order names are created in (a
// script that creates v00000, v00001, ... would otherwise make the tree a
// list).  Seven static entries give the tree its first shape, balanced with
// MAIL at the root; rotations may move the root to any entry, so the tree is
// entered through name_root.  Entries are created on first lookup, unset,
// and never removed, so insertion is the only change the shape ever needs.  Values are block-heap copies owned by
// their entry, except imported ones, which point into the environment
// strings; heap_free ignores those, so every replacement releases the same
// way.  A value is copied before the old one is released, so a "no
// space" failure never leaves an entry pointing at freed storage.
//
// Positional parameters live in counted ArgBlocks: one is current, and each
// for loop without in holds a use of the block it walks, so set and shift
// inside the loop cannot release the texts being iterated.  Recovery gives
// back the holds of abandoned loops.
#pragma once

#include <cstdint>

#include "storage/storage.h"

struct WordNode;

// ---- name_table.cpp ----

constexpr uint32_t NAME_READONLY = 0x8000;
constexpr uint32_t NAME_EXPORT = 0x4000;
constexpr uint32_t NAME_IMPORTED = 0x2000;
// Not an attribute but the form of the value: it is marked text, because
// read kept the characters a backslash escaped quoted.  Every other way of
// setting a value makes it plain again.
constexpr uint32_t NAME_MARKED_VALUE = 0x1000;

struct NameEntry {
    NameEntry* lesser;  // names that compare lower
    NameEntry* greater; // names that compare higher
    char* name;
    char* value;        // null: unset
    char* env_value;    // the value carried into programs' environments
    uint32_t flags;
    int32_t balance;    // height of greater minus height of lesser: -1, 0 or 1
};
static_assert(is_plain_record<NameEntry>);
static_assert(sizeof(NameEntry) == 48); // the balance fits in what was padding

// Deepest path the tree can have: a balanced tree of height 64 would need
// more entries than the arena can hold.
constexpr int NAME_TREE_HEIGHT_LIMIT = 64;

// Globals
extern NameEntry* name_root;      // root of the tree; mail_entry until a rotation moves it
extern NameEntry mail_entry;      // MAIL: the mail notice
extern NameEntry home_entry;      // HOME: cd's default, the home profile
extern NameEntry ifs_entry;       // IFS: field splitting and read
extern NameEntry ps1_entry;       // PS1: the prompt
extern NameEntry ps2_entry;       // PS2: the prompt for continued lines
extern NameEntry path_entry;      // PATH: the search path
extern NameEntry filematch_entry; // FILEMATCH: no meaning, shapes the tree
extern char* status_string;    // the text of $?
extern int32_t shown_status;    // the status $? shows
extern char* param_count_text; // the text of $#
extern char* shell_pid_text;   // the text of $$
extern char* async_pid_string; // the text of $!, null until the first background command
extern uint32_t environment_changes; // counts changes to what build_environment makes

// True when name is a letter or '_' followed by letters, digits and '_'.
bool is_identifier(const char* name);

// The entry for name, created unset when absent; "is not an identifier".
NameEntry* lookup_name(const char* name);

// Performs name=value with the given attribute bits; false only when an
// imported SHELL names a restricted shell.  "is not an identifier",
// "restricted", "is read only".
bool assign_word(char* word, uint32_t bits);

// Gives the entry a copy of text (null: unset); "is read only", and
// "restricted" for PATH and SHELL in a restricted shell.
void set_value(NameEntry* entry, const char* text);

// As set_value, only when the entry has no value.
void set_default(NameEntry* entry, const char* text);

// As set_value, for a value in marked form (read's quoted characters).
void set_marked_value(NameEntry* entry, const char* text);

// The entry's value as plain text: the value itself, or a plain copy on the
// working stack when it is marked; null when unset.
char* plain_value(NameEntry* entry);

// Writes the entry's value as plain text.
void put_value(const NameEntry* entry);

// Refuses a change of PATH or SHELL in a restricted shell.
void check_restricted_name(const NameEntry* entry);

// A block-heap copy of text; null for null.  "no space" at most.
char* copy_string(const char* text);

// Puts a copy of text (null: null) in *slot and releases what was there; no
// checks.
void replace_string(char** slot, const char* text);

// Puts the decimal text of n in *slot, as replace_string.
void set_number_string(char** slot, int32_t n);

// Makes the text of $? show exit_status (remade only when it changes).
void update_status_string();

// Performs a command's assignment words, newest first, traced under -x.
void apply_assignments(WordNode* list, uint32_t bits);

// ---- positional.cpp ----

// One heap block: the vector, then the texts it points at.
struct ArgBlock {
    int32_t uses;  // 1 while current, plus one per holding loop
    char* args[1]; // element 0, the parameters, a null (runs on), then the texts
};
static_assert(is_plain_record<ArgBlock>);

// One loop's hold on a block; nested loops may hold the same block.
struct HeldArgs {
    HeldArgs* next;
    ArgBlock* block;
};
static_assert(is_plain_record<HeldArgs>);

// Makes vector[1]... the positional parameters (vector[0] is not one).
void set_args(char** vector);

// Takes a use of the current block for a loop; null when the parameters are
// still the process arguments.
ArgBlock* hold_args();

// Gives back the newest hold, on block (null: nothing was held).
void release_args(ArgBlock* block);

// Gives back the holds of every loop: recovery after an abandoned command.
void release_loop_holds();

// ---- environment.cpp ----

using NameOperation = void (*)(NameEntry*);

// Applies op to every entry, in name order.
void walk_names(NameOperation op);

// Makes every string of the process environment a variable (import mode);
// false when one names a restricted shell in SHELL.  A string that is no
// name=value with an identifier leaves through fail.
bool import_environment();

// For one entry, before the shell becomes a script reader: an exported
// variable's environment value becomes its value; any other variable takes
// back the value it was imported with, or becomes unset.
void prepare_export(NameEntry* entry);

// The environment for a program: exported variables with their current
// value, others with their imported one; in name order.  The table is not
// changed.  The vector is kept in the heap and made again only after
// environment_changes has moved: every change to an exported variable's
// value, to an imported value or to the export attribute moves it.
char** build_environment();

// The environment a program started with the assignment prefix assigns
// gets: environment (as build_environment made it) with each assignment's
// name=value in its place in name order, the last of one name winning.
// The table is not changed.  Null when the assignments cannot be made
// outside the process that runs the program without a difference: one
// that does not expand quietly (expands_quietly), a quoted or malformed
// name, PATH (which the search reads), a read-only variable.
char** environment_with(char** environment, WordNode* assigns);

// The set listing's line for one entry: name=value, for a set variable
// only.  An interrupt without a trap ends the listing.
void print_variable(NameEntry* entry);

// The export and readonly listings' line for one entry: export, readonly
// and the name, for an entry with either attribute.
void print_attributes(NameEntry* entry);
