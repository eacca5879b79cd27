// Here-documents: bodies captured into temporary files at the end of the line, expanded when applied.
#include "expand/expand.h"

#include "exec/exec.h"
#include "input/input.h"
#include "output/output.h"
#include "parser/parser.h"
#include "signals/signals.h"
#include "startup/startup.h"
#include "storage/storage.h"

#include <cstring>
#include <unistd.h>

// Writes the item's text to *fd and empties the item.  A file that takes no
// more (a full disk, the file-size limit) is closed and *fd becomes -1: the
// rest of the body is still read, and thrown away.
static void flush_item(int* fd, const char* start)
{
    if (*fd >= 0 && !put_temp_text(*fd, start, stack_top - start)) {
        close_descriptor(*fd);
        *fd = -1;
    }
    stack_top = item_start;
}

// Bytes of body collected before they are written out.
static constexpr int32_t CAPTURE_FLUSH = 65536;

// What a byte means to a run of body text, as bits.
constexpr uint8_t BODY_ENDS_QUOTED = 0x01;   // ends any run: newline, NUL, byte above 0x7f
constexpr uint8_t BODY_ENDS_UNQUOTED = 0x02; // ends a run of an unquoted body: also a backslash
constexpr uint8_t BODY_SUBSTITUTES = 0x04;   // $ and back quote: the body needs expanding

struct BodyClassTable {
    uint8_t bits[256];
};
static_assert(is_plain_record<BodyClassTable>);

static constexpr BodyClassTable make_body_classes()
{
    BodyClassTable t{};
    for (int b = 0; b < 256; b++) {
        if (b == '\n' || b == 0 || b >= 0x80)
            t.bits[b] = BODY_ENDS_QUOTED | BODY_ENDS_UNQUOTED;
        else if (b == '\\')
            t.bits[b] = BODY_ENDS_UNQUOTED;
        else if (b == '$' || b == '`')
            t.bits[b] = BODY_SUBSTITUTES;
    }
    return t;
}

static constexpr BodyClassTable body_classes = make_body_classes();

// Eight bytes at a time: a word of eight copies of byte b, and whether a
// word holds a zero byte (exactly: a borrow only runs on above a zero).
static constexpr uint64_t ONES = 0x0101010101010101;
static constexpr uint64_t HIGHS = 0x8080808080808080;

static constexpr uint64_t repeated(int b)
{
    return ONES * static_cast<uint64_t>(b);
}

static inline uint64_t zero_bytes(uint64_t w)
{
    return (w - ONES) & ~w & HIGHS;
}

// The end of the run of bytes from p on, up to end, that no byte of ends
// stops, taken eight at a time while no such byte is near; notes in *seen
// the bits of the bytes taken.
static const unsigned char* body_run_end(const unsigned char* p, const unsigned char* end, uint8_t ends,
                                         uint8_t* seen)
{
    uint64_t also = ends == BODY_ENDS_UNQUOTED ? repeated('\\') : repeated('\n');
    uint64_t substitutes = 0;
    while (end - p >= 8) {
        uint64_t w;
        memcpy(&w, p, sizeof w);
        if ((w & HIGHS) | zero_bytes(w) | zero_bytes(w ^ repeated('\n')) | zero_bytes(w ^ also))
            break;
        substitutes |= zero_bytes(w ^ repeated('$')) | zero_bytes(w ^ repeated('`'));
        p += 8;
    }
    if (substitutes)
        *seen |= BODY_SUBSTITUTES;
    while (p < end && !(body_classes.bits[*p] & ends))
        *seen |= body_classes.bits[*p++];
    return p;
}

// Takes the rest of a body line waiting in the current source's buffer in
// one go, up to the first byte that needs the reader (a newline, a NUL, a
// byte above 0x7f, and for an unquoted delimiter a backslash).  A push-back,
// a marked source or the -v echo leave everything to the reader.  Notes in
// *plain whether an unquoted body met a $ or back quote.
static void take_body_run(bool quoted, bool* plain)
{
    InputSource* s = current_input;
    if (pushback_char || s->marked || (shell_flags & FLAG_VERBOSE))
        return;
    const unsigned char* from = reinterpret_cast<const unsigned char*>(s->cur);
    const unsigned char* p = from;
    const unsigned char* end = reinterpret_cast<const unsigned char*>(s->end);
    uint8_t ends = quoted ? BODY_ENDS_QUOTED : BODY_ENDS_UNQUOTED;
    uint8_t seen = 0;
    p = body_run_end(p, end, ends, &seen);
    int32_t n = static_cast<int32_t>(p - from);
    if (n == 0)
        return;
    arena_room(stack_top + n);
    memcpy(stack_top, from, static_cast<size_t>(n));
    stack_top += n;
    s->cur += n;
    if ((seen & BODY_SUBSTITUTES) && !quoted)
        *plain = false;
}

// Reads one body into *fd, up to the delimiter line or the end of input,
// whether or not the file takes it (flush_item); *fd is -1 for none.  A
// body whose delimiter was quoted is kept as the plain bytes it is made of;
// any other is kept as marked text, with the characters a backslash escaped
// quoted, and its delimiter is compared in that form.  True when the file
// holds the body's final text: a quoted delimiter, or nothing to
// substitute and no marked character.
static bool capture_body(int* fd, const char* delimiter, bool quoted, bool strip_tabs)
{
    bool plain = true;
    if (!quoted) {
        stack_begin();
        push_plain_as_marked(delimiter, 0);
        delimiter = stack_end(stack_top);
    }
    // An empty delimiter still lets \$, \\ and \` quote.
    const char* first = delimiter;
    int escape_also = *first ? next_marked_char(&first) : '$';
    stack_begin();
    for (;;) {
        continuation_prompt('\n');
        int64_t line_offset = stack_offset();
        bool line_start = true;
        for (;;) {
            int c = quoted ? read_char() : read_char_escaped(escape_also);
            if (line_start && strip_tabs && c == '\t')
                continue;
            line_start = false;
            if (c == '\n' || c == 0)
                break;
            if (quoted) {
                stack_push(plain_byte(c));
            } else {
                push_char(c);
                if (c == '$' || c == '`' || is_quoted(c))
                    plain = false;
            }
            take_body_run(quoted, &plain);
        }
        stack_push(0);
        const char* line = item_start + line_offset;
        if (current_input->eof_count || compare_strings(line, delimiter) == 0) {
            stack_top = item_start + line_offset;
            break;
        }
        stack_top[-1] = '\n';
        if (stack_offset() >= CAPTURE_FLUSH)
            flush_item(fd, item_start);
    }
    flush_item(fd, item_start);
    return plain;
}

// True when a stored word has a quoted section of its own ("...", '...',
// or a backslash before a byte above 0x7f, which expansion leaves as no
// quoted character); back-quoted commands inside it do not count.
static bool has_quoted_section(const char* word)
{
    bool in_command = false;
    for (const char* p = word; *p; p += marked_size(p)) {
        if (*p == '`')
            in_command = !in_command;
        else if (*p == '"' && !in_command)
            return true;
    }
    return false;
}

void capture_here_documents(IoNode* pending)
{
    // The list is newest first; bodies are read oldest first.
    IoNode* oldest = nullptr;
    while (pending) {
        IoNode* next = pending->link;
        pending->link = oldest;
        oldest = pending;
        pending = next;
    }
    // A body whose file cannot be made or written is still read through to
    // its delimiter, so that no line of it is ever taken for a command; the
    // failure is reported once every body of the line has been read.
    const char* failed = nullptr;
    while (oldest) {
        IoNode* node = oldest;
        oldest = node->link;
        char* delimiter = expand_word_plain(node->file);
        bool quoted = last_word_quoted || has_quoted_section(node->file);
        if (quoted)
            node->flags &= ~REDIR_HEREDOC;
        bool strip_tabs = (node->flags & REDIR_STRIP_TABS) != 0;
        if (strip_tabs) {
            while (*delimiter == '\t')
                delimiter++;
        }
        int fd = open_temp_file();
        char* name = stack_copy(temp_name);
        if (fd >= 0) {
            node->file = name;
            node->flags |= REDIR_CAPTURED;
            node->link = temp_files;
            temp_files = node;
            hold_descriptor(fd);
        }
        bool plain = capture_body(&fd, delimiter, quoted, strip_tabs);
        if (fd >= 0) {
            close_descriptor(fd);
            if (plain && !quoted)
                node->flags |= REDIR_PLAIN_BODY;
        } else {
            if (node->flags & REDIR_CAPTURED) { // made, but the body did not fit
                unlink(name);
                temp_files = node->link;
            }
            if (!failed)
                failed = name;
        }
    }
    if (failed)
        fail(failed, "cannot create");
}

// Expands the current input source, just pushed and started on a captured
// body, onto the working stack as a double-quoted text; pops the source.
static char* expand_body(int64_t* length)
{
    int saved_dquote_mark = dquote_mark;
    int32_t saved_quote_seen = quote_seen;
    dquote_mark = 0;
    stack_begin();
    for (;;) {
        int c = next_expanded_char('"');
        if (!c)
            break;
        push_char(c);
    }
    pop_input();
    char* text = stack_end(stack_top);
    strip_marks(text);
    *length = string_size(text) - 1;
    dquote_mark = saved_dquote_mark;
    quote_seen = saved_quote_seen;
    return text;
}

char* expand_here_document(int in, int64_t* length)
{
    InputSource source;
    push_input(&source);
    start_marked_file_input(in);
    return expand_body(length);
}

char* expand_here_text(char* body, int64_t* length)
{
    InputSource source;
    push_input(&source);
    start_marked_input(body);
    return expand_body(length);
}
