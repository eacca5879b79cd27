// The positional parameters in counted blocks, held by the loops that walk them.
#include "vars/vars.h"

#include "input/input.h"
#include "signals/signals.h"
#include "startup/startup.h"
#include "storage/storage.h"

#include <cstddef>

static constinit ArgBlock* current_args = nullptr; // the block arg_vector points into, or null
static constinit HeldArgs* held_args = nullptr; // holds of running for loops, newest first

// Gives up one use of b, releasing it (its texts with it) at the last.
static void drop_use(ArgBlock* b)
{
    if (--b->uses > 0)
        return;
    heap_free(b);
}

void set_args(char** vector)
{
    int32_t n = 0;
    int64_t text_bytes = 0;
    while (vector[n])
        text_bytes += string_size(vector[n++]);
    // One block holds the vector and the texts after it.  It is complete
    // before the old one goes, so a "no space" failure leaves the
    // parameters as they were.
    int64_t vector_bytes = static_cast<int64_t>(offsetof(ArgBlock, args) + sizeof(char*) * static_cast<size_t>(n + 1));
    ArgBlock* b = static_cast<ArgBlock*>(heap_alloc(vector_bytes + text_bytes));
    b->uses = 1;
    char* text = reinterpret_cast<char*>(b) + vector_bytes;
    for (int32_t i = 0; i < n; i++) {
        b->args[i] = text;
        text = copy_into(vector[i], text) + 1;
    }
    b->args[n] = nullptr;
    if (current_args)
        drop_use(current_args);
    current_args = b;
    arg_vector = b->args;
    arg_count = n > 0 ? n - 1 : 0;
    set_number_string(&param_count_text, arg_count);
}

ArgBlock* hold_args()
{
    ArgBlock* b = current_args;
    if (!b)
        return nullptr;
    // The hold lives on the working stack, inside the loop's own node, so
    // the same block can be held by nested loops.
    HeldArgs* h = static_cast<HeldArgs*>(stack_alloc(sizeof(HeldArgs)));
    h->next = held_args;
    h->block = b;
    b->uses++;
    held_args = h;
    return b;
}

void release_args(ArgBlock* block)
{
    if (!block)
        return;
    if (held_args && held_args->block == block)
        held_args = held_args->next;
    drop_use(block);
}

void release_loop_holds()
{
    while (held_args) {
        HeldArgs* next = held_args->next;
        drop_use(held_args->block);
        held_args = next;
    }
}
