// Running a text or a file as one command list: eval, . and trap commands.
#include "exec/exec.h"

#include "expand/expand.h"
#include "input/input.h"
#include "parser/parser.h"
#include "signals/signals.h"
#include "storage/storage.h"

#include <fcntl.h>
#include <unistd.h>

// A source being run, with the word reader's state it interrupted.  Both
// live on the working stack rather than in a frame, so that each level of
// eval and . costs the machine stack little.
struct SourceRun {
    InputSource source;
    ReaderState reader;
};
static_assert(is_plain_record<SourceRun>);

// Room for a source to run; "no space" when the machine stack or the arena
// has none.
static SourceRun* new_source_run()
{
    nesting_check();
    return static_cast<SourceRun*>(stack_alloc(sizeof(SourceRun)));
}

// Parses the whole of the current (just pushed) source, then runs it.
static void run_pushed_source(SourceRun* run)
{
    save_reader(&run->reader);
    CommandNode* tree = parse_list('\n', LIST_NEWLINE_SEP | LIST_EMPTY_OK);
    restore_reader(&run->reader);
    execute_tree(tree, 0, nullptr, nullptr);
    // The here-documents read with the text are its own: they go once it
    // has run, wherever it ran from (a trap while read waits included).
    remove_temps(reinterpret_cast<char*>(run));
    pop_input();
}

void execute_source_text(char* text, char** words)
{
    SourceRun* run = new_source_run();
    push_input(&run->source);
    start_text_input(text);
    if (words && *words)
        run->source.strings = words;
    run_pushed_source(run);
}

void execute_source_fd(int fd)
{
    // Held until its source owns it: the room for the source may be refused.
    hold_descriptor(fd);
    SourceRun* run = new_source_run();
    release_descriptor(fd);
    int high = fcntl(fd, F_DUPFD_CLOEXEC, SHELL_FD_LOW);
    if (high >= 0) {
        close(fd);
        fd = high;
    }
    push_input(&run->source);
    start_private_input(fd);
    run_pushed_source(run);
}
