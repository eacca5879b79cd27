// The name table: variables in one balanced binary tree, assignment rules and the numeric parameter texts.
#include "vars/vars.h"

#include "expand/expand.h"
#include "input/input.h"
#include "output/output.h"
#include "parser/parser.h"
#include "signals/signals.h"
#include "startup/startup.h"
#include "storage/storage.h"

#include <cstring>
#include <unistd.h>

static constinit char mail_name[] = "MAIL";
static constinit char home_name[] = "HOME";
static constinit char ifs_name[] = "IFS";
static constinit char ps1_name[] = "PS1";
static constinit char ps2_name[] = "PS2";
static constinit char path_name[] = "PATH";
static constinit char filematch_name[] = "FILEMATCH";

// The first shape: a complete tree of height three, every balance 0.
constinit NameEntry filematch_entry = {nullptr, nullptr, filematch_name, nullptr, nullptr, 0, 0};
constinit NameEntry ifs_entry = {nullptr, nullptr, ifs_name, nullptr, nullptr, 0, 0};
constinit NameEntry path_entry = {nullptr, nullptr, path_name, nullptr, nullptr, 0, 0};
constinit NameEntry ps2_entry = {nullptr, nullptr, ps2_name, nullptr, nullptr, 0, 0};
constinit NameEntry home_entry = {&filematch_entry, &ifs_entry, home_name, nullptr, nullptr, 0, 0};
constinit NameEntry ps1_entry = {&path_entry, &ps2_entry, ps1_name, nullptr, nullptr, 0, 0};
constinit NameEntry mail_entry = {&home_entry, &ps1_entry, mail_name, nullptr, nullptr, 0, 0};
constinit NameEntry* name_root = &mail_entry;

constinit char* status_string = nullptr;
constinit int32_t shown_status = 0;
constinit char* param_count_text = nullptr;
constinit char* shell_pid_text = nullptr;
constinit char* async_pid_string = nullptr;

bool is_identifier(const char* name)
{
    int first = static_cast<unsigned char>(*name);
    if (!(param_class(first) & PC_LETTER))
        return false;
    for (const char* p = name + 1; *p; p++)
        if (!(param_class(static_cast<unsigned char>(*p)) & PC_IDENT))
            return false;
    return true;
}

// The link of e on side: +1 its greater subtree, -1 its lesser one.
static NameEntry** link_on(NameEntry* e, int side)
{
    return side > 0 ? &e->greater : &e->lesser;
}

// Turns the subtree rooted at top, which leans two levels to side after an
// insertion below it, into a balanced subtree of the height top had before
// the insertion; returns the entry that took its place.
static NameEntry* rotate_after_insertion(NameEntry* top, int side)
{
    NameEntry* child = *link_on(top, side);
    if (child->balance == side) {
        // The child leans the same way: it rises, and its inner subtree
        // moves across to top.
        *link_on(top, side) = *link_on(child, -side);
        *link_on(child, -side) = top;
        top->balance = 0;
        child->balance = 0;
        return child;
    }
    // The child leans the other way: its inner child rises above both and
    // shares its two subtrees out between them.
    NameEntry* middle = *link_on(child, -side);
    *link_on(child, -side) = *link_on(middle, side);
    *link_on(top, side) = *link_on(middle, -side);
    *link_on(middle, side) = child;
    *link_on(middle, -side) = top;
    top->balance = middle->balance == side ? -side : 0;
    child->balance = middle->balance == -side ? side : 0;
    middle->balance = 0;
    return middle;
}

NameEntry* lookup_name(const char* name)
{
    if (!is_identifier(name))
        fail(name, "is not an identifier");
    // The links followed from the root and the side taken at each, so that
    // the balances can be mended on the way back up.
    NameEntry** path[NAME_TREE_HEIGHT_LIMIT];
    int8_t side[NAME_TREE_HEIGHT_LIMIT];
    int depth = 0;
    NameEntry** link = &name_root;
    for (NameEntry* e = *link; e; e = *link) {
        int order = compare_strings(name, e->name);
        if (order == 0)
            return e;
        path[depth] = link;
        side[depth] = order < 0 ? -1 : 1;
        depth++;
        link = order < 0 ? &e->lesser : &e->greater;
    }
    NameEntry* n = static_cast<NameEntry*>(heap_alloc(sizeof(NameEntry)));
    n->lesser = n->greater = nullptr;
    n->name = copy_string(name);
    n->value = n->env_value = nullptr;
    n->flags = 0;
    n->balance = 0;
    *link = n;
    // Each entry above the added leaf leans one more step its way, until one
    // comes back level (the height above it is unchanged) or leans too far
    // (one rotation restores the height it had, and nothing above changes).
    while (depth > 0) {
        depth--;
        NameEntry* e = *path[depth];
        e->balance += side[depth];
        if (e->balance == 0)
            break;
        if (e->balance == 2 || e->balance == -2) {
            *path[depth] = rotate_after_insertion(e, side[depth]);
            break;
        }
    }
    return n;
}

char* copy_string(const char* text)
{
    if (!text)
        return nullptr;
    int64_t n = string_size(text);
    char* copy = static_cast<char*>(heap_alloc(n));
    memcpy(copy, text, static_cast<size_t>(n));
    return copy;
}

void replace_string(char** slot, const char* text)
{
    char* copy = copy_string(text);
    char* old = *slot;
    *slot = copy;
    heap_free(old);
}

void set_number_string(char** slot, int32_t n)
{
    number_to_text(n);
    replace_string(slot, number_text);
}

void update_status_string()
{
    // Renewed after every command: the text is remade only when it changes.
    if (status_string && shown_status == exit_status)
        return;
    set_number_string(&status_string, exit_status);
    shown_status = exit_status;
}

static bool is_name(const NameEntry* e, const char* name)
{
    return compare_strings(e->name, name) == 0;
}

void check_restricted_name(const NameEntry* entry)
{
    if ((shell_flags & FLAG_RESTRICTED) && (entry == &path_entry || is_name(entry, "SHELL")))
        fail(entry->name, "restricted");
}

// Bytes a value block may hold beyond twice its value's size and still be reused.
static constexpr int64_t VALUE_SLACK = 64;

// A value this big that expansion left on the working stack becomes the
// variable's block where it lies instead of being copied, when no free
// block could take it (the heap would grow anyway): its pages are touched
// once.  Smaller ones, and those a free block takes, are copied, so that
// the heap does not creep upwards one value at a time and space given back
// is used again.
static constexpr int64_t VALUE_ADOPT_SIZE = 64 * 1024;

// Gives the entry a copy of text in the given form (0 or NAME_MARKED_VALUE);
// "is read only", and "restricted" for PATH and SHELL in a restricted shell.
// A text that may be adopted lies on the stack as heap_adopt_item takes it.
static void store_value(NameEntry* entry, char* text, uint32_t form, bool may_adopt = false)
{
    if (entry->flags & NAME_READONLY)
        fail(entry->name, "is read only");
    check_restricted_name(entry);
    // A value that fits the old one's block, without leaving most of
    // it idle, is written over it.
    int64_t room = heap_room(entry->value);
    int64_t n = text ? string_size(text) : 0;
    if (n > 0 && n <= room && room <= 2 * n + VALUE_SLACK) {
        if (text != entry->value) // a text is never part of another value
            memcpy(entry->value, text, static_cast<size_t>(n));
    } else if (may_adopt && n >= VALUE_ADOPT_SIZE && heap_must_grow(n) && heap_adopt_item(text, n)) {
        char* old = entry->value;
        entry->value = text;
        heap_free(old);
    } else
        replace_string(&entry->value, text);
    entry->flags = (entry->flags & ~NAME_MARKED_VALUE) | form;
    if (entry->flags & NAME_EXPORT)
        environment_changes++;
}

bool assign_word(char* word, uint32_t bits)
{
    char* p = word;
    if (!(param_class(static_cast<unsigned char>(*p)) & PC_LETTER))
        fail(word, "is not an identifier");
    while (param_class(static_cast<unsigned char>(*p)) & PC_IDENT)
        p++;
    if (*p != '=')
        fail(word, "is not an identifier");
    *p = 0;
    char* value = p + 1;
    bool result = true;
    if (compare_strings(word, "SHELL") == 0 && !(shell_flags & FLAG_RESTRICTED)
        && char_in_set('r', basename_of(value)))
        result = false;
    NameEntry* e = lookup_name(word);
    *p = '=';
    check_restricted_name(e);
    e->flags |= bits;
    if (bits & (NAME_IMPORTED | NAME_EXPORT))
        environment_changes++;
    if (bits & NAME_IMPORTED) {
        if (word[0] == 'I' && word[1] == 'F' && word[2] == 'S' && word[3] == '=') {
            uid_t real = getuid();
            if (real != geteuid() || real == 0)
                return result;
        }
        // The environment string lives as long as the shell: no copy.
        e->value = value;
        e->env_value = value;
        e->flags &= ~NAME_MARKED_VALUE;
        return result;
    }
    store_value(e, value, 0);
    return result;
}

void set_value(NameEntry* entry, const char* text)
{
    store_value(entry, const_cast<char*>(text), 0);
}

void set_marked_value(NameEntry* entry, const char* text)
{
    store_value(entry, const_cast<char*>(text), NAME_MARKED_VALUE);
}

void set_default(NameEntry* entry, const char* text)
{
    if (entry->value)
        return;
    if (entry->flags & NAME_READONLY)
        fail(entry->name, "is read only");
    entry->value = copy_string(text);
    entry->flags &= ~NAME_MARKED_VALUE;
    if (entry->flags & NAME_EXPORT)
        environment_changes++;
}

char* plain_value(NameEntry* entry)
{
    if (!entry->value || !(entry->flags & NAME_MARKED_VALUE))
        return entry->value;
    char* copy = stack_copy(entry->value);
    strip_marks(copy);
    return copy;
}

void put_value(const NameEntry* entry)
{
    if (entry->flags & NAME_MARKED_VALUE)
        put_marked(entry->value);
    else
        put_string(entry->value);
}

// The value part of an assignment word whose name is unquoted identifier
// characters (the text after its =); null for any other word.
static const char* value_part(const char* word)
{
    const char* p = word;
    if (!(param_class(static_cast<unsigned char>(*p)) & PC_LETTER))
        return nullptr;
    while (param_class(static_cast<unsigned char>(*p)) & PC_IDENT)
        p++;
    return *p == '=' ? p + 1 : nullptr;
}

// Assigns the word whose value part is value: its name is copied, and its
// value expanded onto the stack just above a word fixed for the link of a
// block, so that a big value becomes the variable's block without a copy.
static void assign_expanded(const char* word, const char* value, uint32_t bits)
{
    stack_begin();
    for (const char* p = word; p < value - 1; p++)
        stack_push(*p);
    char* name = stack_end(stack_top);
    stack_alloc(8);
    char* text = expand_word(value);
    strip_marks(text);
    NameEntry* e = lookup_name(name);
    check_restricted_name(e);
    e->flags |= bits;
    store_value(e, text, 0, true); // which counts the change when e is exported
}

void apply_assignments(WordNode* list, uint32_t bits)
{
    for (WordNode* w = list; w; w = w->next) {
        // Traced words are written whole, as the shell assigned them.
        const char* value = is_plain_word(w->text) || (shell_flags & FLAG_XTRACE) ? nullptr : value_part(w->text);
        if (value) {
            assign_expanded(w->text, value, bits);
            continue;
        }
        // A word with nothing to substitute and no marks is its own text.
        char* text = is_plain_word(w->text) ? w->text : expand_word(w->text);
        // A literal character in the name part (a'b'=c) makes no identifier.
        bool quoted_name = false;
        for (const char* p = text; *p && *p != '=';)
            if (is_quoted(next_marked_char(&p)))
                quoted_name = true;
        strip_marks(text);
        if (quoted_name)
            fail(text, "is not an identifier");
        assign_word(text, bits);
        if (shell_flags & FLAG_XTRACE) {
            put_string(text);
            if (w->next)
                put_blank();
            else
                put_newline();
        }
    }
}
