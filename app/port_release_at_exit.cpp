#include "port_release_at_exit.h"

#include <csignal>
#include <cstdlib>

#include "com_port.h"

namespace {

void ReleaseAndEnd(int signal)
{
    ComPortReleaseForExit();
    // The default action ends the program with the signal's own status.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void InstallPortReleaseAtExit()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {
        };
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {
        };
        action.sa_handler = ReleaseAndEnd;
        // A second of the three waits until the first has given the port
        // back.
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        sigaddset(&action.sa_mask, SIGHUP);
        sigaction(signal, &action, nullptr);
    }
    std::atexit(ComPortReleaseForExit);
}
