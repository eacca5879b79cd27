// The shell's own descriptors: the held table never forgets one, and the
// shell's files stay off the standard three.
#include "support.h"

#include "exec/exec.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

class Descriptors : public ShellTest {};

bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

} // namespace

TEST_F(Descriptors, EveryHeldDescriptorIsClosedByRecovery)
{
    // Far more than the table's first size: it must grow, not forget.
    std::vector<int> held;
    for (int i = 0; i < 100; i++) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        hold_descriptor(fd);
        held.push_back(fd);
    }
    // One given back by its holder stays open.
    release_descriptor(held[40]);
    close_held_descriptors();
    for (int fd : held)
        EXPECT_EQ(is_open(fd), fd == held[40]) << "descriptor " << fd;
    close(held[40]);
}

TEST_F(Descriptors, AStandardDescriptorMovesAbove2)
{
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    int f = open("/dev/null", O_RDONLY);
    ASSERT_GE(f, 0);
    dup2(f, 0);
    close(f);
    int moved = keep_off_standard(0);
    EXPECT_GE(moved, ABOVE_STANDARD_FD);
    EXPECT_FALSE(is_open(0));
    EXPECT_EQ(fcntl(moved, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    close(moved);
    EXPECT_EQ(keep_off_standard(-1), -1);
    dup2(saved, 0);
    close(saved);
}
