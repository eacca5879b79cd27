// Redirections, and the descriptor operations the rest of the shell uses.
#include "exec/exec.h"

#include "expand/expand.h"
#include "output/output.h"
#include "parser/parser.h"
#include "signals/signals.h"
#include "startup/startup.h"
#include "storage/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_for_input(const char* path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        fail(path, "cannot open");
    return fd;
}

void make_pipe(int* pair)
{
    if (pipe(pair) != 0 || pair[0] < 0 || pair[1] < 0)
        fail("cannot make pipe", nullptr);
    // With a standard descriptor closed, a pipe end may land on it, where
    // the move of the other end onto 0 or 1 would close it.  The ends stay
    // open across exec: a child moves the one it needs into place.
    for (int i = 0; i < 2; i++) {
        int end = keep_off_standard(pair[i]);
        if (end != pair[i])
            fcntl(end, F_SETFD, 0); // the copy was made close-on-exec
        pair[i] = end;
        hold_descriptor(end);
    }
}

// Puts fd on target; true when that replaced descriptor 0.
static bool place_on(int fd, int target)
{
    if (fd == target)
        return false;
    move_descriptor(fd, target);
    return target == 0;
}

// The descriptor number of a <& or >& word: its leading digits, which must
// be there and stay below 10.  The message when it is no such number.
static const char* descriptor_number(const char* word, int32_t* n)
{
    int64_t value = 0;
    const char* p = word;
    while (is_digit(*p) && value <= INT32_MAX)
        value = value * 10 + (*p++ - '0');
    if (p == word || value > INT32_MAX)
        return "bad number";
    if (value >= 10)
        return "bad file number";
    *n = static_cast<int32_t>(value);
    return nullptr;
}

const char* perform_redirection(const IoNode* io, const char* word, bool* stdin_replaced)
{
    int target = static_cast<int>(io->flags & REDIR_FD_MASK);
    int fd;
    if (io->flags & REDIR_DUP) {
        if (word[0] == '-' && word[1] == 0) {
            close(target);
            return nullptr;
        }
        int32_t n = 0;
        if (const char* message = descriptor_number(word, &n))
            return message;
        fd = dup(n);
        if (fd < 0)
            return nullptr; // a descriptor that is not open changes nothing
    } else if (io->flags & REDIR_OUTPUT) {
        if (shell_flags & FLAG_RESTRICTED)
            return "restricted";
        // >> creates a missing file but never truncates one, so that
        // appenders racing to create it lose nothing.
        int mode = (io->flags & REDIR_APPEND) ? O_APPEND : O_TRUNC;
        fd = open(word, O_WRONLY | O_CREAT | mode, 0666);
        if (fd < 0)
            return "cannot create";
    } else {
        fd = open(word, O_RDONLY);
        if (fd < 0)
            return "cannot open";
    }
    if (place_on(fd, target))
        *stdin_replaced = true;
    return nullptr;
}

void apply_redirections(IoNode* list)
{
    for (IoNode* io = list; io; io = io->next) {
        char* word = expand_word(io->file);
        strip_marks(word);
        if (!*word || (shell_flags & FLAG_NOEXEC))
            continue;
        bool stdin_replaced = false;
        if (io->flags & REDIR_HEREDOC) {
            int fd = open_here_document(word, (io->flags & REDIR_PLAIN_BODY) != 0);
            stdin_replaced = place_on(fd, static_cast<int>(io->flags & REDIR_FD_MASK));
        } else if (const char* message = perform_redirection(io, word, &stdin_replaced)) {
            fail(word, message);
        }
        // A background command then keeps it instead of reading /dev/null.
        if (stdin_replaced)
            stdin_redirected = 1;
    }
}
