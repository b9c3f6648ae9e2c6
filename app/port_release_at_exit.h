// How the window gives its port back when it ends other than by closing:
// SIGINT (Ctrl+C in the terminal it was started from), SIGTERM (a logout, a
// kill), SIGHUP (the terminal closed), and an exit from inside Qt (the X
// connection broke). The port's line settings are restored, its exclusive
// use ended and its lock file removed, as a close does; a simulated module's
// port, which the simulator holds open, would otherwise stay held for every
// other user. Each signal then ends the program as it would have.
#pragma once

// Installs the handlers (each signal not ignored already) and the exit hook.
void InstallPortReleaseAtExit();
