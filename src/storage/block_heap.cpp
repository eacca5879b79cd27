// The block heap: blocks chained by their link words, free ones on size-class lists, merged when freed.
#include "storage/storage.h"

#include "platform/platform.h"
#include "signals/signals.h"

#include <cstring>
#include <unistd.h>

constinit char* heap_top = nullptr;
constinit int32_t break_increment = BREAK_STEP_INITIAL;
constinit char* break_end = nullptr;
constinit char* heap_first = nullptr;
constinit uint32_t free_lists[HEAP_CLASSES] = {};
constinit uint64_t free_classes[(HEAP_CLASSES + 63) / 64] = {};

// The number of bits needed for n (0 for 0).
static constexpr int bit_width(uint64_t n)
{
    return n ? 64 - __builtin_clzll(n) : 0;
}

// Block numbers fit the list words, and the biggest block has a list, as
// long as the arena does.
static_assert((PLATFORM_ARENA_LARGEST >> 3) < UINT32_MAX);
static_assert(HEAP_EXACT_CLASSES + (bit_width(PLATFORM_ARENA_LARGEST - 1) - 11) * 8 + 7 < HEAP_CLASSES);

// How many blocks of its own list a request that has no exact list looks at
// before it takes a bigger block from the next list.
static constexpr int CLASS_SCAN = 8;

static inline uintptr_t& link_of(char* block)
{
    return *reinterpret_cast<uintptr_t*>(block);
}

static inline char* next_of(char* block)
{
    return reinterpret_cast<char*>(link_of(block) & ~LINK_FLAGS);
}

static inline FreeLinks& links_of(char* block)
{
    return *reinterpret_cast<FreeLinks*>(block + 8);
}

static inline uint32_t number_of(char* block)
{
    return static_cast<uint32_t>(static_cast<uintptr_t>(block - heap_first) >> 3) + 1;
}

static inline char* block_numbered(uint32_t n)
{
    return heap_first + (static_cast<uintptr_t>(n - 1) << 3);
}

static inline char* align8(char* p)
{
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t{7});
}

// The list of a block of size bytes: the size itself in 8-byte units below
// 1 KiB, then the power of two and the next three bits.
static inline int class_of(uintptr_t size)
{
    if (size < HEAP_EXACT_CLASSES * 8)
        return static_cast<int>(size >> 3);
    int power = bit_width(size) - 1; // 10 and up
    int eighth = static_cast<int>(size >> (power - 3)) & 7;
    return HEAP_EXACT_CLASSES + (power - 10) * 8 + eighth;
}

static void list_insert(char* block, uintptr_t size)
{
    int c = class_of(size);
    uint32_t head = free_lists[c];
    links_of(block) = {head, 0};
    if (head)
        links_of(block_numbered(head)).prev = number_of(block);
    free_lists[c] = number_of(block);
    free_classes[c >> 6] |= uint64_t{1} << (c & 63);
}

static void list_remove(char* block, uintptr_t size)
{
    int c = class_of(size);
    FreeLinks l = links_of(block);
    if (l.prev)
        links_of(block_numbered(l.prev)).next = l.next;
    else
        free_lists[c] = l.next;
    if (l.next)
        links_of(block_numbered(l.next)).prev = l.prev;
    if (!free_lists[c])
        free_classes[c >> 6] &= ~(uint64_t{1} << (c & 63));
}

// Makes block..end one free block on its list and tells the block at end
// that a free block lies below it.  The block below `block` is busy.
static void make_free(char* block, char* end)
{
    uintptr_t size = static_cast<uintptr_t>(end - block);
    link_of(block) = reinterpret_cast<uintptr_t>(end);
    uintptr_t below = PREV_FREE_BIT;
    if (size == HEAP_SMALLEST_BLOCK)
        below |= PREV_SMALL_BIT;
    else
        *reinterpret_cast<char**>(end - 8) = block;
    link_of(end) = (link_of(end) & ~(PREV_FREE_BIT | PREV_SMALL_BIT)) | below;
    list_insert(block, size);
}

// The free block just below block, or null when that one is busy.
static char* free_block_below(char* block)
{
    uintptr_t link = link_of(block);
    if (!(link & PREV_FREE_BIT))
        return nullptr;
    if (link & PREV_SMALL_BIT)
        return block - HEAP_SMALLEST_BLOCK;
    return *reinterpret_cast<char**>(block - 8);
}

// The first block of size bytes or more among at most limit blocks of list
// c (no limit when limit is negative); null when there is none.
static char* first_fit_in(int c, uintptr_t size, int limit)
{
    for (uint32_t n = free_lists[c]; n && limit != 0; limit--) {
        char* block = block_numbered(n);
        if (static_cast<uintptr_t>(next_of(block) - block) >= size)
            return block;
        n = links_of(block).next;
    }
    return nullptr;
}

// The head of the first list above c that holds blocks; null when none does.
static char* head_above(int c)
{
    int from = c + 1;
    for (int w = from >> 6; w < (HEAP_CLASSES + 63) / 64; w++) {
        uint64_t bits = free_classes[w];
        if (w == from >> 6)
            bits &= ~uint64_t{0} << (from & 63);
        if (bits)
            return block_numbered(free_lists[(w << 6) + __builtin_ctzll(bits)]);
    }
    return nullptr;
}

// A free block of size bytes or more; null when none is free.
static char* find_free(uintptr_t size)
{
    int c = class_of(size);
    if (c < HEAP_EXACT_CLASSES) {
        if (free_lists[c])
            return block_numbered(free_lists[c]);
    } else if (char* block = first_fit_in(c, size, CLASS_SCAN)) {
        return block;
    }
    if (char* block = head_above(c))
        return block;
    if (c >= HEAP_EXACT_CLASSES)
        return first_fit_in(c, size, -1);
    return nullptr;
}

char* set_break(int32_t delta)
{
    char* old = platform_set_break(delta);
    if (old != PLATFORM_BREAK_FAILED)
        break_end = old + delta;
    return old;
}

void arena_extend(const char* end)
{
    // Where growing step by step would have stopped, reached in one move
    // (or in moves of under 1 GiB each, as the break moves by 32-bit counts).
    uintptr_t step = static_cast<uintptr_t>(break_increment);
    uintptr_t steps = (static_cast<uintptr_t>(end - break_end) + step - 1) / step;
    const uintptr_t steps_per_move = (uintptr_t{1} << 30) / step;
    while (steps > 0) {
        uintptr_t move = steps < steps_per_move ? steps : steps_per_move;
        if (set_break(static_cast<int32_t>(move * step)) == PLATFORM_BREAK_FAILED)
            fail("no space", nullptr);
        steps -= move;
    }
}

void nesting_exhausted()
{
    fail("no space", nullptr);
}

void storage_init()
{
    platform_stack_init();
    heap_first = platform_arena_start();
    if (!heap_first) {
        // Nothing could be reserved at all: say so the only way there is.
        static const char message[] = "no space\n";
        (void)!write(2, message, sizeof message - 1);
        _exit(1);
    }
    heap_top = heap_first;
    break_end = heap_first;
    set_break(BREAK_STEP_INITIAL);
    heap_grow(0);
}

bool heap_must_grow(int64_t n)
{
    uintptr_t size = (static_cast<uintptr_t>(n) + 15) & ~uintptr_t{7};
    return find_free(size < HEAP_SMALLEST_BLOCK ? HEAP_SMALLEST_BLOCK : size) == nullptr;
}

void* heap_alloc(int64_t n)
{
    uintptr_t size = (static_cast<uintptr_t>(n) + 15) & ~uintptr_t{7};
    if (size < HEAP_SMALLEST_BLOCK)
        size = HEAP_SMALLEST_BLOCK;
    char* p = find_free(size);
    if (!p) {
        heap_grow(static_cast<int64_t>(size));
        p = find_free(size);
    }
    char* end = next_of(p);
    list_remove(p, static_cast<uintptr_t>(end - p));
    char* rest = p + size;
    if (static_cast<uintptr_t>(end - rest) >= HEAP_SMALLEST_BLOCK) {
        link_of(p) = reinterpret_cast<uintptr_t>(rest) | BUSY_BIT;
        make_free(rest, end);
    } else {
        // Too little is left for a block of its own: it stays with p.
        link_of(p) = reinterpret_cast<uintptr_t>(end) | BUSY_BIT;
        link_of(end) &= ~(PREV_FREE_BIT | PREV_SMALL_BIT);
    }
    return p + 8;
}

int64_t heap_room(const void* a)
{
    char* data = static_cast<char*>(const_cast<void*>(a));
    if (!data || data <= heap_first || data >= heap_top)
        return 0;
    char* block = data - 8;
    if (!(link_of(block) & BUSY_BIT))
        return 0;
    return next_of(block) - data;
}

void* grow_table(void* table, int64_t count, int64_t size, int32_t* capacity)
{
    void* grown = heap_alloc(2 * *capacity * size);
    memcpy(grown, table, static_cast<size_t>(count * size));
    heap_free(table);
    *capacity *= 2;
    return grown;
}

void heap_free(void* a)
{
    char* data = static_cast<char*>(a);
    if (!data || data <= heap_first || data >= heap_top)
        return;
    char* block = data - 8;
    if (!(link_of(block) & BUSY_BIT))
        return;
    char* block_end = next_of(block);
    char* end = block_end;
    char* start = block;
    if (char* below = free_block_below(block)) {
        list_remove(below, static_cast<uintptr_t>(block - below));
        start = below;
    }
    if (end != heap_top && !(link_of(end) & BUSY_BIT)) {
        char* after = next_of(end);
        list_remove(end, static_cast<uintptr_t>(after - end));
        end = after;
    }
    make_free(start, end);
    // A big block's pages go back to the system, all but those holding the
    // words the merged free block keeps: its link and list words, its footer.
    if (static_cast<uintptr_t>(block_end - block) >= HEAP_RELEASE_SIZE)
        platform_release_pages(block + 16, block_end < end - 8 ? block_end : end - 8);
}

void heap_shrink(void* a, char* end)
{
    char* block = static_cast<char*>(a) - 8;
    char* tail = align8(end);
    char* block_end = next_of(block);
    if (tail >= block_end || static_cast<uintptr_t>(block_end - tail) < HEAP_SMALLEST_BLOCK)
        return;
    // The tail becomes a busy block of its own (the block below it is
    // busy), which is then freed as any other.
    link_of(block) = reinterpret_cast<uintptr_t>(tail) | (link_of(block) & LINK_FLAGS);
    link_of(tail) = reinterpret_cast<uintptr_t>(block_end) | BUSY_BIT;
    heap_free(tail + 8);
}

bool heap_adopt_item(char* item, int64_t size)
{
    char* block = item - 8;
    if (block < stack_base || item >= item_start)
        return false;
    char* new_top = align8(item + size);
    char* new_base = new_top + 16;
    // Every write below must fit before any pointer changes.
    arena_room(new_base + 1);

    char* old_top = heap_top;
    bool holds_data = block != stack_base;
    if (holds_data) {
        // The stack below the item becomes a frozen area, as heap_grow makes one.
        *reinterpret_cast<char**>(stack_base - 8) = frozen_stacks;
        frozen_stacks = stack_base - 8;
    }
    link_of(old_top) = reinterpret_cast<uintptr_t>(block) | (link_of(old_top) & LINK_FLAGS) | BUSY_BIT;
    link_of(block) = reinterpret_cast<uintptr_t>(new_top) | BUSY_BIT;
    heap_top = new_top;
    link_of(heap_top) = reinterpret_cast<uintptr_t>(heap_first) | BUSY_BIT;
    // An empty stack leaves only the old top's 16 bytes below the block.
    if (!holds_data)
        heap_free(old_top + 8);
    *new_base = 0;
    stack_base = new_base;
    item_start = new_base;
    stack_top = new_base;
    return true;
}

void heap_grow(int64_t n)
{
    bool holds_data = stack_base != stack_top;
    size_t item_length = holds_data ? static_cast<size_t>(stack_top - item_start) : 0;
    char* top = heap_top;
    char* frozen_end = nullptr;
    if (holds_data) {
        frozen_end = align8(stack_top + 1);
        top = frozen_end;
    }
    uintptr_t extra = (static_cast<uintptr_t>(n) + static_cast<uintptr_t>(break_increment))
        & ~static_cast<uintptr_t>(break_increment - 1);
    char* new_top = top + extra;
    char* new_base = new_top + 16;
    // Every write below must fit before any pointer changes.
    arena_room(new_base + item_length + 1);

    char* start = heap_top;
    if (holds_data) {
        *stack_top = 0;
        *reinterpret_cast<char**>(stack_base - 8) = frozen_stacks;
        frozen_stacks = stack_base - 8;
        // The old top block, with what it knows of the block below, now
        // spans the frozen stack.
        link_of(heap_top) = reinterpret_cast<uintptr_t>(frozen_end) | (link_of(heap_top) & LINK_FLAGS) | BUSY_BIT;
        start = frozen_end;
    } else if (char* below = free_block_below(heap_top)) {
        list_remove(below, static_cast<uintptr_t>(heap_top - below));
        start = below;
    }
    heap_top = new_top;
    link_of(heap_top) = reinterpret_cast<uintptr_t>(heap_first) | BUSY_BIT;
    make_free(start, heap_top);

    // The item being built moves to the fresh stack; its old copy stays in
    // the frozen block.
    if (holds_data)
        memcpy(new_base, item_start, item_length);
    new_base[item_length] = 0;
    stack_base = new_base;
    item_start = new_base;
    stack_top = new_base + item_length;
}
