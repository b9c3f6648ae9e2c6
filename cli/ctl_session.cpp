/*
 * Finds and opens the port of a run, reads settings with retries, and turns failures into a line
 * on standard error and an exit status. OpenPort takes the port text from the command line or else
 * from the window's profile, and keeps the resolved name for commands that open the port again.
 * CtlPortText turns command-line bytes into such a text. Standard output is tracked apart from
 * this: CtlFlushOutput remembers the first error, and CtlFinishOutput weighs it against the
 * command's own status.
 */
#include "ctl_session.h"

#include <QFile>
#include <QSettings>

#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "ctl_commands.h"
#include "ctl_values.h"

namespace {

// The window keeps its profile under the maker's name and its own program
// name; the tool reads the port from there.
const char kOrganisation[] = "Quorvel";
const char kWindowProgram[] = "Xrn5816Util";
const char kPortKey[] = "Xrn5816Util/ComPort";

// The system's reason for the first failed flush of standard output.
int g_outputError = 0;

} // namespace

QString CtlStoredPort()
{
    QSettings profile(QString::fromLatin1(kOrganisation), QString::fromLatin1(kWindowProgram));
    return profile.value(QString::fromLatin1(kPortKey)).toString();
}

std::optional<QString> CtlExactText(const std::string &bytes)
{
    const QString text = QFile::decodeName(bytes.c_str());
    // The round trip is the test: bytes that the local encoding cannot carry come back changed,
    // the comparison fails, and no text is returned.
    if (QFile::encodeName(text) != QByteArray(bytes.c_str()))
        return std::nullopt;
    return text;
}

QString CtlPortText(const std::string &bytes, std::string *why)
{
    if (std::optional<QString> text = CtlExactText(bytes))
        return *text;
    char resolved[PATH_MAX];
    // Links are followed to the end, so a link whose own name cannot be carried may still lead to
    // a device whose name passes the same test below.
    if (::realpath(bytes.c_str(), resolved) == nullptr) {
        *why = errno == ENOENT ? "no such device" : std::strerror(errno);
        return QString();
    }
    if (std::optional<QString> target = CtlExactText(resolved))
        return *target;
    *why = std::strerror(EILSEQ);
    return QString();
}

std::string CtlResultText(XrnResult result)
{
    if (const char *name = XrnResultName(result))
        return name;
    return "UNKNOWN (" + std::to_string(result) + ")";
}

int CtlSession::OpenPort()
{
    // A -p with empty text does not fall back to the stored port; it ends in the error below.
    const QString text = portText ? *portText : CtlStoredPort();
    if (text.isEmpty()) {
        std::fprintf(stderr, "xrn5816ctl: no port given (-p PORT) and none stored by the window\n");
        return CTL_EXIT_PORT;
    }
    const QString name = ComPort::PortNameForText(text);
    portName_ = name;
    const int result = port_.OpenComPort(name);
    if (result != COM_PORT_OPENED) {
        const QString device = ComPort::DeviceNameFor(name);
        const QString shown = device == name ? name : name + QStringLiteral(" (") + device + QStringLiteral(")");
        std::fprintf(stderr, "xrn5816ctl: cannot open port %s: %s\n", qPrintable(shown),
                     qPrintable(port_.LastOpenErrorText()));
        return CTL_EXIT_PORT;
    }
    return CTL_EXIT_OK;
}

int CtlSession::Usage(const std::string &message) const
{
    std::fprintf(stderr, "xrn5816ctl: %s\n", message.c_str());
    if (command)
        std::fprintf(stderr, "Try 'xrn5816ctl %s --help'.\n", command->name);
    else
        std::fprintf(stderr, "Try 'xrn5816ctl --help'.\n");
    return CTL_EXIT_USAGE;
}

int CtlSession::Failed(const std::string &what, XrnResult result) const
{
    std::fprintf(stderr, "xrn5816ctl: %s failed: %s\n", what.c_str(), CtlResultText(result).c_str());
    return CTL_EXIT_EXCHANGE;
}

XrnResult CtlSession::ReadRetrying(const XrnSettingRow &row, int32_t index, CtlValue *value,
                                   const std::string &what) const
{
    XrnResult result = CtlReadSetting(row, index, value);
    // With `retries` at 1, a lost reply leads to at most two reads. The note is printed only
    // before another try, so the last failure goes back to the caller unreported.
    for (int attempt = 0; attempt < retries && XrnReplyLost(result) && port_.IsOpen(); ++attempt) {
        std::fprintf(stderr, "xrn5816ctl: %s failed: %s; trying again\n", what.c_str(), CtlResultText(result).c_str());
        result = CtlReadSetting(row, index, value);
    }
    return result;
}

bool CtlFlushOutput()
{
    // Cleared so that a failed flush that sets no errno is kept as 0, which CtlFinishOutput words
    // as "write error".
    errno = 0;
    if (std::fflush(stdout) != 0 && g_outputError == 0)
        g_outputError = errno;
    // The stream's error flag stays set, so a loss in an earlier write still counts when this
    // flush succeeds.
    return !std::ferror(stdout);
}

int CtlFinishOutput(int status)
{
    if (CtlFlushOutput())
        return status;
    std::fprintf(stderr, "xrn5816ctl: cannot write to standard output: %s\n",
                 g_outputError == 0 ? "write error" : std::strerror(g_outputError));
    return status == CTL_EXIT_OK ? CTL_EXIT_OUTPUT : status;
}
