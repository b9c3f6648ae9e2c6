// Runs the waiting events of the GUI thread (clicks, repaints) from inside
// long work on that thread: between the exchanges of a refresh, within an
// exchange (the protocol's idle hook) and during an upload.
//
// A pass runs at most once per frame of the screen (16 ms). A pass that
// repaints a changed field costs tens of microseconds, a good share of a
// short exchange on the line, and several passes within one frame show the
// user nothing more than the last of them. A pass skipped for that reason
// is owed: it is run as soon as its frame is over by the next call, by a
// receive that is still waiting then, or before the thread blocks in a
// sleep, so the window never shows an older state than one frame while the
// program waits.
//
// Without a QCoreApplication, or off its thread, every call does nothing.
#pragma once

#include <cstdint>

// The shortest time between two passes.
constexpr int64_t EVENT_PASS_PERIOD_MS = 16;

// Runs the waiting events if the last pass is at least a period old;
// otherwise notes a pass as owed.
void PumpEvents();

// Runs the waiting events now if a pass is owed, however recent the last
// one; for the moment before the thread blocks.
void PumpOwedEvents();

// Milliseconds until an owed pass is due (0: due now), or -1 when no pass
// is owed or there is nothing to pump on this thread.
int64_t OwedEventPassDueInMs();
