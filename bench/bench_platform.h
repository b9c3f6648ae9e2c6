// What the machine itself costs an exchange, apart from any program.
#pragma once

// Median time, in microseconds, of one byte there and back over a
// pseudo-terminal between two processes that do nothing else, the line
// idle `gapMs` between two round trips as between two exchanges. Every
// exchange of the program pays at least this much on top of the line:
// the reply wakes the program, the request wakes the module. NAN when the
// pseudo-terminal cannot be had.
double PtyRoundTripMicros(int trips, int gapMs);
