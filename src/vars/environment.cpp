// The environment: import at start-up, the vector handed to programs, and the variable listings.
#include "vars/vars.h"

#include "expand/expand.h"
#include "input/input.h"
#include "output/output.h"
#include "parser/parser.h"
#include "signals/signals.h"
#include "storage/storage.h"

extern char** environ;

void walk_names(NameOperation op)
{
    // The tree is balanced, so the entries still to visit fit a small
    // fixed path.
    NameEntry* path[NAME_TREE_HEIGHT_LIMIT];
    int32_t depth = 0;
    NameEntry* e = name_root;
    for (;;) {
        for (; e; e = e->lesser)
            path[depth++] = e;
        if (depth == 0)
            return;
        e = path[--depth];
        NameEntry* greater = e->greater;
        op(e);
        e = greater;
    }
}

bool import_environment()
{
    bool result = true;
    for (char** p = environ; p && *p; p++)
        if (!assign_word(*p, NAME_IMPORTED))
            result = false;
    return result;
}

void prepare_export(NameEntry* entry)
{
    environment_changes++;
    if (entry->flags & NAME_EXPORT) {
        replace_string(&entry->env_value, plain_value(entry));
    } else {
        replace_string(&entry->value, entry->env_value);
        entry->flags &= ~NAME_MARKED_VALUE;
    }
}

static constinit int32_t environment_count = 0;
static constinit char** environment_slot = nullptr;

static void count_entry(NameEntry*)
{
    environment_count++;
}

// What a program receives for the entry: the current value when exported,
// the imported one otherwise.
static void add_environment_string(NameEntry* entry)
{
    bool exported = (entry->flags & NAME_EXPORT) != 0;
    const char* value = exported ? entry->value : entry->env_value;
    if (!value)
        return;
    if (!(exported && (entry->flags & NAME_MARKED_VALUE)) && heap_room(value) == 0) {
        // A value the shell imported and never copied still follows its
        // name and = in the environment it came from: that string is the
        // one to hand on.
        int64_t length = string_size(entry->name) - 1;
        const char* text = value - length - 1;
        int64_t same = 0;
        if (value[-1] == '=')
            while (same < length && text[same] == entry->name[same])
                same++;
        if (same == length && value[-1] == '=') {
            *environment_slot++ = const_cast<char*>(text);
            return;
        }
    }
    stack_begin();
    stack_push_text(entry->name);
    stack_push('=');
    if (exported && (entry->flags & NAME_MARKED_VALUE))
        push_unmarked(value);
    else
        stack_push_text(value);
    *environment_slot++ = stack_end(stack_top);
}

constinit uint32_t environment_changes = 0;
static constinit char** kept_environment = nullptr; // a heap block: the vector, then its strings
static constinit uint32_t kept_changes = 0;

// A copy of vector and its strings in one heap block.
static char** keep_environment(char** vector)
{
    int64_t count = 0;
    int64_t bytes = 0;
    for (; vector[count]; count++)
        bytes += string_size(vector[count]);
    int64_t slots = (count + 1) * static_cast<int64_t>(sizeof(char*));
    char** kept = static_cast<char**>(heap_alloc(slots + bytes));
    char* to = reinterpret_cast<char*>(kept) + slots;
    for (int64_t i = 0; i < count; i++) {
        kept[i] = to;
        to = copy_into(vector[i], to) + 1;
    }
    kept[count] = nullptr;
    return kept;
}

char** build_environment()
{
    // Most programs start with the environment the last one had.
    if (kept_environment && kept_changes == environment_changes)
        return kept_environment;
    environment_count = 0;
    walk_names(count_entry);
    char** vector = static_cast<char**>(stack_alloc((environment_count + 1) * static_cast<int64_t>(sizeof(char*))));
    environment_slot = vector;
    walk_names(add_environment_string);
    *environment_slot = nullptr;
    char** kept = keep_environment(vector);
    heap_free(kept_environment);
    kept_environment = kept;
    kept_changes = environment_changes;
    return kept;
}

// The order of two name=value texts by their names.
static int compare_names(const char* a, const char* b)
{
    for (;; a++, b++) {
        int x = *a == '=' ? 0 : *a;
        int y = *b == '=' ? 0 : *b;
        if (x != y)
            return static_cast<signed char>(x) - static_cast<signed char>(y);
        if (x == 0)
            return 0;
    }
}

// The name=value text of one assignment word, plain; null when it cannot be
// made outside the program's process (see environment_with).
static char* quiet_assignment(const char* word)
{
    if (!expands_quietly(word))
        return nullptr;
    char* text = expand_word(word);
    for (const char* p = text; *p && *p != '=';)
        if (is_quoted(next_marked_char(&p)))
            return nullptr;
    strip_marks(text);
    char* p = text;
    if (!(param_class(static_cast<unsigned char>(*p)) & PC_LETTER))
        return nullptr;
    while (param_class(static_cast<unsigned char>(*p)) & PC_IDENT)
        p++;
    if (*p != '=')
        return nullptr;
    *p = 0;
    NameEntry* entry = lookup_name(text);
    *p = '=';
    if (entry == &path_entry || (entry->flags & NAME_READONLY))
        return nullptr;
    return text;
}

char** environment_with(char** environment, WordNode* assigns)
{
    int32_t count = 0;
    int32_t added = 0;
    while (environment[count])
        count++;
    for (WordNode* w = assigns; w; w = w->next)
        added++;
    char** vector = static_cast<char**>(stack_alloc((count + added + 1) * static_cast<int32_t>(sizeof(char*))));
    for (int32_t i = 0; i <= count; i++)
        vector[i] = environment[i];
    for (WordNode* w = assigns; w; w = w->next) {
        char* text = quiet_assignment(w->text);
        if (!text)
            return nullptr;
        int32_t i = 0;
        int order = 1;
        while (i < count && (order = compare_names(vector[i], text)) < 0)
            i++;
        if (i < count && order == 0) {
            vector[i] = text;
            continue;
        }
        // In at i, the rest (and the null) one slot up.
        char* carried = text;
        for (int32_t j = i; j <= count; j++) {
            char* next = vector[j];
            vector[j] = carried;
            carried = next;
        }
        count++;
        vector[count] = carried;
    }
    return vector;
}

void print_variable(NameEntry* entry)
{
    interrupt_check();
    if (!entry->value)
        return;
    put_string(entry->name);
    put_char('=');
    put_value(entry);
    put_newline();
}

void print_attributes(NameEntry* entry)
{
    if (entry->flags & NAME_EXPORT)
        put_string("export ");
    if (entry->flags & NAME_READONLY)
        put_string("readonly ");
    if (entry->flags & (NAME_EXPORT | NAME_READONLY)) {
        put_string(entry->name);
        put_newline();
    }
}
