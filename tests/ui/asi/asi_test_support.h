// What the tests of the ASI input group, the device status and the firmware
// row share on top of the window fixture.
#pragma once

#include <QStringList>

#include "sim_window_fixture.h"

// Quick replies, restarts and programming, so that the tests stay fast.
inline QStringList QuickSimArguments(const QStringList &more = {})
{
    return QStringList{"--turnaround-ms", "0", "--reboot-ms", "300", "--program-ms", "100"} + more;
}

// The requests the simulator took in since the last call for the same
// `seen` counter (which starts at 0), in the fixture's text form.
inline QStringList NewRequests(const SimWindow &sim, qsizetype &seen)
{
    const QStringList all = sim.Requests();
    const QStringList fresh = all.mid(seen);
    seen = all.size();
    return fresh;
}

// A read of category 0x83 in that form: "408301r0003".
inline QString AsiRead(int setting, int index)
{
    return QString::asprintf("4083%02Xr%04X", setting, index);
}
