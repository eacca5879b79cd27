// The program's entry point, and the two first words that start no shell.
#include "startup/startup.h"

#include "olm_version.h"
#include "output/output.h"
#include "storage/storage.h"

// What olm --help prints: the invocation forms and the option letters.
static constexpr char USAGE_TEXT[] =
    "Usage: olm [-xnvtsierkuE] [-c text [name [arg ...]]]\n"
    "       olm [options] script [arg ...]\n"
    "       olm [options] -s [arg ...]\n"
    "       olm --help | --version\n"
    "\n"
    "Only the first word is read for options; - alone turns off -x and -v,\n"
    "-- ends the options.\n"
    "  -x  trace each simple command after expansion\n"
    "  -n  read and check commands, run nothing\n"
    "  -v  echo the input as it is read\n"
    "  -t  read and run one command line, then exit\n"
    "  -s  read commands from standard input\n"
    "  -i  interactive, whatever the descriptors are\n"
    "  -e  exit when a command fails\n"
    "  -r  restricted shell\n"
    "  -k  assignments anywhere in a command count\n"
    "  -u  substituting an unset parameter is an error\n"
    "  -E  line editing at the terminal (on by default there)\n"
    "  -c  run the next word as the command list; the word after it is $0\n"
    "\n"
    "The manual: man olm (in the source tree: man -l doc/olm.1).\n";

// Prints the usage or the version line on the standard output for the first
// word --help or --version, and says whether it did; any other word, the
// shell reads as it always has.
static bool answer_first_word(const char* word)
{
    const char* text = nullptr;
    if (compare_strings(word, "--help") == 0)
        text = USAGE_TEXT;
    else if (compare_strings(word, "--version") == 0)
        text = OLM_VERSION_LINE;
    if (!text)
        return false;
    put_bytes(1, text, string_size(text) - 1);
    return true;
}

int main(int argc, char** argv)
{
    if (argc >= 2 && answer_first_word(argv[1]))
        return 0;
    shell_main(argc, argv);
}
