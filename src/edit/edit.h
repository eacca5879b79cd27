// Line editing, history and completion for an interactive terminal.
//
// The editor is one hook on the input source: when the command loop finds
// that editing is on, it installs edit_line as the line reader of the
// outermost source, which then asks it for "the next line, with this
// prompt" where it would call read.  edit_line puts the terminal in its
// editing mode, reads keys one at a time until Enter (never a byte past
// it, so whatever follows is left to the next reader, a program or read),
// gives the terminal back the mode it was found in, and hands the line out
// in pieces of the size asked for.  Nothing else in the shell knows that
// the editor exists.
//
// Text.  The editor works in UTF-8 characters whatever the locale: the
// cursor moves over, and deletes, whole characters (a character and the
// combining marks after it count as one), East Asian wide characters take
// two columns and combining marks none.  A byte that is not part of valid
// UTF-8 is shown as \xNN and a control character as ^X, but the line keeps
// the bytes themselves: what reaches the shell is exactly what was typed.
//
// Memory.  The line, the kill buffer, the history and the completion
// candidates live on the block heap.  The working stack is never touched:
// the editor runs in the middle of a parse, whose item is being built
// there.
//
// Recovery.  A failure inside the editor (no space) leaves by the failure
// path like any other; reset_editor, called by recover_state, gives the
// terminal its mode back and forgets the half-edited line.
#pragma once

#include <cstdint>

#include "storage/storage.h"

// ---- line_editor.cpp ----

// Keys beyond the bytes 0 to 255 (which stand for themselves).
constexpr int32_t KEY_UP = 0x101;
constexpr int32_t KEY_DOWN = 0x102;
constexpr int32_t KEY_RIGHT = 0x103;
constexpr int32_t KEY_LEFT = 0x104;
constexpr int32_t KEY_HOME = 0x105;
constexpr int32_t KEY_END = 0x106;
constexpr int32_t KEY_DELETE = 0x107;
constexpr int32_t KEY_WORD_RIGHT = 0x108;
constexpr int32_t KEY_WORD_LEFT = 0x109;
constexpr int32_t KEY_BACKSPACE = 0x10a;
constexpr int32_t KEY_ESCAPE = 0x10b;
constexpr int32_t KEY_UNKNOWN = 0x10c;     // a sequence the editor does not know
constexpr int32_t KEY_INTERRUPTED = 0x10d; // the interrupt arrived while waiting
constexpr int32_t KEY_GONE = 0x10e;        // the terminal gave nothing more
constexpr int32_t KEY_ALT = 0x200;         // added to a byte typed with Alt (or after Escape)

constexpr int32_t CONTROL(char c)
{
    return c & 0x1f;
}

// What a key asks of the editor beyond the line itself.
enum EditAction : uint8_t {
    EDIT_GO_ON,    // the line (maybe) changed; go on reading keys
    EDIT_ACCEPT,   // Enter: the line is complete
    EDIT_END,      // ^D on an empty line: the end of input
    EDIT_CLEAR,    // ^L: clear the screen
    EDIT_COMPLETE, // Tab
    EDIT_OLDER,    // Up, ^P
    EDIT_NEWER,    // Down, ^N
    EDIT_OLDEST,   // Alt-<
    EDIT_NEWEST,   // Alt->
    EDIT_SEARCH,   // ^R
    EDIT_LITERAL,  // ^V: the next key goes in as it is
};

// The line being edited.
struct EditBuffer {
    char* text;          // the bytes of the line, on the block heap; not NUL-terminated
    int32_t length;      // bytes in the line
    int32_t cursor;      // byte offset of the cursor, on a character boundary
    int32_t room;        // bytes text can hold
    char* kill;          // the last text killed, on the block heap; null for none
    int32_t kill_length; // its bytes
};
static_assert(is_plain_record<EditBuffer>);

// Globals
extern EditBuffer edit_buffer; // the line of the terminal, kept between lines

// Applies one key to the line: moving, inserting, deleting, killing and
// yanking happen here; what needs more than the line comes back as an
// action.  A pure function of the line, its cursor, its kill buffer and
// the key.  Leaves by "no space" only when the line cannot grow.
EditAction apply_key(EditBuffer* line, int32_t key);

// True when the n bytes at a and at b are the same; a NUL in either ends
// the comparison with the first difference.
bool same_bytes(const char* a, const char* b, int32_t n);

// Puts n bytes into the line at the cursor, which moves past them.
void insert_bytes(EditBuffer* line, const char* bytes, int32_t n);

// Makes the line hold exactly n bytes of text, cursor at its end.
void set_line(EditBuffer* line, const char* text, int32_t n);

// The line reader: the next bytes of the terminal on fd (see input.h).
int32_t edit_line(int fd, char* buffer, int32_t size, uint8_t prompt);

// Gives the terminal its mode back and forgets the line half edited and
// the rest of a line not yet handed out: recovery.
void reset_editor();

// ---- display.cpp ----

// Bytes of the valid UTF-8 character starting at p, with at most left
// bytes available; 0 when p does not start one (a byte shown as \xNN).
int32_t utf8_size(const char* p, int32_t left);

// Columns a character takes on the terminal: 0 for combining marks and
// other zero-width characters, 2 for East Asian wide ones, else 1.
int32_t char_width(uint32_t code);

// One character of the line as shown: its bytes and its columns.
struct ShownUnit {
    int32_t size;  // bytes it takes in the line (1 for a byte not valid UTF-8)
    int32_t width; // columns it takes as shown
};
static_assert(is_plain_record<ShownUnit>);

// The character of the line at p (left bytes available) as shown.
ShownUnit shown_unit(const char* p, int32_t left);

// The offsets of the character boundaries after and before at; a
// character carries the zero-width characters that follow it.
int32_t next_boundary(const char* text, int32_t length, int32_t at);
int32_t previous_boundary(const char* text, int32_t length, int32_t at);

// Columns the text takes as shown.
int32_t shown_width(const char* text, int32_t length);

// Starts a line on the terminal: writes the prompt (all of it; its last
// row is rewritten by every redraw) and forgets the rows of the last line.
void display_begin(const char* prompt);

// Redraws the prompt's last row and the line with the cursor in place;
// the cursor row of the last redraw tells where the line starts.  A
// different prompt (the search's) may stand in for the real one.
void display_refresh(const char* prompt, const char* text, int32_t length, int32_t cursor);

// Moves the cursor below the line drawn last, to a fresh row.
void display_leave();

// Writes n bytes to the terminal.
void display_write(const char* text, int32_t n);

// Lists names in columns below the line, sorted as given.
void display_choices(char** names, int32_t count);

// ---- history.cpp ----

constexpr int32_t HISTORY_DEFAULT_SIZE = 500;

struct History {
    char** entries;     // oldest first, each a block-heap text
    int32_t count;      // entries held
    int32_t room;       // slots in entries
    int32_t file_lines; // lines the history file held when last counted
    uint8_t loaded;     // the file has been read (or there is none to read)
};
static_assert(is_plain_record<History>);

// Globals
extern History history; // the lines entered, with those of the history file

// Reads the history file, the first time only.
void load_history();

// Adds a line as the newest entry, unless it is empty or equals the
// newest, and appends it to the history file.
void add_history(const char* line, int32_t length);

// The offset in text (length bytes of lines) where its last keep lines
// begin: what a trimmed history file keeps.
int32_t kept_lines_start(const char* text, int32_t length, int32_t keep);

// Appends a block-heap copy of the n bytes at text, made a string, to the
// list *slots of *count texts in *room slots, growing it on the block heap.
void append_text(char*** slots, int32_t* count, int32_t* room, const char* text, int32_t n);

// HISTSIZE as a number of entries (HISTORY_DEFAULT_SIZE when unset or not a number).
int32_t history_limit();

// The text of a variable, plain, as a block-heap copy; null when unset.
char* value_copy(const char* name);

// ---- completion.cpp ----

// Completes the word before the cursor (Tab); again true for a second Tab
// in a row, which lists the choices below the line when the word cannot
// grow.  True when it listed them (the prompt and line are then to be
// drawn afresh).
bool complete_word(EditBuffer* line, bool again);

// Quotes with a backslash each character of name that is special to the
// shell, appending to the line at the cursor.
void insert_quoted(EditBuffer* line, const char* name, int32_t n);
