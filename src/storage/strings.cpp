// The string primitives: copy, membership, comparison, size and sorting.
#include "storage/storage.h"

#include <cstring>

// The library's copy and length work a word or more at a time, which pays
// for values of any length; the byte order they see does not matter here.
char* copy_into(const char* from, char* to)
{
    return stpcpy(to, from);
}

bool char_in_set(int c, const char* set)
{
    signed char want = static_cast<signed char>(c);
    for (; *set; set++)
        if (static_cast<signed char>(*set) == want)
            return true;
    return false;
}

int compare_strings(const char* a, const char* b)
{
    while (*a == *b) {
        if (*a == 0)
            return 0;
        a++;
        b++;
    }
    return static_cast<signed char>(*a) - static_cast<signed char>(*b);
}

int64_t string_size(const char* s)
{
    if (!s)
        return 0;
    return static_cast<int64_t>(strlen(s) + 1);
}

// Runs below this length are sorted by insertion: for a handful of names it
// makes no more comparisons than merging and needs no scratch space.
static constexpr int32_t SORT_INSERTION_RUN = 7;

// Sorts v[0] to v[k-1] (k >= 1) by merging sorted halves.  The left half
// waits in scratch (room for k / 2 pointers) while the merge refills v from
// the front; the right half is never overwritten before it is read, because
// the merge's output position stays below the right half's next element.
static void merge_sort(char** v, int32_t k, char** scratch)
{
    if (k <= SORT_INSERTION_RUN) {
        for (int32_t i = 1; i < k; i++) {
            char* t = v[i];
            int32_t j = i;
            for (; j > 0 && compare_strings(v[j - 1], t) > 0; j--)
                v[j] = v[j - 1];
            v[j] = t;
        }
        return;
    }
    int32_t half = k / 2;
    merge_sort(v, half, scratch);
    merge_sort(v + half, k - half, scratch);
    // Already in order (names read from a directory often are, in runs).
    if (compare_strings(v[half - 1], v[half]) <= 0)
        return;
    for (int32_t i = 0; i < half; i++)
        scratch[i] = v[i];
    int32_t left = 0;
    int32_t right = half;
    int32_t out = 0;
    while (left < half && right < k) {
        // Taking the left one on a tie keeps equal texts in their order.
        if (compare_strings(scratch[left], v[right]) <= 0)
            v[out++] = scratch[left++];
        else
            v[out++] = v[right++];
    }
    while (left < half)
        v[out++] = scratch[left++];
}

void sort_strings(char** v, int32_t k)
{
    if (k < 2)
        return;
    // The scratch space lies above everything the stack holds, the item
    // being built included, and is never fixed: nothing else uses the stack
    // while the sort runs.
    char** scratch = reinterpret_cast<char**>((reinterpret_cast<uintptr_t>(stack_top) + 7) & ~uintptr_t{7});
    arena_room(reinterpret_cast<char*>(scratch + k / 2));
    merge_sort(v, k, scratch);
}
