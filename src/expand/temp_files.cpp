// Here-document files: their names, the lists that own them, handing them to other processes, and their removal.
#include "expand/expand.h"

#include "exec/exec.h"
#include "output/output.h"
#include "parser/parser.h"
#include "signals/signals.h"
#include "startup/startup.h"
#include "storage/storage.h"

#include <cerrno>
#include <cstddef>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

constinit IoNode* temp_files = nullptr;
constinit DeferredTemp* deferred_temps = nullptr;
constinit char temp_name[TEMP_NAME_SIZE] = "/tmp/sh-";
static constinit char* temp_name_end = nullptr; // where the count's digits go
static constinit uint32_t temp_count = 0;       // names made by this process

static constexpr int TEMP_PREFIX_LENGTH = 8; // "/tmp/sh-"

// The whole of a plain body file, on the working stack; its length in *n.
static char* read_plain_body(int fd, int64_t* n)
{
    char* start = stack_begin();
    for (;;) {
        arena_room(stack_top + 4096);
        ssize_t got = read(fd, stack_top, 4096);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        stack_top += got;
    }
    *n = stack_top - start;
    return stack_end(stack_top);
}

// Names tried before giving up when every one is taken.
static constexpr int TEMP_NAME_ATTEMPTS = 1000;

void reset_temp_names()
{
    number_to_text(static_cast<int32_t>(getpid()));
    temp_name_end = copy_into(number_text, temp_name + TEMP_PREFIX_LENGTH);
    temp_count = 0;
}

// Makes the next name in temp_name: the prefix, this process's id and the
// count, which never goes negative.
static void next_temp_name()
{
    if (!temp_name_end)
        reset_temp_names();
    number_to_text(static_cast<int32_t>(temp_count % (uint32_t{INT32_MAX} + 1)));
    copy_into(number_text, temp_name_end);
    temp_count++;
}

int open_temp_file()
{
    // From the first file on, a signal that ends the process at its default
    // disposition removes the files first.
    static constinit bool cleanup_armed = false;
    if (!cleanup_armed) {
        platform_clean_defaults();
        cleanup_armed = true;
    }
    // Exclusive creation never writes into a file another process made and
    // never follows a link planted at the name; a taken name (or an
    // interrupted creation) moves on.
    for (int attempt = 0;; attempt++) {
        next_temp_name();
        int fd = open_private(temp_name, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 || (errno != EEXIST && errno != EINTR) || attempt == TEMP_NAME_ATTEMPTS)
            return fd;
    }
}

int create_temp_file()
{
    int fd = open_temp_file();
    if (fd < 0)
        fail(temp_name, "cannot create");
    return fd;
}

bool put_temp_text(int fd, const char* text, int64_t n)
{
    while (n > 0) {
        ssize_t written = write(fd, text, static_cast<size_t>(n));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text += written;
        n -= written;
    }
    return true;
}

void write_temp_text(int fd, const char* text, int64_t n, const char* name)
{
    if (!put_temp_text(fd, text, n))
        fail(name, "cannot create");
}

void remove_temps(char* mark)
{
    while (temp_files && reinterpret_cast<uintptr_t>(temp_files) > reinterpret_cast<uintptr_t>(mark)) {
        unlink(temp_files->file);
        temp_files = temp_files->link;
    }
    if (!mark)
        remove_deferred_temps(nullptr);
}

void remove_temps_on_signal()
{
    for (IoNode* t = temp_files; t; t = t->link)
        unlink(t->file);
    for (DeferredTemp* d = deferred_temps; d; d = d->next)
        unlink(d->name);
}

void forget_temps()
{
    temp_files = nullptr;
    deferred_temps = nullptr;
}

void defer_temp(const char* name)
{
    int64_t n = string_size(name);
    DeferredTemp* d = static_cast<DeferredTemp*>(heap_alloc(static_cast<int64_t>(offsetof(DeferredTemp, name)) + n));
    copy_into(name, d->name);
    d->next = deferred_temps;
    deferred_temps = d;
}

DeferredTemp* defer_temps(char* mark)
{
    DeferredTemp* before = deferred_temps;
    while (temp_files && reinterpret_cast<uintptr_t>(temp_files) > reinterpret_cast<uintptr_t>(mark)) {
        defer_temp(temp_files->file);
        temp_files = temp_files->link;
    }
    return before;
}

void remove_deferred_temps(DeferredTemp* until)
{
    while (deferred_temps && deferred_temps != until) {
        DeferredTemp* d = deferred_temps;
        unlink(d->name);
        deferred_temps = d->next;
        heap_free(d);
    }
}

void forget_deferred_temps(DeferredTemp* until)
{
    while (deferred_temps && deferred_temps != until) {
        DeferredTemp* d = deferred_temps;
        deferred_temps = d->next;
        heap_free(d);
    }
}

// Expanded texts up to this size reach the command through a pipe, which
// holds them without a reader: no second file.
static constexpr int64_t PIPED_TEXT_LIMIT = PIPE_BUF;

static int text_descriptor(const char* text, int64_t n, const char* path);

int open_here_document(const char* path, bool plain)
{
    int in = open_private(path, O_RDONLY, 0);
    if (in < 0)
        fail(path, "cannot open");
    if (plain && !(shell_flags & FLAG_XTRACE))
        return in;
    hold_descriptor(in);
    int64_t n = 0;
    char* text;
    if (plain) {
        text = read_plain_body(in, &n);
        close_descriptor(in);
    } else {
        release_descriptor(in); // the expansion's input source closes it
        text = expand_here_document(in, &n);
    }
    return text_descriptor(text, n, path);
}

// Captured bodies up to this size are read whole to be looked at before
// their program starts; a longer one is expanded by the program's own
// process, from its file, so that the shell never holds the whole body.
static constexpr off_t QUIET_BODY_LIMIT = 64 * 1024;

int open_here_document_quietly(const char* path, bool plain)
{
    if (plain)
        return open_here_document(path, plain);
    int in = open_private(path, O_RDONLY, 0);
    if (in < 0)
        return -1; // the child's own "cannot open"
    struct stat st;
    if (fstat(in, &st) != 0 || st.st_size > QUIET_BODY_LIMIT) {
        close(in);
        return -1;
    }
    hold_descriptor(in);
    int64_t n = 0;
    char* body = read_plain_body(in, &n);
    close_descriptor(in);
    if (!expands_quietly(body))
        return -1;
    char* text = expand_here_text(body, &n);
    return text_descriptor(text, n, path);
}

// A descriptor to read the n bytes of a here-document's text from: a pipe
// when it holds them, else a copy removed once open.  Under -x the text is
// also written to the diagnostic output.
static int text_descriptor(const char* text, int64_t n, const char* path)
{
    if (shell_flags & FLAG_XTRACE)
        put_bytes(output_fd, text, n);
    if (n <= PIPED_TEXT_LIMIT) {
        int pair[2];
        make_pipe(pair);
        write_temp_text(pair[1], text, n, path);
        close_descriptor(pair[1]);
        release_descriptor(pair[0]);
        return pair[0];
    }
    int out = create_temp_file();
    hold_descriptor(out);
    char* name = stack_copy(temp_name);
    // Until it is reopened, the copy is removed by the failure path too.
    DeferredTemp* before = deferred_temps;
    defer_temp(name);
    write_temp_text(out, text, n, name);
    close_descriptor(out);
    int fd = open_for_input(name);
    unlink(name);
    forget_deferred_temps(before);
    return fd;
}

// Records the captured here-documents inside tree, for hand_on_here_documents.
static void collect_here_documents(CommandNode* tree, HandedTemp** list)
{
    while (tree) {
        CommandNode* node = tree;
        tree = nullptr; // the walk goes on down the node's last part
        IoNode* io = nullptr;
        switch (kind_of(node)) {
        case NODE_SIMPLE:
            io = node_as<SimpleNode>(node)->io;
            break;
        case NODE_FORK:
            io = node_as<ForkNode>(node)->io;
            tree = node_as<ForkNode>(node)->child;
            break;
        case NODE_PAREN:
            tree = node_as<ParenNode>(node)->body;
            break;
        case NODE_PIPE:
        case NODE_LIST:
        case NODE_AND:
        case NODE_OR:
            collect_here_documents(node_as<BinaryNode>(node)->left, list);
            tree = node_as<BinaryNode>(node)->right;
            break;
        case NODE_IF:
            collect_here_documents(node_as<IfNode>(node)->cond, list);
            collect_here_documents(node_as<IfNode>(node)->then_part, list);
            tree = node_as<IfNode>(node)->else_part;
            break;
        case NODE_WHILE:
        case NODE_UNTIL:
            collect_here_documents(node_as<LoopNode>(node)->cond, list);
            tree = node_as<LoopNode>(node)->body;
            break;
        case NODE_CASE:
            for (CaseArm* a = node_as<CaseNode>(node)->arms; a; a = a->next)
                collect_here_documents(a->body, list);
            break;
        case NODE_FOR:
            tree = node_as<ForNode>(node)->body;
            break;
        }
        for (; io; io = io->next) {
            if (!(io->flags & REDIR_CAPTURED))
                continue;
            HandedTemp* h = static_cast<HandedTemp*>(stack_alloc(sizeof(HandedTemp)));
            h->node = io;
            h->name = nullptr;
            h->next = *list;
            *list = h;
        }
    }
}

// Gives name a second name of this process's own: a link, or a copy where
// links cannot be made.  Null when neither can be had.
static char* second_name(const char* name)
{
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; attempt++) {
        next_temp_name();
        if (link(name, temp_name) == 0)
            return stack_copy(temp_name);
        if (errno != EEXIST)
            break;
    }
    int in = open_private(name, O_RDONLY, 0);
    if (in < 0)
        return nullptr;
    hold_descriptor(in);
    int out = create_temp_file();
    hold_descriptor(out);
    char* copy = stack_copy(temp_name);
    defer_temp(copy); // a failed copy is removed with the rest
    char buffer[4096];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        write_temp_text(out, buffer, n, copy);
    }
    close_descriptor(in);
    close_descriptor(out);
    return copy;
}

HandedTemp* hand_on_here_documents(CommandNode* tree)
{
    if (!temp_files)
        return nullptr;
    HandedTemp* list = nullptr;
    collect_here_documents(tree, &list);
    for (HandedTemp* h = list; h; h = h->next) {
        DeferredTemp* before = deferred_temps;
        h->name = second_name(h->node->file);
        if (h->name && deferred_temps == before)
            defer_temp(h->name);
    }
    return list;
}

void take_handed_here_documents(HandedTemp* list)
{
    for (HandedTemp* h = list; h; h = h->next) {
        if (!h->name)
            continue;
        h->node->file = h->name;
        h->node->link = temp_files;
        temp_files = h->node;
    }
}

void release_applied_here_documents(IoNode* io)
{
    for (; io && temp_files; io = io->next) {
        if (!(io->flags & REDIR_CAPTURED))
            continue;
        for (IoNode** p = &temp_files; *p; p = &(*p)->link) {
            if (*p == io) {
                unlink(io->file);
                *p = io->link;
                break;
            }
        }
    }
}
