// The command loop: prompts, the mail notice, the recovery point, and one command line per cycle.
#include "startup/startup.h"

#include "edit/edit.h"
#include "exec/exec.h"
#include "expand/expand.h"
#include "input/input.h"
#include "output/output.h"
#include "parser/parser.h"
#include "signals/signals.h"
#include "storage/storage.h"
#include "vars/vars.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Shows "you have mail" when the mail file changed since the last prompt
// and is not empty; never at the first prompt of a run of the loop.
static void check_mail(int64_t* mail_time)
{
    const char* mail = plain_value(&mail_entry);
    if (!mail)
        return;
    struct stat st;
    if (stat(mail, &st) != 0) {
        if (*mail_time == 0)
            *mail_time = 1;
        return;
    }
    int64_t modified = static_cast<int64_t>(st.st_mtime);
    if (st.st_size != 0 && *mail_time != 0 && modified != *mail_time)
        put_string("you have mail\n");
    *mail_time = modified;
}

// Whether the loop reads a terminal it may edit on: 1 yes, 0 no, -1 not
// asked yet.  Set at the loop's entry.
static constinit int8_t edit_terminal = 0;

static bool terminal_for_editing()
{
    if (edit_terminal < 0)
        edit_terminal = isatty(output_fd) && isatty(0) ? 1 : 0;
    return edit_terminal > 0;
}

void run_command_loop(ShellFlags mode)
{
    InputSource* in = current_input;
    if (in->fd > 0 && in->fd != INPUT_FD)
        in->fd = move_out_of_the_way(in->fd, INPUT_FD);
    if (output_fd == 2) {
        int copy = dup(2);
        if (copy >= 0)
            output_fd = move_out_of_the_way(copy, DIAGNOSTIC_FD);
    }
    bool interactive = (shell_flags & FLAG_INTERACTIVE)
        || (!(shell_flags & FLAG_ONECMD) && isatty(output_fd) && isatty(in->fd));
    // Line editing needs the terminal on descriptor 0 and the diagnostics
    // on a terminal: known already, unless -i made the shell interactive,
    // and then asked only when editing is wanted.  It is on by default
    // where TERM names a terminal that can take it, unless an option word
    // has named E.
    edit_terminal = !interactive || in->fd != 0 ? 0 : (shell_flags & FLAG_INTERACTIVE) ? -1 : 1;
    if (edit_terminal && mode == 0 && !(options_named & FLAG_EDIT)) {
        const char* term = lookup_name("TERM")->value;
        if (term && *term && compare_strings(term, "dumb") != 0 && terminal_for_editing()) {
            shell_flags |= FLAG_EDIT;
            add_dash_letter('E');
        }
    }
    if (interactive) {
        set_default(&ps1_entry, geteuid() ? "$ " : "# ");
        set_default(&ps2_entry, "> ");
        shell_flags |= FLAG_PROMPT | FLAG_RECOVER;
        ignore_signal(SIGTERM);
    } else {
        shell_flags |= mode;
        shell_flags &= ~FLAG_PROMPT;
    }

    if (sigsetjmp(error_return, 1)) {
        recover_state();
        if (mode) {
            if (current_input->fd >= 0)
                close(current_input->fd);
            current_input->fd = -1;
            return;
        }
    }
    if (current_input->fd >= 0)
        restart_file_input();
    int64_t mail_time = 0;

    for (;;) {
        // The previous command's here-document files go with its storage.
        remove_temps(nullptr);
        stack_tidy(nullptr);
        stack_trim();
        update_status_string();
        line_reader = (shell_flags & FLAG_EDIT) && terminal_for_editing() ? edit_line : nullptr;
        if ((shell_flags & FLAG_PROMPT) && !current_input->outer && current_input->eof_count == 0) {
            check_mail(&mail_time);
            owe_prompt(PROMPT_PRIMARY);
        }
        trap_note = 0;
        int c = read_char();
        if (c)
            unread_char(c);
        if (current_input->eof_count)
            return;
        CommandNode* tree = parse_list('\n', LIST_EMPTY_OK);
        execute_tree(tree, 0, nullptr, nullptr);
        if (shell_flags & FLAG_ONECMD)
            current_input->eof_count = 1;
    }
}
