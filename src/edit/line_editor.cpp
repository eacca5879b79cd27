// The line editor: the line and its keys, and reading one line from the terminal.
#include "edit/edit.h"

#include "input/input.h"
#include "output/output.h"
#include "platform/platform.h"
#include "signals/signals.h"
#include "storage/storage.h"
#include "vars/vars.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

constinit EditBuffer edit_buffer = {};

static constinit char* handed = nullptr;     // the accepted line and its newline, being handed out
static constinit int32_t handed_at = 0;      // the next byte of it to hand out
static constinit int32_t handed_end = 0;     // its size
static constinit char* prompt_text = nullptr; // the prompt of the line being edited, a block-heap copy
static constinit uint8_t interrupted = 0;    // the last line was abandoned: the next starts on a fresh row
static constinit int32_t browsing = 0;       // the history entry shown; history.count for the line typed
static constinit char* typed = nullptr;      // the line typed, kept while history is browsed
static constinit int32_t typed_length = 0;

// ---- the line ----

bool same_bytes(const char* a, const char* b, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return false;
    return true;
}

// Makes room for n more bytes.
static void make_room(EditBuffer* b, int32_t n)
{
    if (b->length + n <= b->room)
        return;
    int32_t room = (b->length + n) * 2 + 64;
    char* bigger = static_cast<char*>(heap_alloc(room));
    if (b->length)
        memcpy(bigger, b->text, static_cast<size_t>(b->length));
    heap_free(b->text);
    b->text = bigger;
    b->room = room;
}

void insert_bytes(EditBuffer* b, const char* bytes, int32_t n)
{
    if (n <= 0)
        return;
    make_room(b, n);
    memmove(b->text + b->cursor + n, b->text + b->cursor, static_cast<size_t>(b->length - b->cursor));
    memcpy(b->text + b->cursor, bytes, static_cast<size_t>(n));
    b->length += n;
    b->cursor += n;
}

void set_line(EditBuffer* b, const char* text, int32_t n)
{
    b->length = 0;
    b->cursor = 0;
    insert_bytes(b, text, n);
}

// Removes the bytes [from, to); the cursor stays on the same text.
static void remove_range(EditBuffer* b, int32_t from, int32_t to)
{
    if (to <= from)
        return;
    memmove(b->text + from, b->text + to, static_cast<size_t>(b->length - to));
    b->length -= to - from;
    if (b->cursor >= to)
        b->cursor -= to - from;
    else if (b->cursor > from)
        b->cursor = from;
}

// Removes [from, to) into the kill buffer; an empty range kills nothing.
static void kill_range(EditBuffer* b, int32_t from, int32_t to)
{
    if (to <= from)
        return;
    char* killed = static_cast<char*>(heap_alloc(to - from));
    memcpy(killed, b->text + from, static_cast<size_t>(to - from));
    heap_free(b->kill);
    b->kill = killed;
    b->kill_length = to - from;
    remove_range(b, from, to);
}

// Letters, digits, '_' and every byte of a character beyond ASCII make words.
static bool word_byte(char c)
{
    unsigned char b = static_cast<unsigned char>(c);
    return b >= 0x80 || b == '_' || (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
}

// The character boundary at or before p (after p with forward).
static int32_t snapped(const EditBuffer* b, int32_t p, bool forward)
{
    int32_t at = 0;
    while (at < p) {
        int32_t next = next_boundary(b->text, b->length, at);
        if (next > p)
            return forward ? next : at;
        at = next;
    }
    return at;
}

static int32_t word_left(const EditBuffer* b)
{
    int32_t p = b->cursor;
    while (p > 0 && !word_byte(b->text[p - 1]))
        p--;
    while (p > 0 && word_byte(b->text[p - 1]))
        p--;
    return snapped(b, p, false);
}

static int32_t word_right(const EditBuffer* b)
{
    int32_t p = b->cursor;
    while (p < b->length && !word_byte(b->text[p]))
        p++;
    while (p < b->length && word_byte(b->text[p]))
        p++;
    return snapped(b, p, true);
}

// The start of the blank-separated word before the cursor (^W).
static int32_t blank_word_left(const EditBuffer* b)
{
    int32_t p = b->cursor;
    while (p > 0 && (b->text[p - 1] == ' ' || b->text[p - 1] == '\t'))
        p--;
    while (p > 0 && b->text[p - 1] != ' ' && b->text[p - 1] != '\t')
        p--;
    return p;
}

// Swaps the characters around the cursor (the last two at the end of the
// line) and moves past them.
static void transpose(EditBuffer* b)
{
    int32_t middle = b->cursor < b->length ? b->cursor : previous_boundary(b->text, b->length, b->length);
    if (middle == 0)
        return;
    int32_t start = previous_boundary(b->text, b->length, middle);
    int32_t end = next_boundary(b->text, b->length, middle);
    int32_t first = middle - start;
    char saved[64];
    if (first > static_cast<int32_t>(sizeof saved))
        return;
    memcpy(saved, b->text + start, static_cast<size_t>(first));
    memmove(b->text + start, b->text + middle, static_cast<size_t>(end - middle));
    memcpy(b->text + start + (end - middle), saved, static_cast<size_t>(first));
    b->cursor = end;
}

EditAction apply_key(EditBuffer* b, int32_t key)
{
    switch (key) {
    case '\r':
    case '\n':
        return EDIT_ACCEPT;
    case CONTROL('A'):
    case KEY_HOME:
        b->cursor = 0;
        break;
    case CONTROL('E'):
    case KEY_END:
        b->cursor = b->length;
        break;
    case CONTROL('B'):
    case KEY_LEFT:
        b->cursor = previous_boundary(b->text, b->length, b->cursor);
        break;
    case CONTROL('F'):
    case KEY_RIGHT:
        b->cursor = next_boundary(b->text, b->length, b->cursor);
        break;
    case KEY_ALT | 'b':
    case KEY_WORD_LEFT:
        b->cursor = word_left(b);
        break;
    case KEY_ALT | 'f':
    case KEY_WORD_RIGHT:
        b->cursor = word_right(b);
        break;
    case KEY_BACKSPACE:
        remove_range(b, previous_boundary(b->text, b->length, b->cursor), b->cursor);
        break;
    case CONTROL('D'):
        if (b->length == 0)
            return EDIT_END;
        [[fallthrough]];
    case KEY_DELETE:
        remove_range(b, b->cursor, next_boundary(b->text, b->length, b->cursor));
        break;
    case CONTROL('K'):
        kill_range(b, b->cursor, b->length);
        break;
    case CONTROL('U'):
        kill_range(b, 0, b->cursor);
        break;
    case CONTROL('W'):
        kill_range(b, blank_word_left(b), b->cursor);
        break;
    case KEY_ALT | 'd':
        kill_range(b, b->cursor, word_right(b));
        break;
    case CONTROL('Y'):
        insert_bytes(b, b->kill, b->kill_length);
        break;
    case CONTROL('T'):
        transpose(b);
        break;
    case CONTROL('L'):
        return EDIT_CLEAR;
    case '\t':
        return EDIT_COMPLETE;
    case CONTROL('P'):
    case KEY_UP:
        return EDIT_OLDER;
    case CONTROL('N'):
    case KEY_DOWN:
        return EDIT_NEWER;
    case KEY_ALT | '<':
        return EDIT_OLDEST;
    case KEY_ALT | '>':
        return EDIT_NEWEST;
    case CONTROL('R'):
        return EDIT_SEARCH;
    case CONTROL('V'):
        return EDIT_LITERAL;
    default:
        if (key >= 0x20 && key < 0x100 && key != 0x7f) {
            char c = static_cast<char>(key);
            insert_bytes(b, &c, 1);
        }
        break;
    }
    return EDIT_GO_ON;
}

// ---- keys from the terminal ----

// One byte of the terminal; KEY_INTERRUPTED when the interrupt ended the
// wait, KEY_GONE at its end or on an error.
static int32_t read_byte(int fd)
{
    unsigned char c;
    ssize_t n = read(fd, &c, 1);
    if (n == 1)
        return c;
    return n < 0 && errno == EINTR ? KEY_INTERRUPTED : KEY_GONE;
}

// The key of an escape sequence after ESC [ or ESC O: parameters, then
// the final byte.  A modifier (Ctrl, Alt) on Left or Right moves by words.
static int32_t sequence_key(int fd)
{
    int32_t parameters[2] = {0, 0};
    int32_t n = 0;
    int32_t final;
    for (;;) {
        final = read_byte(fd);
        if (final >= 0x100)
            return final;
        if (final >= '0' && final <= '9') {
            if (parameters[n] < 1000)
                parameters[n] = parameters[n] * 10 + (final - '0');
        } else if (final == ';') {
            n = 1;
        } else if (final >= 0x40 && final <= 0x7e) {
            break;
        }
    }
    bool modified = parameters[1] > 1;
    switch (final) {
    case 'A':
        return KEY_UP;
    case 'B':
        return KEY_DOWN;
    case 'C':
        return modified ? KEY_WORD_RIGHT : KEY_RIGHT;
    case 'D':
        return modified ? KEY_WORD_LEFT : KEY_LEFT;
    case 'H':
        return KEY_HOME;
    case 'F':
        return KEY_END;
    case '~':
        switch (parameters[0]) {
        case 1:
        case 7:
            return KEY_HOME;
        case 4:
        case 8:
            return KEY_END;
        case 3:
            return KEY_DELETE;
        default:
            return KEY_UNKNOWN;
        }
    default:
        return KEY_UNKNOWN;
    }
}

// The next key: a byte, or one of the KEY_ codes.  An Escape alone is told
// from the start of a sequence by the pause after it.
static int32_t read_key(int fd)
{
    int32_t c = read_byte(fd);
    if (c >= 0x100)
        return c;
    if (c == platform_terminal_erase() || c == 0x7f || c == CONTROL('H'))
        return KEY_BACKSPACE;
    if (c != 0x1b)
        return c;
    if (!platform_key_waiting(fd, 50))
        return KEY_ESCAPE;
    int32_t d = read_byte(fd);
    if (d >= 0x100)
        return d;
    if (d == '[' || d == 'O')
        return sequence_key(fd);
    return KEY_ALT | d;
}

// ---- one line ----

static void redraw()
{
    display_refresh(nullptr, edit_buffer.text, edit_buffer.length, edit_buffer.cursor);
}

static int32_t hand_out(char* buffer, int32_t size)
{
    int32_t n = handed_end - handed_at;
    if (n > size)
        n = size;
    memcpy(buffer, handed + handed_at, static_cast<size_t>(n));
    handed_at += n;
    return n;
}

// Keeps the line typed while history entries are shown in its place.
static void keep_typed()
{
    heap_free(typed);
    typed = static_cast<char*>(heap_alloc(edit_buffer.length + 1));
    if (edit_buffer.length)
        memcpy(typed, edit_buffer.text, static_cast<size_t>(edit_buffer.length));
    typed_length = edit_buffer.length;
}

// Shows history entry i (history.count: the line typed).
static void show_entry(int32_t i)
{
    if (i < 0 || i > history.count || i == browsing)
        return;
    if (browsing == history.count)
        keep_typed();
    browsing = i;
    if (i == history.count)
        set_line(&edit_buffer, typed, typed_length);
    else
        set_line(&edit_buffer, history.entries[i], static_cast<int32_t>(strlen(history.entries[i])));
}

// The offset of the first occurrence of text (n bytes) in entry, or -1.
static int32_t find_text(const char* entry, const char* text, int32_t n)
{
    for (int32_t i = 0; entry[i]; i++)
        if (same_bytes(entry + i, text, n))
            return i;
    return n == 0 ? 0 : -1;
}

constexpr int32_t SEARCH_TEXT_SIZE = 200;

// The incremental search backwards through the history (^R).  Returns the
// key that ended it, to be handled as usual (0 for none): Enter takes the
// match, ^G and Escape give the line back, any other key keeps the match.
static int32_t search_history(int fd)
{
    char text[SEARCH_TEXT_SIZE];
    int32_t n = 0;
    int32_t match = history.count; // none yet
    bool failed = false;
    int32_t saved_browsing = browsing;
    int32_t saved_cursor = edit_buffer.cursor;
    int32_t saved_length = edit_buffer.length;
    char* saved = static_cast<char*>(heap_alloc(saved_length + 1));
    if (saved_length)
        memcpy(saved, edit_buffer.text, static_cast<size_t>(saved_length));
    if (browsing == history.count)
        keep_typed();
    for (;;) {
        char prompt[SEARCH_TEXT_SIZE + 32];
        const char* head = failed ? "(failed search)'" : "(search)'";
        int32_t h = static_cast<int32_t>(strlen(head));
        memcpy(prompt, head, static_cast<size_t>(h));
        memcpy(prompt + h, text, static_cast<size_t>(n));
        memcpy(prompt + h + n, "': ", 4);
        display_refresh(prompt, edit_buffer.text, edit_buffer.length, edit_buffer.cursor);
        int32_t key = read_key(fd);
        int32_t from = match - 1;
        if (key == KEY_BACKSPACE) {
            if (n == 0)
                continue;
            n = previous_boundary(text, n, n);
            from = history.count - 1;
        } else if (key >= 0x20 && key < 0x100 && key != 0x7f && n < SEARCH_TEXT_SIZE) {
            text[n++] = static_cast<char>(key);
            from = match < history.count ? match : history.count - 1;
        } else if (key != CONTROL('R')) {
            browsing = saved_browsing;
            if (key == CONTROL('G') || key == KEY_ESCAPE) {
                set_line(&edit_buffer, saved, saved_length);
                edit_buffer.cursor = saved_cursor;
                key = 0;
            } else if (match < history.count) {
                browsing = match;
            }
            heap_free(saved);
            redraw();
            return key;
        }
        failed = true;
        for (int32_t i = from; i >= 0; i--) {
            int32_t at = find_text(history.entries[i], text, n);
            if (at >= 0) {
                match = i;
                failed = false;
                set_line(&edit_buffer, history.entries[i], static_cast<int32_t>(strlen(history.entries[i])));
                edit_buffer.cursor = at;
                break;
            }
        }
    }
}

// The line is complete: the terminal gets its mode back, the line goes to
// the history, and its first bytes to the reader.
static int32_t accept_line(char* buffer, int32_t size)
{
    edit_buffer.cursor = edit_buffer.length;
    redraw();
    display_leave();
    platform_terminal_restore();
    add_history(edit_buffer.text, edit_buffer.length);
    heap_free(handed);
    handed = static_cast<char*>(heap_alloc(edit_buffer.length + 1));
    if (edit_buffer.length)
        memcpy(handed, edit_buffer.text, static_cast<size_t>(edit_buffer.length));
    handed[edit_buffer.length] = '\n';
    handed_at = 0;
    handed_end = edit_buffer.length + 1;
    set_line(&edit_buffer, nullptr, 0);
    return hand_out(buffer, size);
}

int32_t edit_line(int fd, char* buffer, int32_t size, uint8_t prompt)
{
    if (handed_at < handed_end)
        return hand_out(buffer, size);
    if (!platform_terminal_take(fd) || !platform_terminal_raw(fd)) {
        // Not a terminal after all (descriptor 0 was redirected): read as
        // without the editor.
        if (prompt)
            put_value(prompt == PROMPT_PRIMARY ? &ps1_entry : &ps2_entry);
        return static_cast<int32_t>(read(fd, buffer, static_cast<size_t>(size)));
    }
    uint8_t interrupts = interrupt_count;
    load_history();
    heap_free(prompt_text);
    prompt_text = prompt ? value_copy(prompt == PROMPT_PRIMARY ? "PS1" : "PS2") : nullptr;
    if (interrupted)
        display_write("\r\n", 2);
    interrupted = 0;
    set_line(&edit_buffer, nullptr, 0);
    browsing = history.count;
    display_begin(prompt_text ? prompt_text : "");
    redraw();
    bool tab_before = false;
    int32_t key = 0;
    for (;;) {
        if (!key)
            key = interrupt_count != interrupts ? KEY_INTERRUPTED : read_key(fd);
        if (key == KEY_INTERRUPTED) {
            // The line is discarded; the shell then does what the interrupt
            // does at a prompt.
            edit_buffer.cursor = edit_buffer.length;
            redraw();
            display_write("^C", 2);
            platform_terminal_restore();
            set_line(&edit_buffer, nullptr, 0);
            interrupted = 1;
            errno = EINTR;
            return -1;
        }
        if (key == KEY_GONE) {
            platform_terminal_restore();
            return 0;
        }
        bool tab = false;
        int32_t next = 0;
        switch (apply_key(&edit_buffer, key)) {
        case EDIT_GO_ON:
            break;
        case EDIT_ACCEPT:
            return accept_line(buffer, size);
        case EDIT_END:
            platform_terminal_restore();
            return 0;
        case EDIT_CLEAR:
            display_write("\033[H\033[2J", 7);
            display_begin(prompt_text ? prompt_text : "");
            break;
        case EDIT_COMPLETE:
            if (tab_before)
                redraw(); // the line stands above the list
            if (complete_word(&edit_buffer, tab_before))
                display_begin(prompt_text ? prompt_text : "");
            tab = true;
            break;
        case EDIT_OLDER:
            show_entry(browsing - 1);
            break;
        case EDIT_NEWER:
            show_entry(browsing + 1);
            break;
        case EDIT_OLDEST:
            show_entry(0);
            break;
        case EDIT_NEWEST:
            show_entry(history.count);
            break;
        case EDIT_SEARCH:
            next = search_history(fd);
            break;
        case EDIT_LITERAL: {
            int32_t c = read_byte(fd);
            if (c < 0x100) {
                char byte = static_cast<char>(c);
                insert_bytes(&edit_buffer, &byte, 1);
            } else {
                next = c;
            }
            break;
        }
        }
        tab_before = tab;
        key = next;
        if (!key && !platform_key_waiting(fd, 0))
            redraw();
    }
}

void reset_editor()
{
    platform_terminal_restore();
    handed_at = 0;
    handed_end = 0;
    interrupted = 0;
    edit_buffer.length = 0;
    edit_buffer.cursor = 0;
}
