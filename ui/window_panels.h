// The window's panels and its firmware row, each made by a factory in its
// own file. A factory may return nullptr while its panel is not built; the
// window then leaves that slot empty.
#pragma once

#include <memory>

#include "window_panel.h"

class QObject;
class Xrn5816UtilDlg;

std::unique_ptr<WindowPanel> MakeDevicePropertiesPanel(Xrn5816UtilDlg &dlg);
std::unique_ptr<WindowPanel> MakeConfigurationPanel(Xrn5816UtilDlg &dlg);
std::unique_ptr<WindowPanel> MakeDeviceStatusPanel(Xrn5816UtilDlg &dlg);
std::unique_ptr<WindowPanel> MakeNetworkPanel(Xrn5816UtilDlg &dlg);
std::unique_ptr<WindowPanel> MakeIpTransmitPanel(Xrn5816UtilDlg &dlg);
std::unique_ptr<WindowPanel> MakeAsiInputPanel(Xrn5816UtilDlg &dlg);

// The firmware upgrade row ("Select", "Upgrade"): it has no refresh and
// lives as long as the window.
std::unique_ptr<QObject> MakeFirmwareRow(Xrn5816UtilDlg &dlg);
