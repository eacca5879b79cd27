// Here-documents: bodies captured into temporary files at the end of the line, expanded when applied.
#include "expand/expand.h"

#include "exec/exec.h"
#include "input/input.h"
#include "output/output.h"
#include "parser/parser.h"
#include "signals/signals.h"
#include "startup/startup.h"
#include "storage/storage.h"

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

static constexpr int32_t CAPTURE_FLUSH = 4096;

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

char* expand_here_document(int in, int64_t* length)
{
    int saved_dquote_mark = dquote_mark;
    int32_t saved_quote_seen = quote_seen;
    dquote_mark = 0;
    InputSource source;
    push_input(&source);
    start_marked_file_input(in);
    stack_begin();
    for (;;) {
        int c = next_expanded_char('"');
        if (!c)
            break;
        push_char(c);
    }
    pop_input();
    dquote_mark = saved_dquote_mark;
    quote_seen = saved_quote_seen;
    char* text = stack_end(stack_top);
    strip_marks(text);
    *length = string_size(text) - 1;
    return text;
}
