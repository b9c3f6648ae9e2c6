// xrn5816ctl scan [PORT...]: which ports have a module on them.
//
// Every port is probed by a child process of its own (the tool started
// again in its probe mode), all at once, so that a scan of many silent ports
// takes about one reply time-out. The protocol library keeps one handler
// state and one exchange at a time per process; a process per port keeps
// that model whole, needs nothing from the library that the window does not
// use, and a port that hangs or a probe that fails cannot disturb the
// others. The probe's standard input, output and error are the scan's own,
// so that the port opener refuses the user's terminal in the probe exactly
// as it does in the tool; the probe hands its result back in a file.
#pragma once

#include "ctl_session.h"

// The first argument that starts a probe: xrn5816ctl --scan-probe PORT
// RETRIES RESULT_FILE. Not listed by --help; only the scan starts it.
constexpr char CTL_SCAN_PROBE_OPTION[] = "--scan-probe";

// Runs the command: session.args are the ports to probe (every port the
// system lists when there are none). Prints one line per port, or one JSON
// object. CTL_EXIT_OK when at least one module was found, CTL_EXIT_EXCHANGE
// when none was.
int CtlRunScan(CtlSession &session);

// The probe mode: opens the port, reads the device type and, where a module
// answers, its serial number and firmware version, writes the outcome as one
// JSON object to RESULT_FILE and returns CTL_EXIT_OK (CTL_EXIT_USAGE for a
// malformed probe command line). Writes nothing to the module.
int CtlRunScanProbe(int argc, char **argv);
