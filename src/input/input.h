// Input: the stack of input sources, the character reader, the character
// classes and marked text.
//
// All command text reaches the shell one character at a time through
// read_char.  Sources form a stack: the command loop reads the outermost one
// (a terminal, a script or profile, or the -c text); eval, ., command
// substitution, here-document expansion and read push their own, read it
// through the same functions and pop it.
//
// Marked text.  Words as the word reader stores them, and texts as expansion
// builds them, are NUL-terminated byte strings in which
//   - a byte from 0x01 to 0x7f is an unquoted character;
//   - the same byte with QUOTE_BIT added is that character quoted: literal,
//     taking part in no substitution, pattern, splitting or assignment;
//   - MARK_ESCAPE (0x80, which no quoted character can be: it would be a
//     quoted NUL) leads a pair.  Followed by a byte above 0x7f it stands for
//     that byte, literal; followed by EMPTY_WORD_MARK it is the empty quoted
//     word, which keeps a field that would otherwise vanish.
// So every byte from 1 to 255 is carried unchanged: a byte above 0x7f is
// always an ordinary literal character and never equals the 7-bit character
// of its low bits, while texts of 7-bit characters keep their size.  Plain
// text (variable values, parameters, argument vectors, messages, everything
// that leaves the shell) holds the bytes themselves.
//
// Between the reader and its callers a character travels in an int: 0 for
// the end, a 7-bit character, a quoted one (QUOTE_BIT added), HIGH_BYTE plus
// a byte above 0x7f, or EMPTY_WORD.  Every literal character has QUOTE_BIT
// set, so "is it quoted" is one test.  A source knows whether its bytes are
// plain (files, terminals, pipes, the -c, eval and trap texts) or marked (a
// stored word being expanded, a captured here-document body); read_char
// turns both into characters.  The small vocabulary below is the only code
// that knows the layout.
//
// A read that waits is interruptible: the interrupt ends it with EINTR (the
// system restarts calls that other signals interrupt), and the reader then
// looks at the signals' notes; a read that delivered bytes is never undone.
#pragma once

#include <cstdint>

#include "storage/storage.h"

// ---- marked_text.cpp ----

constexpr int QUOTE_BIT = 0x80;           // a quoted character; set in every literal one
constexpr int HIGH_BYTE = 0x100;          // a byte above 0x7f, as a character
constexpr int EMPTY_WORD = 0x280;         // the empty quoted word, as a character
constexpr int BACKSLASHED = 0x400;        // added to a byte above 0x7f a backslash quoted
constexpr int MARK_ESCAPE = 0x80;         // leads a pair in marked text
constexpr int EMPTY_WORD_MARK = 0x01;     // second byte of the empty quoted word's pair
constexpr int MARKED_CHAR_MAX_SIZE = 2;   // bytes one character takes in marked text

// Globals
extern uint8_t last_word_quoted; // strip_marks met a quoted character or an empty quoted word

// True for a literal character: a quoted one, a byte above 0x7f, the empty word.
inline bool is_quoted(int c)
{
    return (c & QUOTE_BIT) != 0;
}

// The character c quoted.
inline int quoted(int c)
{
    return c | QUOTE_BIT;
}

// The byte a character stands for; 0 for the end and the empty word.
inline int plain_byte(int c)
{
    return (c & HIGH_BYTE) ? (c & 0xff) : (c & 0x7f);
}

// True for a plain byte above 0x7f.
inline bool is_high_byte(int b)
{
    return (b & 0x80) != 0;
}

// The character of a plain byte (0 to 255).
inline int char_of_byte(int b)
{
    return is_high_byte(b) ? (HIGH_BYTE | b) : b;
}

// True for a byte of marked text that leads a pair.
inline bool leads_pair(char b)
{
    return static_cast<unsigned char>(b) == MARK_ESCAPE;
}

// Bytes taken by the character at p in marked text (1 or 2; 0 at the end).
inline int marked_size(const char* p)
{
    return *p == 0 ? 0 : (leads_pair(*p) && p[1] != 0) ? 2 : 1;
}

// The character at *p in marked text, advancing *p past it; 0 at the end.
inline int next_marked_char(const char** p)
{
    int b = static_cast<unsigned char>(**p);
    if (b == 0)
        return 0;
    (*p)++;
    if (b != MARK_ESCAPE)
        return b;
    int second = static_cast<unsigned char>(**p);
    if (second == 0)
        return EMPTY_WORD; // a cut pair carries nothing
    (*p)++;
    return is_high_byte(second) ? (HIGH_BYTE | second) : EMPTY_WORD;
}

// Appends character c (not EMPTY_WORD) to the item being built, in marked form.
inline void push_char(int c)
{
    if (c & HIGH_BYTE) {
        stack_push(MARK_ESCAPE);
        stack_push(c & 0xff);
    } else {
        stack_push(c);
    }
}

// Appends the empty quoted word.
void push_empty_word();

// Appends plain text as marked text, with mark (0 or QUOTE_BIT) added to
// each 7-bit character.
void push_plain_as_marked(const char* text, int mark);

// Writes the n plain bytes at from as marked text at to, with mark added to
// each 7-bit character and every NUL dropped (as the reader drops them);
// returns the end of what it wrote.  The text written may run up to the
// source's start when to lies 2n bytes or more below it.
char* mark_plain_bytes(const char* from, int64_t n, char* to, int mark);

// Appends marked text, with mark added to each unquoted character.
void push_marked_copy(const char* text, int mark);

// Appends the plain bytes a marked text stands for.
void push_unmarked(const char* text);

// Turns marked text into the plain bytes it stands for, in place, dropping
// empty quoted words; notes in last_word_quoted whether it held a quoted
// character or an empty quoted word (a byte above 0x7f quotes nothing).
void strip_marks(char* text);

// ---- char_class.cpp ----

constexpr uint8_t CC_DOLLAR = 0x01;
constexpr uint8_t CC_SINGLE_OP = 0x02;
constexpr uint8_t CC_BLANK = 0x04;
constexpr uint8_t CC_DOUBLE_OP = 0x08;
constexpr uint8_t CC_END = 0x10;
constexpr uint8_t CC_NEWLINE = 0x20;
constexpr uint8_t CC_QUOTE = 0x40;
constexpr uint8_t CC_ESCAPABLE = 0x80;
constexpr uint8_t CC_BREAK = 0x3e;  // ends a word
constexpr uint8_t CC_EXPAND = 0x41; // needs substitution

constexpr uint8_t PC_BRACE = 0x01;
constexpr uint8_t PC_OPERATOR = 0x02;
constexpr uint8_t PC_ALL_ARGS = 0x04;
constexpr uint8_t PC_DIGIT = 0x08;
constexpr uint8_t PC_SPECIAL = 0x20;
constexpr uint8_t PC_LETTER = 0x40;
constexpr uint8_t PC_IDENT = 0x48;       // a name's characters after its first
constexpr uint8_t PC_PARAM_START = 0x6d; // may follow $

struct CharClassTable {
    uint8_t bits[256]; // lexical half, then parameter half
};
static_assert(is_plain_record<CharClassTable>);

// Globals
extern const CharClassTable char_class_table; // the classes of every 7-bit character

// The lexical bits of a character; a literal character has none.
inline uint8_t lex_class(int c)
{
    return is_quoted(c) ? 0 : char_class_table.bits[c & 0x7f];
}

// The parameter bits of a character; a literal character has none.
inline uint8_t param_class(int c)
{
    return is_quoted(c) ? 0 : char_class_table.bits[128 + (c & 0x7f)];
}

inline bool is_digit(int c)
{
    return (param_class(c) & PC_DIGIT) != 0;
}

// ---- source.cpp ----
//
// Prompts.  The terminal is owed a prompt before each line it gives: PS1 at
// the start of a command, PS2 for a newline consumed inside a construct.
// The source owns that debt.  Without a line reader the prompt is written
// the moment it is owed, as it always was; with one (line editing at a
// terminal) it is handed over with the request for the next line.

constexpr int INPUT_BUFFER_SIZE = 64;
// Bytes a read of a file only the shell reads asks for: 64 KiB less a
// little, so that the buffer's block stays below the size whose pages the
// heap gives back when it is freed, and a . run in a loop reuses it.
constexpr int32_t PRIVATE_READ_SIZE = 65536 - 64;
// A smaller file's buffer holds all of it and one byte more, rounded up to this.
constexpr int32_t PRIVATE_READ_STEP = 1024;

constexpr uint8_t PROMPT_NONE = 0;         // no prompt owed
constexpr uint8_t PROMPT_PRIMARY = 1;      // PS1
constexpr uint8_t PROMPT_CONTINUATION = 2; // PS2

// Reads the next bytes of the terminal on fd into buffer, at most size and
// never past the end of a line, showing the prompt first when a fresh line is
// begun; returns as read does (EINTR when the interrupt abandoned the line).
using LineReader = int32_t (*)(int fd, char* buffer, int32_t size, uint8_t prompt);
constexpr int PUSHBACK_FULL = 0x8000;

// A descriptor another process may read from too (standard input, a pipe
// named by path) is read INPUT_BUFFER_SIZE bytes at a time, or one byte
// under -t, so that what a program started from the input goes on to read
// is exactly what the shell left.  A regular file the shell opened itself (a
// script, a . file, a profile, a captured here-document) has an offset no
// one else sees, and is read in large blocks.
struct InputSource {
    int32_t fd;          // descriptor read; -1 for a text or once it ended
    int64_t line;        // number of the line being read
    uint8_t eof_count;   // non-zero once the source reported its end
    uint8_t marked;      // the bytes are marked text, not plain
    int32_t read_size;   // bytes asked for by each read
    char* cur;           // next character to deliver
    char* end;           // end of the characters available
    char** strings;      // further texts, each delivered after a blank
    InputSource* outer;  // the source current before this one
    char* block;         // a private file's block-heap buffer, or null for buffer
    int64_t taken;       // bytes a private file has delivered since it was started
    char buffer[INPUT_BUFFER_SIZE];
};
static_assert(is_plain_record<InputSource>);

// Globals
extern InputSource* current_input;  // the source being read
extern InputSource outermost_input; // the command loop's source
extern int32_t pushback_char;       // the push-back slot; PUSHBACK_FULL marks it full
extern uint8_t in_read_builtin;     // set by read while it reads
extern LineReader line_reader;      // reads the outermost source when set; set by the command loop
extern uint8_t owed_prompt;         // PROMPT_* owed to the terminal before its next line

// The terminal is owed prompt (PROMPT_PRIMARY or PROMPT_CONTINUATION):
// written at once (nothing when its variable has no value), or kept for the
// line reader.
void owe_prompt(uint8_t prompt);

// Owes PS2 for a newline c consumed inside a construct, when prompting and
// reading the outermost source; any other character owes nothing.
void continuation_prompt(int c);

// Starts the current source on descriptor fd, holding plain bytes, at line 1;
// the source owns fd from now on (pop_input closes it).
void start_file_input(int fd);

// As start_file_input, for a descriptor the shell opened itself and shares
// with no other reader: a regular file is read in large blocks.
// regular_size is the file's size when the caller has looked already (-1:
// not a regular file); FILE_SIZE_UNKNOWN has it looked up here.
constexpr int64_t FILE_SIZE_UNKNOWN = -2;
void start_private_input(int fd, int64_t regular_size = FILE_SIZE_UNKNOWN);

// Starts the command loop's source again on its descriptor after an
// abandoned command: what was read ahead is dropped, as far as reads of
// INPUT_BUFFER_SIZE bytes would have taken it.
void restart_file_input();

// Starts the current source on a text of plain bytes; a null text is an
// input that has ended.
void start_text_input(char* text);

// As start_text_input and start_private_input, for marked text.
void start_marked_input(char* text);
void start_marked_file_input(int fd);
// Makes source the current one, on top of the one that was; the caller
// then starts it.
void push_input(InputSource* source);

// Pops the current source, closing its descriptor; false (nothing done)
// for the outermost one.
bool pop_input();

// Pops every source above the outermost one and empties the push-back
// slot: recovery after an abandoned command.
void reset_input();

// The next character of input, or 0 at the end of the source.
int read_char();

// A character with backslash quoting: a backslash-newline pair vanishes; a
// backslash before the delimiter (any character when it is 0), or before an
// escapable one, gives that character quoted; other backslashes stay.  A
// byte above 0x7f is literal anyway; a backslash before it adds BACKSLASHED,
// so that a word can keep the fact that it was quoted.
int read_char_escaped(int delimiter);

// Gives c back: the next read_char returns it again, as it was (one
// character at most; 0 stands for the end of the input).
void unread_char(int c);

// Appends the rest of the current source to the item being built, each
// character with mark added, as read_char would deliver them; a descriptor
// is read in big pieces straight into the arena.  Leaves as read_char does.
void push_rest_of_input(int mark);
