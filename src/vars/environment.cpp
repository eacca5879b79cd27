// The environment: import at start-up, the vector handed to programs, and the variable listings.
#include "vars/vars.h"

#include "input/input.h"
#include "output/output.h"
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
    stack_begin();
    stack_push_text(entry->name);
    stack_push('=');
    if (exported && (entry->flags & NAME_MARKED_VALUE))
        push_unmarked(value);
    else
        stack_push_text(value);
    *environment_slot++ = stack_end(stack_top);
}

char** build_environment()
{
    environment_count = 0;
    walk_names(count_entry);
    char** vector = static_cast<char**>(stack_alloc((environment_count + 1) * static_cast<int64_t>(sizeof(char*))));
    environment_slot = vector;
    walk_names(add_environment_string);
    *environment_slot = nullptr;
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
