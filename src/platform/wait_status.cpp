// What the system's wait status word says of a child.
#include "platform/platform.h"

#include <sys/wait.h>

ChildEnd platform_child_end(int status_word)
{
    ChildEnd end = {0, false, false, 0};
    if (WIFSTOPPED(status_word)) {
        end.signal = WSTOPSIG(status_word);
        end.stopped = true;
    } else if (WIFSIGNALED(status_word)) {
        end.signal = WTERMSIG(status_word);
        end.core_dumped = WCOREDUMP(status_word);
    } else {
        end.exit_code = WEXITSTATUS(status_word);
    }
    return end;
}
