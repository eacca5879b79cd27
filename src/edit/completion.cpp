// Completion with Tab: commands, paths, variable names and file names.
#include "edit/edit.h"

#include "exec/exec.h"
#include "platform/platform.h"
#include "storage/storage.h"
#include "vars/vars.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// The names that complete the word, on the block heap.
struct Choices {
    char** names;
    int32_t count;
    int32_t room;
};
static_assert(is_plain_record<Choices>);

static constinit Choices choices = {};
static constinit const char* wanted = nullptr; // the start every choice must have
static constinit int32_t wanted_length = 0;

// Characters that a completed name gets a backslash before.
static constexpr char SPECIAL[] = " \t\n'\"\\$`*?[;&|^<>()#=";
// Characters that end a word on the line.
static constexpr char WORD_BREAKS[] = " \t\n;&|^()<>`";

static void add_choice(const char* name, int32_t n)
{
    append_text(&choices.names, &choices.count, &choices.room, name, n);
}

static void drop_choices()
{
    for (int32_t i = 0; i < choices.count; i++)
        heap_free(choices.names[i]);
    choices.count = 0;
}

static bool wanted_start(const char* name)
{
    return same_bytes(name, wanted, wanted_length);
}

// directory followed by name, as a block-heap text ("" for the current
// directory adds nothing).
static char* joined(const char* directory, int32_t d, const char* name)
{
    int32_t n = static_cast<int32_t>(strlen(name));
    char* path = static_cast<char*>(heap_alloc(d + n + 2));
    memcpy(path, directory, static_cast<size_t>(d));
    int32_t at = d;
    if (d > 0 && directory[d - 1] != '/')
        path[at++] = '/';
    memcpy(path + at, name, static_cast<size_t>(n + 1));
    return path;
}

// A regular file someone may execute.
static bool is_program(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

static bool is_directory(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds the names in the directory (d bytes; none: the current one) that
// start as wanted; hidden ones only when wanted starts with a dot.
static void add_directory(const char* directory, int32_t d, bool programs)
{
    char* path = static_cast<char*>(heap_alloc(d + 2));
    memcpy(path, directory, static_cast<size_t>(d));
    path[d] = 0;
    int fd = platform_open_directory(d ? path : ".");
    if (fd >= 0) {
        char* buffer = static_cast<char*>(heap_alloc(DIRECTORY_BUFFER_SIZE));
        for (;;) {
            long length = platform_read_directory(fd, buffer, DIRECTORY_BUFFER_SIZE);
            if (length <= 0)
                break;
            long offset = 0;
            while (const char* name = platform_next_entry(buffer, length, &offset)) {
                if (name[0] == '.' && (wanted[0] != '.' || name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                    continue;
                if (!wanted_start(name))
                    continue;
                if (programs) {
                    char* candidate = joined(path, d, name);
                    bool keep = is_program(candidate);
                    heap_free(candidate);
                    if (!keep)
                        continue;
                }
                add_choice(name, static_cast<int32_t>(strlen(name)));
            }
        }
        heap_free(buffer);
        close(fd);
    }
    heap_free(path);
}

static void add_variable(NameEntry* entry)
{
    if (entry->value && wanted_start(entry->name))
        add_choice(entry->name, static_cast<int32_t>(strlen(entry->name)));
}

// The builtins, then the programs along PATH, taken as the path search
// takes its entries (an empty one is the current directory).
static void add_commands()
{
    for (int32_t i = 0; const char* name = builtin_name(i); i++)
        if (wanted_start(name))
            add_choice(name, static_cast<int32_t>(strlen(name)));
    char* path = value_copy("PATH");
    const char* list = path ? path : DEFAULT_SEARCH_PATH;
    for (const char* p = list;;) {
        const char* end = p;
        while (*end && *end != ':')
            end++;
        add_directory(p, static_cast<int32_t>(end - p), true);
        if (*end != ':' || end[1] == 0)
            break;
        p = end + 1;
    }
    heap_free(path);
}

void insert_quoted(EditBuffer* line, const char* name, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        if (char_in_set(name[i], SPECIAL))
            insert_bytes(line, "\\", 1);
        insert_bytes(line, name + i, 1);
    }
}

// Where the word before the cursor starts, and whether a quote is open
// at the cursor.
static int32_t word_start(const EditBuffer* line, bool* open_quote)
{
    int32_t start = 0;
    char quote = 0;
    for (int32_t i = 0; i < line->cursor; i++) {
        char c = line->text[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
        } else if (c == '\\') {
            i++;
        } else if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (char_in_set(c, WORD_BREAKS)) {
            start = i + 1;
        }
    }
    *open_quote = quote != 0;
    return start;
}

// The word [start, cursor) without its quotes, as a block-heap text.
static char* unquoted_word(const EditBuffer* line, int32_t start)
{
    char* word = static_cast<char*>(heap_alloc(line->cursor - start + 1));
    int32_t n = 0;
    char quote = 0;
    for (int32_t i = start; i < line->cursor; i++) {
        char c = line->text[i];
        if (quote != '\'' && c == '\\' && i + 1 < line->cursor) {
            word[n++] = line->text[++i];
        } else if ((c == '\'' || c == '"') && (!quote || quote == c)) {
            quote = quote ? 0 : c;
        } else {
            word[n++] = c;
        }
    }
    word[n] = 0;
    return word;
}

// True when the word at start is a command name: first on the line, after
// an operator, or after a reserved word that a command follows.
static bool command_position(const EditBuffer* line, int32_t start)
{
    int32_t p = start;
    while (p > 0 && (line->text[p - 1] == ' ' || line->text[p - 1] == '\t'))
        p--;
    if (p == 0 || char_in_set(line->text[p - 1], ";&|^(`\n"))
        return true;
    int32_t q = p;
    while (q > 0 && !char_in_set(line->text[q - 1], WORD_BREAKS))
        q--;
    static constexpr const char* LEADING[] = {"if", "then", "else", "elif", "do", "while", "until", "{"};
    for (const char* word : LEADING)
        if (static_cast<int32_t>(strlen(word)) == p - q && same_bytes(word, line->text + q, p - q))
            return true;
    return false;
}

static bool name_byte(char c)
{
    return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Removes names listed twice (a program in two directories, a builtin and
// a program); the list is sorted.
static void drop_repeats()
{
    int32_t kept = 0;
    for (int32_t i = 0; i < choices.count; i++) {
        if (kept > 0 && compare_strings(choices.names[kept - 1], choices.names[i]) == 0)
            heap_free(choices.names[i]);
        else
            choices.names[kept++] = choices.names[i];
    }
    choices.count = kept;
}

bool complete_word(EditBuffer* line, bool again)
{
    drop_choices();
    bool open_quote;
    int32_t start = word_start(line, &open_quote);
    // After $ (or ${): a variable name.
    int32_t name_at = line->cursor;
    while (name_at > start && name_byte(line->text[name_at - 1]))
        name_at--;
    bool brace = name_at > start && line->text[name_at - 1] == '{';
    int32_t dollar = name_at - (brace ? 1 : 0) - 1;
    bool variable = dollar >= start && line->text[dollar] == '$' && (dollar == 0 || line->text[dollar - 1] != '\\');
    char* word = nullptr;
    char* directory = nullptr; // the path of the directory searched, for the test of a single match
    const char* suffix = " ";
    if (variable) {
        word = static_cast<char*>(heap_alloc(line->cursor - name_at + 1));
        memcpy(word, line->text + name_at, static_cast<size_t>(line->cursor - name_at));
        word[line->cursor - name_at] = 0;
        wanted = word;
        wanted_length = line->cursor - name_at;
        walk_names(add_variable);
        if (brace)
            suffix = "}";
    } else {
        word = unquoted_word(line, start);
        const char* slash = nullptr;
        for (const char* p = word; *p; p++)
            if (*p == '/')
                slash = p;
        wanted = slash ? slash + 1 : word;
        wanted_length = static_cast<int32_t>(strlen(wanted));
        if (slash) {
            int32_t d = static_cast<int32_t>(slash + 1 - word);
            directory = static_cast<char*>(heap_alloc(d + 1));
            memcpy(directory, word, static_cast<size_t>(d));
            directory[d] = 0;
            add_directory(directory, d, false);
        } else if (command_position(line, start)) {
            add_commands();
        } else {
            directory = static_cast<char*>(heap_alloc(1));
            directory[0] = 0;
            add_directory("", 0, false);
        }
    }
    sort_strings(choices.names, choices.count);
    drop_repeats();
    bool listed = false;
    if (choices.count == 0) {
        display_write("\a", 1);
    } else {
        int32_t common = static_cast<int32_t>(strlen(choices.names[0]));
        for (int32_t i = 1; i < choices.count; i++) {
            int32_t k = 0;
            while (k < common && choices.names[i][k] == choices.names[0][k])
                k++;
            common = k;
        }
        // Never half a character.
        while (common > wanted_length && (static_cast<unsigned char>(choices.names[0][common]) & 0xc0) == 0x80)
            common--;
        const char* more = choices.names[0] + wanted_length;
        if (open_quote || variable)
            insert_bytes(line, more, common - wanted_length);
        else
            insert_quoted(line, more, common - wanted_length);
        if (choices.count == 1) {
            if (directory) {
                char* path = joined(directory, static_cast<int32_t>(strlen(directory)), choices.names[0]);
                if (is_directory(path))
                    suffix = "/";
                heap_free(path);
            }
            insert_bytes(line, suffix, 1);
        } else if (common == wanted_length && again) {
            display_leave();
            display_choices(choices.names, choices.count);
            listed = true;
        } else if (common == wanted_length) {
            display_write("\a", 1);
        }
    }
    heap_free(directory);
    heap_free(word);
    drop_choices();
    return listed;
}
