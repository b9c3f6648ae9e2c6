// xrn5816ctl upgrade FILE: uploads a firmware image with the protocol's
// upgrade engine, shows its progress, waits for the module to restart and
// reports the firmware version it then runs.
#pragma once

#include <cstdint>
#include <string>

#include "ctl_session.h"

// Timing of the wait after a successful upload.
// The module is silent while it restarts and sends a few start-up bytes once
// it is up; this long the tool listens for them before it asks (the window
// waits as long before it reopens the port).
constexpr int32_t CTL_RESTART_SILENCE_MS = 2500;
// From the end of the upload, this long the tool keeps asking for the device
// type (reopening the port if it vanished) before it gives up.
constexpr int32_t CTL_ANSWER_LIMIT_MS = 60000;

// The largest image the tool sends: part numbers travel in 16 bits.
constexpr int64_t CTL_UPGRADE_MAX_BYTES = int64_t(65535) * 1024;

// Runs the command; session.args[0] is the file. Exit status: CTL_EXIT_USAGE
// (nothing sent) for a file that cannot be opened or read, is no regular
// file, is empty or too large; CTL_EXIT_PORT when the port does not open;
// CTL_EXIT_EXCHANGE when the upload fails (the result code is named) or the
// module does not answer again afterwards; CTL_EXIT_OK otherwise.
int CtlRunUpgrade(CtlSession &session);

// The progress bar line drawn on a terminal (without the leading carriage
// return): phase, bar, percentage, bytes sent of the total, time left
// ("--:--" when unknown; secondsLeft < 0). At most 79 characters.
std::string CtlProgressLine(const char *phase, int percent, int64_t bytesSent, int64_t bytesTotal, int64_t secondsLeft);
