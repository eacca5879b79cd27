// Marked text: appending characters in marked form, and turning marked text back into plain bytes.
#include "input/input.h"

#include <cstring>

constinit uint8_t last_word_quoted = 0;

void push_empty_word()
{
    stack_push(MARK_ESCAPE);
    stack_push(EMPTY_WORD_MARK);
}

// Bit 7 of every byte of a word of eight.
static constexpr uint64_t HIGH_BITS = 0x8080808080808080;

// The eight bytes at p as one word.
static inline uint64_t word_at(const char* p)
{
    uint64_t w;
    memcpy(&w, p, sizeof w);
    return w;
}

// The length of the run of 7-bit bytes that starts p and is at most n long:
// 32 bytes a time while they hold no high bit.
static inline size_t plain_run(const char* p, size_t n)
{
    size_t i = 0;
    while (n - i >= 32 && !((word_at(p + i) | word_at(p + i + 8) | word_at(p + i + 16) | word_at(p + i + 24)) & HIGH_BITS))
        i += 32;
    while (n - i >= 8 && !(word_at(p + i) & HIGH_BITS))
        i += 8;
    while (i < n && !is_high_byte(static_cast<unsigned char>(p[i])))
        i++;
    return i;
}

// Bytes copied per room check.
static constexpr int32_t COPY_CHUNK = 4096;

void push_plain_as_marked(const char* text, int mark)
{
    const char* p = text;
    size_t left = strlen(text);
    uint64_t marks = mark ? HIGH_BITS : 0;
    while (left > 0) {
        // Room for the worst case of one chunk; growing the break leaves the
        // item where it is.
        size_t n = left < COPY_CHUNK ? left : COPY_CHUNK;
        arena_room(stack_top + MARKED_CHAR_MAX_SIZE * n);
        char* to = stack_top;
        const char* end = p + n;
        // A run of 7-bit bytes: copied at once when unmarked, else marked
        // eight at a time with one or.
        size_t run = plain_run(p, n);
        if (!marks) {
            memcpy(to, p, run);
            p += run;
            to += run;
        }
        while (end - p >= 8) {
            uint64_t w = word_at(p);
            if (w & HIGH_BITS)
                break;
            w |= marks;
            memcpy(to, &w, sizeof w);
            p += 8;
            to += 8;
        }
        for (; p < end; p++) {
            int b = static_cast<unsigned char>(*p);
            if (is_high_byte(b)) {
                *to++ = static_cast<char>(MARK_ESCAPE);
                *to++ = static_cast<char>(b);
            } else {
                *to++ = static_cast<char>(b | mark);
            }
        }
        stack_top = to;
        left -= n;
    }
}

// Bit 0 of every byte of a word of eight.
static constexpr uint64_t LOW_BITS = 0x0101010101010101;

char* mark_plain_bytes(const char* from, int64_t n, char* to, int mark)
{
    const char* p = from;
    const char* end = from + n;
    uint64_t marks = mark ? HIGH_BITS : 0;
    while (p < end) {
        // Eight 7-bit bytes none of which is a NUL, marked with one or.
        if (end - p >= 8) {
            uint64_t w = word_at(p);
            if (!(w & HIGH_BITS) && !((w - LOW_BITS) & HIGH_BITS)) {
                w |= marks;
                memcpy(to, &w, sizeof w);
                p += 8;
                to += 8;
                continue;
            }
        }
        int b = static_cast<unsigned char>(*p++);
        if (b == 0)
            continue;
        if (is_high_byte(b)) {
            *to++ = static_cast<char>(MARK_ESCAPE);
            *to++ = static_cast<char>(b);
        } else {
            *to++ = static_cast<char>(b | mark);
        }
    }
    return to;
}

void push_marked_copy(const char* text, int mark)
{
    for (const char* p = text; *p;) {
        int c = next_marked_char(&p);
        if (c == EMPTY_WORD)
            push_empty_word();
        else
            push_char(is_quoted(c) ? c : c | mark);
    }
}

void push_unmarked(const char* text)
{
    for (const char* p = text; *p;) {
        int b = plain_byte(next_marked_char(&p));
        if (b)
            stack_push(b);
    }
}

void strip_marks(char* text)
{
    bool quoted_seen = false;
    if (text) {
        // Most texts are short and unmarked: a look at each byte finds so.
        int32_t i = 0;
        for (; i < 16 && text[i] && !is_high_byte(static_cast<unsigned char>(text[i])); i++) {
        }
        if (!text[i]) {
            last_word_quoted = false;
            return;
        }
        size_t length = strlen(text);
        // The text up to its first marked byte stays as it is.
        size_t run = plain_run(text, length);
        char* to = text + run;
        const char* p = to;
        const char* end = text + length;
        while (p < end) {
            // Eight unquoted 7-bit characters at a time: they stay as they are.
            if (end - p >= 8 && !(word_at(p) & HIGH_BITS)) {
                if (to != p)
                    memmove(to, p, 8);
                p += 8;
                to += 8;
                continue;
            }
            if (!is_high_byte(static_cast<unsigned char>(*p))) {
                *to++ = *p++; // an unquoted 7-bit character
                continue;
            }
            int c = next_marked_char(&p);
            if (is_quoted(c) && !(c & HIGH_BYTE))
                quoted_seen = true; // a quoted 7-bit character, or the empty word
            int b = plain_byte(c);
            if (b)
                *to++ = static_cast<char>(b);
        }
        *to = 0;
    }
    last_word_quoted = quoted_seen;
}
