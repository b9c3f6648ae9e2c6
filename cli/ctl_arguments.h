// The command line of xrn5816ctl: options before or after the command, the
// command and its arguments.
#pragma once

#include "ctl_session.h"

// Reads the command line into `session` and runs the command it names. Ends
// early with the tool's or a command's help (--help), the version
// (--version), or a usage error (nothing sent); returns the exit status.
int CtlRunCommandLine(int argc, char **argv, CtlSession &session);
