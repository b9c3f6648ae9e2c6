// Timestamps of the program's start-up steps, for measuring where its start
// goes: with XRN5816UTIL_TRACE set (to anything but an empty text), each
// step writes "Xrn5816Util trace: <seconds> <step>" to standard error, the
// seconds on the system's monotonic clock (the one of clock_gettime's
// CLOCK_MONOTONIC), so that a program that started this one can set them
// against its own. Without it nothing is written.
#pragma once

void StartUpTrace(const char *step);
