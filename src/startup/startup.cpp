// The start-up sequence: storage, environment, options, parameters, profiles and the choice of input.
#include "startup/startup.h"

#include "exec/exec.h"
#include "expand/expand.h"
#include "input/input.h"
#include "output/output.h"
#include "signals/signals.h"
#include "storage/storage.h"
#include "vars/vars.h"

#include <fcntl.h>
#include <unistd.h>

constinit char** arg_vector = nullptr;
constinit int32_t arg_count = 0;
constinit char* dollar_zero = nullptr;
constinit char* command_string = nullptr;
static constinit uint8_t startup_count = 0; // entries into the start-up sequence
static constinit sigjmp_buf script_restart = {}; // re-entry point for a script run in place
constinit char no_command_string[1] = {0};
static constinit const char* restart_path = nullptr; // the script to run in place
static constinit char** restart_argv = nullptr;      // its $0 and parameters

const char* basename_of(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; p++)
        if (*p == '/')
            base = p + 1;
    return base;
}

void add_dash_letter(char letter)
{
    if (char_in_set(letter, dash_text))
        return;
    char* p = dash_text;
    while (*p)
        p++;
    p[0] = letter;
    p[1] = 0;
}

// Runs the command loop on the profile file name inside directory list.
static void run_profile(const char* list, const char* name, ShellFlags mode)
{
    int fd = open_along_path(list, name);
    if (fd < 0)
        return;
    start_private_input(fd);
    run_command_loop(mode);
}

void restart_as_script(const char* path, char** argv)
{
    restart_path = path;
    restart_argv = argv;
    siglongjmp(script_restart, 1);
}

// Right after the jump of restart_as_script: the process becomes a fresh,
// non-interactive shell reading the file, with the environment a program
// would have had, no options and no traps.
static void become_script_reader()
{
    walk_names(prepare_export);
    shell_flags = 0;
    command_string = nullptr;
    stdin_redirected = 0;
    forget_held_traps();
    recover_state();
    if (outermost_input.fd > 0)
        close(outermost_input.fd);
    outermost_input.fd = -1;
    if (output_fd != 2) {
        close(output_fd);
        output_fd = 2;
    }
    int fd = open_private(restart_path, O_RDONLY, 0);
    if (fd < 0)
        fail(restart_path, "cannot open");
    start_private_input(fd);
    set_args(restart_argv);
    rebuild_dash_text();
}

void shell_main(int argc, char** argv)
{
    static char default_name[] = "olm";
    static char* default_argv[] = {default_name, nullptr};
    if (argc < 1 || !argv[0]) {
        argc = 1;
        argv = default_argv;
    }

    init_signals();
    storage_init();
    bool environment_restricted = !import_environment();
    bool restricted_by_name = char_in_set('r', basename_of(argv[0]));
    ShellFlags profile_mode = restricted_by_name ? 0 : FLAG_RECOVER;

    int left = process_options(argc, argv);
    char** words = argv + (argc - left);
    if (left <= 1) {
        shell_flags |= FLAG_STDIN;
        add_dash_letter('s');
    }
    if (shell_flags & FLAG_STDIN) {
        arg_vector = words;
        arg_count = left - 1;
    } else {
        arg_vector = words + 1;
        arg_count = left - 2;
    }

    if (sigsetjmp(script_restart, 1))
        become_script_reader();
    set_number_string(&param_count_text, arg_count);
    dollar_zero = arg_vector[0];
    set_number_string(&shell_pid_text, static_cast<int32_t>(getpid()));
    reset_temp_names();
    set_default(&ifs_entry, " \t\n");

    if (startup_count++ == 0) {
        if (basename_of(dollar_zero)[0] == '-') {
            // The home profile is found through HOME as the environment gave it.
            char* home = home_entry.env_value;
            run_profile("", "/etc/olm_profile", profile_mode);
            if (home)
                run_profile(home, ".olm_profile", profile_mode);
            shell_flags &= ~FLAG_RECOVER;
        }
        if (restricted_by_name || environment_restricted) {
            shell_flags |= FLAG_RESTRICTED;
            add_dash_letter('r');
        }
        if (command_string && command_string != no_command_string) {
            start_text_input(command_string);
        } else if (shell_flags & FLAG_STDIN) {
            start_file_input(0);
        } else {
            int64_t size = -1;
            int fd = open_command_file(dollar_zero, &size);
            if (fd < 0)
                fail(dollar_zero, "cannot open");
            start_private_input(fd, size);
        }
        if (!command_string)
            command_string = no_command_string;
    }
    run_command_loop(0);
    finish();
}
