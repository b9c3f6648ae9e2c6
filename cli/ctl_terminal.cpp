#include "ctl_terminal.h"

#include <sys/ioctl.h>

int CtlTerminalColumns(int fd)
{
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}
