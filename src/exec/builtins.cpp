// The builtin commands and the contract around them.
#include "exec/exec.h"

#include "cond/cond.h"
#include "input/input.h"
#include "output/output.h"
#include "parser/parser.h"
#include "signals/signals.h"
#include "startup/startup.h"
#include "storage/storage.h"
#include "vars/vars.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

// Each builtin takes the call and leaves its status in exit_status (0, set
// by the executor, unless it says otherwise).

static void builtin_set(BuiltinCall* c)
{
    if (c->argc < 2) {
        if (!c->node->assigns)
            walk_names(print_variable);
        return;
    }
    int left = process_options(c->argc, c->argv);
    if (left >= 2)
        set_args(c->argv + (c->argc - left));
}

static void builtin_cd(BuiltinCall* c)
{
    if (shell_flags & FLAG_RESTRICTED)
        fail(c->argv[0], "restricted");
    if (c->argc >= 3)
        fail(c->argv[0], "argument count");
    const char* dir = c->argc > 1 ? c->argv[1] : plain_value(&home_entry);
    if (!dir)
        fail("", "bad directory");
    if (chdir(dir) != 0)
        fail(dir, "bad directory");
}

static void builtin_trap(BuiltinCall* c)
{
    if (c->argc < 2) {
        for (int sig = 0; sig < SIGNAL_SLOTS; sig++) {
            if (!trap_commands[sig])
                continue;
            put_number(sig);
            put_string(": ");
            put_string(trap_commands[sig]);
            put_newline();
        }
        return;
    }
    bool reset = is_digit(static_cast<unsigned char>(c->argv[1][0]));
    const char* command = c->argv[1];
    for (int i = reset ? 1 : 2; i < c->argc; i++) {
        int32_t sig = text_to_number(c->argv[i]);
        if (sig >= SIGNAL_SLOTS)
            fail(c->argv[i], "bad trap");
        if (reset)
            reset_trap(sig);
        else
            set_trap(sig, command);
    }
}

// exit with no word ends with the status the command found on entry: that
// of the command before it, whatever substitutions in its own words left.
[[noreturn]] static void builtin_exit(BuiltinCall* c)
{
    shell_flags |= FLAG_CHILD;
    exit_shell(c->argc > 1 ? text_to_number(c->argv[1]) : c->previous_status);
}

static void builtin_shift(BuiltinCall*)
{
    if (arg_count <= 0)
        fail("cannot shift", nullptr);
    arg_vector++;
    arg_count--;
    set_number_string(&param_count_text, arg_count);
}

// break (levels to leave) and continue (levels to continue, negative).
static void leave_loops(BuiltinCall* c, int32_t direction)
{
    if (loop_depth == 0)
        return;
    int32_t n = c->argc > 1 ? text_to_number(c->argv[1]) : 1;
    if (n == 0)
        return; // a count of 0 leaves nothing
    if (n > loop_depth)
        n = loop_depth;
    break_pending = 1;
    break_count = direction * n;
}

static void builtin_break(BuiltinCall* c)
{
    leave_loops(c, 1);
}

static void builtin_continue(BuiltinCall* c)
{
    leave_loops(c, -1);
}

static void builtin_wait(BuiltinCall* c)
{
    await_children(c->argc > 1 ? text_to_number(c->argv[1]) : -1, 1);
}

static void builtin_eval(BuiltinCall* c)
{
    if (c->argc > 1)
        execute_source_text(c->argv[1], c->argv + 2);
}

static void builtin_dot(BuiltinCall* c)
{
    if (c->argc < 2)
        return;
    const char* list = choose_search_path(c->argv[1]);
    int fd = open_along_path(list, c->argv[1]);
    if (fd < 0)
        fail(c->argv[1], "not found");
    execute_source_fd(fd);
}

// readonly and export: add the attribute to each name, or list them all.
static void give_attribute(BuiltinCall* c, uint32_t bit)
{
    if (c->argc > 1) {
        for (int i = 1; i < c->argc; i++)
            lookup_name(c->argv[i])->flags |= bit;
        environment_changes++;
    } else {
        walk_names(print_attributes);
    }
    exit_status = 0;
}

static void builtin_readonly(BuiltinCall* c)
{
    give_attribute(c, NAME_READONLY);
}

static void builtin_export(BuiltinCall* c)
{
    give_attribute(c, NAME_EXPORT);
}

static void builtin_times(BuiltinCall*)
{
    struct tms t;
    times(&t);
    put_times(t.tms_cutime);
    put_blank();
    put_times(t.tms_cstime);
    put_newline();
}

static void builtin_umask(BuiltinCall* c)
{
    if (c->argc > 1) {
        unsigned mask = 0;
        for (const char* p = c->argv[1]; *p >= '0' && *p <= '7'; p++)
            mask = ((mask << 3) | static_cast<unsigned>(*p - '0')) & 0xffff;
        umask(static_cast<mode_t>(mask));
        return;
    }
    mode_t mask = umask(0);
    umask(mask);
    char text[6] = {'0', static_cast<char>('0' + ((mask >> 6) & 7)), static_cast<char>('0' + ((mask >> 3) & 7)),
                    static_cast<char>('0' + (mask & 7)), '\n', 0};
    put_string(text);
}

static void builtin_ulimit(BuiltinCall* c)
{
    int i = 1;
    if (c->argc > 1 && c->argv[1][0] == '-') {
        if (c->argv[1][1] != 'f')
            fail("bad option(s)", nullptr);
        i = 2;
    }
    if (i < c->argc) {
        int64_t value = 0;
        for (const char* p = c->argv[i]; *p; p++) {
            if (*p < '0' || *p > '9' || value > (INT64_MAX - (*p - '0')) / 10)
                fail("bad ulimit", nullptr);
            value = value * 10 + (*p - '0');
        }
        if (platform_ulimit(2, value) < 0)
            fail("bad ulimit", nullptr);
        return;
    }
    // With no word, as with -f alone: the limit is shown.
    int64_t limit = platform_ulimit(1, 0);
    if (limit < 0)
        fail("bad ulimit", nullptr);
    put_long(static_cast<uint64_t>(limit));
    put_newline();
}

// exec, login and newgrp: the shell becomes the program.  A failed exec or
// login in a shell that goes on gets its traps back (recovery puts them
// back); newgrp ends the shell on failure.
[[noreturn]] static void replace_shell(char** argv, bool keep_traps)
{
    if (keep_traps)
        hold_traps_for_exec();
    else
        reset_traps_for_child();
    invoke_program(argv);
    finish();
}

static void builtin_exec(BuiltinCall* c)
{
    apply_redirections(c->io);
    c->io = nullptr; // the redirections stay for the rest of the shell's life
    stdin_redirected = 0;
    if (c->argc > 1)
        replace_shell(c->argv + 1, true);
}

static void builtin_login(BuiltinCall* c)
{
    replace_shell(c->argv, true);
}

static void builtin_newgrp(BuiltinCall* c)
{
    if (shell_flags & FLAG_RESTRICTED)
        fail(c->argv[0], "restricted");
    shell_flags |= FLAG_CHILD;
    replace_shell(c->argv, false);
}

static void builtin_null(BuiltinCall* c)
{
    c->io = nullptr; // : >f neither creates f nor fails
}

static void builtin_read(BuiltinCall* c)
{
    in_read_builtin = 1;
    exit_status = read_into_variables(c->argv + 1);
    in_read_builtin = 0;
}

static void builtin_test(BuiltinCall* c)
{
    c->io = nullptr; // neither applied nor reported
    exit_status = test_command(c->argc, c->argv);
}

// Every builtin, in the order the names are searched.
static constexpr Builtin builtin_table[] = {
    {"cd", BUILTIN_CD, builtin_cd},
    {"read", BUILTIN_READ, builtin_read},
    {"set", BUILTIN_SET, builtin_set},
    {":", BUILTIN_NULL, builtin_null},
    {"trap", BUILTIN_TRAP, builtin_trap},
    {"ulimit", BUILTIN_ULIMIT, builtin_ulimit},
    {"login", BUILTIN_LOGIN, builtin_login},
    {"wait", BUILTIN_WAIT, builtin_wait},
    {"eval", BUILTIN_EVAL, builtin_eval},
    {".", BUILTIN_DOT, builtin_dot},
    {"newgrp", BUILTIN_NEWGRP, builtin_newgrp},
    {"readonly", BUILTIN_READONLY, builtin_readonly},
    {"export", BUILTIN_EXPORT, builtin_export},
    {"chdir", BUILTIN_CD, builtin_cd},
    {"break", BUILTIN_BREAK, builtin_break},
    {"continue", BUILTIN_CONTINUE, builtin_continue},
    {"shift", BUILTIN_SHIFT, builtin_shift},
    {"exit", BUILTIN_EXIT, builtin_exit},
    {"exec", BUILTIN_EXEC, builtin_exec},
    {"times", BUILTIN_TIMES, builtin_times},
    {"umask", BUILTIN_UMASK, builtin_umask},
    {"test", BUILTIN_TEST, builtin_test},
    {"[", BUILTIN_TEST, builtin_test},
};
static_assert(sizeof(builtin_table) / sizeof(builtin_table[0]) == 23);
static_assert(is_plain_record<Builtin> && is_plain_record<BuiltinCall>);

const Builtin* find_builtin(const char* name)
{
    for (const Builtin& b : builtin_table)
        if (b.name[0] == name[0] && compare_strings(b.name, name) == 0)
            return &b;
    return nullptr;
}

int32_t run_builtin(const Builtin* builtin, int argc, char** argv, SimpleNode* node, int32_t previous_status)
{
    BuiltinCall call = {argc, argv, node, previous_status, node->io};
    builtin->entry(&call);
    if (call.io)
        fail("illegal io", nullptr);
    run_pending_traps();
    return exit_status;
}

const char* builtin_name(int32_t i)
{
    constexpr int32_t count = sizeof(builtin_table) / sizeof(builtin_table[0]);
    return i >= 0 && i < count ? builtin_table[i].name : nullptr;
}
