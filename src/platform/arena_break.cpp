// The arena's private address range and the break that moves inside it.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

// Largest range asked for; halved until the system grants one.
static constexpr uintptr_t ARENA_WANTED = PLATFORM_ARENA_LARGEST;
// Smallest range worth having.
static constexpr uintptr_t ARENA_LEAST = uintptr_t{1} << 16;
static constexpr uintptr_t PAGE = 4096;
// Under an address-space limit, room left for what the process maps after
// start-up besides the arena and the stack: the library's own allocations
// (reading directories) and the start of a program.
static constexpr uintptr_t LIBRARY_ROOM = uintptr_t{2} << 20;

// Pages are made accessible ahead of the break, in steps that double while
// the break keeps rising, so that growing to 1 GiB takes a few hundred calls
// rather than one per page.  Accessible pages count against the data-size
// limit whether touched or not, so a step the system refuses is halved until
// even the pages the break needs are refused.  A break that moves down gives
// back the pages more than the least step above it and starts the steps
// small again.
static constexpr uintptr_t COMMIT_STEP_LEAST = uintptr_t{64} << 10;
static constexpr uintptr_t COMMIT_STEP_LARGEST = uintptr_t{4} << 20;

static constinit char* arena_start = nullptr;     // first byte of the range
static constinit char* arena_limit = nullptr;     // one past its last byte
static constinit char* arena_break = nullptr;     // the break as the shell sees it
static constinit char* arena_committed = nullptr; // end of the accessible pages
static constinit uintptr_t commit_step = COMMIT_STEP_LEAST; // pages made accessible ahead next time

static uintptr_t round_page(uintptr_t n)
{
    return (n + PAGE - 1) & ~(PAGE - 1);
}

// The address space the process has mapped now (the program, its
// libraries, its stack as far as it has grown); 0 when it cannot be told.
static uintptr_t mapped_now()
{
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[64];
    ssize_t n = read(fd, text, sizeof text);
    close(fd);
    uintptr_t pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; i++)
        pages = pages * 10 + static_cast<uintptr_t>(text[i] - '0');
    return pages * PAGE;
}

bool platform_reserve_arena()
{
    if (arena_start)
        return true;
    uintptr_t size = ARENA_WANTED;
    // Under an address-space limit the range counts whole, used or not: it
    // takes what the limit leaves after what is mapped already, the room
    // the machine stack may grow into, and some for the library.
    struct rlimit lim;
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        uintptr_t mapped = mapped_now();
        uintptr_t taken = mapped ? mapped + platform_stack_size() + LIBRARY_ROOM : lim.rlim_cur / 4 * 3;
        uintptr_t left = lim.rlim_cur > taken ? lim.rlim_cur - taken : 0;
        if (left < size)
            size = left & ~(PAGE - 1);
    }
    for (; size >= ARENA_LEAST; size = (size / 2) & ~(PAGE - 1)) {
        void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            arena_start = static_cast<char*>(p);
            arena_limit = arena_start + size;
            arena_break = arena_start;
            arena_committed = arena_start;
            return true;
        }
    }
    return false;
}

// Makes the pages up to pages accessible, and a step ahead when the system
// allows; false when even the pages up to pages are refused.
static bool commit_through(char* pages)
{
    uintptr_t step = commit_step;
    for (;;) {
        uintptr_t room = static_cast<uintptr_t>(arena_limit - arena_committed);
        char* end = arena_committed + (step < room ? step : room);
        if (end < pages)
            end = pages;
        if (mprotect(arena_committed, static_cast<size_t>(end - arena_committed), PROT_READ | PROT_WRITE) == 0) {
            arena_committed = end;
            // Growth goes on with a bigger step; near a limit, with the
            // step that was granted.
            if (step == commit_step)
                commit_step = step < COMMIT_STEP_LARGEST ? step * 2 : step;
            else
                commit_step = step < COMMIT_STEP_LEAST ? COMMIT_STEP_LEAST : step;
            return true;
        }
        if (end == pages)
            return false;
        step /= 2;
    }
}

char* platform_arena_start()
{
    platform_reserve_arena();
    return arena_start;
}

char* platform_set_break(int32_t delta)
{
    if (!arena_start && !platform_reserve_arena())
        return PLATFORM_BREAK_FAILED;
    char* old = arena_break;
    intptr_t want = reinterpret_cast<intptr_t>(old) + delta;
    if (want < reinterpret_cast<intptr_t>(arena_start) || want > reinterpret_cast<intptr_t>(arena_limit))
        return PLATFORM_BREAK_FAILED;
    char* next = reinterpret_cast<char*>(want);
    char* pages = arena_start + round_page(static_cast<uintptr_t>(next - arena_start));
    if (pages > arena_committed) {
        if (!commit_through(pages))
            return PLATFORM_BREAK_FAILED;
    } else if (delta < 0) {
        // The least step stays accessible above the new break, so that a
        // break going down and up again around one place (a trim after each
        // command) costs no calls.
        uintptr_t room = static_cast<uintptr_t>(arena_limit - pages);
        char* keep = pages + (room < COMMIT_STEP_LEAST ? room : COMMIT_STEP_LEAST);
        if (keep < arena_committed) {
            size_t len = static_cast<size_t>(arena_committed - keep);
            madvise(keep, len, MADV_DONTNEED);
            mprotect(keep, len, PROT_NONE);
            arena_committed = keep;
            commit_step = COMMIT_STEP_LEAST;
        }
    }
    arena_break = next;
    return old;
}

void platform_release_pages(char* from, char* to)
{
    char* first = arena_start + round_page(static_cast<uintptr_t>(from - arena_start));
    char* last = arena_start + (static_cast<uintptr_t>(to - arena_start) & ~(PAGE - 1));
    if (first < last)
        madvise(first, static_cast<size_t>(last - first), MADV_DONTNEED);
}
