#include "xrn5816_util_app.h"

int main(int argc, char **argv)
{
    Xrn5816UtilApp app(argc, argv);
    return app.InitInstance() ? app.exec() : 0;
}
