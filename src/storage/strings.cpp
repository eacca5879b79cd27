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

// A text to sort, with the eight bytes that follow the prefix every text of
// the group shares packed into a number that orders as they do: each byte
// with its sign bit flipped (so signed byte order becomes unsigned order),
// the first byte highest, the bytes after the end 0.  Two texts whose keys
// differ are ordered by their keys alone; equal keys that hold the end mean
// equal texts, and only other equal keys compare the rest of the texts.
struct SortKey {
    uint64_t key;
    char* text;
};
static_assert(is_plain_record<SortKey>);

static constexpr int32_t SORT_KEY_BYTES = 8;

// The key of the text that starts at text.
static uint64_t sort_key(const char* text)
{
    uint64_t key = 0;
    int32_t i = 0;
    for (; i < SORT_KEY_BYTES && text[i]; i++)
        key = key << 8 | (static_cast<unsigned char>(text[i]) ^ 0x80u);
    if (i < SORT_KEY_BYTES) {
        key = key << 8 | 0x80u; // the terminating NUL, a byte of 0
        i++;
    }
    return key << (8 * (SORT_KEY_BYTES - i));
}

// The order of a and b, whose texts agree on the first skip bytes.
static int compare_keys(const SortKey& a, const SortKey& b, int64_t skip)
{
    if (a.key != b.key)
        return a.key < b.key ? -1 : 1;
    // Only a NUL packs to 0x80: equal keys holding it are equal texts.
    for (int32_t i = 0; i < SORT_KEY_BYTES; i++)
        if (((a.key >> (8 * (SORT_KEY_BYTES - 1 - i))) & 0xff) == 0x80u)
            return 0; // both ended inside the key
    return compare_strings(a.text + skip + SORT_KEY_BYTES, b.text + skip + SORT_KEY_BYTES);
}

// Sorts v[0] to v[k-1] (k >= 1) by merging sorted halves.  The left half
// waits in scratch (room for k / 2 keys) while the merge refills v from the
// front; the right half is never overwritten before it is read, because the
// merge's output position stays below the right half's next element.
static void merge_sort(SortKey* v, int32_t k, SortKey* scratch, int64_t skip)
{
    if (k <= SORT_INSERTION_RUN) {
        for (int32_t i = 1; i < k; i++) {
            SortKey t = v[i];
            int32_t j = i;
            for (; j > 0 && compare_keys(v[j - 1], t, skip) > 0; j--)
                v[j] = v[j - 1];
            v[j] = t;
        }
        return;
    }
    int32_t half = k / 2;
    merge_sort(v, half, scratch, skip);
    merge_sort(v + half, k - half, scratch, skip);
    // Already in order (names read from a directory often are, in runs).
    if (compare_keys(v[half - 1], v[half], skip) <= 0)
        return;
    for (int32_t i = 0; i < half; i++)
        scratch[i] = v[i];
    int32_t left = 0;
    int32_t right = half;
    int32_t out = 0;
    while (left < half && right < k) {
        // Taking the left one on a tie keeps equal texts in their order.
        if (compare_keys(scratch[left], v[right], skip) <= 0)
            v[out++] = scratch[left++];
        else
            v[out++] = v[right++];
    }
    while (left < half)
        v[out++] = scratch[left++];
}

// The number of leading bytes every text of v shares, none of them a NUL:
// the directory part of names generated in one directory.
static int64_t shared_prefix(char* const* v, int32_t k)
{
    const char* first = v[0];
    int64_t length = static_cast<int64_t>(strlen(first));
    for (int32_t i = 1; i < k && length > 0; i++) {
        const char* t = v[i];
        int64_t j = 0;
        // Eight bytes at a time while both texts hold them.
        if (static_cast<int64_t>(strlen(t)) >= length) {
            for (; j + 8 <= length; j += 8) {
                uint64_t a;
                uint64_t b;
                memcpy(&a, first + j, sizeof a);
                memcpy(&b, t + j, sizeof b);
                if (a != b)
                    break;
            }
        }
        while (j < length && t[j] == first[j])
            j++;
        length = j;
    }
    return length;
}

void sort_strings(char** v, int32_t k)
{
    if (k < 2)
        return;
    // The keys and the scratch space lie above everything the stack holds,
    // the item being built included, and are never fixed: nothing else uses
    // the stack while the sort runs.
    SortKey* keys = reinterpret_cast<SortKey*>((reinterpret_cast<uintptr_t>(stack_top) + 7) & ~uintptr_t{7});
    SortKey* scratch = keys + k;
    arena_room(reinterpret_cast<char*>(scratch + k / 2));
    int64_t skip = shared_prefix(v, k);
    for (int32_t i = 0; i < k; i++)
        keys[i] = SortKey{sort_key(v[i] + skip), v[i]};
    merge_sort(keys, k, scratch, skip);
    for (int32_t i = 0; i < k; i++)
        v[i] = keys[i].text;
}
