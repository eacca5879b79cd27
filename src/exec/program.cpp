// Program invocation along the search path, and running a non-executable file as a script in place.
#include "exec/exec.h"

#include "expand/expand.h"
#include "input/input.h"
#include "output/output.h"
#include "signals/signals.h"
#include "startup/startup.h"
#include "storage/storage.h"
#include "vars/vars.h"

#include <cerrno>
#include <unistd.h>

const char* choose_search_path(const char* name)
{
    if (char_in_set('/', name)) {
        if (shell_flags & FLAG_RESTRICTED)
            fail(name, "restricted");
        return "";
    }
    char* path = plain_value(&path_entry);
    if (!path)
        return DEFAULT_SEARCH_PATH;
    return path == path_entry.value ? stack_copy(path) : path;
}

// Builds the candidate for the element [element, end) and name at the top
// of the working stack; the caller discards it.
static char* make_candidate(const char* element, const char* end, const char* name)
{
    char* start = stack_begin();
    for (const char* p = element; p < end; p++)
        stack_push(*p);
    if (end != element)
        stack_push('/');
    stack_push_text(name);
    stack_push(0);
    stack_top = start;
    return start;
}

// The end of the element starting at p, and whether another one follows.
static const char* element_end(const char* p, bool* more)
{
    while (*p && *p != ':')
        p++;
    *more = *p == ':' && p[1] != 0;
    return p;
}

int open_along_path(const char* list, const char* name)
{
    int fd = -1;
    const char* p = list;
    for (;;) {
        bool more;
        const char* end = element_end(p, &more);
        char* candidate = make_candidate(p, end, name);
        fd = open_command_file(candidate);
        if (fd >= 0 || !more)
            return fd;
        p = end + 1;
    }
}

void invoke_program(char** argv)
{
    if (shell_flags & FLAG_NOEXEC)
        return;
    const char* message = "not found";
    char* word = argv[0];
    const char* list = choose_search_path(word);
    char** environment = build_environment();
    // Whatever here-documents this process holds are open by now.
    remove_temps(nullptr);

    const char* p = list;
    for (;;) {
        bool more;
        const char* end = element_end(p, &more);
        char* candidate = make_candidate(p, end, word);
        interrupt_check();
        execve(candidate, argv, environment);
        switch (errno) {
        case ENOENT:
            break;
        case ENOEXEC:
            restart_as_script(stack_copy(candidate), argv);
        case E2BIG:
            fail(candidate, "arg list too long");
        case ENOMEM:
            fail(candidate, "too big");
        case ETXTBSY:
            fail(candidate, "text busy");
        default:
            message = "cannot execute";
            break;
        }
        if (!more)
            fail(word, message);
        p = end + 1;
    }
}
