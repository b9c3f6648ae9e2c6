// The serial ports present on this machine.
#pragma once

#include <QStringList>

// The port names (such as ttyS0, ttyUSB0) of every serial port the system
// reports, in its order; names beginning with the capital letters "LPT" are
// left out. Not sorted, duplicates kept. Empty when there are none.
QStringList FindComPorts();

// The names of `names` that FindComPorts keeps, in the same order.
QStringList SkipPrinterPorts(const QStringList &names);
