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

// Picks the list of directories to search; a name with a slash is run as written, through an empty
// list whose only candidate is the name itself, and a restricted shell refuses it here.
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
    // When the plain value is the variable's own storage, a copy on the working stack is returned
    // instead.
    return path == path_entry.value ? stack_copy(path) : path;
}

// Builds the candidate for the element [element, end) and name at the top
// of the working stack; the caller discards it.
static char* make_candidate(const char* element, const char* end, const char* name)
{
    char* start = stack_begin();
    for (const char* p = element; p < end; p++)
        stack_push(*p);
    // An empty element adds no slash: "/bin" and "ls" give "/bin/ls", an empty element gives "ls"
    // alone.
    if (end != element)
        stack_push('/');
    stack_push_text(name);
    stack_push(0);
    // The bytes stay above stack_top, so the next push writes over them unless the caller keeps
    // them.
    stack_top = start;
    return start;
}

// The end of the element starting at p, and whether another one follows.
static const char* element_end(const char* p, bool* more)
{
    // A colon separates only when something follows it: "/bin:" is one element, while "/bin::/usr"
    // has an empty middle element naming the file as written.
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
        // The first candidate that opens wins; when none does, the last one's -1 is returned.
        if (fd >= 0 || !more)
            return fd;
        p = end + 1;
    }
}

void prepare_program_search(char** argv, ProgramSearch* search)
{
    search->argv = argv;
    search->environment = nullptr;
    search->candidates = nullptr;
    search->refusal = nullptr;
    const char* name = argv[0];
    if (char_in_set('/', name) && (shell_flags & FLAG_RESTRICTED)) {
        search->refusal = "restricted";
        return;
    }
    const char* list = choose_search_path(name);
    search->environment = build_environment();
    // One more than the colons bounds the elements: "/bin:/usr/bin" gives 2, plus a slot for the
    // closing null.
    int32_t count = 1;
    for (const char* p = list; *p; p++)
        count += *p == ':';
    char** candidates = static_cast<char**>(stack_alloc((count + 1) * static_cast<int64_t>(sizeof(char*))));
    int32_t n = 0;
    for (const char* p = list;;) {
        bool more;
        const char* end = element_end(p, &more);
        char* candidate = make_candidate(p, end, name);
        // stack_end keeps this candidate, so the next one is built after it rather than over it.
        candidates[n++] = stack_end(candidate + string_size(candidate) - 1);
        if (!more)
            break;
        p = end + 1;
    }
    candidates[n] = nullptr;
    search->candidates = candidates;
}

const char* try_program(const ProgramSearch* search, bool check_interrupts, const char** subject,
                        const char** script)
{
    const char* message = "not found";
    *script = nullptr;
    for (char** candidate = search->candidates; *candidate; candidate++) {
        if (check_interrupts)
            interrupt_check();
        // execve returns only when it fails; errno decides whether the search goes on.
        execve(*candidate, search->argv, search->environment);
        switch (errno) {
        case ENOENT:
            break;
        // The file exists but is no program: the caller runs it as a script.
        case ENOEXEC:
            *script = *candidate;
            return nullptr;
        case E2BIG:
            *subject = *candidate;
            return "arg list too long";
        case ENOMEM:
            *subject = *candidate;
            return "too big";
        case ETXTBSY:
            *subject = *candidate;
            return "text busy";
        default:
            // Any other error keeps searching, but the final message becomes "cannot execute"
            // instead of "not found".
            message = "cannot execute";
            break;
        }
    }
    *subject = search->argv[0];
    return message;
}

void invoke_program(char** argv)
{
    // Under -n nothing runs, and the caller goes on.
    if (shell_flags & FLAG_NOEXEC)
        return;
    ProgramSearch search;
    prepare_program_search(argv, &search);
    if (search.refusal)
        fail(argv[0], search.refusal);
    // Whatever here-documents this process holds are open by now.
    remove_temps(nullptr);
    const char* subject;
    const char* script;
    const char* message = try_program(&search, true, &subject, &script);
    // The candidate is copied to the working stack before the shell restarts to read it as a
    // script.
    if (script)
        restart_as_script(stack_copy(script), argv);
    fail(subject, message);
}
