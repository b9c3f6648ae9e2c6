// What the tool knows of the user's terminal.
#pragma once

// The width in columns of the terminal `fd` writes to; 0 when it is no
// terminal. A terminal that does not say its size counts as COLUMNS wide,
// or 80.
int CtlTerminalColumns(int fd);
