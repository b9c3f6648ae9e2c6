// Runs the waiting events of the GUI thread (clicks, repaints) from inside
// long work on that thread: between the exchanges of a refresh, within an
// exchange (the protocol's idle hook) and during an upload.
//
// A pass runs at most once per frame of the screen (16 ms), and preferably
// while the thread would wait anyway: a pass that repaints changed fields
// costs tens to hundreds of microseconds, which between two exchanges
// would hold the next request back, but costs nothing while the line
// carries a request and its reply. So a call between exchanges only notes
// the pass as owed; the receive that follows runs it once its frame is
// over, as does the protocol's sleep and anything about to block. Where no
// wait comes, a call runs it itself once two frames have passed, so the
// window stays alive through any amount of work.
//
// A receive that follows a transmit has the line's busiest stretch ahead:
// the request and at least the shortest reply (over 2 ms at 115200 baud)
// pass before a reply can be complete. An owed pass that falls due within
// half a frame runs there, rather than where it would fall due, which may
// be just as the reply completes.
//
// Without a QCoreApplication, or off its thread, every call does nothing.
#pragma once

#include <cstdint>

// The shortest time between two passes.
constexpr int64_t EVENT_PASS_PERIOD_MS = 16;

// How long before it falls due an owed pass runs right after a request has
// gone out.
constexpr int64_t EVENT_PASS_EARLY_MS = EVENT_PASS_PERIOD_MS / 2;

// Notes a pass as owed; runs it at once only when the last pass is at
// least two periods old.
void PumpEvents();

// Runs the put-off work, then the waiting events if a pass is owed,
// however recent the last one; for the moment before the thread blocks.
void PumpOwedEvents();

// Right after a request has gone out: runs the put-off work, and an owed
// pass that falls due within EVENT_PASS_EARLY_MS.
void PumpEventsAfterRequest();

// Work the program puts off until the thread would wait anyway (the
// window's field texts set between two exchanges), so that it costs
// nothing while the line carries the next request and its reply. One
// function, installed by the program; nullptr removes it. It runs right
// after each request (PumpEventsAfterRequest), at the start of every pass
// (so that the events see it done) and before the thread blocks
// (PumpOwedEvents).
void SetPutOffWork(void (*work)());

// Milliseconds until an owed pass is due (0: due now), or -1 when no pass
// is owed or there is nothing to pump on this thread.
int64_t OwedEventPassDueInMs();
