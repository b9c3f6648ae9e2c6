// xrn5816ctl config save|diff|apply FILE: a module's whole configuration
// kept in a file (module_config.h), compared with a module and applied to
// one.
#pragma once

#include "ctl_session.h"

// Runs the command; session.args are the sub-command and the file.
// save: CTL_EXIT_OK, CTL_EXIT_EXCHANGE when a read fails (the file is then
// left as it was), CTL_EXIT_USAGE when the file cannot be written.
// diff: CTL_EXIT_OK when no setting differs, CTL_EXIT_DIFFERENT when some do.
// apply: CTL_EXIT_OK, or CTL_EXIT_EXCHANGE when a write was refused or an
// exchange failed. diff and apply check the whole file first: any problem is
// CTL_EXIT_USAGE with every problem listed and nothing sent.
int CtlRunConfig(CtlSession &session);
