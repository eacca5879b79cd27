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

int create_for_output(const char* path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        fail(path, "cannot create");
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
        pair[i] = keep_off_standard(pair[i]);
        fcntl(pair[i], F_SETFD, 0);
        hold_descriptor(pair[i]);
    }
}

// Puts fd on target; descriptor 0 replaced is noted, so that a background
// command keeps it instead of reading /dev/null.
static void place_on(int fd, int target)
{
    if (fd == target)
        return;
    move_descriptor(fd, target);
    if (target == 0)
        stdin_redirected = 1;
}

void apply_redirections(IoNode* list)
{
    for (IoNode* io = list; io; io = io->next) {
        char* word = expand_word(io->file);
        strip_marks(word);
        if (!*word || (shell_flags & FLAG_NOEXEC))
            continue;
        int target = static_cast<int>(io->flags & REDIR_FD_MASK);
        if (io->flags & REDIR_HEREDOC) {
            place_on(open_here_document(word), target);
        } else if (io->flags & REDIR_DUP) {
            if (word[0] == '-' && word[1] == 0) {
                close(target);
                continue;
            }
            int32_t n = text_to_number(word);
            if (n >= 10)
                fail(word, "bad file number");
            int copy = dup(n);
            if (copy >= 0)
                place_on(copy, target);
        } else if (io->flags & REDIR_OUTPUT) {
            if (shell_flags & FLAG_RESTRICTED)
                fail(word, "restricted");
            if (io->flags & REDIR_APPEND) {
                // Created if missing, never truncated: appenders racing to
                // create the file lose nothing.
                int fd = open(word, O_WRONLY | O_APPEND | O_CREAT, 0666);
                if (fd < 0)
                    fail(word, "cannot create");
                place_on(fd, target);
                continue;
            }
            place_on(create_for_output(word), target);
        } else {
            place_on(open_for_input(word), target);
        }
    }
}
