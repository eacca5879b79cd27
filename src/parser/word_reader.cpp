// The word reader: characters to tokens, with quoting, descriptor digits, assignments and comments.
//
// Characters come from read_char, one at a time, wherever the reader must
// look at them (backslashes, newlines, the ends of sections).  Between those,
// runs of bytes that need nothing of the reader (blanks between words,
// ordinary word characters, the inside of quoted sections) are taken
// straight from the current source's buffer, classified through the
// character-class table.  A push-back, a marked source or the -v echo leave
// every character to read_char.
#include "parser/word_reader.h"

#include "expand/expand.h"
#include "input/input.h"
#include "startup/startup.h"
#include "storage/storage.h"

constinit WordReader reader = {};

void reset_word_reader()
{
    reader.pending_heredocs = nullptr;
    reader.heredoc_strips = 0;
}

void save_reader(ReaderState* state)
{
    state->reader = reader;
    state->pushback_char = pushback_char;
    reader.pending_heredocs = nullptr;
    pushback_char = 0;
}

void restore_reader(const ReaderState* state)
{
    reader = state->reader;
    pushback_char = state->pushback_char;
}

int32_t find_in_table(const char* text, const NameCode* table)
{
    for (; table->name; table++)
        if (table->name[0] == text[0] && compare_strings(table->name, text) == 0)
            return table->code;
    return 0;
}

const char* reserved_word_name(Token code)
{
    for (const NameCode* r = reserved_words; r->name; r++)
        if (r->code == code)
            return r->name;
    return "";
}

// ---- Reserved words: a perfect hash of the first byte, the last byte and
// the length picks the one entry a word can be.

constexpr int RESERVED_LONGEST = 5;
constexpr int RESERVED_SLOTS = 32;

constexpr int reserved_hash(int first, int last, int length)
{
    return (first * 4 + last + length) & (RESERVED_SLOTS - 1);
}

struct ReservedIndex {
    int8_t entry[RESERVED_SLOTS]; // index into reserved_words, -1 for none
};
static_assert(is_plain_record<ReservedIndex>);

constexpr int name_length(const char* s)
{
    int n = 0;
    while (s[n])
        n++;
    return n;
}

static constexpr ReservedIndex make_reserved_index()
{
    ReservedIndex x{};
    for (int8_t& e : x.entry)
        e = -1;
    for (int i = 0; reserved_words[i].name; i++) {
        const char* n = reserved_words[i].name;
        int length = name_length(n);
        x.entry[reserved_hash(n[0], n[length - 1], length)] = static_cast<int8_t>(i);
    }
    return x;
}

static constexpr ReservedIndex reserved_index = make_reserved_index();

// Every reserved word has a slot of its own.
static constexpr bool reserved_index_is_perfect()
{
    int filled = 0;
    for (int8_t e : reserved_index.entry)
        filled += e >= 0;
    return filled == static_cast<int>(sizeof(reserved_words) / sizeof(reserved_words[0])) - 1;
}
static_assert(reserved_index_is_perfect());

// The code of the reserved word that text is, or 0.
static Token reserved_code(const char* text)
{
    int length = 0;
    while (text[length]) {
        if (++length > RESERVED_LONGEST)
            return 0;
    }
    if (length == 0)
        return 0;
    int entry = reserved_index.entry[reserved_hash(text[0], text[length - 1], length)];
    if (entry < 0)
        return 0;
    const NameCode& r = reserved_words[entry];
    for (int i = 0; i <= length; i++)
        if (r.name[i] != text[i])
            return 0;
    return r.code;
}

// ---- Runs taken from the buffer.

// Which runs a byte ends, one bit per kind of run.
constexpr uint8_t RUN_ENDS_WORD = 0x01;    // ordinary word characters
constexpr uint8_t RUN_ENDS_DOUBLE = 0x02;  // inside double quotes
constexpr uint8_t RUN_ENDS_BACK = 0x04;    // inside back quotes
constexpr uint8_t RUN_ENDS_SINGLE = 0x08;  // inside single quotes
constexpr uint8_t RUN_BLANK = 0x10;        // a blank between tokens

struct RunClassTable {
    uint8_t bits[256];
};
static_assert(is_plain_record<RunClassTable>);

// Every run ends at the end of a text, at a byte above 0x7f (it becomes a
// pair) and at a newline (it is counted and may owe a prompt); all but a
// single-quoted one at a backslash (it quotes).  A word's run also ends
// where the word or an ordinary character's treatment ends: at a break, a
// quote of any kind.  A quoted run ends at its own closing quote.
// The characters of the classes CC_BREAK brings together (the end, a
// newline, blanks and operators), as the character-class table has them.
constexpr const char* WORD_BREAKS = " \t\n()^&;<>|";

constexpr bool in_text(int b, const char* text)
{
    for (; *text; text++)
        if (static_cast<unsigned char>(*text) == b)
            return true;
    return false;
}

static constexpr RunClassTable make_run_classes()
{
    RunClassTable t{};
    for (int b = 0; b < 256; b++) {
        uint8_t bits = 0;
        if (b == 0 || b >= 0x80 || b == '\n')
            bits = RUN_ENDS_WORD | RUN_ENDS_DOUBLE | RUN_ENDS_BACK | RUN_ENDS_SINGLE;
        if (b == '\\')
            bits |= RUN_ENDS_WORD | RUN_ENDS_DOUBLE | RUN_ENDS_BACK;
        if (in_text(b, WORD_BREAKS) || b == '"' || b == '`')
            bits |= RUN_ENDS_WORD;
        if (b == '\'')
            bits |= RUN_ENDS_WORD | RUN_ENDS_SINGLE;
        if (b == '"')
            bits |= RUN_ENDS_DOUBLE;
        if (b == '`')
            bits |= RUN_ENDS_BACK;
        if (b == ' ' || b == '\t')
            bits |= RUN_BLANK;
        t.bits[b] = bits;
    }
    return t;
}

static constexpr RunClassTable run_classes = make_run_classes();

static inline uint8_t run_class(const char* p)
{
    return run_classes.bits[static_cast<unsigned char>(*p)];
}

// The current source when its buffer may be read directly, else null.
static inline InputSource* run_source()
{
    InputSource* s = current_input;
    if (pushback_char || s->marked || (shell_flags & FLAG_VERBOSE))
        return nullptr;
    return s;
}

// Skips the blanks waiting in the buffer.
static void skip_blank_run()
{
    InputSource* s = run_source();
    if (!s)
        return;
    char* p = s->cur;
    while (p < s->end && (run_class(p) & RUN_BLANK))
        p++;
    s->cur = p;
}

// Appends the n bytes at from to the item being built, each with mark added.
static void push_run(const char* from, int32_t n, int mark)
{
    arena_room(stack_top + n); // the item stays where it is
    char* to = stack_top;
    for (int32_t i = 0; i < n; i++)
        to[i] = static_cast<char>(from[i] | mark);
    stack_top = to + n;
}

// Takes the run of ordinary word characters waiting in the buffer: bytes
// that end no word, open no quoted section and quote nothing.  Updates the
// assignment candidate mark as the characters one by one would.
static void take_ordinary_run(bool* candidate)
{
    InputSource* s = run_source();
    if (!s)
        return;
    const char* from = s->cur;
    const char* p = from;
    const char* end = s->end;
    // While the word may still be an assignment, each character counts.
    for (; *candidate && p < end && !(run_class(p) & RUN_ENDS_WORD); p++) {
        int b = static_cast<unsigned char>(*p);
        if (b == '=')
            reader.word_is_assignment = 1;
        if (!(param_class(b) & PC_IDENT))
            *candidate = false;
    }
    while (p < end && !(run_class(p) & RUN_ENDS_WORD))
        p++;
    push_run(from, static_cast<int32_t>(p - from), 0);
    s->cur = const_cast<char*>(p);
}

// Takes the run inside a quoted section waiting in the buffer, up to the
// closing quote q or a byte the reader must look at; a single-quoted
// section's characters are stored quoted.
static void take_quoted_run(int q)
{
    InputSource* s = run_source();
    if (!s)
        return;
    uint8_t ends = q == '\'' ? RUN_ENDS_SINGLE : q == '"' ? RUN_ENDS_DOUBLE : RUN_ENDS_BACK;
    const char* from = s->cur;
    const char* p = from;
    while (p < s->end && !(run_class(p) & ends))
        p++;
    push_run(from, static_cast<int32_t>(p - from), q == '\'' ? QUOTE_BIT : 0);
    s->cur = const_cast<char*>(p);
}

// ---- Characters.

// A character inside a word or after an operator: a backslash-newline pair
// vanishes, a backslash quotes the character after it.
static inline int next_word_char()
{
    // Most characters are a push-back or an ordinary byte in the buffer.
    if (pushback_char) {
        int c = pushback_char & ~PUSHBACK_FULL;
        if (c != '\\') {
            pushback_char = 0;
            return c;
        }
    } else if (InputSource* s = current_input; s->cur != s->end && !(shell_flags & FLAG_VERBOSE)) {
        int b = static_cast<unsigned char>(*s->cur);
        if (b != 0 && b != '\n' && b != '\\' && !is_high_byte(b)) {
            s->cur++;
            return b;
        }
    }
    return read_char_escaped(0);
}

// Copies a single-quoted section after its opening quote, up to the
// closing one or the end of input, as a double-quoted section whose
// characters are all quoted.
static void copy_single_quoted()
{
    stack_push('"');
    for (;;) {
        take_quoted_run('\'');
        int d = read_char();
        if (d == '\'' || d == 0)
            break;
        continuation_prompt(d);
        push_char(quoted(d));
    }
    stack_push('"');
}

// Copies a double-quoted or back-quoted section after its opening quote q,
// up to the same quote or the end of input.
static void copy_quoted_section(int q)
{
    for (;;) {
        take_quoted_run(q);
        int d = read_char();
        if (d == 0)
            return;
        if (d == q) {
            stack_push(d);
            return;
        }
        if (d == '\\') {
            int e = read_char();
            if (e == '\n') {
                continuation_prompt(e);
                continue;
            }
            if (e == '$' || e == '\\' || e == '`' || (q == '"' && e == '"')) {
                continuation_prompt(e);
                push_char(quoted(e));
                continue;
            }
            stack_push('\\');
            unread_char(e);
            continue;
        }
        continuation_prompt(d);
        push_char(d);
    }
}

// True when # at this point starts a comment: everywhere but at an
// interactive prompt.
static bool comment_starts()
{
    if (!(shell_flags & FLAG_PROMPT))
        return true;
    return (shell_flags & FLAG_RECOVER) && current_input->outer;
}

// The first character of the next token, after blanks and a comment; notes
// the line it stands on.
static int token_start()
{
    int c;
    do {
        skip_blank_run();
        c = next_word_char();
    } while (lex_class(c) & CC_BLANK);
    reader.token_line = current_input->line;
    if (c == '#' && comment_starts()) {
        do
            c = read_char();
        while (c != '\n' && c != 0);
        reader.token_line = current_input->line;
    }
    return c;
}

// Stores one character of a word (the first of a section for a quote) and
// what follows it up to the next character the reader must look at.
static void store_word_part(int c, bool* candidate)
{
    if (c == '\'') {
        copy_single_quoted();
    } else if (c & BACKSLASHED) {
        // A quoted section keeps the quoting of a byte that is literal
        // anyway (it tells a quoted here-document delimiter).
        stack_push('"');
        push_char(c);
        stack_push('"');
        *candidate = false;
    } else {
        push_char(c);
        if (c == '=' && *candidate)
            reader.word_is_assignment = 1;
        if (!(param_class(c) & PC_IDENT))
            *candidate = false;
        if (lex_class(c) & CC_QUOTE)
            copy_quoted_section(c);
        else
            take_ordinary_run(candidate);
    }
}

// Reads a word from its first character c to the character that ends it,
// which is pushed back and left in *ending; fixes the word on the stack.
static WordNode* read_word(int c, int* ending)
{
    bool candidate = true;
    do {
        store_word_part(c, &candidate);
        c = next_word_char();
    } while (!(lex_class(c) & CC_BREAK));
    WordNode* word = reinterpret_cast<WordNode*>(stack_end(stack_top));
    word->next = nullptr;
    if (!(param_class(static_cast<unsigned char>(word->text[0])) & PC_LETTER))
        reader.word_is_assignment = 0;
    unread_char(c);
    *ending = c;
    return word;
}

// The token a word makes: a redirection with its descriptor digit, a
// reserved word where one may come, or the word itself.
static Token word_token(WordNode* word, int ending)
{
    int first = static_cast<unsigned char>(word->text[0]);
    if (is_digit(first) && word->text[1] == 0 && (ending == '<' || ending == '>')) {
        Token result = read_token();
        reader.redirect_fd = first - '0';
        return result;
    }
    Token code;
    if (reader.reserved_ok && (code = reserved_code(word->text)) != 0)
        return code;
    reader.last_word = word;
    return TOKEN_WORD;
}

// An operator that may be doubled (& ; < > |), from its first character c.
static Token operator_token(int c)
{
    int d = next_word_char();
    if (d == c) {
        if (c == '<') {
            int e = next_word_char();
            reader.heredoc_strips = e == '-';
            if (!reader.heredoc_strips)
                unread_char(e);
        }
        return c + TOKEN_DOUBLED;
    }
    if (c == '<' || c == '>') {
        // <& and >& duplicate; <> redirects as < does.
        reader.redirect_dup = d == '&';
        if (d == '&' || d == '>')
            return c;
    }
    unread_char(d);
    return c;
}

// A single operator, a newline or the end of input; at the end of a line
// the pending here-documents' bodies are read.
static Token line_token(int c)
{
    if ((c == '\n' || c == 0) && reader.pending_heredocs) {
        IoNode* pending = reader.pending_heredocs;
        reader.pending_heredocs = nullptr;
        capture_here_documents(pending);
    }
    return c ? c : TOKEN_EOF;
}

Token read_token()
{
    char* start = stack_begin();
    arena_room(start + sizeof(WordNode));
    stack_top = start + offsetof(WordNode, text);
    reader.redirect_fd = 0;
    reader.word_is_assignment = 0;

    int c = token_start();
    Token result;
    if (is_quoted(c) || !(lex_class(c) & CC_BREAK)) {
        int ending;
        WordNode* word = read_word(c, &ending);
        result = word_token(word, ending);
    } else {
        stack_top = item_start; // an operator leaves no item behind
        result = (lex_class(c) & CC_DOUBLE_OP) ? operator_token(c) : line_token(c);
    }
    reader.reserved_ok = 0;
    reader.token = result;
    return result;
}
