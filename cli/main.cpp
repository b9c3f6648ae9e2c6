// xrn5816ctl: the command-line companion of the window, for technicians who
// script their work or reach the module over SSH.
#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "ctl_arguments.h"
#include "ctl_scan.h"
#include "ctl_signals.h"

namespace {

// A standard descriptor the caller closed is taken by /dev/null before
// anything else opens a file; otherwise the port or a lock file would get its
// number and output meant for the user would go there. Standard output gets
// /dev/null for reading only, so that every write to it fails and the lost
// output is reported.
void FillClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int nullFd = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (nullFd >= 0 && nullFd != fd) {
            ::dup2(nullFd, fd);
            ::close(nullFd);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    FillClosedStandardDescriptors();
    CtlInstallSignalHandlers();
    // Qt Serial Port needs the application object for its notifiers.
    QCoreApplication application(argc, argv);
    // The application object takes the user's locale for the C library; the
    // numbers the tool prints (the exporter's text, watch) keep a decimal
    // point whatever it is, as Prometheus and scripts read them.
    std::setlocale(LC_NUMERIC, "C");
    if (argc > 1 && std::strcmp(argv[1], CTL_SCAN_PROBE_OPTION) == 0)
        return CtlRunScanProbe(argc, argv);

    CtlSession session;
    return CtlFinishOutput(CtlRunCommandLine(argc, argv, session));
}
