// The commands of xrn5816ctl: one row per command, in the order --help
// lists them. A command checks its arguments first (a usage error sends
// nothing and needs no port), then opens the port and talks to the module.
#pragma once

#include "ctl_session.h"

// The argCount of a command that takes any number of arguments.
constexpr int CTL_ANY_ARG_COUNT = -1;

enum class CtlIndexUse { None, Optional, Required };

struct CtlCommand {
    const char *name;
    const char *synopsis; // the command and its arguments, as --help shows them
    const char *summary;  // one line for the tool's --help
    const char *details;  // the rest of the command's --help
    int argCount;         // number of arguments after the command's name, or CTL_ANY_ARG_COUNT
    CtlIndexUse index;    // whether -i INDEX belongs to the command
    int (*run)(CtlSession &session);
};

// The command table and its length.
extern const CtlCommand CtlCommands[];
extern const int CtlCommandCount;

// The row of a command name, or nullptr.
const CtlCommand *CtlFindCommand(const std::string &name);
