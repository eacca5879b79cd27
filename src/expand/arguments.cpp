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

// The characters that split fields: the 7-bit bytes of IFS.  A byte above
// 0x7f in IFS never splits, since such a byte is always a literal
// character; an unset IFS splits nothing.  Kept from word to word while IFS
// holds the same text.
struct SplitTable {
    bool splits[128];
    char ifs[16]; // the IFS text the table was made for
    bool made;    // ifs and splits are valid
    bool unset;   // made for an unset IFS
};
static_assert(is_plain_record<SplitTable>);
static constinit SplitTable split_table = {};

static const bool* split_characters()
{
    const char* ifs = ifs_entry.value;
    SplitTable& t = split_table;
    if (t.made && (ifs ? !t.unset && compare_strings(ifs, t.ifs) == 0 : t.unset))
        return t.splits;
    for (bool& b : t.splits)
        b = false;
    for (const char* p = ifs; p && *p; p++)
        if (!is_high_byte(static_cast<unsigned char>(*p)))
            t.splits[static_cast<unsigned char>(*p)] = true;
    // A text too long to keep is looked at again next time.
    t.made = !ifs || string_size(ifs) <= static_cast<int64_t>(sizeof t.ifs);
    t.unset = !ifs;
    if (t.made && ifs)
        copy_into(ifs, t.ifs);
    return t.splits;
}

int32_t build_arguments(SimpleNode* node)
{
    if (!node)
        return 0;
    int32_t total = 0;
    for (WordNode* w = node->args; w; w = w->next) {
        // Splitting copies each field, so a word with nothing to substitute
        // is read where it stands.
        const char* s = needs_substitution(w->text) ? expand_word(w->text) : w->text;
        const bool* splits = split_characters();
        for (;;) {
            interrupt_check();
            char* start = stack_begin();
            arena_room(start + sizeof(ArgItem));
            char* to = start + offsetof(ArgItem, text);
            // A field runs to the next unquoted character of IFS; a pair is
            // copied whole, its second byte being no character.  Only an
            // unquoted *, ? or [ can make it a pattern.
            bool pattern = false;
            int c;
            for (;;) {
                c = static_cast<unsigned char>(*s);
                if (c == 0)
                    break;
                if (to + MARKED_CHAR_MAX_SIZE > break_end)
                    arena_room(to + MARKED_CHAR_MAX_SIZE); // the item stays where it is
                if (!is_high_byte(c)) {
                    if (splits[c])
                        break;
                    pattern |= c == '*' || c == '?' || c == '[';
                } else if (leads_pair(*s) && s[1]) {
                    *to++ = *s++;
                }
                *to++ = *s++;
            }
            bool copied = to != start + offsetof(ArgItem, text);
            if (c)
                s++;
            if (!copied) {
                stack_top = item_start;
                if (c)
                    continue;
                break;
            }
            ArgItem* item = reinterpret_cast<ArgItem*>(stack_end(to));
            int32_t n = pattern ? expand_file_names(item->text, false) : 0;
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
    char** v = static_cast<char**>(stack_alloc((n + 1) * static_cast<int64_t>(sizeof(char*))));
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
