/*
 * Ends the run on a signal, working from state that the normal code left in file-level variables.
 * The setters change the flags and the scratch folder; OnSignal reads them, releases the port,
 * removes the folder, writes its messages unless quiet, and leaves by _exit. The handler can
 * interrupt the program in the middle of a stdio call, so its own code here uses plain system
 * calls instead.
 */
#include "ctl_signals.h"

#include <climits>
#include <csignal>
#include <cstring>

#include <unistd.h>

#include "com_port.h"

namespace {

volatile sig_atomic_t g_uploadRunning = 0;
volatile sig_atomic_t g_progressLineOpen = 0;
volatile sig_atomic_t g_quiet = 0;

// A folder of this run's own, removed at a signal: its files are named 0 to
// g_scratchFiles - 1.
char g_scratchFolder[PATH_MAX] = {};
// -1 means no folder is registered; 0 still means one, with no files to unlink before it is
// removed.
volatile sig_atomic_t g_scratchFiles = -1;

// Only unlink(2) and rmdir(2), on a name put together by hand.
void RemoveScratchFolder()
{
    if (g_scratchFiles < 0)
        return;
    const size_t length = std::strlen(g_scratchFolder);
    char path[PATH_MAX + 16];
    std::memcpy(path, g_scratchFolder, length);
    path[length] = '/';
    for (int file = 0; file < g_scratchFiles; ++file) {
        char digits[12];
        int count = 0;
        // Digits come out lowest first: 12 is stored as '2', '1' and copied back in reverse. The
        // count == 0 test gives file 0 its one digit.
        for (int rest = file; count == 0 || rest > 0; rest /= 10)
            digits[count++] = char('0' + rest % 10);
        for (int i = 0; i < count; ++i)
            path[length + 1 + size_t(i)] = digits[count - 1 - i];
        path[length + 1 + size_t(count)] = '\0';
        ::unlink(path);
    }
    ::rmdir(g_scratchFolder);
}

void Say(const char *text)
{
    // Only write(2) here: the handler may have cut into stdio.
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void OnSignal(int signal)
{
    ComPortReleaseForExit();
    RemoveScratchFolder();
    // The port and the folder are dealt with by now, so quiet leaves out only the messages.
    if (g_quiet)
        ::_exit(128 + signal);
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
    ComPortHandleEndingSignals(OnSignal);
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

void CtlSetSignalQuiet()
{
    g_quiet = 1;
}

void CtlSetScratchFolder(const char *path, int files)
{
    // The count is -1 while the path is replaced and is set last, so that a signal in between does
    // not act on a half-copied path.
    g_scratchFiles = -1;
    if (path == nullptr || std::strlen(path) >= sizeof g_scratchFolder)
        return;
    std::memset(g_scratchFolder, 0, sizeof g_scratchFolder);
    std::memcpy(g_scratchFolder, path, std::strlen(path));
    g_scratchFiles = files;
}
