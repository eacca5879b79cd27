// The machine stack: where it ends, so that nesting fails before it overflows.
#include "platform/platform.h"

#include <cstring>
#include <sys/auxv.h>
#include <sys/resource.h>

constinit char* platform_stack_floor = nullptr;
static constinit char* stack_last_floor = nullptr; // the floor with the reserve given out
static constinit uintptr_t stack_size = 0;          // what the stack may take, from its top

static constexpr uintptr_t PAGE = 4096;

// Room kept below the floor for what runs without a check of its own: the
// calls under the deepest check (expansion, a program's start, a message),
// the library, and a signal's frame.  The sanitizers' frames and reports
// are several times bigger.
static constexpr uintptr_t STACK_MARGIN = PLATFORM_CHECKED_BUILD ? uintptr_t{1} << 20 : uintptr_t{128} << 10;
// Room above that held back for the exit trap, which runs where the
// failure happened, however deep.
static constexpr uintptr_t STACK_RESERVE = PLATFORM_CHECKED_BUILD ? uintptr_t{512} << 10 : uintptr_t{128} << 10;
// The stack assumed when the limit is unlimited.
static constexpr uintptr_t STACK_UNLIMITED = uintptr_t{1} << 30;

void platform_stack_init()
{
    // The top of the main thread's stack lies just above the name the
    // program was started by, the last string the system put there; the
    // arguments and the environment below it count against the limit too.
    char here;
    uintptr_t top = reinterpret_cast<uintptr_t>(&here);
    if (const char* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN))) {
        uintptr_t above = reinterpret_cast<uintptr_t>(name) + strlen(name) + 1;
        if (above > top)
            top = above;
    }
    top = (top + PAGE - 1) & ~(PAGE - 1);
    uintptr_t size = STACK_UNLIMITED;
    struct rlimit lim;
    if (getrlimit(RLIMIT_STACK, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < size)
        size = lim.rlim_cur;
    // Under an address-space limit the stack takes at most an eighth: the
    // arena needs the rest.
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur / 8 < size)
        size = lim.rlim_cur / 8;
    stack_size = size;
    // A small stack keeps smaller margins: a quarter and an eighth of it.
    uintptr_t margin = size / 4 < STACK_MARGIN ? size / 4 : STACK_MARGIN;
    uintptr_t reserve = size / 8 < STACK_RESERVE ? size / 8 : STACK_RESERVE;
    uintptr_t floor = top - size + margin;
    stack_last_floor = reinterpret_cast<char*>(floor);
    platform_stack_floor = reinterpret_cast<char*>(floor + reserve);
}

uintptr_t platform_stack_size()
{
    return stack_size;
}

void platform_stack_release_reserve()
{
    platform_stack_floor = stack_last_floor;
}
