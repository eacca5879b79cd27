// The option word of the command line and of set, and the text of $-.
#include "startup/startup.h"

#include "signals/signals.h"
#include "storage/storage.h"

// Turns the one option word, from the command line or from set, into shell_flags bits, records
// which letters were named, takes the -c text, and rebuilds the text of $-. process_options
// matches each letter against option_table and then copies argv[0] into the slot just before the
// remaining words.
constinit ShellFlags shell_flags = 0;
constinit char dash_text[DASH_TEXT_SIZE] = {};
constinit ShellFlags options_named = 0;

void rebuild_dash_text()
{
    char* p = dash_text;
    for (const OptionLetter* o = option_table; o->letter; o++)
        if (shell_flags & o->bit)
            *p++ = o->letter;
    *p = 0;
}

static ShellFlags letter_bit(char c)
{
    for (const OptionLetter* o = option_table; o->letter; o++)
        if (o->letter == c)
            return o->bit;
    return 0;
}

int process_options(int argc, char** argv)
{
    int consumed = 0;
    if (argc >= 2 && (argv[1][0] == '-' || argv[1][0] == '+')) {
        char* word = argv[1];
        if (word[0] == '-' && word[1] == 0) {
            shell_flags &= ~(FLAG_XTRACE | FLAG_VERBOSE);
            consumed = 1;
        } else if (word[0] == '-' && word[1] == '-') {
            argv[1] = argv[0];
            return argc - 1;
        } else if (word[0] == '-') {
            bool from_set = compare_strings(argv[0], "set") == 0;
            consumed = 1;
            for (const char* p = word + 1; *p; p++) {
                ShellFlags bit = letter_bit(*p);
                if (bit) {
                    // dash_text is rebuilt first, so $- still matches the bits that earlier
                    // letters of this word have already set.
                    if (from_set && char_in_set(*p, SET_REFUSED_LETTERS)) {
                        rebuild_dash_text();
                        fail(word, "bad option(s)");
                    }
                    shell_flags |= bit;
                    options_named |= bit;
                } else if (*p == 'c' && !from_set && !command_string && argc - consumed >= 2) {
                    command_string = argv[1 + consumed];
                    consumed++;
                } else {
                    rebuild_dash_text();
                    fail(word, "bad option(s)");
                }
            }
        } else {
            for (const char* p = word + 1; *p; p++) {
                ShellFlags bit = letter_bit(*p);
                // Unknown letters in a + word are passed over silently.
                if (bit && !char_in_set(*p, PLUS_REFUSED_LETTERS)) {
                    shell_flags &= ~bit;
                    options_named |= bit;
                }
            }
            consumed = 1;
        }
        // For example, "-xc text a" with argc 4 gives consumed 2 and argv[2] = argv[0], so the
        // function returns 2.
        argv[consumed] = argv[0];
    }
    rebuild_dash_text();
    return argc - consumed;
}
