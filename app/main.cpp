/*
 * Runs the window's whole life inside InitInstance, which returns false, so the exit status is 0.
 */
#include "port_release_at_exit.h"
#include "start_up_trace.h"
#include "xrn5816_util_app.h"

int main(int argc, char **argv)
{
    StartUpTrace("main");
    Xrn5816UtilApp app(argc, argv);
    InstallPortReleaseAtExit();
    StartUpTrace("application made");
    return app.InitInstance() ? app.exec() : 0;
}
