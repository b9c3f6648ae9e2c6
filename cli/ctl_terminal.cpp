#include "ctl_terminal.h"

#include <sys/ioctl.h>

#include <cstdlib>

int CtlTerminalColumns(int fd)
{
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0)
        return 0;
    if (size.ws_col > 0)
        return size.ws_col;
    // A terminal that does not say its size (a serial console before stty
    // or resize sets it): COLUMNS where the shell exported it, else the 80
    // columns of a classic terminal; taken as wider, lines would wrap unseen.
    if (const char *text = std::getenv("COLUMNS")) {
        char *end = nullptr;
        const long columns = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && columns > 0 && columns <= 10000)
            return int(columns);
    }
    return 80;
}
