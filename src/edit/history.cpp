// The history: the lines entered at the terminal, and the history file that keeps them.
#include "edit/edit.h"

#include "input/input.h"
#include "platform/platform.h"
#include "startup/startup.h"
#include "storage/storage.h"
#include "vars/vars.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

constinit History history = {};

// The file is trimmed once it holds this many times HISTSIZE lines.
constexpr int32_t HISTORY_FILE_SLACK = 2;
constexpr int32_t HISTORY_LARGEST = 1000000;

char* value_copy(const char* name)
{
    NameEntry* entry = lookup_name(name);
    if (!entry->value)
        return nullptr;
    char* copy = static_cast<char*>(heap_alloc(string_size(entry->value)));
    copy_into(entry->value, copy);
    if (entry->flags & NAME_MARKED_VALUE)
        strip_marks(copy);
    return copy;
}

int32_t history_limit()
{
    char* text = value_copy("HISTSIZE");
    int32_t limit = HISTORY_DEFAULT_SIZE;
    if (text && *text) {
        limit = 0;
        for (const char* p = text; *p; p++) {
            if (*p < '0' || *p > '9') {
                limit = HISTORY_DEFAULT_SIZE;
                break;
            }
            if (limit < HISTORY_LARGEST)
                limit = limit * 10 + (*p - '0');
        }
    }
    heap_free(text);
    return limit;
}

// The history file's path as a block-heap text, or null: none in a
// restricted shell (HISTFILE could name a file it may not write), none
// when HISTFILE is empty, $HOME/.olm_history when HISTFILE is unset.
static char* history_path()
{
    if (shell_flags & FLAG_RESTRICTED)
        return nullptr;
    char* path = value_copy("HISTFILE");
    if (path) {
        if (*path)
            return path;
        heap_free(path);
        return nullptr;
    }
    char* home = value_copy("HOME");
    if (!home || !*home) {
        heap_free(home);
        return nullptr;
    }
    static constexpr char NAME[] = "/.olm_history";
    int32_t n = static_cast<int32_t>(strlen(home));
    path = static_cast<char*>(heap_alloc(n + static_cast<int32_t>(sizeof NAME)));
    memcpy(path, home, static_cast<size_t>(n));
    memcpy(path + n, NAME, sizeof NAME);
    heap_free(home);
    return path;
}

// The whole file at path as a block-heap text of *length bytes, or null.
static char* read_file(const char* path, int32_t* length)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    char* text = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (int64_t{1} << 30)) {
        int32_t size = static_cast<int32_t>(st.st_size);
        text = static_cast<char*>(heap_alloc(size + 1));
        int32_t got = 0;
        while (got < size) {
            ssize_t n = read(fd, text + got, static_cast<size_t>(size - got));
            if (n <= 0)
                break;
            got += static_cast<int32_t>(n);
        }
        *length = got;
    }
    close(fd);
    return text;
}

static int32_t count_lines(const char* text, int32_t length)
{
    int32_t lines = 0;
    for (int32_t i = 0; i < length; i++)
        lines += text[i] == '\n';
    return lines;
}

int32_t kept_lines_start(const char* text, int32_t length, int32_t keep)
{
    // Back from the end over keep line ends; a last line without its
    // newline counts as a line.
    int32_t p = length;
    if (p > 0 && text[p - 1] == '\n')
        p--;
    for (int32_t seen = 0; p > 0; p--) {
        if (text[p - 1] == '\n' && ++seen == keep)
            return p;
    }
    return 0;
}

void append_text(char*** slots, int32_t* count, int32_t* room, const char* text, int32_t n)
{
    if (*count == *room) {
        int32_t larger = *room * 2 + 16;
        char** bigger = static_cast<char**>(heap_alloc(larger * static_cast<int32_t>(sizeof(char*))));
        if (*count)
            memcpy(bigger, *slots, static_cast<size_t>(*count) * sizeof(char*));
        heap_free(*slots);
        *slots = bigger;
        *room = larger;
    }
    char* copy = static_cast<char*>(heap_alloc(n + 1));
    memcpy(copy, text, static_cast<size_t>(n));
    copy[n] = 0;
    (*slots)[(*count)++] = copy;
}

// Keeps the entry, dropping the oldest beyond the limit; false when it is
// empty or repeats the newest.
static bool remember(const char* line, int32_t length, int32_t limit)
{
    if (length == 0 || limit <= 0)
        return false;
    if (history.count > 0) {
        const char* newest = history.entries[history.count - 1];
        if (static_cast<int32_t>(strlen(newest)) == length && same_bytes(newest, line, length))
            return false;
    }
    while (history.count >= limit) {
        heap_free(history.entries[0]);
        memmove(history.entries, history.entries + 1, static_cast<size_t>(history.count - 1) * sizeof(char*));
        history.count--;
    }
    append_text(&history.entries, &history.count, &history.room, line, length);
    return true;
}

void load_history()
{
    if (history.loaded)
        return;
    history.loaded = 1;
    char* path = history_path();
    if (!path)
        return;
    int32_t length = 0;
    char* text = read_file(path, &length);
    heap_free(path);
    if (!text)
        return;
    int32_t limit = history_limit();
    history.file_lines = count_lines(text, length);
    for (int32_t p = kept_lines_start(text, length, limit); p < length;) {
        int32_t end = p;
        while (end < length && text[end] != '\n')
            end++;
        remember(text + p, end - p, limit);
        p = end + 1;
    }
    heap_free(text);
}

// Rewrites the file to its newest limit lines through a fresh file renamed
// over it, so that no reader ever finds it cut short.
static void trim_file(const char* path, int32_t limit)
{
    int32_t length = 0;
    char* text = read_file(path, &length);
    if (!text)
        return;
    // The fresh file is this shell's own (its name ends in the process id),
    // so that two shells trimming at once do not write into one file.
    int32_t n = static_cast<int32_t>(strlen(path));
    int32_t p = static_cast<int32_t>(strlen(shell_pid_text));
    char* fresh = static_cast<char*>(heap_alloc(n + p + 5));
    memcpy(fresh, path, static_cast<size_t>(n));
    memcpy(fresh + n, ".new", 4);
    memcpy(fresh + n + 4, shell_pid_text, static_cast<size_t>(p + 1));
    int fd = open(fresh, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        int32_t start = kept_lines_start(text, length, limit);
        bool written = write(fd, text + start, static_cast<size_t>(length - start)) == length - start;
        if (close(fd) == 0 && written && platform_rename(fresh, path))
            history.file_lines = count_lines(text + start, length - start);
        else
            unlink(fresh);
    }
    heap_free(fresh);
    heap_free(text);
}

void add_history(const char* line, int32_t length)
{
    int32_t limit = history_limit();
    if (!remember(line, length, limit))
        return;
    char* path = history_path();
    if (!path)
        return;
    // Appended at once, so that a shell that is killed loses nothing and two
    // shells interleave their lines.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char* record = static_cast<char*>(heap_alloc(length + 1));
        memcpy(record, line, static_cast<size_t>(length));
        record[length] = '\n';
        if (write(fd, record, static_cast<size_t>(length + 1)) == length + 1)
            history.file_lines++;
        close(fd);
        heap_free(record);
        if (history.file_lines > HISTORY_FILE_SLACK * limit)
            trim_file(path, limit);
    }
    heap_free(path);
}
