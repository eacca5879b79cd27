// The executor: one command tree node by node, forking where work leaves the shell.
#include "exec/exec.h"

#include "cond/cond.h"
#include "expand/expand.h"
#include "output/output.h"
#include "parser/parser.h"
#include "signals/signals.h"
#include "startup/startup.h"
#include "storage/storage.h"
#include "vars/vars.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

constinit int32_t loop_depth = 0;
constinit int32_t break_count = 0;
constinit uint8_t break_pending = 0;
static constinit int32_t last_fork_pid = 0; // the latest fork's result; 0 when run in place
constinit int32_t stdin_redirected = 0;
static constinit int32_t condition_depth = 0; // conditions running with -e suspended
static constinit uint32_t errexit_outside_conditions = 0; // the -e bit found by the outermost one

void reset_executor()
{
    loop_depth = 0;
    break_count = 0;
    break_pending = 0;
    if (condition_depth) {
        shell_flags |= errexit_outside_conditions;
        condition_depth = 0;
    }
}

// -e is suspended while a condition runs; a set -e inside it stays.
static uint32_t enter_condition()
{
    uint32_t saved = shell_flags & FLAG_ERREXIT;
    if (condition_depth++ == 0)
        errexit_outside_conditions = saved;
    shell_flags &= ~FLAG_ERREXIT;
    return saved;
}

static void leave_condition(uint32_t saved)
{
    shell_flags |= saved;
    condition_depth--;
}

static int32_t run_condition(CommandNode* cond)
{
    uint32_t saved = enter_condition();
    int32_t status = execute_tree(cond, 0, nullptr, nullptr);
    leave_condition(saved);
    return status;
}

// The argument vector of a simple command's words.
static char** build_vector(SimpleNode* node, int32_t* argc)
{
    uintptr_t saved = arg_list;
    arg_list = 0;
    int32_t n = build_arguments(node);
    char** argv = make_argv(n);
    arg_list = saved;
    *argc = n;
    return argv;
}

static void trace_command(char** argv)
{
    put_string("+ ");
    for (char** p = argv; *p; p++) {
        put_string(*p);
        put_blank();
    }
    put_newline();
}

// What a forked process (or the shell running a child's steps in place) does
// for a NODE_FORK or a simple command that leaves the shell.
struct ForkWork {
    uint32_t flags;
    IoNode* io;
    CommandNode* child; // a NODE_FORK's tree
    SimpleNode* simple; // or a simple command with its vector
    char** argv;
    int32_t argc;
    HandedTemp* handed; // here-documents handed to a background process
};
static_assert(is_plain_record<ForkWork>);

// The descriptor steps every child takes before its redirections, forked or
// spawned: the pipe ends onto 0 and 1, and /dev/null onto 0 for a
// background command whose input nothing replaced.  *stdin_replaced says
// whether something has (on entry: what the process inherited).  Returns
// null, or the message for "/dev/null" when it cannot be opened.  System
// calls alone, so that a child borrowing the shell's memory may call it.
static const char* take_child_descriptors(uint32_t flags, int* pipe_in, int* pipe_out, bool* stdin_replaced)
{
    if (flags & FORK_PIPE_IN) {
        move_descriptor(pipe_in[0], 0);
        close(pipe_in[1]);
        *stdin_replaced = true;
    }
    if (flags & FORK_PIPE_OUT) {
        move_descriptor(pipe_out[1], 1);
        close(pipe_out[0]);
    }
    if ((flags & FORK_BACKGROUND) && !*stdin_replaced) {
        int fd = open("/dev/null", O_RDONLY);
        if (fd < 0)
            return "cannot open";
        if (fd != 0) {
            move_descriptor(fd, 0);
            *stdin_replaced = true;
        }
    }
    return nullptr;
}

// A child's set-up before it runs its tree or program: the resets of a new
// process, the signals of a background one, its descriptors and its
// redirections.  Run in place, the steps happen in a process that is
// already a child and has made these resets; its own here-documents stay
// its own.
static void child_setup(const ForkWork* work, bool forked, int* pipe_in, int* pipe_out)
{
    shell_flags |= FLAG_CHILD;
    if (forked) {
        forget_temps();
        take_handed_here_documents(work->handed);
        clear_posted_children();
        reset_temp_names();
        reset_traps_for_child();
    }
    if (work->flags & FORK_BACKGROUND) {
        platform_ignore_signal(SIGINT);
        platform_ignore_signal(SIGQUIT);
    }
    bool stdin_replaced = stdin_redirected != 0;
    if (const char* message = take_child_descriptors(work->flags, pipe_in, pipe_out, &stdin_replaced))
        fail("/dev/null", message);
    stdin_redirected = stdin_replaced;
    apply_redirections(work->io);
    release_applied_here_documents(work->io);
}

[[noreturn]] static void child_steps(const ForkWork* work, bool forked, int* pipe_in, int* pipe_out)
{
    child_setup(work, forked, pipe_in, pipe_out);
    if (!work->simple) {
        execute_tree(work->child, 1, nullptr, nullptr);
    } else if (work->argc) {
        apply_assignments(work->simple->assigns, NAME_EXPORT);
        invoke_program(work->argv);
    }
    finish();
}

static pid_t fork_with_retries()
{
    unsigned delay = 1;
    for (;;) {
        pid_t pid = fork();
        if (pid >= 0)
            return pid;
        int error = errno;
        // The shell's own children that have ended hold process slots until
        // they are collected: collecting them frees a slot at once.  They
        // are finitely many, so this ends.
        if (collect_ended_children())
            continue;
        delay *= 2;
        if (delay > 32)
            fail(error == ENOMEM ? "cannot fork: no swap space" : "cannot fork: too many processes", nullptr);
        interrupt_check();
        platform_pause_seconds(delay);
    }
}

// Programs started without copying the shell.  A child that only takes
// its pipe ends and descriptors and becomes a program borrows the shell's
// memory until it does (platform_spawn), the shell waiting meanwhile.  The
// shell lays out all the child needs first: the words, expanded when they
// expand quietly (expands_quietly); the redirections' plain words, and the
// here-documents opened; the search, and the environment with the
// assignment prefix in it; the signals the program starts with ignored.
// The child changes nothing in that memory but plan->script and makes only
// system calls; whatever would run shell code in it (a substitution that
// runs a command or may fail, a redirection that may wait, builtins, a file
// to run as a script) forks as before.
struct SpawnPlan {
    uint32_t flags;              // the fork flags
    IoNode* io;                  // the redirections
    char** words;                // their plain words, in list order
    int* opened;                 // for each, a here-document's descriptor, or -1
    int32_t count;               // the number of redirections
    int* pipe_in;
    int* pipe_out;
    ProgramSearch search;
    bool ignored[SIGNAL_SLOTS];  // the signals the program starts with ignored
    const char* script;          // set by the child: a candidate to run as a script
};
static_assert(is_plain_record<SpawnPlan>);

// True when opening path for a redirection cannot wait: a regular file, a
// directory (refused at once), /dev/null, or nothing yet.
static bool opens_at_once(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return true;
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || compare_strings(path, "/dev/null") == 0;
}

// The first descriptor a redirection can never name: one opened for the
// child stays above every redirection's target until it is placed.
static constexpr int ABOVE_REDIRECTION_TARGETS = 10;

// Closes the here-documents a plan opened.
static void close_opened(const SpawnPlan* plan)
{
    for (int32_t i = 0; i < plan->count; i++)
        if (plan->opened[i] >= 0)
            close_descriptor(plan->opened[i]);
}

// Opens the here-documents and expands the words of plan->io; false when
// one of them needs the child's own shell code, or a redirection may wait.
static bool plan_redirections(SpawnPlan* plan)
{
    int32_t count = 0;
    for (IoNode* r = plan->io; r; r = r->next, count++)
        if (!expands_quietly(r->file))
            return false;
    int32_t size = count * static_cast<int32_t>(sizeof(char*));
    plan->words = static_cast<char**>(stack_alloc(size));
    plan->opened = static_cast<int*>(stack_alloc(count * static_cast<int32_t>(sizeof(int))));
    for (int32_t i = 0; i < count; i++)
        plan->opened[i] = -1;
    plan->count = count;
    int32_t i = 0;
    for (IoNode* r = plan->io; r; r = r->next, i++) {
        plan->words[i] = expand_word_plain(r->file);
        if (r->flags & REDIR_HEREDOC) {
            int fd = open_here_document_quietly(plan->words[i], (r->flags & REDIR_PLAIN_BODY) != 0);
            if (fd < 0)
                return false;
            int moved = fcntl(fd, F_DUPFD_CLOEXEC, ABOVE_REDIRECTION_TARGETS);
            close(fd);
            if (moved < 0)
                return false;
            hold_descriptor(moved);
            plan->opened[i] = moved;
        } else if (!(r->flags & REDIR_DUP) && *plan->words[i] && !opens_at_once(plan->words[i])) {
            return false;
        }
    }
    return true;
}

// Lays out a spawn for work, or returns false when its child must run shell
// code and so be forked.
static bool plan_spawn(ForkWork* work, SpawnPlan* plan, int* pipe_in, int* pipe_out)
{
    if (!platform_can_spawn() || (shell_flags & FLAG_NOEXEC))
        return false;
    SimpleNode* simple = work->simple;
    char** argv = work->argv;
    IoNode* io = work->io;
    if (!simple) {
        // A process of its own around one simple command: a pipeline's
        // element, a command substitution, a background command.
        if (work->io || !work->child || kind_of(work->child) != NODE_SIMPLE)
            return false;
        simple = node_as<SimpleNode>(work->child);
        io = simple->io;
        for (WordNode* w = simple->args; w; w = w->next)
            if (!expands_quietly(w->text))
                return false;
    } else if (!work->argc) {
        return false;
    }
    // The child traces the assignments under -x; a restricted shell refuses some.
    if (simple->assigns && (shell_flags & (FLAG_XTRACE | FLAG_RESTRICTED)))
        return false;
    *plan = SpawnPlan{work->flags, io, nullptr, nullptr, 0, pipe_in, pipe_out, {}, {}, nullptr};
    if (!work->simple) {
        int32_t argc;
        argv = build_vector(simple, &argc);
        if (!argc || (!command_word_quoted && find_builtin(argv[0])))
            return false;
    }
    // Under -x a body is traced when opened, after the command: the child
    // does both.
    if (shell_flags & FLAG_XTRACE)
        for (IoNode* r = io; r; r = r->next)
            if (r->flags & REDIR_HEREDOC)
                return false;
    if (!plan_redirections(plan)) {
        close_opened(plan);
        return false;
    }
    prepare_program_search(argv, &plan->search);
    if (simple->assigns && plan->search.environment) {
        plan->search.environment = environment_with(plan->search.environment, simple->assigns);
        if (!plan->search.environment) {
            close_opened(plan);
            return false;
        }
    }
    for (int sig = 1; sig < SIGNAL_SLOTS; sig++)
        plan->ignored[sig] = ignored_in_programs(sig, (work->flags & FORK_BACKGROUND) != 0);
    if (!work->simple && (shell_flags & FLAG_XTRACE))
        trace_command(argv);
    return true;
}

// A failure in a spawned child: the message, and the child's end.
[[noreturn]] static void spawned_child_fails(const char* subject, const char* message)
{
    report_failure(subject, message);
    _exit(1);
}

// The child's side of a spawn: the steps of child_steps for a program,
// by system calls alone.
static void spawned_child(void* arg)
{
    SpawnPlan* plan = static_cast<SpawnPlan*>(arg);
    platform_program_dispositions(plan->ignored);
    platform_unblock_signals();
    bool stdin_replaced = stdin_redirected != 0;
    if (const char* message = take_child_descriptors(plan->flags, plan->pipe_in, plan->pipe_out, &stdin_replaced))
        spawned_child_fails("/dev/null", message);
    int32_t i = 0;
    for (IoNode* io = plan->io; io; io = io->next, i++) {
        if (plan->opened[i] >= 0) {
            dup2(plan->opened[i], static_cast<int>(io->flags & REDIR_FD_MASK));
            continue;
        }
        const char* word = plan->words[i];
        if (!*word)
            continue;
        if (const char* message = perform_redirection(io, word, &stdin_replaced))
            spawned_child_fails(word, message);
    }
    if (plan->search.refusal)
        spawned_child_fails(plan->search.argv[0], plan->search.refusal);
    const char* subject;
    const char* script;
    const char* message = try_program(&plan->search, false, &subject, &script);
    if (script) {
        plan->script = script; // the shell forks to run it
        _exit(127);
    }
    spawned_child_fails(subject, message);
}

// Starts the process of work: a spawn where it can be had, else a fork
// whose child runs child_steps.  Returns the child's process id.
static pid_t start_child(ForkWork* work, CommandNode* node, int* pipe_in, int* pipe_out)
{
    SpawnPlan plan;
    char* mark = stack_mark();
    if (plan_spawn(work, &plan, pipe_in, pipe_out)) {
        pid_t pid = platform_spawn(spawned_child, &plan);
        close_opened(&plan);
        if (pid > 0 && !plan.script) {
            count_started_child();
            return pid;
        }
        if (pid > 0)
            waitpid(pid, nullptr, 0); // it only looked: a script runs in a forked child
    }
    stack_tidy(mark);
    // A forked child the shell does not wait for before it goes on (a
    // background command, the left side of a pipe) may open its
    // here-documents after the shell has removed them: it gets names of its
    // own.  (A spawned one has opened them before the spawn returns.)
    DeferredTemp* before = deferred_temps;
    bool outlives = (work->flags & (FORK_ASYNC | FORK_PIPE_OUT)) != 0;
    if (outlives)
        work->handed = hand_on_here_documents(node);
    pid_t pid = fork_with_retries();
    if (pid == 0)
        child_steps(work, true, pipe_in, pipe_out);
    count_started_child();
    if (outlives)
        forget_deferred_temps(before); // the second names are the child's now
    return pid;
}

static void fork_path(ForkWork* work, CommandNode* node, int exec_in_place, int* pipe_in, int* pipe_out)
{
    uint32_t flags = work->flags;
    if (exec_in_place && !(flags & (FORK_ASYNC | FORK_PIPE_OUT))) {
        last_fork_pid = 0;
        child_steps(work, false, pipe_in, pipe_out);
    }
    pid_t pid = start_child(work, node, pipe_in, pipe_out);
    last_fork_pid = pid;
    if ((flags & FORK_SHOW_PID) && (shell_flags & FLAG_RECOVER)) {
        put_number(pid);
        put_newline();
    }
    if (flags & FORK_PIPE_CLOSE) {
        close_descriptor(pipe_in[0]);
        close_descriptor(pipe_in[1]);
    }
    if (!(flags & (FORK_ASYNC | FORK_PIPE_OUT)))
        await_children(pid, 0);
    else if (flags & FORK_ASYNC)
        set_number_string(&async_pid_string, pid);
    else
        post_child(pid);
    run_pending_traps();
}

// The work records of a fork are laid out in frames of their own, not in
// execute_tree's: every level of nesting pays for that frame.
[[gnu::noinline]] static void fork_simple(SimpleNode* node, char** argv, int32_t argc, int exec_in_place, int* pipe_in,
                                          int* pipe_out)
{
    ForkWork work = {0, node->io, nullptr, node, argv, argc, nullptr};
    fork_path(&work, as_node(node), exec_in_place, pipe_in, pipe_out);
}

[[gnu::noinline]] static void execute_fork(ForkNode* f, int exec_in_place, int* pipe_in, int* pipe_out)
{
    ForkWork work = {f->type & ~NODE_KIND_MASK, f->io, f->child, nullptr, nullptr, 0, nullptr};
    fork_path(&work, f->child, exec_in_place, pipe_in, pipe_out);
}

[[gnu::noinline]] static void execute_simple(SimpleNode* node, int32_t previous_status, int exec_in_place, int* pipe_in, int* pipe_out)
{
    int32_t argc;
    char** argv = build_vector(node, &argc);
    if (argc == 0) {
        apply_assignments(node->assigns, 0);
    } else {
        // A quoted command word never names a builtin.
        const Builtin* builtin = command_word_quoted ? nullptr : find_builtin(argv[0]);
        if (builtin && builtin->code != BUILTIN_TEST)
            apply_assignments(node->assigns, 0);
        if (!(shell_flags & FLAG_NOEXEC)) {
            if (shell_flags & FLAG_XTRACE)
                trace_command(argv);
            if (builtin) {
                exit_status = run_builtin(builtin, argc, argv, node, previous_status);
                return;
            }
            fork_simple(node, argv, argc, exec_in_place, pipe_in, pipe_out);
            return;
        }
    }
    if (!node->io) {
        run_pending_traps();
        return;
    }
    // Only the redirections are carried out, in a process of their own.
    fork_simple(node, argv, 0, exec_in_place, pipe_in, pipe_out);
}

// Applies the break and continue counts after a loop body; true when the
// loop is to be left.
static bool leave_loop_after_body()
{
    if (break_count < 0) {
        break_count++;
        break_pending = break_count != 0;
        return break_pending;
    }
    return break_pending;
}

static void finish_loop()
{
    if (break_count > 0) {
        break_count--;
        break_pending = break_count != 0;
    }
    loop_depth--;
}

[[gnu::noinline]] static void execute_loop(LoopNode* node, bool until)
{
    loop_depth++;
    int32_t status = 0;
    for (;;) {
        int32_t cond = run_condition(node->cond);
        if (until ? cond == 0 : cond != 0) {
            status = cond;
            break;
        }
        if (shell_flags & FLAG_NOEXEC)
            break; // under -n the script is only read and checked
        status = execute_tree(node->body, 0, nullptr, nullptr);
        if (leave_loop_after_body())
            break;
    }
    finish_loop();
    exit_status = status;
}

[[gnu::noinline]] static void execute_for(ForNode* node)
{
    // The name as written: a quoted character makes no identifier.
    char* name = stack_copy(node->name);
    strip_marks(name);
    if (last_word_quoted)
        fail(name, "is not an identifier");
    NameEntry* variable = lookup_name(name);
    char** words;
    ArgBlock* held = nullptr;
    if (node->words) {
        int32_t argc;
        words = build_vector(node->words, &argc);
    } else {
        held = hold_args();
        words = arg_vector + 1;
    }
    int32_t status = exit_status;
    loop_depth++;
    if (!break_pending && !(shell_flags & FLAG_NOEXEC)) {
        for (char** w = words; *w; w++) {
            set_value(variable, *w);
            status = execute_tree(node->body, 0, nullptr, nullptr);
            if (leave_loop_after_body())
                break;
        }
    }
    finish_loop();
    if (!node->words)
        release_args(held);
    exit_status = status;
}

[[gnu::noinline]] static void execute_case(CaseNode* node)
{
    char* subject = expand_word_plain(node->word);
    for (CaseArm* arm = node->arms; arm; arm = arm->next) {
        for (WordNode* p = arm->patterns; p; p = p->next) {
            char* pattern = expand_word(p->text);
            bool matched = match_pattern(subject, pattern);
            if (!matched) {
                strip_marks(pattern);
                matched = compare_strings(pattern, subject) == 0;
            }
            if (matched) {
                // Only the first arm that matches runs.
                execute_tree(arm->body, 0, nullptr, nullptr);
                return;
            }
        }
    }
}

// A pipeline's right side is a process of its own around the rest of the
// pipeline.  Where that process is this one (run in place: it ends with
// the pipeline), its steps are taken here and the rest of the pipeline goes
// round the loop, instead of nesting a few frames deeper for every |.
static void execute_pipeline(CommandNode* node, int exec_in_place, int* pipe_in, int* pipe_out)
{
    for (;;) {
        BinaryNode* p = node_as<BinaryNode>(node);
        int fds[2];
        make_pipe(fds);
        if (execute_tree(p->left, 0, pipe_in, fds) != 0) {
            close_descriptor(fds[0]);
            close_descriptor(fds[1]);
            return;
        }
        CommandNode* right = p->right;
        if (exec_in_place && kind_of(right) == NODE_FORK) {
            ForkNode* f = node_as<ForkNode>(right);
            uint32_t flags = f->type & ~NODE_KIND_MASK;
            if (f->child && kind_of(f->child) == NODE_PIPE && !(flags & (FORK_ASYNC | FORK_PIPE_OUT))) {
                interrupt_check();
                ForkWork work = {flags, f->io, f->child, nullptr, nullptr, 0, nullptr};
                last_fork_pid = 0;
                child_setup(&work, false, fds, pipe_out);
                // The ends are in place or closed: no longer held, or the
                // table would grow with every | and every child close them all.
                release_descriptor(fds[0]);
                release_descriptor(fds[1]);
                exit_status = 0;
                node = f->child;
                pipe_in = nullptr;
                pipe_out = nullptr;
                continue;
            }
        }
        execute_tree(right, exec_in_place, fds, pipe_out);
        return;
    }
}

// && and || nest to the left: the chain's spine is walked without recursion.
[[gnu::noinline]] static void execute_and_or(CommandNode* top, int exec_in_place)
{
    int32_t length = 0;
    CommandNode* n = top;
    while (kind_of(n) == NODE_AND || kind_of(n) == NODE_OR) {
        length++;
        n = node_as<BinaryNode>(n)->left;
    }
    CommandNode** spine = static_cast<CommandNode**>(stack_alloc(length * static_cast<int64_t>(sizeof(CommandNode*))));
    n = top;
    for (int32_t i = 0; i < length; i++) {
        spine[i] = n;
        n = node_as<BinaryNode>(n)->left;
    }
    int32_t status = execute_tree(n, 0, nullptr, nullptr);
    for (int32_t i = length - 1; i >= 0; i--) {
        bool run = kind_of(spine[i]) == NODE_AND ? status == 0 : status != 0;
        if (run)
            status = execute_tree(node_as<BinaryNode>(spine[i])->right, i == 0 ? exec_in_place : 0, nullptr, nullptr);
    }
    exit_status = status;
}

int32_t execute_tree(CommandNode* node, int exec_in_place, int* pipe_in, int* pipe_out)
{
    char* mark = stack_mark();
    interrupt_check();
    if (node && !break_pending) {
        nesting_check();
        // What $? shows as the node starts: exit with no word ends with it.
        int32_t previous_status = shown_status;
        exit_status = 0;
        switch (kind_of(node)) {
        case NODE_SIMPLE:
            execute_simple(node_as<SimpleNode>(node), previous_status, exec_in_place, pipe_in, pipe_out);
            break;
        case NODE_PAREN: {
            int copy = dup(2);
            if (copy >= 0 && copy != output_fd) {
                dup2(copy, output_fd);
                close(copy);
            }
            execute_tree(node_as<ParenNode>(node)->body, exec_in_place, nullptr, nullptr);
            finish();
        }
        case NODE_PIPE:
            execute_pipeline(node, exec_in_place, pipe_in, pipe_out);
            break;
        case NODE_LIST: {
            // Lists nest to the right: walked without recursion.
            CommandNode* n = node;
            while (kind_of(n) == NODE_LIST) {
                execute_tree(node_as<BinaryNode>(n)->left, 0, nullptr, nullptr);
                n = node_as<BinaryNode>(n)->right;
            }
            execute_tree(n, exec_in_place, nullptr, nullptr);
            break;
        }
        case NODE_IF: {
            IfNode* i = node_as<IfNode>(node);
            if (run_condition(i->cond) == 0)
                execute_tree(i->then_part, exec_in_place, nullptr, nullptr);
            else if (i->else_part)
                execute_tree(i->else_part, exec_in_place, nullptr, nullptr);
            else
                exit_status = 0;
            break;
        }
        case NODE_WHILE:
        case NODE_UNTIL:
            execute_loop(node_as<LoopNode>(node), kind_of(node) == NODE_UNTIL);
            break;
        case NODE_CASE:
            execute_case(node_as<CaseNode>(node));
            break;
        case NODE_AND:
        case NODE_OR:
            execute_and_or(node, exec_in_place);
            break;
        case NODE_FORK:
            execute_fork(node_as<ForkNode>(node), exec_in_place, pipe_in, pipe_out);
            break;
        case NODE_FOR:
            execute_for(node_as<ForNode>(node));
            break;
        }
        update_status_string();
    }
    interrupt_check();
    remove_temps(mark);
    stack_tidy(mark);
    return exit_status;
}
