// xrn5816ctl watch: the module's status polled at an interval, shown as a
// table redrawn in place on a terminal, or one JSON line per poll.
#pragma once

#include <chrono>
#include <string>

#include "ctl_session.h"
#include "xrn_status.h"

int CtlRunWatch(CtlSession &session);

// A time of day as UTC text in ISO 8601 with milliseconds
// ("2026-12-15T10:40:01.123Z").
std::string CtlUtcTimeText(std::chrono::system_clock::time_point time);

// Makes sure the session's port is open before a poll: opens it again by the
// name it was first opened under when it went away (the module unplugged or
// restarted). False, with the system's reason in `why`, when it does not open.
bool CtlReopenPort(CtlSession &session, std::string *why);

// Between polls, how often the port is looked at: a port whose device went
// away (an adapter pulled) is closed then, so that the device's name is free
// for the adapter when it is plugged in again (ComPort::CloseIfGone).
constexpr auto CTL_PORT_CHECK_INTERVAL = std::chrono::milliseconds(250);
