// The block heap, the working stack and the string primitives.
#include "support.h"

#include "output/output.h"
#include "platform/platform.h"
#include "signals/signals.h"
#include "storage/storage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <random>
#include <vector>

namespace {

class Storage : public ShellTest {
protected:
    int32_t saved_step = 0;
    void SetUp() override
    {
        ShellTest::SetUp();
        saved_step = break_increment;
    }
    void TearDown() override
    {
        break_increment = saved_step;
        ShellTest::TearDown();
    }
};

// The size of a block.
uintptr_t size_of(char* block)
{
    return static_cast<uintptr_t>(next_of(block) - block);
}

// The block that holds address.
char* block_holding(char* address)
{
    char* p = heap_first;
    while (p != heap_top && next_of(p) <= address)
        p = next_of(p);
    return p;
}

// The biggest free block, walking the chain; 0 when none is free.
uintptr_t largest_free_block()
{
    uintptr_t largest = 0;
    for (char* p = heap_first; p != heap_top; p = next_of(p))
        if (!is_busy(p))
            largest = std::max(largest, size_of(p));
    return largest;
}

// Takes every free block, biggest first, so that nothing is free at all.
void take_every_free_block()
{
    while (uintptr_t largest = largest_free_block())
        heap_alloc(static_cast<int32_t>(largest - 8));
}

// Takes every run of adjacent free blocks of at least size bytes, so that a
// request needing size bytes finds no fit.
void exhaust_free_runs(uintptr_t size)
{
    for (;;) {
        uintptr_t largest = 0;
        for (char* p = heap_first; p != heap_top;) {
            if (is_busy(p)) {
                p = next_of(p);
                continue;
            }
            char* q = p;
            while (q != heap_top && !is_busy(q))
                q = next_of(q);
            largest = std::max(largest, static_cast<uintptr_t>(q - p));
            p = q;
        }
        if (largest < size)
            return;
        heap_alloc(static_cast<int32_t>(largest - 8));
    }
}

// count blocks of n bytes, one after the other in a part of the heap where
// nothing else is free: every block is carved from the one free block.
std::vector<char*> fresh_blocks(int count, int32_t n)
{
    stack_tidy(nullptr);
    take_every_free_block();
    std::vector<char*> blocks;
    for (int i = 0; i < count; i++)
        blocks.push_back(static_cast<char*>(heap_alloc(n)) - 8);
    for (int i = 1; i < count; i++)
        EXPECT_EQ(next_of(blocks[i - 1]), blocks[i]) << "block " << i << " is not next to the one before";
    return blocks;
}

// The heap's link words, first block to top block.
std::vector<uintptr_t> heap_links()
{
    std::vector<uintptr_t> links;
    char* p = heap_first;
    for (;;) {
        links.push_back(link_of(p));
        if (p == heap_top)
            return links;
        p = next_of(p);
    }
}

// Everything the heap promises of its chain and lists, or the first fault:
// addresses rise to the top, which links back to the first block; no two
// free blocks are adjacent; each block's bits tell the truth about the one
// below; free blocks of 24 bytes or more end with their own address; every
// free block is on the list of its size exactly once, and the bitmap marks
// the lists that hold blocks.
std::string heap_fault()
{
    size_t free_count = 0;
    char* below = nullptr;
    for (char* p = heap_first;; p = next_of(p)) {
        uintptr_t link = link_of(p);
        bool below_free = below && !is_busy(below);
        if (((link & PREV_FREE_BIT) != 0) != below_free)
            return "the free bit below is wrong at offset " + std::to_string(p - heap_first);
        if (below_free && ((link & PREV_SMALL_BIT) != 0) != (size_of(below) == 16))
            return "the small bit below is wrong at offset " + std::to_string(p - heap_first);
        if (p == heap_top) {
            if ((link & ~(PREV_FREE_BIT | PREV_SMALL_BIT)) != (reinterpret_cast<uintptr_t>(heap_first) | BUSY_BIT))
                return "the top block does not link back to the first";
            break;
        }
        char* q = next_of(p);
        if (q <= p || q > heap_top || size_of(p) < HEAP_SMALLEST_BLOCK)
            return "the chain breaks at offset " + std::to_string(p - heap_first);
        if (!is_busy(p)) {
            free_count++;
            if (below_free)
                return "two free blocks are adjacent at offset " + std::to_string(p - heap_first);
            if (size_of(p) > 16 && *reinterpret_cast<char**>(q - 8) != p)
                return "a free block's footer is wrong at offset " + std::to_string(p - heap_first);
        }
        below = p;
    }
    size_t listed = 0;
    for (int c = 0; c < HEAP_CLASSES; c++) {
        bool marked = (free_classes[c / 64] >> (c % 64)) & 1;
        if (marked != (free_lists[c] != 0))
            return "the bitmap is wrong for list " + std::to_string(c);
        uint32_t previous = 0;
        for (uint32_t n = free_lists[c]; n;) {
            char* block = heap_first + (uintptr_t(n - 1) << 3);
            const FreeLinks& links = *reinterpret_cast<FreeLinks*>(block + 8);
            if (is_busy(block) || block_holding(block) != block)
                return "list " + std::to_string(c) + " holds something that is no free block";
            if (links.prev != previous)
                return "a back link is wrong on list " + std::to_string(c);
            uintptr_t size = size_of(block);
            int expected = size < 1024 ? static_cast<int>(size / 8)
                                       : 128 + (std::bit_width(size) - 11) * 8 + static_cast<int>((size >> (std::bit_width(size) - 4)) & 7);
            if (expected != c)
                return "a block of " + std::to_string(size) + " bytes is on list " + std::to_string(c);
            if (++listed > free_count)
                return "the lists hold more blocks than are free";
            previous = n;
            n = links.next;
        }
    }
    if (listed != free_count)
        return std::to_string(free_count - listed) + " free blocks are on no list";
    return "";
}

} // namespace

TEST(StorageInit, OneFreeBlockOf512AndAnEmptyStackAbove)
{
    const InitialArena& a = initial_arena;
    EXPECT_EQ(a.link, reinterpret_cast<uintptr_t>(a.first + 512)); // free: no busy bit
    EXPECT_EQ(a.top, a.first + 512);
    EXPECT_EQ(a.top_link, reinterpret_cast<uintptr_t>(a.first) | BUSY_BIT | PREV_FREE_BIT);
    EXPECT_EQ(a.base, a.first + 528);
    EXPECT_EQ(a.item, a.base);
    EXPECT_EQ(a.top_of_item, a.base);
    EXPECT_EQ(a.frozen, nullptr);
}

TEST_F(Storage, TopBlockLinksBackToTheFirstAndCountsAsBusy)
{
    heap_alloc(100);
    EXPECT_EQ(link_of(heap_top) & ~(PREV_FREE_BIT | PREV_SMALL_BIT), reinterpret_cast<uintptr_t>(heap_first) | BUSY_BIT);
    EXPECT_EQ(stack_base, heap_top + 16);
    EXPECT_EQ(heap_fault(), "");
}

TEST_F(Storage, AFreedBlockIsHandedOutAgainBeforeTheHeapGrows)
{
    std::vector<char*> block = fresh_blocks(16, 24);
    char* top = heap_top;
    heap_free(block[3] + 8);
    heap_free(block[10] + 8);
    // Blocks of one size come back newest first.
    EXPECT_EQ(heap_alloc(24), block[10] + 8);
    EXPECT_EQ(heap_alloc(17), block[3] + 8); // 17 bytes need a 32-byte block too
    EXPECT_EQ(heap_top, top);

    // A smaller request splits a freed block; the rest is a free block of
    // its own, known to the block above it as a small free block below.
    heap_free(block[3] + 8);
    EXPECT_EQ(heap_alloc(8), block[3] + 8);
    EXPECT_EQ(link_of(block[3]), reinterpret_cast<uintptr_t>(block[3] + 16) | BUSY_BIT);
    EXPECT_EQ(link_of(block[3] + 16), reinterpret_cast<uintptr_t>(block[4]));
    EXPECT_EQ(link_of(block[4]), reinterpret_cast<uintptr_t>(block[5]) | BUSY_BIT | PREV_FREE_BIT | PREV_SMALL_BIT);
    EXPECT_EQ(heap_alloc(8), block[3] + 24);
    EXPECT_EQ(link_of(block[4]), reinterpret_cast<uintptr_t>(block[5]) | BUSY_BIT);
    EXPECT_EQ(heap_top, top);
    EXPECT_EQ(heap_fault(), "");
}

TEST_F(Storage, AFitAnywhereInTheHeapIsUsedBeforeItGrows)
{
    // Blocks too big for a list of their own size: the request scans.
    std::vector<char*> block = fresh_blocks(40, 2000);
    char* top = heap_top;
    heap_free(block[2] + 8);
    heap_free(block[30] + 8);
    EXPECT_EQ(largest_free_block(), 2008u);
    char* a = static_cast<char*>(heap_alloc(2000));
    char* b = static_cast<char*>(heap_alloc(1990));
    EXPECT_TRUE((a == block[2] + 8 && b == block[30] + 8) || (a == block[30] + 8 && b == block[2] + 8));
    EXPECT_EQ(heap_top, top);
    EXPECT_EQ(heap_fault(), "");
}

TEST_F(Storage, NeighboursMergeWhenFreedInAnyOrder)
{
    // Blocks 5 to 7 are freed in each order; each time they become one
    // free block that serves a request none of them could serve alone.
    const std::vector<std::vector<int>> orders = {{5, 6, 7}, {7, 6, 5}, {5, 7, 6}, {6, 5, 7}, {6, 7, 5}, {7, 5, 6}};
    for (const std::vector<int>& order : orders) {
        std::vector<char*> block = fresh_blocks(10, 24);
        char* top = heap_top;
        for (int i : order)
            heap_free(block[static_cast<size_t>(i)] + 8);
        std::string shown = std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]);
        EXPECT_EQ(link_of(block[5]), reinterpret_cast<uintptr_t>(block[8])) << "order " << shown;
        EXPECT_EQ(*reinterpret_cast<char**>(block[8] - 8), block[5]) << "order " << shown;
        EXPECT_EQ(link_of(block[8]), reinterpret_cast<uintptr_t>(block[9]) | BUSY_BIT | PREV_FREE_BIT) << "order " << shown;
        EXPECT_EQ(heap_fault(), "") << "order " << shown;
        EXPECT_EQ(heap_alloc(80), block[5] + 8) << "order " << shown; // 88 of the 96 bytes
        EXPECT_EQ(heap_top, top) << "order " << shown;
        EXPECT_EQ(heap_fault(), "") << "order " << shown;
    }
}

TEST_F(Storage, ZeroBytesGiveTheSmallestBlock)
{
    std::vector<char*> block = fresh_blocks(1, 0);
    char* a = block[0] + 8;
    EXPECT_EQ(link_of(block[0]), reinterpret_cast<uintptr_t>(block[0] + 16) | BUSY_BIT);
    char* b = static_cast<char*>(heap_alloc(0));
    EXPECT_EQ(b, a + 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(heap_alloc(1)) % 8, 0u);
    EXPECT_EQ(heap_fault(), "");
}

TEST_F(Storage, GrowthAddsSizePlusStepWithTheStepsLowBitsCleared)
{
    take_every_free_block();
    char* old_top = heap_top;
    break_increment = 768;
    char* a = static_cast<char*>(heap_alloc(512)); // needs 520 bytes
    // (520 + 768) with the bits of 767 cleared is 1280.
    EXPECT_EQ(heap_top, old_top + 1280);
    EXPECT_EQ(a, old_top + 8);
    EXPECT_EQ(link_of(old_top) & ~PREV_FREE_BIT, reinterpret_cast<uintptr_t>(old_top + 520) | BUSY_BIT);
    EXPECT_EQ(link_of(old_top + 520), reinterpret_cast<uintptr_t>(heap_top)); // free remainder
    EXPECT_EQ(link_of(heap_top), reinterpret_cast<uintptr_t>(heap_first) | BUSY_BIT | PREV_FREE_BIT);
    EXPECT_EQ(stack_base, heap_top + 16);
    EXPECT_EQ(item_start, stack_base);
    EXPECT_EQ(stack_top, stack_base);
    EXPECT_EQ(heap_fault(), "");
}

TEST_F(Storage, GrowthByPowerOfTwoStepRoundsToAMultiple)
{
    take_every_free_block();
    char* old_top = heap_top;
    break_increment = 1024;
    char* a = static_cast<char*>(heap_alloc(1000 - 8)); // needs 1000 bytes
    EXPECT_EQ(heap_top, old_top + 1024); // (1000 + 1024) rounded down to 1024s
    EXPECT_EQ(a, old_top + 8);
    EXPECT_EQ(link_of(old_top + 1000), reinterpret_cast<uintptr_t>(heap_top)); // 24 bytes left
    EXPECT_EQ(heap_fault(), "");
}

TEST_F(Storage, GrowthMergesWithAFreeBlockBelowTheTop)
{
    take_every_free_block();
    char* last = block_holding(heap_top - 1);
    uintptr_t size = size_of(last);
    heap_free(last + 8);
    ASSERT_EQ(block_holding(heap_top - 1), last);
    char* old_top = heap_top;
    // Too big for the free block alone: the heap grows, and the new block
    // starts where the free one did.
    EXPECT_EQ(heap_alloc(static_cast<int32_t>(size)), last + 8);
    EXPECT_GT(heap_top, old_top);
    EXPECT_EQ(heap_fault(), "");
}

TEST_F(Storage, FreeingAStackAddressNullOrAFreeBlockChangesNothing)
{
    std::vector<char*> block = fresh_blocks(3, 40);
    heap_free(block[1] + 8);
    char* s = stack_copy("on the stack");
    char* t = static_cast<char*>(stack_alloc(16));
    memset(t, 'x', 16);
    std::vector<uintptr_t> before = heap_links();
    uintptr_t word_below = *reinterpret_cast<uintptr_t*>(t - 8);
    uintptr_t word_at = *reinterpret_cast<uintptr_t*>(t + 8);
    heap_free(s);
    heap_free(t + 8);
    heap_free(heap_top + 8); // the reserved word above the top block
    heap_free(nullptr);
    heap_free(block[1] + 8); // already free
    EXPECT_EQ(heap_links(), before);
    EXPECT_EQ(*reinterpret_cast<uintptr_t*>(t - 8), word_below);
    EXPECT_EQ(*reinterpret_cast<uintptr_t*>(t + 8), word_at);
    EXPECT_STREQ(s, "on the stack");
    EXPECT_EQ(heap_fault(), "");
}

TEST_F(Storage, ItemUnderConstructionMovesWhenTheHeapGrows)
{
    char* fixed = stack_copy("fixed");
    char* old_base = stack_base;
    char* old_top_block = heap_top;
    char* old_item = stack_begin();
    stack_push_text("half built");
    int64_t offset = stack_offset();

    exhaust_free_runs(4096 + 8);
    heap_alloc(4096);

    // The item is copied to the new stack base, its offset kept.
    EXPECT_NE(item_start, old_item);
    EXPECT_EQ(item_start, stack_base);
    EXPECT_EQ(stack_base, heap_top + 16);
    EXPECT_EQ(stack_offset(), offset);
    EXPECT_EQ(std::string(item_start, static_cast<size_t>(stack_offset())), "half built");
    // The old area is a busy block on frozen_stacks; both old copies read on.
    EXPECT_EQ(frozen_stacks, old_base - 8);
    EXPECT_EQ(frozen_stacks, old_top_block + 8);
    EXPECT_TRUE(is_busy(old_top_block));
    EXPECT_STREQ(old_item, "half built");
    EXPECT_STREQ(fixed, "fixed");

    // Building goes on at the new place.
    stack_push('!');
    char* done = stack_end(stack_top);
    EXPECT_STREQ(done, "half built!");
    EXPECT_STREQ(old_item, "half built");

    stack_tidy(nullptr);
    EXPECT_EQ(frozen_stacks, nullptr);
    EXPECT_FALSE(is_busy(block_holding(old_top_block)));
    EXPECT_EQ(heap_fault(), "");
}

TEST_F(Storage, GrowthWithAnEmptyStackFreezesNothing)
{
    char* before = frozen_stacks;
    exhaust_free_runs(2008);
    char* old_top = heap_top;
    heap_alloc(2000);
    ASSERT_NE(heap_top, old_top);
    EXPECT_EQ(frozen_stacks, before);
    EXPECT_EQ(item_start, stack_base);
    EXPECT_EQ(stack_top, stack_base);
}

TEST_F(Storage, TidyToZeroReturnsEveryFrozenArea)
{
    char* areas[2];
    for (char*& area : areas) {
        stack_copy("keep me");
        stack_begin();
        stack_push_text("building");
        area = heap_top; // the top block that is about to span the stack
        exhaust_free_runs(1024 + 8);
        heap_alloc(1024);
    }
    ASSERT_EQ(frozen_stacks, areas[1] + 8);
    ASSERT_EQ(*reinterpret_cast<char**>(frozen_stacks), areas[0] + 8);
    EXPECT_TRUE(is_busy(areas[0]));
    EXPECT_TRUE(is_busy(areas[1]));

    stack_tidy(nullptr);
    EXPECT_EQ(frozen_stacks, nullptr);
    EXPECT_FALSE(is_busy(block_holding(areas[0])));
    EXPECT_FALSE(is_busy(block_holding(areas[1])));
    EXPECT_EQ(item_start, stack_base);
    EXPECT_EQ(stack_top, stack_base);
    EXPECT_EQ(heap_fault(), "");
}

TEST_F(Storage, TidyToAMarkKeepsTheAreasBelowIt)
{
    // Freezes the current area (which holds data) by growing the heap;
    // returns the area's top block.
    auto freeze = [] {
        char* area = heap_top;
        exhaust_free_runs(512 + 8);
        heap_alloc(512);
        return area;
    };
    stack_copy("first area");
    char* first_area = freeze();
    char* second = stack_copy("second area");
    char* mark = stack_mark();
    stack_copy("above the mark");
    char* second_area = freeze();
    stack_copy("third area");
    char* third_area = freeze();
    stack_copy("current area");
    ASSERT_EQ(frozen_stacks, third_area + 8);

    stack_tidy(mark);
    // The area holding the mark keeps its data below the mark; only the
    // area above it goes back to the heap.
    EXPECT_EQ(frozen_stacks, second_area + 8);
    EXPECT_TRUE(is_busy(first_area));
    EXPECT_TRUE(is_busy(second_area));
    EXPECT_FALSE(is_busy(block_holding(third_area)));
    EXPECT_STREQ(second, "second area");
    // The area holding the mark now ends at the mark; its top is free.
    EXPECT_EQ(next_of(second_area), mark);
    EXPECT_FALSE(is_busy(mark));
    // The mark lies below the current area: all of the current area goes.
    EXPECT_EQ(item_start, stack_base);
    EXPECT_EQ(stack_top, stack_base);
    EXPECT_EQ(heap_fault(), "");
}

TEST_F(Storage, AnAdoptedItemBecomesABlockInPlaceAndTheStackMovesAboveIt)
{
    // Nothing below the item: the old top's 16 bytes go back to the heap.
    stack_tidy(nullptr);
    char* old_top = heap_top;
    stack_alloc(8);
    char* item = stack_copy("a value taken where it lies");
    ASSERT_EQ(item, old_top + 24);
    ASSERT_TRUE(heap_adopt_item(item, string_size(item)));
    EXPECT_EQ(frozen_stacks, nullptr);
    EXPECT_FALSE(is_busy(block_holding(old_top)));
    EXPECT_TRUE(is_busy(item - 8));
    EXPECT_EQ(heap_room(item), 32);
    EXPECT_EQ(heap_top, item + 32);
    EXPECT_EQ(stack_base, heap_top + 16);
    EXPECT_EQ(item_start, stack_base);
    EXPECT_EQ(heap_fault(), "");

    // Data below it: that part of the stack is frozen, and a tidy to a mark
    // inside it gives back what lies above the mark, not the block.
    char* below = stack_copy("below the mark");
    char* mark = stack_mark();
    stack_copy("above the mark");
    char* area = heap_top;
    stack_alloc(8);
    char* second = stack_copy("the second value");
    ASSERT_TRUE(heap_adopt_item(second, 5)); // keeps "the s" and no more
    second[4] = 0;
    EXPECT_EQ(frozen_stacks, area + 8);
    EXPECT_EQ(next_of(area), second - 8);
    EXPECT_EQ(heap_room(second), 8);
    stack_tidy(mark);
    EXPECT_EQ(frozen_stacks, area + 8);
    EXPECT_EQ(next_of(area), mark);
    EXPECT_STREQ(below, "below the mark");
    EXPECT_STREQ(second, "the ");
    EXPECT_STREQ(item, "a value taken where it lies");
    EXPECT_EQ(heap_fault(), "");
    heap_free(item);
    heap_free(second);
    stack_tidy(nullptr);
    EXPECT_EQ(heap_fault(), "");
}

TEST_F(Storage, AnItemTheHeapMovedIsNotAdopted)
{
    stack_alloc(8);
    stack_begin();
    stack_push_text("moves");
    exhaust_free_runs(1024 + 8);
    heap_alloc(1024);
    char* item = stack_end(stack_top);
    char* top = heap_top;
    char* base = stack_base;
    EXPECT_FALSE(heap_adopt_item(item, string_size(item)));
    EXPECT_EQ(heap_top, top);
    EXPECT_EQ(stack_base, base);
    EXPECT_STREQ(item, "moves");
    stack_tidy(nullptr);
    EXPECT_EQ(heap_fault(), "");
}

TEST_F(Storage, AHeldItemResumesIntactWhenTheHeapGrewMeanwhile)
{
    stack_copy("below");
    stack_begin();
    stack_push_text("held text");
    int64_t length = 0;
    char* held = stack_hold_item(&length);
    char* area = heap_top; // the top block that is about to span the stack
    // Work above the held item that grows the heap.
    stack_copy("work above the item");
    exhaust_free_runs(4096 + 8);
    heap_alloc(4096);
    ASSERT_EQ(frozen_stacks, area + 8);

    stack_resume_item(held, length);
    EXPECT_EQ(item_start, stack_base);
    EXPECT_EQ(std::string(item_start, static_cast<size_t>(stack_offset())), "held text");
    // The frozen area keeps what lies below the held item only.
    EXPECT_EQ(next_of(area), held);
    stack_push('!');
    EXPECT_STREQ(stack_end(stack_top), "held text!");
    EXPECT_EQ(heap_fault(), "");
}

// Pages of [from, to) that are resident.
size_t resident_pages(char* from, char* to)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    char* first = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1));
    size_t count = to > first ? static_cast<size_t>(to - first) / page : 0;
    std::vector<unsigned char> flags(count + 1);
    if (count == 0 || mincore(first, count * page, flags.data()) != 0)
        return 0;
    return static_cast<size_t>(std::count_if(flags.begin(), flags.begin() + static_cast<long>(count),
                                             [](unsigned char f) { return (f & 1) != 0; }));
}

TEST_F(Storage, ABigFreedBlockGivesItsPagesBackAndStaysUsable)
{
    fresh_blocks(3, 16); // nothing else free: the big block comes from the top
    const int32_t size = 1 << 20;
    char* big = static_cast<char*>(heap_alloc(size));
    heap_alloc(16); // keeps the big block off the top
    memset(big, 'b', size);
    ASSERT_GT(resident_pages(big, big + size), 200u);
    heap_free(big);
    EXPECT_EQ(resident_pages(big + 4096, big + size - 4096), 0u);
    EXPECT_EQ(heap_fault(), "");
    // The space serves the next request of its size, which may use all of it.
    char* again = static_cast<char*>(heap_alloc(size));
    EXPECT_EQ(again, big);
    memset(again, 'c', size);
    EXPECT_EQ(again[size - 1], 'c');
    heap_free(again);
    EXPECT_EQ(heap_fault(), "");
}

// Random requests and releases of sizes from 0 bytes to past the size at
// which pages go back to the system.  After every step the chain and lists
// are sound; every live block keeps its contents; a request grows the heap
// only when no free block could have served it; and the heap stays within
// a small multiple of the most that was live at once.
TEST_F(Storage, FragmentationKeepsTheHeapSoundAndGrowsItOnlyWhenNothingFits)
{
    struct Live {
        unsigned char* data;
        size_t size;
        unsigned char fill;
    };
    std::mt19937 random(99);
    std::vector<Live> live;
    stack_tidy(nullptr);
    char* first_top = heap_top;
    size_t live_bytes = 0;
    size_t most_live = 0;
    for (int step = 0; step < 6000; step++) {
        bool release = !live.empty() && (random() % 100 < 45 || live_bytes > (8u << 20));
        if (release) {
            size_t i = random() % live.size();
            Live l = live[i];
            for (size_t j = 0; j < l.size; j++)
                ASSERT_EQ(l.data[j], l.fill) << "a live block lost its contents at step " << step;
            heap_free(l.data);
            live_bytes -= l.size;
            live[i] = live.back();
            live.pop_back();
        } else {
            size_t size;
            switch (random() % 10) {
            case 0:
                size = (HEAP_RELEASE_SIZE + random() % HEAP_RELEASE_SIZE); // big: pages go back when freed
                break;
            case 1:
            case 2:
                size = 1024 + random() % 20000;
                break;
            default:
                size = random() % 200;
                break;
            }
            bool fits = largest_free_block() >= ((size + 15) & ~size_t{7});
            char* top = heap_top;
            unsigned char* data = static_cast<unsigned char*>(heap_alloc(static_cast<int32_t>(size)));
            if (fits)
                ASSERT_EQ(heap_top, top) << "the heap grew for " << size << " bytes with a fit free, step " << step;
            unsigned char fill = static_cast<unsigned char>(random());
            memset(data, fill, size);
            live.push_back({data, size, fill});
            live_bytes += size;
            most_live = std::max(most_live, live_bytes);
        }
        if (step % 50 == 0 || step > 5900)
            ASSERT_EQ(heap_fault(), "") << "at step " << step;
    }
    EXPECT_LT(static_cast<size_t>(heap_top - first_top), 3 * most_live + (1u << 20));
    for (Live& l : live)
        heap_free(l.data);
    EXPECT_EQ(heap_fault(), "");
}

TEST_F(Storage, StackAllocRoundsToEightAndFixesAtOnce)
{
    char* a = static_cast<char*>(stack_alloc(1));
    char* b = static_cast<char*>(stack_alloc(9));
    char* c = static_cast<char*>(stack_alloc(0));
    EXPECT_EQ(b, a + 8);
    EXPECT_EQ(c, b + 16);
    EXPECT_EQ(item_start, c);
    EXPECT_EQ(stack_top, c);
    char* s = stack_copy("abc");
    EXPECT_EQ(s, c);
    EXPECT_EQ(item_start, s + 8);
}

TEST_F(Storage, StackBeginMakesHeadRoomWithAGrowingStep)
{
    break_increment = 512;
    const int32_t steps[] = {512, 768, 1024, 1280, 1536, 1792, 2048, 2048};
    for (int32_t step : steps) {
        // Leave 100 bytes between the item and the break.
        stack_alloc(static_cast<int32_t>(break_end - item_start) - 100);
        ASSERT_LT(break_end - item_start, 512);
        char* end = break_end;
        stack_begin();
        EXPECT_EQ(break_end, end + step);
    }
    EXPECT_EQ(break_increment, 2048);
    // With enough room, stack_begin leaves the break alone.
    char* end = break_end;
    stack_begin();
    EXPECT_EQ(break_end, end);
}

TEST_F(Storage, TrimGivesBack512BytesPerCall)
{
    stack_begin();
    for (int i = 0; i < 6000; i++)
        stack_push('x');
    stack_end(stack_top);
    stack_tidy(nullptr);
    ASSERT_GT(break_end - stack_base, 6000);
    int calls = 0;
    while (break_end - stack_base > 1024) {
        char* end = break_end;
        stack_trim();
        ASSERT_EQ(break_end, end - 512);
        calls++;
    }
    EXPECT_GT(calls, 8);
    EXPECT_GT(break_end - stack_base, 512);
    char* end = break_end;
    stack_trim();
    EXPECT_EQ(break_end, end);
    // The stack still grows again afterwards.
    char* s = stack_begin();
    for (int i = 0; i < 3000; i++)
        stack_push('y');
    stack_end(stack_top);
    EXPECT_EQ(s[2999], 'y');
    EXPECT_EQ(s[3000], 0);
}

// ---- no space ----

namespace {

// Checks made in a child process, which must not use the C++ library: the
// first failed check is written to the pipe and the child exits with 1.
int report_fd = -1;

[[noreturn]] void child_fail(const char* what)
{
    (void)!write(report_fd, what, strlen(what));
    _exit(1);
}

#define CHILD_CHECK(condition)                                                                     \
    do {                                                                                           \
        if (!(condition))                                                                          \
            child_fail("line " OLM_STRINGIFY(__LINE__) ": " #condition);                           \
    } while (0)
#define OLM_STRINGIFY(x) OLM_STRINGIFY2(x)
#define OLM_STRINGIFY2(x) #x

// The data size the process uses now, from /proc/self/status.
long data_size_bytes()
{
    static char text[4096];
    int fd = open("/proc/self/status", O_RDONLY);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = 0;
    const char* p = strstr(text, "VmData:");
    if (!p)
        return -1;
    long kb = 0;
    for (p += 7; *p == ' ' || *p == '\t'; p++) {
    }
    for (; *p >= '0' && *p <= '9'; p++)
        kb = kb * 10 + (*p - '0');
    return kb * 1024;
}

// A failure message captured without the C++ library.
struct Captured {
    bool failed;
    char text[128];
};

Captured armed(void (*fn)(void*), void* arg)
{
    Captured c{};
    int fd = memfd_create("olm-unit-child", 0);
    int saved = output_fd;
    output_fd = fd;
    c.failed = run_armed(fn, arg);
    output_fd = saved;
    lseek(fd, 0, SEEK_SET);
    ssize_t n = read(fd, c.text, sizeof c.text - 1);
    c.text[n > 0 ? n : 0] = 0;
    close(fd);
    return c;
}

bool said_no_space(const Captured& c)
{
    return c.failed && strcmp(c.text, "no space\n") == 0 && exit_status == 1;
}

struct Request {
    int32_t size;
    void* result;
};

void alloc_job(void* p)
{
    Request* r = static_cast<Request*>(p);
    r->result = heap_alloc(r->size);
}

long pushed_count = 0;

void push_job(void*)
{
    stack_begin();
    for (pushed_count = 0; pushed_count < (64L << 20); pushed_count++)
        stack_push('p');
}

void copy_job(void* p)
{
    *static_cast<char**>(p) = stack_copy("still works");
}

// Walks the chain from the first block: addresses rise up to heap_top,
// which links back to the first block.
bool heap_chain_sound()
{
    char* p = heap_first;
    for (long steps = 0; steps < 10000000; steps++) {
        if (p == heap_top)
            return (link_of(p) & ~(PREV_FREE_BIT | PREV_SMALL_BIT)) == (reinterpret_cast<uintptr_t>(heap_first) | BUSY_BIT);
        char* q = next_of(p);
        if (q <= p || q > heap_top)
            return false;
        p = q;
    }
    return false;
}

void no_space_child()
{
    // The break comes down to just above the empty stack, which also gives
    // back the pages made accessible ahead of it; 2 MiB more may be used.
    stack_tidy(nullptr);
    CHILD_CHECK(set_break(static_cast<int32_t>(stack_base + 1024 - break_end)) != PLATFORM_BREAK_FAILED);
    long used = data_size_bytes();
    CHILD_CHECK(used > 0);
    struct rlimit limit;
    CHILD_CHECK(getrlimit(RLIMIT_DATA, &limit) == 0);
    limit.rlim_cur = static_cast<rlim_t>(used + (2L << 20));
    CHILD_CHECK(setrlimit(RLIMIT_DATA, &limit) == 0);

    // A request far beyond the limit fails before anything changes: the
    // item being built stays where it was, intact.
    stack_begin();
    stack_push_text("under construction");
    char* item = item_start;
    char* top = heap_top;
    char* base = stack_base;
    Request big{64 << 20, nullptr};
    CHILD_CHECK(said_no_space(armed(alloc_job, &big)));
    CHILD_CHECK(heap_top == top && stack_base == base && item_start == item);
    CHILD_CHECK(stack_top == item + 18 && memcmp(item, "under construction", 18) == 0);
    CHILD_CHECK(frozen_stacks == nullptr || reinterpret_cast<uintptr_t>(frozen_stacks) < reinterpret_cast<uintptr_t>(base));
    CHILD_CHECK(heap_chain_sound());
    CHILD_CHECK(strcmp(stack_end(stack_top), "under construction") == 0);
    stack_tidy(nullptr);

    // The stack grows until the break cannot move: to within a few pages of
    // the limit, though by then the steps of pages made accessible ahead of
    // the break are bigger than what is left.  (The 64 KiB left accessible
    // above the break when it came down were counted as used.)
    Captured c = armed(push_job, nullptr);
    CHILD_CHECK(said_no_space(c));
    CHILD_CHECK(pushed_count > (2L << 20) - (64L << 10) && pushed_count < (2L << 20) + (128L << 10));
    CHILD_CHECK(stack_top <= break_end);
    stack_tidy(nullptr);

    // Afterwards small stack items and heap blocks are still served.
    char* copy = nullptr;
    CHILD_CHECK(!armed(copy_job, &copy).failed && strcmp(copy, "still works") == 0);
    Request small{16, nullptr};
    CHILD_CHECK(!armed(alloc_job, &small).failed && small.result);
    memset(small.result, 'z', 16);
    stack_tidy(nullptr);

    // The heap grows until the break cannot move (after using what free
    // space earlier tests left in it, which grows with HEAP_RELEASE_SIZE).
    static char* blocks[32768];
    int count = 0;
    bool refused = false;
    while (count < 32768) {
        Request r{4096, nullptr};
        Captured a = armed(alloc_job, &r);
        if (a.failed) {
            CHILD_CHECK(said_no_space(a));
            refused = true;
            break;
        }
        blocks[count++] = static_cast<char*>(r.result);
    }
    CHILD_CHECK(refused);
    CHILD_CHECK(count > 100);
    CHILD_CHECK(heap_chain_sound());
    CHILD_CHECK(stack_base == heap_top + 16 && item_start == stack_base && stack_top == stack_base);

    // Two neighbours given back serve a request neither could alone, and
    // small requests are served; the break cannot move, so the heap must
    // find the room within itself.
    int k = count - 2;
    for (; k >= 0; k--) {
        char* a = blocks[k] - 8;
        char* b = blocks[k + 1] - 8;
        if (b <= a)
            continue;
        char* p = next_of(a);
        while (p < b && !is_busy(p))
            p = next_of(p);
        if (p == b)
            break;
    }
    CHILD_CHECK(k >= 0);
    char* top_before = heap_top;
    heap_free(blocks[k]);
    heap_free(blocks[k + 1]);
    Request pair{8000, nullptr};
    CHILD_CHECK(!armed(alloc_job, &pair).failed);
    CHILD_CHECK(heap_top == top_before);
    CHILD_CHECK(static_cast<char*>(pair.result) <= blocks[k] && static_cast<char*>(pair.result) + 8000 <= blocks[k + 1] + 4096);
    Request tiny{16, nullptr};
    CHILD_CHECK(!armed(alloc_job, &tiny).failed && tiny.result);
    CHILD_CHECK(heap_top == top_before);
    CHILD_CHECK(heap_chain_sound());
    _exit(0);
}

} // namespace

TEST_F(Storage, NoSpaceUnderADataLimitLeavesTheArenaWorking)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipe_fds[0]);
        report_fd = pipe_fds[1];
        no_space_child();
    }
    close(pipe_fds[1]);
    std::string report;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(report, "");
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- string primitives ----

TEST(Strings, SizeCountsTheTerminator)
{
    EXPECT_EQ(string_size(""), 1);
    EXPECT_EQ(string_size("abc"), 4);
    EXPECT_EQ(string_size(nullptr), 0);
    EXPECT_EQ(string_size("\xe1\xe2"), 3);
}

TEST(Strings, CompareTakesBytesAsSignedChars)
{
    EXPECT_EQ(compare_strings("abc", "abc"), 0);
    EXPECT_EQ(compare_strings("", ""), 0);
    EXPECT_LT(compare_strings("abc", "abd"), 0);
    EXPECT_GT(compare_strings("b", "a"), 0);
    EXPECT_EQ(compare_strings("ab", "abc"), -'c');
    EXPECT_EQ(compare_strings("abc", "ab"), 'c');
    // A byte with bit 7 set orders before every 7-bit byte.
    EXPECT_LT(compare_strings("\xe1", "a"), 0);
    EXPECT_LT(compare_strings("\x80", ""), 0);
    EXPECT_EQ(compare_strings("\xe1", "a"), static_cast<signed char>('\xe1') - 'a');
}

TEST(Strings, CharInSetComparesSignExtendedBytes)
{
    EXPECT_TRUE(char_in_set('a', "abc"));
    EXPECT_TRUE(char_in_set('c', "abc"));
    EXPECT_FALSE(char_in_set('d', "abc"));
    EXPECT_FALSE(char_in_set('a', ""));
    EXPECT_FALSE(char_in_set(0, "abc")); // the terminator is never a member
    EXPECT_FALSE(char_in_set(0, ""));
    EXPECT_TRUE(char_in_set(0xe1, "x\xe1"));
    EXPECT_TRUE(char_in_set(static_cast<signed char>('\xe1'), "x\xe1"));
    EXPECT_FALSE(char_in_set('a', "\xe1")); // 0xe1 is not 'a' with a mark
}

TEST(Strings, CopyIntoReturnsTheCopiedTerminatorForChaining)
{
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    char* end = copy_into("ab", buffer);
    EXPECT_EQ(end, buffer + 2);
    EXPECT_EQ(*end, 0);
    end = copy_into("cd", end);
    EXPECT_EQ(end, buffer + 4);
    EXPECT_STREQ(buffer, "abcd");
    end = copy_into("", end);
    EXPECT_EQ(end, buffer + 4);
    EXPECT_EQ(buffer[5], '#');
}

// ---- sorting ----

namespace {

// The Shell sort (gaps one less than a power of two) that ordered the names
// of a field before the merge sort; its order is the reference.
void shell_sort_reference(char** v, int32_t k)
{
    int32_t p = 1;
    while (p <= k)
        p *= 2;
    for (int32_t g = p - 1; g > 0; g /= 2)
        for (int32_t j = 0; j <= k - g - 1; j++)
            for (int32_t i = j; i >= 0; i -= g) {
                if (compare_strings(v[i + g], v[i]) > 0)
                    break;
                std::swap(v[i], v[i + g]);
            }
}

// Random texts over an alphabet with bytes above 0x7f and a shared prefix
// now and then, so that comparisons run deep and duplicates occur.
std::vector<std::string> random_texts(std::mt19937& random, size_t count)
{
    static const char alphabet[] = {'a', 'b', 'z', 'A', 'Z', '_', '.', '0', '9',
                                    '\x80', '\xa0', '\xe1', '\xff', '\x7f', ' '};
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; i++) {
        std::string t = (random() % 3 == 0) ? "file_00" : "";
        size_t length = random() % 6;
        for (size_t j = 0; j < length; j++)
            t += alphabet[random() % sizeof alphabet];
        texts.push_back(t);
    }
    return texts;
}

std::vector<std::string> sorted_by(void (*sort)(char**, int32_t), const std::vector<std::string>& texts)
{
    std::vector<std::string> copies = texts;
    std::vector<char*> v;
    for (std::string& t : copies)
        v.push_back(t.data());
    sort(v.data(), static_cast<int32_t>(v.size()));
    return std::vector<std::string>(v.begin(), v.end());
}

} // namespace

TEST_F(Storage, SortStringsKeepsTheOrderOfTheShellSortItReplaced)
{
    std::mt19937 random(20240601);
    const size_t sizes[] = {0, 1, 2, 3, 6, 7, 8, 9, 15, 16, 17, 31, 100, 257, 1000, 3000};
    for (size_t size : sizes) {
        for (int trial = 0; trial < 20; trial++) {
            std::vector<std::string> texts = random_texts(random, size);
            EXPECT_EQ(sorted_by(sort_strings, texts), sorted_by(shell_sort_reference, texts))
                << size << " texts, trial " << trial;
        }
    }
    // Already sorted and reversed input.
    std::vector<std::string> texts = random_texts(random, 2000);
    std::vector<std::string> ordered = sorted_by(shell_sort_reference, texts);
    EXPECT_EQ(sorted_by(sort_strings, ordered), ordered);
    std::vector<std::string> reversed(ordered.rbegin(), ordered.rend());
    EXPECT_EQ(sorted_by(sort_strings, reversed), ordered);
}

// Names of one directory share its path; past it, texts that agree on more
// than eight bytes, or end inside them, are ordered by the bytes after.
TEST_F(Storage, SortStringsOrdersTextsWithASharedPrefixAndLongTails)
{
    std::mt19937 random(99);
    for (const char* prefix : {"", "/a/long/directory/", "same\xe1"}) {
        for (size_t size : {2, 9, 100, 3000}) {
            std::vector<std::string> texts;
            for (std::string t : random_texts(random, size)) {
                std::string middle = (random() % 2) ? "01234567" : "0123456";
                texts.push_back(prefix + ((random() % 3) ? middle + t : t));
            }
            EXPECT_EQ(sorted_by(sort_strings, texts), sorted_by(shell_sort_reference, texts))
                << size << " texts after \"" << prefix << "\"";
        }
    }
}

TEST_F(Storage, SortStringsLeavesTheItemBeingBuiltAlone)
{
    char* fixed = stack_copy("fixed below");
    stack_begin();
    stack_push_text("being built");
    std::mt19937 random(7);
    // Enough texts that the scratch space needs the break moved.
    std::vector<std::string> texts = random_texts(random, 5000);
    EXPECT_EQ(sorted_by(sort_strings, texts), sorted_by(shell_sort_reference, texts));
    EXPECT_EQ(std::string(item_start, static_cast<size_t>(stack_offset())), "being built");
    EXPECT_STREQ(fixed, "fixed below");
}
