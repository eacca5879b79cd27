// Marked text: appending characters in marked form, and turning marked text back into plain bytes.
#include "input/input.h"

constinit uint8_t last_word_quoted = 0;

void push_empty_word()
{
    stack_push(MARK_ESCAPE);
    stack_push(EMPTY_WORD_MARK);
}

void push_plain_as_marked(const char* text, int mark)
{
    char* to = stack_top;
    for (const char* p = text; *p; p++) {
        // Growing the break leaves the item where it is.
        if (to + MARKED_CHAR_MAX_SIZE > break_end)
            arena_room(to + MARKED_CHAR_MAX_SIZE);
        int b = static_cast<unsigned char>(*p);
        if (is_high_byte(b)) {
            *to++ = static_cast<char>(MARK_ESCAPE);
            *to++ = static_cast<char>(b);
        } else {
            *to++ = static_cast<char>(b | mark);
        }
    }
    stack_top = to;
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
        char* to = text;
        for (const char* p = text; *p;) {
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
