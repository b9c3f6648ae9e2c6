#include "ctl_signals.h"

#include <csignal>
#include <cstring>

#include <unistd.h>

#include "com_port.h"

namespace {

volatile sig_atomic_t g_uploadRunning = 0;
volatile sig_atomic_t g_progressLineOpen = 0;

void Say(const char *text)
{
    // Only write(2) here: the handler may have cut into stdio.
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void OnSignal(int signal)
{
    ComPortReleaseForExit();
    if (g_progressLineOpen)
        Say("\n");
    Say(signal == SIGINT   ? "xrn5816ctl: interrupted\n"
        : signal == SIGHUP ? "xrn5816ctl: hung up\n"
                           : "xrn5816ctl: terminated\n");
    if (g_uploadRunning)
        Say("xrn5816ctl: the upload was stopped; the module is left as it is: run the upgrade again\n");
    ::_exit(128 + signal);
}

} // namespace

void CtlInstallSignalHandlers()
{
    struct sigaction action {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    // SIGHUP: a closed SSH session or terminal window. A signal ignored when
    // the tool starts stays ignored, as for every program: nohup ignores
    // SIGHUP so that a watch or an exporter outlives the session, and a
    // shell script's background jobs ignore SIGINT.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {
        };
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

void CtlSetUploadRunning(bool running)
{
    g_uploadRunning = running ? 1 : 0;
}

void CtlSetProgressLineOpen(bool open)
{
    g_progressLineOpen = open ? 1 : 0;
}
