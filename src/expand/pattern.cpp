// Pattern matching with * ? [...], and file name generation one path component at a time.
#include "expand/expand.h"

#include "exec/exec.h"
#include "input/input.h"
#include "signals/signals.h"
#include "storage/storage.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

// The matcher compares a text of plain bytes with a marked pattern: an
// unquoted *, ? or [ is special, every other pattern character is literal
// and equals the one text byte it stands for.  The empty quoted word equals
// no byte.  ? and every bracket item stand for one byte.

// The byte a literal pattern character stands for; 0 (no byte) for the
// empty quoted word.
static inline int literal_byte(int pc)
{
    return plain_byte(pc);
}

// The upper end of a range: a quoted 7-bit character (or the empty word) is
// below every byte; anything else is the byte it stands for.
static inline int range_end(int pc)
{
    return is_quoted(pc) && !(pc & HIGH_BYTE) ? -1 : plain_byte(pc);
}

// A pattern is decoded once into its characters (ints as next_marked_char
// gives them, ending with 0), then matched against every text.

// The characters of a marked pattern on the working stack.
static const int* decode_pattern(const char* pattern)
{
    int64_t n = 1;
    for (const char* p = pattern; *p; p += marked_size(p))
        n++;
    int* chars = static_cast<int*>(stack_alloc(n * static_cast<int64_t>(sizeof(int))));
    int* to = chars;
    for (const char* p = pattern; *p;)
        *to++ = next_marked_char(&p);
    *to = 0;
    return chars;
}

// A bracket expression for the text byte c; *pp points after the [ and is
// left after the closing ] on a match.
static bool match_bracket(const int** pp, int c)
{
    const int* p = *pp;
    bool negated = false;
    if (*p == '^' || *p == '!') {
        negated = true;
        p++;
    }
    int previous = 0x100; // above every byte
    bool matched = false;
    bool items = false;
    for (;;) {
        int b = *p++;
        if (b == 0)
            return false; // an unclosed expression never matches
        if (b == ']') {
            *pp = p;
            return negated ? items : matched;
        }
        if (b == '-') {
            if (previous > c) {
                // A range that cannot hold c: the character after the - is
                // an ordinary item, whatever it is.
                items = true;
                b = *p++;
                if (b == 0)
                    return false;
                goto item;
            }
            int upper = range_end(*p); // the end of the pattern gives 0
            if (*p)
                p++;
            if (c <= upper) {
                if (negated)
                    return false;
                matched = true;
            }
            items = true;
            continue;
        }
    item:
        int value = literal_byte(b);
        if (value == c) {
            if (negated)
                return false;
            matched = true;
        }
        items = true;
        previous = value;
    }
}

// match_pattern on a decoded pattern.
static bool match_decoded(const char* text, const int* pattern)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    const int* p = pattern;
    const int* star_p = nullptr;           // the pattern after the last *
    const unsigned char* star_s = nullptr; // where the text after it was tried
    for (;;) {
        int pc = *p;
        if (pc == '*') {
            p++;
            if (*p == 0)
                return true;
            if (*s == 0)
                goto backtrack; // the rest is never tried against the empty end
            star_p = p;
            star_s = s;
            continue;
        }
        if (pc == 0) {
            if (*s == 0)
                return true;
            goto backtrack;
        }
        if (*s) {
            int c = *s;
            if (pc == '?') {
                p++;
                s++;
                continue;
            }
            if (pc == '[') {
                const int* after = p + 1;
                if (match_bracket(&after, c)) {
                    p = after;
                    s++;
                    continue;
                }
            } else if (literal_byte(pc) == c) {
                p++;
                s++;
                continue;
            }
        }
    backtrack:
        if (!star_p)
            return false;
        star_s++;
        if (*star_s == 0)
            return false;
        s = star_s;
        p = star_p;
    }
}

bool match_pattern(const char* text, const char* pattern)
{
    return match_decoded(text, decode_pattern(pattern));
}

// The literal ends of a decoded pattern: the characters before its first
// special one, which every text it matches begins with, and, when it has no
// bracket expression (whose extent depends on the text), those after its
// last, which every such text ends with.  Most names fail there, at once.
struct LiteralEnds {
    const int* prefix;
    int64_t prefix_length;
    const int* suffix;
    int64_t suffix_length;
    bool decides; // the pattern's one special character is a *: the ends are all
};
static_assert(is_plain_record<LiteralEnds>);

static bool is_special(int pc)
{
    return pc == '*' || pc == '?' || pc == '[';
}

static LiteralEnds literal_ends(const int* pattern)
{
    LiteralEnds ends = {pattern, 0, pattern, 0, false};
    const int* p = pattern;
    while (*p && !is_special(*p))
        p++;
    ends.prefix_length = p - pattern;
    const int* after_last = nullptr;
    int32_t specials = 0;
    for (const int* q = p; *q; q++) {
        if (*q == '[')
            return ends;
        if (is_special(*q)) {
            after_last = q + 1;
            specials++;
        }
    }
    ends.decides = specials == 1 && *p == '*';
    if (after_last) {
        ends.suffix = after_last;
        const int* end = after_last;
        while (*end)
            end++;
        ends.suffix_length = end - after_last;
    }
    return ends;
}

// False when text cannot match for its literal ends.
static bool ends_fit(const char* text, const LiteralEnds& ends)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    for (int64_t i = 0; i < ends.prefix_length; i++)
        if (!s[i] || literal_byte(ends.prefix[i]) != s[i])
            return false;
    if (ends.suffix_length == 0)
        return true;
    int64_t length = static_cast<int64_t>(strlen(text));
    if (length < ends.prefix_length + ends.suffix_length)
        return false;
    const unsigned char* tail = s + length - ends.suffix_length;
    for (int64_t i = 0; i < ends.suffix_length; i++)
        if (literal_byte(ends.suffix[i]) != tail[i])
            return false;
    return true;
}

static constinit char directory_buffer[DIRECTORY_BUFFER_SIZE];

// The directory part of a field, plain, as the name to open.
static char* plain_directory(const char* dir)
{
    char* copy = stack_copy(dir);
    strip_marks(copy);
    return copy;
}

// Builds the argument item for a matching entry: prefix, name, remainder,
// all marked text.  A generated name is never taken as a pattern again: its
// *, ? and [ are quoted.
static void push_match(const char* prefix, const char* name, const char* remainder)
{
    char* start = stack_begin();
    arena_room(start + sizeof(ArgItem));
    stack_top = start + offsetof(ArgItem, text);
    stack_push_text(prefix);
    for (const char* e = name; *e; e++) {
        int c = char_of_byte(static_cast<unsigned char>(*e));
        push_char(c == '*' || c == '?' || c == '[' ? quoted(c) : c);
    }
    if (remainder) {
        stack_push('/');
        stack_push_text(remainder);
    }
    push_argument(reinterpret_cast<ArgItem*>(stack_end(stack_top)));
}

// Pushes an item for every entry of the open directory fd that matches
// component; returns their number.  An interrupt ends the reading, the
// names found so far staying, when the signal has no trap; a trapped one
// lets it go on, and no entry a read delivered is ever dropped.
static int32_t read_matches(int fd, const char* component, const char* prefix, const char* remainder)
{
    bool show_hidden = *component == '.';
    const int* pattern = decode_pattern(component);
    LiteralEnds ends = literal_ends(pattern);
    int32_t count = 0;
    long length = 0;
    long offset = 0;
    for (;;) {
        if (trap_note & FATAL_PENDING)
            break;
        const char* entry = platform_next_entry(directory_buffer, length, &offset);
        if (!entry) {
            length = platform_read_directory(fd, directory_buffer, sizeof directory_buffer);
            offset = 0;
            if (length < 0 && errno == EINTR)
                continue;
            if (length <= 0)
                break;
            continue;
        }
        if (entry[0] == '.' && !show_hidden)
            continue;
        if (ends_fit(entry, ends) && (ends.decides || match_decoded(entry, pattern))) {
            push_match(prefix, entry, remainder);
            count++;
        }
    }
    return count;
}

// The first pattern position of field: just past the first *, ? or a ]
// that closes a [ in the same component.  With recursion (a field made by
// an earlier component), a field with no pattern but a / still has its
// later components to look up: its end.  Null when there is nothing to do.
static char* pattern_position(char* field, bool recursion)
{
    int brackets = 0;
    bool has_slash = false;
    for (char* q = field; *q; q++) {
        char c = *q;
        if (c == '*' || c == '?')
            return q;
        if (c == '[') {
            brackets++;
        } else if (c == ']' && brackets) {
            return q + 1;
        } else if (c == '/') {
            brackets = 0;
            has_slash = true;
        }
    }
    if (!recursion || !has_slash)
        return nullptr;
    char* end = field;
    while (*end)
        end++;
    return end;
}

// Where the names of one component are looked for.
struct PatternDirectory {
    char* slash;           // the / that ends the directory part, or null
    const char* open_name; // the directory to read
    const char* prefix;    // put in front of each name found
    char* component;       // the component that holds the pattern
};
static_assert(is_plain_record<PatternDirectory>);

// Splits field at the last / before position.  The directory part is cut
// off with a NUL (put back by restore_directory).
static PatternDirectory split_directory(char* field, char* position)
{
    PatternDirectory d = {nullptr, ".", "", field};
    for (char* q = position; q > field;) {
        if (*--q == '/') {
            d.slash = q;
            break;
        }
    }
    if (!d.slash)
        return d;
    if (d.slash == field) {
        d.open_name = "/";
        d.prefix = "/";
        d.component = field + 1;
        return d;
    }
    *d.slash = 0;
    char* dir = plain_directory(field);
    d.open_name = dir;
    // The directory part goes into the names without its quoting.
    stack_begin();
    push_plain_as_marked(dir, 0);
    stack_push('/');
    d.prefix = stack_end(stack_top);
    d.component = d.slash + 1;
    return d;
}

static void restore_directory(const PatternDirectory* d, char* field)
{
    if (d->slash && d->slash != field)
        *d->slash = '/';
}

// Generates the names for each field of the list the first component
// made, for the components after it; their total.
static int32_t expand_later_components(uintptr_t list)
{
    int32_t total = 0;
    for (ArgItem* item = reinterpret_cast<ArgItem*>(list & ~GROUP_END); item;
         item = reinterpret_cast<ArgItem*>(item->link & ~GROUP_END))
        total += expand_file_names(item->text, true);
    return total;
}

int32_t expand_file_names(char* field, bool recursion)
{
    if (trap_note & FATAL_PENDING)
        return 0;
    nesting_check();
    char* position = pattern_position(field, recursion);
    if (!position)
        return 0;
    PatternDirectory d = split_directory(field, position);

    // Held, so that a failure while the names are generated ("no space")
    // does not leave the directory open.
    int fd = keep_off_standard(platform_open_directory(d.open_name));
    hold_descriptor(fd);
    if (fd < 0) {
        restore_directory(&d, field);
        return 0;
    }

    // The component runs to the next /; what follows is the remainder.
    char* cut = d.component;
    while (*cut && *cut != '/')
        cut++;
    char* remainder = nullptr;
    uintptr_t caller_list = arg_list;
    if (*cut == '/') {
        *cut = 0;
        remainder = cut + 1;
        arg_list = 0;
    }
    int32_t count = read_matches(fd, d.component, d.prefix, remainder);
    close_descriptor(fd);
    restore_directory(&d, field);

    if (!remainder)
        return count;
    *cut = '/';
    uintptr_t intermediate = arg_list;
    arg_list = caller_list;
    return count ? expand_later_components(intermediate) : 0;
}
