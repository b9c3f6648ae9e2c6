#include <QObject>

#include "window_panels.h"

std::unique_ptr<QObject> MakeFirmwareRow(Xrn5816UtilDlg &)
{
    return nullptr; // not built yet
}
