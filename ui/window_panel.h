// One group of the main window as a unit of its own: its clear and refresh
// operations, its command handlers and its table of fields. A panel
// connects its handlers to the window's controls when it is built and is
// installed in its slot with Xrn5816UtilDlg::SetPanel.
#pragma once

// The window's panels. ClearAllPanels and RefreshAllPanels call them in the
// orders of Xrn5816UtilDlg::CLEAR_ORDER and REFRESH_ORDER.
enum class PanelId {
    DeviceProperties, // "Cat 1 - Device properties"
    Configuration,    // "Cat 2 - Configuration"
    DeviceStatus,     // "Device status"
    Network,          // "Cat 3 - Network"
    IpTransmit,       // "Cat 0x82 - IP transmit settings"
    AsiInput,         // "Cat 0x83 - ASI input"
};
constexpr int PANEL_COUNT = 6;

class WindowPanel
{
  public:
    virtual ~WindowPanel() = default;

    // Blanks the panel's fields and enables or disables its controls by the
    // window's operational mode.
    virtual void Clear() = 0;

    // Clears, then reads the panel's settings from the module in the panel's
    // order and shows them. The caller holds the window's busy flag; a failed
    // exchange clears it, is reported, and ends the refresh.
    virtual void Refresh() = 0;
};
