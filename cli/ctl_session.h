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
    CTL_EXIT_EXCHANGE = 1, // an exchange with the module failed
    CTL_EXIT_USAGE = 2,    // unknown command, category or setting, bad value; nothing sent
    CTL_EXIT_PORT = 3,     // no port, or the port could not be opened
};

struct CtlCommand;

class CtlSession
{
  public:
    const CtlCommand *command = nullptr;
    std::vector<std::string> args; // the command's own arguments
    std::optional<int64_t> index;  // -i INDEX, when given
    bool json = false;
    std::optional<QString> portText; // -p PORT, when given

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

// The name of a result code, "UNKNOWN (n)" for values without one.
std::string CtlResultText(XrnResult result);
