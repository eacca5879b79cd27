// The terminal for the line editor: its modes, its width and the keys waiting.
#include "platform/platform.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <type_traits>
#include <unistd.h>

static_assert(std::is_trivially_copyable_v<termios> && std::is_standard_layout_v<termios>);

static constinit termios found_mode = {};  // the mode of the first terminal edited on
static constinit int8_t found_state = 0;   // 0 not looked at yet, 1 taken, -1 no terminal
static constinit int raw_fd = -1;          // the descriptor in the editing mode, -1 when none

bool platform_terminal_take(int fd)
{
    if (found_state == 0) {
        found_state = tcgetattr(fd, &found_mode) == 0 ? 1 : -1;
        // A signal that ends the shell while a line is edited must find the
        // terminal put back first.
        if (found_state > 0)
            platform_clean_defaults();
    }
    return found_state > 0 && isatty(fd);
}

bool platform_terminal_raw(int fd)
{
    // Derived from the mode found, not from what the last program left: a
    // program that leaves the terminal in a strange mode does not break the
    // next line.  Keys arrive one by one and unechoed, with bit 7; the
    // signal keys stay signals; output keeps its processing.  Nothing typed
    // ahead is thrown away.  Input keeps its carriage-return mapping: what
    // arrives after the Enter (a pasted block) is left in the terminal's
    // queue, and a program reading it in the usual mode must find its lines
    // ending as they would have.
    termios raw = found_mode;
    raw.c_iflag &= ~static_cast<tcflag_t>(ISTRIP);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSADRAIN, &raw) != 0)
        return false;
    raw_fd = fd;
    return true;
}

void platform_terminal_restore()
{
    if (raw_fd < 0)
        return;
    tcsetattr(raw_fd, TCSADRAIN, &found_mode);
    raw_fd = -1;
}

int platform_terminal_erase()
{
    return found_mode.c_cc[VERASE];
}

int platform_terminal_columns(int fd)
{
    winsize size = {};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return 80;
    return size.ws_col;
}

bool platform_key_waiting(int fd, int milliseconds)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, milliseconds) > 0;
}
