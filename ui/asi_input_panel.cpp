#include "window_panels.h"

std::unique_ptr<WindowPanel> MakeAsiInputPanel(Xrn5816UtilDlg &)
{
    return nullptr; // not built yet
}
