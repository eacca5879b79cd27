// Argument vectors: expansion, field splitting at IFS, file names, and the sort of each field's names.
#include "expand/expand.h"

#include "input/input.h"
#include "parser/parser.h"
#include "signals/signals.h"
#include "storage/storage.h"
#include "vars/vars.h"

constinit uintptr_t arg_list = 0;
constinit uint8_t command_word_quoted = 0;

void push_argument(ArgItem* item)
{
    item->link = arg_list;
    arg_list = reinterpret_cast<uintptr_t>(item);
}

// An unquoted character that is one of the bytes of IFS; an unset IFS
// splits nothing, and a byte above 0x7f in IFS never splits, since such a
// byte is always a literal character.
static inline bool is_ifs(int c, const char* ifs)
{
    return !is_quoted(c) && ifs && char_in_set(c, ifs);
}

int32_t build_arguments(SimpleNode* node)
{
    if (!node)
        return 0;
    int32_t total = 0;
    for (WordNode* w = node->args; w; w = w->next) {
        const char* s = expand_word(w->text);
        const char* ifs = ifs_entry.value;
        for (;;) {
            interrupt_check();
            char* start = stack_begin();
            arena_room(start + sizeof(ArgItem));
            stack_top = start + offsetof(ArgItem, text);
            int c = static_cast<unsigned char>(*s);
            bool copied = false;
            while (c && !is_ifs(c, ifs)) {
                // A pair is copied whole: its second byte is no character.
                if (leads_pair(*s) && s[1])
                    stack_push(*s++);
                stack_push(*s);
                copied = true;
                c = static_cast<unsigned char>(*++s);
            }
            if (c)
                s++;
            if (!copied) {
                stack_top = item_start;
                if (c)
                    continue;
                break;
            }
            ArgItem* item = reinterpret_cast<ArgItem*>(stack_end(stack_top));
            int32_t n = expand_file_names(item->text, false);
            if (n == 0) {
                push_argument(item);
                n = 1;
            }
            arg_list |= GROUP_END;
            total += n;
            if (!c)
                break;
        }
    }
    return total;
}

char** make_argv(int32_t n)
{
    char** v = static_cast<char**>(stack_alloc((n + 1) * static_cast<int32_t>(sizeof(char*))));
    v[n] = nullptr;
    int32_t slot = n - 1;
    int32_t group_top = n;
    command_word_quoted = 0;
    ArgItem* item = reinterpret_cast<ArgItem*>(arg_list & ~GROUP_END);
    while (item && slot >= 0) {
        v[slot] = item->text;
        uintptr_t link = item->link;
        bool complete = true;
        strip_marks(item->text);
        if (link)
            complete = (link & GROUP_END) != 0;
        else
            command_word_quoted = last_word_quoted;
        if (complete) {
            if (group_top - slot >= 2)
                sort_strings(v + slot, group_top - slot);
            group_top = slot;
        }
        slot--;
        item = reinterpret_cast<ArgItem*>(link & ~GROUP_END);
    }
    return v + slot + 1;
}
