// The working stack: items built by bumping a pointer, released wholesale to a mark.
#include "storage/storage.h"

#include "signals/signals.h"

#include <cstring>

static constinit char empty_item[1] = {0};

constinit char* stack_base = nullptr;
constinit char* item_start = empty_item;
constinit char* stack_top = nullptr;
constinit char* frozen_stacks = nullptr;

static inline char* align8(char* p)
{
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t{7});
}

void* stack_alloc(int64_t n)
{
    int64_t s = (n + 7) & ~int64_t{7};
    char* start = item_start;
    arena_room(start + s);
    item_start = start + s;
    stack_top = item_start;
    return start;
}

char* stack_begin()
{
    if (break_end - item_start < STACK_HEADROOM) {
        set_break(break_increment);
        if (break_increment < BREAK_STEP_LARGEST)
            break_increment += BREAK_STEP_GROWTH;
    }
    return item_start;
}

void stack_push_text(const char* s)
{
    size_t n = strlen(s);
    arena_room(stack_top + n);
    memcpy(stack_top, s, n);
    stack_top += n;
}

char* stack_end(char* e)
{
    arena_room(e + 1);
    *e = 0;
    char* start = item_start;
    item_start = align8(e + 1);
    stack_top = item_start;
    return start;
}

char* stack_copy(const char* s)
{
    stack_begin();
    stack_top = item_start;
    while (*s)
        stack_push(*s++);
    return stack_end(stack_top);
}

// Gives the frozen areas above mark back to the heap, and cuts the area
// that holds mark down to what lies below it.
static void release_frozen_above(char* mark)
{
    while (reinterpret_cast<uintptr_t>(frozen_stacks) > reinterpret_cast<uintptr_t>(mark)) {
        // The link is read first: a free block keeps its list word there.
        char* area = frozen_stacks;
        frozen_stacks = *reinterpret_cast<char**>(area);
        heap_free(area);
    }
    if (frozen_stacks && reinterpret_cast<uintptr_t>(mark) > reinterpret_cast<uintptr_t>(frozen_stacks))
        heap_shrink(frozen_stacks, mark);
}

void stack_tidy(char* mark)
{
    release_frozen_above(mark);
    char* keep = reinterpret_cast<uintptr_t>(mark) > reinterpret_cast<uintptr_t>(stack_base) ? mark : stack_base;
    item_start = keep;
    stack_top = keep;
}

char* stack_hold_item(int64_t* length)
{
    *length = stack_top - item_start;
    return stack_end(stack_top);
}

void stack_resume_item(char* held, int64_t length)
{
    char* start = held;
    if (reinterpret_cast<uintptr_t>(held) < reinterpret_cast<uintptr_t>(stack_base)) {
        // The heap grew meanwhile: the held text, intact in its frozen area,
        // moves to the current stack (where everything lies above the held
        // item) before that area gives its top back.
        start = stack_base;
        arena_room(start + length + 1);
        memcpy(start, held, static_cast<size_t>(length));
    }
    release_frozen_above(held);
    item_start = start;
    stack_top = start + length;
}

void stack_trim()
{
    if (break_end - stack_base > TRIM_THRESHOLD)
        set_break(-TRIM_STEP);
}
