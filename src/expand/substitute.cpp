// Parameter and command substitution: stored words to marked text.
#include "expand/expand.h"

#include "exec/exec.h"
#include "input/input.h"
#include "parser/parser.h"
#include "signals/signals.h"
#include "startup/startup.h"
#include "storage/storage.h"
#include "vars/vars.h"

#include <unistd.h>

constinit int dquote_mark = 0;
constinit int32_t quote_seen = 0;

void reset_expansion()
{
    dquote_mark = 0;
    quote_seen = 0;
    arg_list = 0;
}

// Appends a plain value to the growing item, literal inside double quotes.
static void append_value(const char* value)
{
    push_plain_as_marked(value, dquote_mark);
}

// Appends the positional parameters for $* or $@.  Between parameters, $*
// puts a blank marked like the text around it, $@ always an unmarked one,
// so that "$@" splits into one field per parameter; an empty parameter in
// "$@" is an empty quoted word, so that it is not lost.
static void append_all_args(int which)
{
    for (int32_t i = 1; i <= arg_count; i++) {
        if (i > 1)
            stack_push(which == '*' ? (' ' | dquote_mark) : ' ');
        if (which == '@' && dquote_mark && !*arg_vector[i])
            push_empty_word();
        append_value(arg_vector[i]);
    }
}

// Appends a parameter's value: the joined parameters for * and @; a value
// that read left marked is copied with its quoted characters.
static void append_parameter(int all_args, const char* value, const NameEntry* variable)
{
    if (all_args)
        append_all_args(all_args);
    else if (variable && (variable->flags & NAME_MARKED_VALUE))
        push_marked_copy(value, dquote_mark);
    else
        append_value(value);
}

void skip_substitution(int end)
{
    nesting_check();
    for (;;) {
        int c = read_char();
        if (c == 0)
            fail("bad substitution", nullptr);
        if (c == end)
            break;
        if (c == '"' || c == '`') {
            skip_substitution(c);
        } else if (c == '$') {
            if (read_char() == '{')
                skip_substitution('}');
        }
    }
}

// The text of the word of a ${...} form, plain, in the heap; the item is
// left as it was.
static char* plain_copy_of_word(int64_t word_offset)
{
    int64_t length = stack_offset() - word_offset;
    char* copy = static_cast<char*>(heap_alloc(length + 1));
    const char* from = item_start + word_offset; // after the allocation: the item may have moved
    for (int64_t i = 0; i < length; i++)
        copy[i] = from[i];
    copy[length] = 0;
    strip_marks(copy);
    return copy;
}

// A parameter as substitution sees it once read.
struct Parameter {
    const char* name;    // for messages: the variable's name, or single
    const char* value;   // null when unset
    NameEntry* variable; // a named variable, else null
    int all_args;        // '*' or '@' for the joined positional parameters, else 0
    char single[2];      // the name of a one-character parameter
};
static_assert(is_plain_record<Parameter>);

// Reads the parameter whose first character p has just been read into
// *param (kept in the caller's frame: a nested substitution must not change
// it); "bad substitution" when p starts none.
static void read_parameter(int p, Parameter* param)
{
    *param = Parameter{param->single, nullptr, nullptr, 0, {0, 0}};
    if (param_class(p) & PC_LETTER) {
        int64_t name_offset = stack_offset();
        int c = p;
        while (param_class(c) & PC_IDENT) {
            stack_push(c);
            c = read_char();
        }
        unread_char(c);
        stack_push(0);
        param->variable = lookup_name(item_start + name_offset);
        stack_top = item_start + name_offset;
        param->name = param->variable->name;
        param->value = param->variable->value;
        return;
    }
    param->single[0] = static_cast<char>(p);
    if (param_class(p) & PC_DIGIT) {
        int n = p - '0';
        param->value = n == 0 ? dollar_zero : (n <= arg_count ? arg_vector[n] : nullptr);
    } else if (param_class(p) & PC_ALL_ARGS) {
        // Stands for the joined parameters: set when there are any, empty
        // only for one empty parameter.
        param->all_args = p;
        param->value = arg_count == 0 ? nullptr : arg_count == 1 ? arg_vector[1] : " ";
    } else if (param_class(p) & PC_SPECIAL) {
        switch (p) {
        case '#': param->value = param_count_text; break;
        case '?': param->value = status_string; break;
        case '$': param->value = shell_pid_text; break;
        case '!': param->value = async_pid_string; break;
        default: param->value = dash_text; break;
        }
    } else {
        fail("bad substitution", nullptr);
    }
}

// Appends a present value; a missing one appends nothing, or fails with
// "parameter not set" under -u.
static void append_or_complain(const Parameter* param, bool missing)
{
    if (!missing)
        append_parameter(param->all_args, param->value, param->variable);
    else if (shell_flags & FLAG_NOUNSET)
        fail(param->name, "parameter not set");
}

// Applies the operator o of a braced form (the colon form when colon counts
// an empty value as missing) and reads its word up to the closing brace:
// expanded onto the item where the operator needs it, skipped unexpanded
// otherwise.  "bad substitution", "parameter not set", the ? form's
// message and the failures of the = form's assignment.
static void apply_operator(const Parameter* param, int o, bool colon)
{
    if (!(param_class(o) & PC_OPERATOR))
        fail("bad substitution", nullptr);
    bool missing = !param->value || (colon && !*param->value);
    if (o == '}') {
        append_or_complain(param, missing);
        return;
    }
    bool needed = o == '+' ? !missing : missing;
    int64_t word_offset = stack_offset();
    if (needed) {
        nesting_check();
        for (;;) {
            int c = next_expanded_char('}');
            if (c == '}')
                break;
            if (c == 0)
                fail("bad substitution", nullptr);
            push_char(c | dquote_mark);
        }
    } else {
        skip_substitution('}');
    }
    if (o == '+')
        return;
    if (!missing) {
        append_parameter(param->all_args, param->value, param->variable);
    } else if (o == '=') {
        if (!param->variable)
            fail("bad substitution", nullptr);
        char* text = plain_copy_of_word(word_offset);
        set_value(param->variable, text);
        heap_free(text);
    } else if (o == '?') {
        stack_push(0);
        char* message = item_start + word_offset;
        strip_marks(message);
        fail(param->name, *message ? message : "parameter null or not set");
    }
}

// After an unquoted $: performs the substitution and returns true, or
// returns false when the $ is an ordinary character.
static bool substitute_parameter()
{
    int d = read_char();
    if (!(param_class(d) & PC_PARAM_START)) {
        unread_char(d);
        return false;
    }
    bool braced = d == '{';
    Parameter param;
    read_parameter(braced ? read_char() : d, &param);
    int o = read_char();
    if (!braced) {
        unread_char(o);
        append_or_complain(&param, !param.value);
        return true;
    }
    bool colon = o == ':';
    if (colon)
        o = read_char();
    apply_operator(&param, o, colon);
    return true;
}

// Cuts the newlines, quoted or not, off the end of the growing item: the
// whole item, so a command with no output also takes the newlines the word
// had before it.  Marked text is read forwards, a pair being one character.
static void drop_trailing_newlines()
{
    const char* p = item_start;
    const char* keep = item_start;
    while (p < stack_top) {
        int c = next_marked_char(&p);
        if (plain_byte(c) != '\n')
            keep = p;
    }
    stack_top = const_cast<char*>(keep);
}

// After an unquoted back quote: runs the command and appends its output,
// trailing newlines removed.
static void substitute_command()
{
    int64_t length;
    char* saved = stack_hold_item(&length);

    stack_begin();
    for (;;) {
        int c = read_char();
        if (c == 0 || c == '`')
            break;
        push_char(c);
    }
    char* text = stack_end(stack_top);
    strip_marks(text);

    ReaderState reader;
    save_reader(&reader);
    InputSource source;
    push_input(&source);
    start_text_input(text);
    CommandNode* tree = parse_list(TOKEN_EOF, LIST_NEWLINE_SEP | LIST_EMPTY_OK);

    CommandNode* fork = new_fork_node(FORK_PIPE_OUT, tree);
    int pipe_fds[2];
    make_pipe(pipe_fds);
    release_descriptor(pipe_fds[0]); // the input source closes it
    start_file_input(pipe_fds[0]);
    execute_tree(fork, 0, nullptr, pipe_fds);
    close_descriptor(pipe_fds[1]);

    // The here-documents of the command stay until it has been waited for.
    DeferredTemp* before = defer_temps(saved);
    stack_resume_item(saved, length);

    push_rest_of_input(dquote_mark);
    int64_t output_end = stack_offset();
    await_children(0, 0);
    remove_deferred_temps(before);
    // await may have allocated and moved the item; offsets still hold.
    stack_top = item_start + output_end;
    drop_trailing_newlines();
    pop_input();
    restore_reader(&reader);
}

int next_expanded_char(int end)
{
    for (;;) {
        int c = read_char();
        if (is_quoted(c))
            return c;
        if (c != '$' && c != '"' && c != '`')
            return c;
        if (c == '$') {
            if (substitute_parameter())
                continue;
            return '$';
        }
        if (c == end)
            return c;
        if (c == '"') {
            quote_seen++;
            dquote_mark ^= QUOTE_BIT;
            continue;
        }
        substitute_command();
    }
}

bool needs_substitution(const char* word)
{
    for (const char* p = word; *p; p++)
        if (lex_class(static_cast<unsigned char>(*p)) & CC_EXPAND)
            return true;
    return false;
}

bool is_plain_word(const char* word)
{
    for (const char* p = word; *p; p++) {
        int b = static_cast<unsigned char>(*p);
        if (is_high_byte(b) || (lex_class(b) & CC_EXPAND))
            return false;
    }
    return true;
}

// A word that is one variable named by an identifier, bare or in double
// quotes ($x, "$x"), has nothing else to read: its value is copied without
// pushing an input source, as the reader would have copied it.  Null for
// any other word.  "parameter not set" under -u.
static char* expand_lone_name(const char* word)
{
    const char* p = word;
    bool in_quotes = *p == '"';
    if (in_quotes)
        p++;
    if (*p != '$' || !(param_class(static_cast<unsigned char>(p[1])) & PC_LETTER))
        return nullptr;
    const char* name = ++p;
    while (param_class(static_cast<unsigned char>(*p)) & PC_IDENT)
        p++;
    const char* name_end = p;
    if (in_quotes && *p++ != '"')
        return nullptr;
    if (*p)
        return nullptr;
    stack_begin();
    for (const char* q = name; q < name_end; q++)
        stack_push(*q);
    stack_push(0);
    NameEntry* variable = lookup_name(item_start); // may move the item
    stack_top = item_start;
    if (!variable->value && (shell_flags & FLAG_NOUNSET))
        fail(variable->name, "parameter not set");
    int saved_dquote_mark = dquote_mark;
    dquote_mark = in_quotes ? QUOTE_BIT : 0;
    if (variable->value)
        append_parameter(0, variable->value, variable);
    dquote_mark = saved_dquote_mark;
    if (stack_top == item_start && in_quotes)
        push_empty_word();
    return stack_end(stack_top);
}

// A word of unquoted 7-bit characters in which every $ starts a name
// ($a$b, x=$i-$j) has nothing else to read either: its characters and
// the values of its names are copied without pushing an input source, as
// the reader would have copied them.  Null for any other word, before
// anything is looked up.  "parameter not set" under -u.
static char* expand_names_only(const char* word)
{
    for (const char* p = word; *p; p++) {
        int b = static_cast<unsigned char>(*p);
        if (is_high_byte(b))
            return nullptr;
        if (b == '$') {
            if (!(param_class(static_cast<unsigned char>(p[1])) & PC_LETTER))
                return nullptr;
            p++;
        } else if (lex_class(b) & CC_EXPAND) {
            return nullptr;
        }
    }
    int saved_dquote_mark = dquote_mark;
    dquote_mark = 0;
    stack_begin();
    for (const char* p = word; *p;) {
        if (*p != '$') {
            stack_push(*p++);
            continue;
        }
        int64_t name_offset = stack_offset();
        for (p++; param_class(static_cast<unsigned char>(*p)) & PC_IDENT; p++)
            stack_push(*p);
        stack_push(0);
        NameEntry* variable = lookup_name(item_start + name_offset); // may move the item
        stack_top = item_start + name_offset;
        if (variable->value)
            append_parameter(0, variable->value, variable);
        else if (shell_flags & FLAG_NOUNSET)
            fail(variable->name, "parameter not set");
    }
    dquote_mark = saved_dquote_mark;
    return stack_end(stack_top);
}

// The character at *p, advancing past it; 0 at the end of the text.
static int next_or_end(const char** p)
{
    return **p ? next_marked_char(p) : 0;
}

bool expands_quietly(const char* text)
{
    int32_t open_words = 0; // ${name-word} and ${name+word} still open
    for (const char* p = text; *p;) {
        int c = next_marked_char(&p);
        if (c == '`')
            return false;
        if (c == '}' && open_words > 0)
            open_words--;
        if (c != '$')
            continue;
        if (shell_flags & FLAG_NOUNSET)
            return false;
        const char* q = p;
        if (next_or_end(&q) != '{')
            continue; // $name, $1, $@ ..., or a literal $
        int first = next_or_end(&q);
        if (param_class(first) & PC_LETTER) {
            for (const char* r = q; param_class(next_or_end(&r)) & PC_IDENT; r = q)
                q = r;
        } else if (!(param_class(first) & (PC_DIGIT | PC_ALL_ARGS | PC_SPECIAL))) {
            return false;
        }
        int operation = next_or_end(&q);
        if (operation == ':')
            operation = next_or_end(&q);
        if (operation == '-' || operation == '+')
            open_words++;
        else if (operation != '}')
            return false;
        p = q;
    }
    return open_words == 0;
}

char* expand_word(const char* word)
{
    if (!needs_substitution(word))
        return stack_copy(word);
    if (char* text = expand_lone_name(word))
        return text;
    if (char* text = expand_names_only(word))
        return text;
    int32_t saved_quote_seen = quote_seen;
    int saved_dquote_mark = dquote_mark;
    InputSource source;
    push_input(&source);
    start_marked_input(const_cast<char*>(word));
    stack_begin();
    dquote_mark = 0;
    quote_seen = 0;
    for (;;) {
        int c = next_expanded_char(0);
        if (!c)
            break;
        push_char(c | dquote_mark);
    }
    pop_input();
    if (stack_top == item_start && quote_seen)
        push_empty_word();
    quote_seen = saved_quote_seen;
    dquote_mark = saved_dquote_mark;
    return stack_end(stack_top);
}

char* expand_word_plain(const char* word)
{
    char* text = expand_word(word);
    strip_marks(text);
    return text;
}
