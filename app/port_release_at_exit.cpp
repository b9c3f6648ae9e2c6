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
    ComPortHandleEndingSignals(ReleaseAndEnd);
    std::atexit(ComPortReleaseForExit);
}
