// What the tool knows of the user's terminal.
#pragma once

// The width in columns of the terminal `fd` writes to; 0 when it is no
// terminal or does not say.
int CtlTerminalColumns(int fd);
