// Storage: one arena holding the block heap and the working stack, and the
// string primitives.
//
// The arena runs from the start of the shell's private range up to the
// break.  Its low part is the block heap: a chain of blocks, each starting
// with a 64-bit link word that holds the address of the next block, with
// BUSY_BIT set while the block is in use.  The chain is circular: the last
// block, heap_top, links back to the first and always counts as busy.  The
// word 8 bytes above heap_top is reserved (it becomes the frozen-stack link)
// and the working stack starts 16 bytes above heap_top, at stack_base,
// growing towards the break.
//
// Free blocks are found without walking the chain.  Every free block is on
// one of HEAP_CLASSES doubly linked lists, by size: one list per size up to
// 1 KiB, then eight lists per power of two.  The list links are two 32-bit
// block numbers (offset from heap_first in 8-byte units, plus one, so that 0
// ends a list) in the block's second word, which is why the smallest block
// is 16 bytes.  A bitmap tells which lists hold blocks, so the smallest list
// above a request's own is found in a few instructions.  A request takes a
// block of exactly its size when the size has a list of its own, otherwise
// the first fit among the first few blocks of its list, otherwise the head
// of the next list that holds blocks (every block there fits), otherwise
// any fit further along its own list; a block bigger than needed is split
// and the rest goes back on a list.  Only when no free block fits does the
// heap grow, which is what a search of the whole chain would decide.
//
// Freed blocks merge with free neighbours at once, so no two free blocks
// are ever adjacent.  The following neighbour is found by the link; the one
// before is told by two more bits in the link word: PREV_FREE_BIT says the
// block just below is free, and PREV_SMALL_BIT that it is a 16-byte block
// (it starts 16 bytes below); any bigger free block ends with a footer word
// holding its own address.  The pages inside a big free block are given
// back to the system (they stay part of the arena and count against its
// limit), so a value that grew and was replaced does not stay resident.
//
// The working stack holds everything built for one command.  Finished
// pieces are fixed by bumping item_start; the item being built runs from
// item_start to stack_top.  When the heap must grow, the whole stack area
// becomes one busy heap block (a "frozen" stack, chained on frozen_stacks)
// and the item being built is copied to a fresh stack above the grown heap,
// so an item under construction may move; its old copy stays readable until
// the next stack_tidy to a mark at or below it.  Callers that build an item
// across a call that may allocate keep offsets, not addresses.  A tidy to a
// mark inside a frozen area also gives the part of the area above the mark
// back to the heap, so a loop that builds big values in a command does not
// keep every round's stack.
//
// Space is checked before every write into the stack or the top block: the
// break is moved up, in one move, by as many steps of break_increment as the
// write needs, and "no space" is reported when the system refuses.  The
// checks come before any pointer changes, so the arena stays consistent
// after that failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/platform.h"

// Records carved from the arena, or kept in frames a jump may cross, are
// plain: copied as bytes, never destroyed, laid out as written.  Each record
// type has a static_assert of this beside it.
template <typename T>
constexpr bool is_plain_record = std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>
    && std::is_standard_layout_v<T>;

// ---- block_heap.cpp ----

constexpr uintptr_t BUSY_BIT = 1;       // the block is in use
constexpr uintptr_t PREV_FREE_BIT = 2;  // the block just below is free
constexpr uintptr_t PREV_SMALL_BIT = 4; // and it is 16 bytes long (no footer)
constexpr uintptr_t LINK_FLAGS = BUSY_BIT | PREV_FREE_BIT | PREV_SMALL_BIT;

constexpr uintptr_t HEAP_SMALLEST_BLOCK = 16; // link word and free-list word
constexpr int HEAP_EXACT_CLASSES = 128;        // one list per size below 1 KiB
constexpr int HEAP_CLASSES = HEAP_EXACT_CLASSES + 24 * 8; // then 8 per power of two up to 16 GiB
// A freed block this big gives its pages back; a smaller one keeps them for
// the next value of its size (a long parameter list set again and again).
constexpr uintptr_t HEAP_RELEASE_SIZE = 256 * 1024;

constexpr int32_t BREAK_STEP_INITIAL = 0x200; // first growth step
constexpr int32_t BREAK_STEP_GROWTH = 256;    // added to the step by stack_begin
constexpr int32_t BREAK_STEP_LARGEST = 0x800; // the step stops growing here
constexpr int32_t STACK_HEADROOM = 512;       // stack_begin extends below this
constexpr int32_t TRIM_THRESHOLD = 1024;      // stack_trim gives back above this
constexpr int32_t TRIM_STEP = 512;            // and this much per call

// The list word of a free block, its second word: its neighbours on its
// list, as block numbers.
struct FreeLinks {
    uint32_t next; // 0: the last on its list
    uint32_t prev; // 0: the first on its list
};
static_assert(sizeof(FreeLinks) == 8 && std::is_trivially_copyable_v<FreeLinks>
              && std::is_standard_layout_v<FreeLinks>);

// Globals
extern char* heap_top;          // the top block (always busy, never merged)
extern int32_t break_increment; // current growth step of the break, 512 to 2048
extern char* break_end;         // the break as last moved by set_break
extern char* heap_first;        // the first block of the arena
extern uint32_t free_lists[HEAP_CLASSES]; // first block of each size class's list, 0: empty
extern uint64_t free_classes[(HEAP_CLASSES + 63) / 64]; // bit per class: its list holds blocks

// Returns at least n usable bytes, 8-byte aligned; grows the arena when no
// free block fits.  Leaves by "no space" when the system refuses memory.
void* heap_alloc(int64_t n);

// Releases the block whose data starts at a, merging it with free
// neighbours.  Null, addresses outside the heap (the working stack, the
// environment strings) and blocks already free are ignored.
void heap_free(void* a);

// The usable bytes of the busy block whose data starts at a; 0 for null and
// for addresses heap_free ignores.
int64_t heap_room(const void* a);

// A table's next size: a block for twice *capacity entries of size bytes
// holding a copy of the first count entries of table, whose block (if it
// is one) is freed; *capacity is doubled.  Leaves by "no space".
void* grow_table(void* table, int64_t count, int64_t size, int32_t* capacity);

// Gives back the part of the busy block whose data starts at a that lies
// from end on (a block's worth at least, else nothing changes).
void heap_shrink(void* a, char* end);

// Makes the last item fixed on the working stack a busy heap block of its
// own, in place: item lies 8 bytes above a word fixed for the block's link
// (stack_alloc(8) just before the item was begun), nothing is fixed after
// it, and it keeps its first size bytes.  What lies below it on the stack
// is frozen as when the heap grows, and a fresh stack starts above the
// block.  False, with nothing changed, when the item no longer lies in the
// current stack area (the heap grew meanwhile); "no space" when the fresh
// stack finds no room.
bool heap_adopt_item(char* item, int64_t size);

// True when a request for n bytes would find no free block and grow the heap.
bool heap_must_grow(int64_t n);

// Adds a free block big enough for a request of n bytes at the top of the
// arena, freezing the current stack area when it holds data; the added
// block merges with a free block below the old top.
void heap_grow(int64_t n);

// Moves the break by delta bytes; returns the previous break, or
// PLATFORM_BREAK_FAILED when the system refuses.
char* set_break(int32_t delta);

// Moves the break up past end, by as many whole steps as that takes, in one
// move; "no space" when the system refuses.
void arena_extend(const char* end);

// Makes sure every byte below end is inside the break.  Leaves by "no
// space".
inline void arena_room(const char* end)
{
    if (end > break_end)
        arena_extend(end);
}

// Creates the arena (one free block of 512 bytes and an empty stack) and
// notes where the machine stack ends.
void storage_init();

// Leaves by "no space": the machine stack is nearly used up.
[[noreturn]] void nesting_exhausted();

// Called once per level by every recursion of the shell: "no space" when
// the machine stack has too little room left for another.
inline void nesting_check()
{
    if (platform_stack_exhausted()) [[unlikely]]
        nesting_exhausted();
}

// ---- work_stack.cpp ----

// Globals
extern char* stack_base;    // lowest address of the current stack area
extern char* item_start;    // start of the item being built
extern char* stack_top;     // next free byte of the item being built
extern char* frozen_stacks; // earlier stack areas, now busy heap blocks (data addresses)

// n bytes rounded up to a multiple of 8, fixed at once.
void* stack_alloc(int64_t n);

// Starts an item after making head-room; returns item_start.
char* stack_begin();

// Appends byte c to the item being built.
inline void stack_push(int c)
{
    arena_room(stack_top + 1);
    *stack_top++ = static_cast<char>(c);
}

// Appends the bytes of s (without its NUL) to the item being built.
void stack_push_text(const char* s);

// Terminates the item with a NUL at e, fixes it and returns its start.
char* stack_end(char* e);

// A fixed copy of s on the stack.
char* stack_copy(const char* s);

// A mark for stack_tidy: the current item_start (no item under construction).
inline char* stack_mark()
{
    return item_start;
}

// Releases everything above mark (0: the whole stack), frozen areas
// included.  When the mark lies in a frozen area, the part of that area
// above the mark goes back to the heap too, so nothing above the mark may be
// read afterwards: the owner of anything recorded there (the here-document
// files, remove_temps) lets go of it first.
void stack_tidy(char* mark);

// Gives back TRIM_STEP bytes of break when more than TRIM_THRESHOLD lie idle
// above the stack base.
void stack_trim();

// Keeps the item being built across work that uses the stack itself: the
// item is fixed (its length left in *length) and its start returned; after
// the work, stack_resume_item cuts the stack back to it and makes it the
// item being built again, moved to the current stack if the heap grew.
char* stack_hold_item(int64_t* length);
void stack_resume_item(char* held, int64_t length);

// Offset of the item being built.
inline int64_t stack_offset()
{
    return stack_top - item_start;
}

// ---- strings.cpp ----

// Copies from (with its NUL) to to; returns the address of the copied NUL.
char* copy_into(const char* from, char* to);

// True when the byte c occurs in set before its terminator.
bool char_in_set(int c, const char* set);

// 0 when a and b are equal, else the difference of the first differing
// bytes taken as signed chars.
int compare_strings(const char* a, const char* b);

// Bytes of s including its NUL; 0 for null.
int64_t string_size(const char* s);

// Sorts the k texts v[0] to v[k-1] into ascending compare_strings order, in
// n log n comparisons, equal texts keeping their order.  Uses room for k / 2
// pointers above the working stack's top, unfixed; leaves by "no space" when
// even that cannot be had.
void sort_strings(char** v, int32_t k);
