// Input sources: the stack of sources, the buffered and interruptible character reader.
#include "input/input.h"

#include "output/output.h"
#include "signals/signals.h"
#include "startup/startup.h"
#include "storage/storage.h"
#include "vars/vars.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

constinit InputSource outermost_input = {0, 1, 0, 0, INPUT_BUFFER_SIZE, nullptr, nullptr, nullptr, nullptr, nullptr, 0, {}};
constinit InputSource* current_input = &outermost_input;
constinit int32_t pushback_char = 0;
constinit uint8_t in_read_builtin = 0;
constinit LineReader line_reader = nullptr;
constinit uint8_t owed_prompt = PROMPT_NONE;
// Under -v the outermost source's bytes are echoed a line at a time: the
// bytes of a line go out in one write when its newline has been read, or
// before the buffer holding them is read over, or at the end of the input.
static constinit const char* verbose_from = nullptr; // the first byte read but not echoed yet

// The buffers of private files are block-heap blocks, chained through a
// link word in front of each so that recovery can give them back without
// reading the records of abandoned sources, which lived in frames the jump
// has left.
static constinit char* read_blocks = nullptr; // the buffers in use, newest first
static constexpr int32_t READ_BLOCK_LINK = 16; // room for the link, keeping the buffer aligned
static_assert(READ_BLOCK_LINK + PRIVATE_READ_SIZE + 8 < HEAP_RELEASE_SIZE);

static inline char** link_of(char* block)
{
    return reinterpret_cast<char**>(block - READ_BLOCK_LINK);
}

static char* new_read_block(int32_t size)
{
    char* block = static_cast<char*>(heap_alloc(READ_BLOCK_LINK + size)) + READ_BLOCK_LINK;
    *link_of(block) = read_blocks;
    read_blocks = block;
    return block;
}

// Gives back a private file's buffer block.
static void release_block(InputSource* s)
{
    char* block = s->block;
    if (!block)
        return;
    s->block = nullptr;
    for (char** slot = &read_blocks; *slot; slot = link_of(*slot)) {
        if (*slot == block) {
            *slot = *link_of(block);
            break;
        }
    }
    heap_free(link_of(block));
}

// After recovery only the outermost source is left: every other buffer goes.
static void release_abandoned_blocks()
{
    char* keep = outermost_input.block;
    while (read_blocks) {
        char* block = read_blocks;
        read_blocks = *link_of(block);
        if (block != keep)
            heap_free(link_of(block));
    }
    if (keep) {
        *link_of(keep) = nullptr;
        read_blocks = keep;
    }
}

// Where the source's reads land.
static inline char* read_area(InputSource* s)
{
    return s->block ? s->block : s->buffer;
}

void owe_prompt(uint8_t prompt)
{
    if (line_reader)
        owed_prompt = prompt;
    else
        put_value(prompt == PROMPT_PRIMARY ? &ps1_entry : &ps2_entry);
}

void continuation_prompt(int c)
{
    if (c == '\n' && (shell_flags & FLAG_PROMPT) && !current_input->outer)
        owe_prompt(PROMPT_CONTINUATION);
}

void start_file_input(int fd)
{
    InputSource* s = current_input;
    if (s == &outermost_input)
        verbose_from = nullptr; // what was read and dropped is not echoed
    release_block(s);
    s->fd = fd;
    s->read_size = (shell_flags & FLAG_ONECMD) ? 1 : INPUT_BUFFER_SIZE;
    s->cur = s->buffer;
    s->end = s->buffer;
    s->strings = nullptr;
    s->line = 1;
    s->eof_count = 0;
    s->marked = 0;
    s->taken = 0;
}

void start_private_input(int fd, int64_t regular_size)
{
    start_file_input(fd);
    if (shell_flags & FLAG_ONECMD)
        return;
    // A path such as /dev/stdin can open a pipe or terminal that others read too.
    if (regular_size == FILE_SIZE_UNKNOWN) {
        struct stat st;
        regular_size = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
    }
    if (regular_size < 0)
        return;
    // A file smaller than a full read gets room for all of it and for the
    // read that finds its end, in steps of 1 KiB: a short script touches a
    // page or two instead of 64 KiB.  Should it grow meanwhile, the rest
    // comes in reads of that size.
    int32_t size = PRIVATE_READ_SIZE;
    if (regular_size < PRIVATE_READ_SIZE - PRIVATE_READ_STEP)
        size = static_cast<int32_t>((regular_size + PRIVATE_READ_STEP) & ~int64_t{PRIVATE_READ_STEP - 1});
    InputSource* s = current_input;
    s->block = new_read_block(size);
    s->read_size = size;
    s->cur = s->end = s->block;
}

void restart_file_input()
{
    InputSource* s = current_input;
    if (!s->block) {
        start_file_input(s->fd);
        return;
    }
    // Reads of INPUT_BUFFER_SIZE bytes from where the source started would
    // have stopped at the end of the one holding the next unread byte.
    int64_t next = s->taken - (s->end - s->cur);
    int64_t stop = (next + INPUT_BUFFER_SIZE - 1) / INPUT_BUFFER_SIZE * INPUT_BUFFER_SIZE;
    if (stop < s->taken)
        lseek(s->fd, stop - s->taken, SEEK_CUR);
    char* block = s->block;
    int32_t size = s->read_size;
    s->block = nullptr;
    start_file_input(s->fd);
    s->block = block;
    s->read_size = size;
    s->cur = s->end = block;
}

void start_text_input(char* text)
{
    InputSource* s = current_input;
    if (s == &outermost_input)
        verbose_from = nullptr;
    release_block(s);
    s->fd = -1;
    s->line = 1;
    s->marked = 0;
    if (!text) {
        s->cur = s->end = nullptr;
        s->eof_count = 1;
        return;
    }
    s->cur = text;
    s->end = text + string_size(text);
    s->eof_count = 0;
}

void start_marked_input(char* text)
{
    start_text_input(text);
    current_input->marked = 1;
}

void start_marked_file_input(int fd)
{
    start_private_input(fd);
    current_input->marked = 1;
}

void push_input(InputSource* source)
{
    source->outer = current_input;
    source->eof_count = 0;
    source->strings = nullptr;
    source->block = nullptr;
    current_input = source;
}

void reset_input()
{
    // The records of abandoned sources are read, not given to any call.
    for (InputSource* s = current_input; s->outer; s = current_input) {
        current_input = s->outer;
        if (s->fd >= 0)
            close(s->fd);
    }
    release_abandoned_blocks();
    pushback_char = 0;
    in_read_builtin = 0;
    owed_prompt = PROMPT_NONE;
}

bool pop_input()
{
    InputSource* s = current_input;
    if (!s->outer)
        return false;
    if (s->fd >= 0)
        close(s->fd);
    s->fd = -1;
    release_block(s);
    current_input = s->outer;
    return true;
}

// Reads up to size bytes of the current source's descriptor into to; the byte count, 0
// at the end, negative on failure.  The interrupt ends a read that waits
// with EINTR, never one that has delivered bytes, so nothing read is lost:
// a signal without a trap then abandons the command; a trapped one that
// arrives while read waits for its line has its trap run at once.
static int64_t read_interruptibly(char* to, int64_t size)
{
    InputSource* source = current_input;
    for (;;) {
        if (trap_note & FATAL_PENDING) {
            put_newline();
            interrupt_check();
        } else if ((trap_note & TRAP_PENDING) && in_read_builtin > 0) {
            // read is building its value: the traps use the stack above it.
            put_newline();
            int64_t length;
            char* held = stack_hold_item(&length);
            run_pending_traps();
            stack_resume_item(held, length);
        }
        ssize_t n;
        if (line_reader && source == &outermost_input) {
            n = line_reader(source->fd, to, static_cast<int32_t>(size), owed_prompt);
            if (n > 0)
                owed_prompt = PROMPT_NONE;
        } else {
            n = read(source->fd, to, static_cast<size_t>(size));
        }
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

static int fill_buffer()
{
    return static_cast<int>(read_interruptibly(read_area(current_input), current_input->read_size));
}

static inline void note_end(InputSource* s)
{
    if (s->eof_count < 255)
        s->eof_count++;
}

// Echoes the outermost source's bytes read since verbose_from, up to end
// (by default all of them).
static void echo_pending(const char* end = nullptr)
{
    if (!verbose_from)
        return;
    if (!end)
        end = outermost_input.cur;
    put_bytes(output_fd, verbose_from, end - verbose_from);
    verbose_from = nullptr;
}

static bool read_more(InputSource* s);

// Makes the next bytes of a source available; false at its end, which it
// notes.
static inline bool refill(InputSource* s)
{
    if (s->eof_count || s->fd < 0) {
        if (s == &outermost_input)
            echo_pending();
        note_end(s);
        return false;
    }
    return read_more(s);
}

// Reads the next bytes of a descriptor source that has not ended.
static bool read_more(InputSource* s)
{
    if (s == &outermost_input)
        echo_pending();
    int n = fill_buffer();
    if (n <= 0) {
        close(s->fd);
        s->fd = -1;
        note_end(s);
        release_block(s);
        return false;
    }
    s->cur = read_area(s);
    s->end = s->cur + n;
    s->taken += n;
    return true;
}

// The character a byte above 0x7f begins in a marked source: a quoted
// character, or a pair (whose second byte may lie in the next read of a
// descriptor).  0 for the empty word, which carries nothing.
static int marked_char(InputSource* s, int b)
{
    if (b != MARK_ESCAPE)
        return b;
    if (s->cur == s->end && !refill(s))
        return 0;
    int second = static_cast<unsigned char>(*s->cur);
    if (second == 0)
        return 0; // a cut pair; the NUL is the text's own
    s->cur++;
    return is_high_byte(second) ? (HIGH_BYTE | second) : 0;
}

// read_char for everything but an ordinary character in the buffer: the
// push-back slot, the end of the buffer, NULs and further texts, bytes above
// 0x7f, newlines and the -v echo.
static int read_char_slowly()
{
    for (;;) {
        if (pushback_char) {
            int c = pushback_char & ~PUSHBACK_FULL;
            pushback_char = 0;
            return c;
        }
        InputSource* s = current_input;
        if (s->cur == s->end) {
            if (!refill(s))
                return 0;
            continue;
        }
        int c = static_cast<unsigned char>(*s->cur++);
        if (c == 0) {
            if (s == &outermost_input)
                echo_pending(s->cur - 1); // a NUL is not echoed
            if (!s->strings)
                continue; // a NUL from a file is dropped; a text's NUL leads to the end
            char* next = *s->strings++;
            char** rest = s->strings;
            start_text_input(next);
            s->strings = next ? rest : nullptr;
            if (!next)
                return 0;
            c = ' ';
        } else if (is_high_byte(c)) {
            c = s->marked ? marked_char(s, c) : char_of_byte(c);
            if (c == 0)
                continue;
        }
        if ((shell_flags & FLAG_VERBOSE) && !s->outer) {
            if (!verbose_from)
                verbose_from = s->cur - 1; // the outermost source is plain: a byte a character
            if (c == '\n')
                echo_pending();
        }
        if (c == '\n')
            s->line++;
        return c;
    }
}

int read_char()
{
    // Most characters are 7-bit bytes waiting in the buffer.
    InputSource* s = current_input;
    if (!pushback_char && s->cur != s->end && !(shell_flags & FLAG_VERBOSE)) {
        int c = static_cast<unsigned char>(*s->cur);
        if (c != 0 && c != '\n' && !is_high_byte(c)) {
            s->cur++;
            return c;
        }
    }
    return read_char_slowly();
}

int read_char_escaped(int delimiter)
{
    for (;;) {
        int c = read_char();
        if (c != '\\')
            return c;
        int d = read_char();
        if (d == '\n') {
            continuation_prompt(d);
            continue;
        }
        if (d == 0) {
            // A backslash at the end of input stands for itself.
            unread_char(0);
            return '\\';
        }
        if (delimiter == 0 || d == delimiter)
            return (d & HIGH_BYTE) ? d | BACKSLASHED : quoted(d);
        if (lex_class(d) & CC_ESCAPABLE)
            return quoted(d);
        unread_char(d);
        return '\\';
    }
}

void unread_char(int c)
{
    pushback_char = PUSHBACK_FULL | c;
}

// Bytes read at a time by push_rest_of_input: the first read is small, so
// that a short output touches little memory; each read that fills its
// piece doubles the next, up to the largest.
static constexpr int64_t BULK_READ_FIRST = 4 * 1024;
static constexpr int64_t BULK_READ_LARGEST = 64 * 1024;

void push_rest_of_input(int mark)
{
    InputSource* s = current_input;
    int64_t piece = BULK_READ_FIRST;
    for (;;) {
        if (!pushback_char && s->cur == s->end && s->fd >= 0 && !s->eof_count && !s->marked && s->outer) {
            // The raw bytes go above the room their marked form may take.
            arena_room(stack_top + 3 * piece);
            char* raw = stack_top + 2 * piece;
            int64_t n = read_interruptibly(raw, piece);
            if (n <= 0) {
                close(s->fd);
                s->fd = -1;
                note_end(s);
                return;
            }
            stack_top = mark_plain_bytes(raw, n, stack_top, mark);
            if (n == piece && piece < BULK_READ_LARGEST)
                piece *= 2;
            continue;
        }
        int c = read_char();
        if (c == 0)
            return;
        push_char(c | mark);
    }
}
