// The output primitives: one write each on the diagnostic descriptor.
#include "output/output.h"

#include "input/input.h"
#include "platform/platform.h"
#include "startup/startup.h"
#include "storage/storage.h"

#include <cerrno>
#include <unistd.h>

constinit int output_fd = 2;

void put_bytes(int fd, const char* s, int64_t n)
{
    // The interrupt may end a write that waits: the rest still goes.
    while (n > 0) {
        ssize_t written = write(fd, s, static_cast<size_t>(n));
        if (written < 0 && errno == EINTR)
            continue;
        // A zero return or any error other than EINTR drops the remaining bytes instead of
        // retrying.
        if (written <= 0)
            return;
        // A short write resumes past the bytes already taken: with n = 10 and 4 written, the next
        // call writes the last 6 from s + 4.
        s += written;
        n -= written;
    }
}

void put_newline()
{
    put_bytes(output_fd, "\n", 1);
}

void put_blank()
{
    put_bytes(output_fd, " ", 1);
}

void put_char(int c)
{
    char b = static_cast<char>(c);
    // Only the low byte counts: 0x141 writes 'A', and 0x100 writes nothing.
    if (b)
        put_bytes(output_fd, &b, 1);
}

void put_string(const char* s)
{
    if (s)
        put_bytes(output_fd, s, string_size(s) - 1);
}

void put_marked(const char* s)
{
    if (!s)
        return;
    // Plain bytes are gathered so that a long text takes one write per 128 bytes.
    char chunk[128];
    int32_t n = 0;
    for (const char* p = s; *p;) {
        int b = plain_byte(next_marked_char(&p));
        if (!b)
            continue;
        chunk[n++] = static_cast<char>(b);
        // With 300 plain bytes this writes 128, 128, then 44 at the end.
        if (n == static_cast<int32_t>(sizeof chunk)) {
            put_bytes(output_fd, chunk, n);
            n = 0;
        }
    }
    // When n is 0, put_bytes writes nothing.
    put_bytes(output_fd, chunk, n);
}

void put_prefix()
{
    if (!(shell_flags & FLAG_PROMPT) && dollar_zero) {
        put_string(dollar_zero);
        put_bytes(output_fd, ": ", 2);
    }
}

void put_number(int32_t n)
{
    number_to_text(n);
    put_string(number_text);
}

void put_long(uint64_t n)
{
    long_to_text(n);
    put_string(number_text);
}

void put_times(clock_t ticks)
{
    put_string(format_times(ticks, platform_clock_ticks()));
}
