// The shell's own descriptors: their fixed places, keeping them off the standard three, and the ones held for a while.
#include "exec/exec.h"

#include "signals/signals.h"
#include "storage/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The table starts in static storage and moves to the block heap when it
// must grow.
static constexpr int32_t HELD_DESCRIPTOR_SLOTS = 32;
static constinit int initial_held[HELD_DESCRIPTOR_SLOTS] = {};
static constinit int* held_descriptors = initial_held; // descriptors held by the command in progress
static constinit int32_t held_capacity = HELD_DESCRIPTOR_SLOTS; // slots of held_descriptors
static constinit int32_t held_count = 0;                        // slots in use

int move_out_of_the_way(int fd, int place)
{
    // Under a low descriptor limit the place may not exist: then any
    // descriptor above the standard three will do, or the one it is on.
    int moved = dup2(fd, place);
    if (moved < 0)
        moved = fcntl(fd, F_DUPFD_CLOEXEC, ABOVE_STANDARD_FD);
    if (moved < 0) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        return fd;
    }
    close(fd);
    fcntl(moved, F_SETFD, FD_CLOEXEC);
    return moved;
}

int keep_off_standard(int fd)
{
    if (fd < 0 || fd >= ABOVE_STANDARD_FD)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, ABOVE_STANDARD_FD);
    if (moved < 0)
        return fd; // nowhere else to go under the descriptor limit
    close(fd);
    return moved;
}

int open_private(const char* path, int flags, int mode)
{
    return keep_off_standard(open(path, flags | O_CLOEXEC, mode));
}

int open_command_file(const char* path, int64_t* regular_size)
{
    int fd = open_private(path, O_RDONLY, 0);
    if (fd < 0)
        return -1;
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    if (regular_size)
        *regular_size = known && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
    return fd;
}

void move_descriptor(int from, int to)
{
    if (from == to)
        return;
    dup2(from, to);
    close(from);
}

void hold_descriptor(int fd)
{
    if (fd < 0)
        return;
    held_descriptors[held_count++] = fd;
    if (held_count < held_capacity)
        return;
    // The table keeps a free slot, so the descriptor is already held should
    // its growth fail with "no space": recovery closes it then.
    held_descriptors = static_cast<int*>(grow_table(held_descriptors, held_count, sizeof(int), &held_capacity));
}

void release_descriptor(int fd)
{
    for (int32_t i = held_count - 1; i >= 0; i--) {
        if (held_descriptors[i] == fd) {
            held_descriptors[i] = held_descriptors[--held_count];
            return;
        }
    }
}

void close_descriptor(int fd)
{
    release_descriptor(fd);
    close(fd);
}

void close_held_descriptors()
{
    while (held_count > 0)
        close(held_descriptors[--held_count]);
}
