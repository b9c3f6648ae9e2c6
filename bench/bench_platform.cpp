/*
 * Times one byte from the slave side of a pseudo-terminal to a forked child on the master side and
 * back. The parent sleeps outside the timed span, takes one sample per trip, then kills and reaps
 * the child before it picks the median. A failed trip ends the sampling, but earlier samples still
 * count.
 */
#include "bench_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

double NowMicros()
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool WaitReadable(int fd)
{
    // The echo child waits here too, so gapMs has to stay below 1000 or it exits between trips.
    pollfd p {fd, POLLIN, 0};
    return poll(&p, 1, 1000) == 1 && (p.revents & POLLIN);
}

} // namespace

double PtyRoundTripMicros(int trips, int gapMs)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0)
            close(master);
        return NAN;
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        close(master);
        return NAN;
    }
    termios raw {};
    tcgetattr(slave, &raw);
    // In canonical mode the lone byte would be held back until a line end.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    const pid_t echo = fork();
    if (echo == 0) {
        // The other end: sends back every byte it gets.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(slave);
        char c = 0;
        while (WaitReadable(master) && read(master, &c, 1) == 1 && write(master, &c, 1) == 1) {
        }
        _exit(0);
    }
    std::vector<double> times;
    if (echo > 0) {
        for (int i = 0; i < trips; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            char c = 'x';
            const double start = NowMicros();
            if (write(slave, &c, 1) != 1 || !WaitReadable(slave) || read(slave, &c, 1) != 1)
                break;
            times.push_back(NowMicros() - start);
        }
        kill(echo, SIGKILL);
        waitpid(echo, nullptr, 0);
    }
    close(slave);
    close(master);
    if (times.empty())
        return NAN;
    std::sort(times.begin(), times.end());
    // An even count gives the upper middle sample: index 2 of 4.
    return times[times.size() / 2];
}
