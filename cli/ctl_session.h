// What one run of xrn5816ctl works with: the parsed command line, the port,
// and the ways a command ends (success, usage error, failed exchange, port
// that does not open).
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "com_port.h"
#include "xrn_result.h"

// Exit status of the tool.
enum CtlExit : int {
    CTL_EXIT_OK = 0,
    CTL_EXIT_EXCHANGE = 1,  // an exchange with the module failed
    CTL_EXIT_USAGE = 2,     // unknown command, category or setting, bad value; nothing sent
    CTL_EXIT_PORT = 3,      // no port, or the port could not be opened
    CTL_EXIT_DIFFERENT = 4, // 'config diff': the module differs from the file
    CTL_EXIT_OUTPUT = 5,    // standard output could not be written (the exchanges themselves succeeded)
    // A run ended by a signal exits with 128 + its number: 130 for SIGINT,
    // 143 for SIGTERM, 129 for SIGHUP.
};

// How many more times a read-only command tries an exchange that failed on a
// time-out, a checksum or a malformed reply, unless --retries says otherwise.
constexpr int CTL_DEFAULT_RETRIES = 1;
constexpr int CTL_MOST_RETRIES = 10;

struct XrnSettingRow;
struct CtlValue;

struct CtlCommand;

class CtlSession
{
  public:
    const CtlCommand *command = nullptr;
    std::vector<std::string> args; // the command's own arguments
    std::optional<int64_t> index;  // -i INDEX, when given
    bool json = false;
    std::optional<QString> portText;   // -p PORT, when given
    bool dryRun = false;               // --dry-run
    int retries = CTL_DEFAULT_RETRIES; // --retries N
    std::optional<double> interval;    // --interval SECONDS ('watch')
    std::optional<int64_t> count;      // --count N ('watch')
    std::optional<std::string> listen; // --listen ADDR:PORT ('exporter')
    std::optional<double> minInterval; // --min-interval SECONDS ('exporter')

    // Opens the port given with -p, else the one the window stored, with
    // the window's digit shorthand. On failure tells which port and why on
    // standard error and returns CTL_EXIT_PORT; CTL_EXIT_OK when open.
    int OpenPort();

    // Reports a usage error on standard error with a pointer to --help;
    // returns CTL_EXIT_USAGE.
    int Usage(const std::string &message) const;

    // Reports a failed exchange, naming the result code, on standard error;
    // returns CTL_EXIT_EXCHANGE.
    int Failed(const std::string &what, XrnResult result) const;

    // Reads a setting for a read-only command: an exchange that fails on a
    // time-out, a bad checksum or a malformed reply is tried again, up to
    // `retries` more times, while the port is open; each retry is noted on
    // standard error with `what`. Writes never come here.
    XrnResult ReadRetrying(const XrnSettingRow &row, int32_t index, CtlValue *value, const std::string &what) const;

    // The port OpenPort opened, for commands that do more than single
    // exchanges (the upgrade drains it and opens it again after a restart).
    ComPort &Port() { return port_; }
    // The port name OpenPort opened (the digit shorthand resolved).
    const QString &PortName() const { return portName_; }

  private:
    ComPort port_;
    QString portName_;
};

// The port text the window stored in the user's profile; empty when none.
QString CtlStoredPort();

// A file name from the command line (`bytes` as given) as the text Qt opens
// files by, or nothing when the text cannot carry it byte for byte (a name
// that is not valid in the local encoding would come back from the text as
// other bytes, naming another file).
std::optional<QString> CtlExactText(const std::string &bytes);

// The port named on the command line (`bytes` as given) as the serial code
// takes it: a name. Qt carries file names as text, and a name that is not
// valid in the local encoding would come back from that text as other bytes,
// naming another file. Such a name is taken through the file it leads to
// instead (a link in /dev/serial/by-id, say, leads to /dev/ttyUSB0). Empty,
// with the reason in `why`, when that file cannot be found or its own name
// cannot be carried either.
QString CtlPortText(const std::string &bytes, std::string *why);

// Flushes standard output; false when anything written to it was lost.
bool CtlFlushOutput();

// Flushes standard output; when anything written to it was lost, says so on
// standard error and returns CTL_EXIT_OUTPUT in place of CTL_EXIT_OK (another
// status stays: it tells more).
int CtlFinishOutput(int status);

// The name of a result code, "UNKNOWN (n)" for values without one.
std::string CtlResultText(XrnResult result);
