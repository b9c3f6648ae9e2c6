#include "network_panel.h"

// The Change IP Address dialog is not part of the program yet: the button
// opens nothing, and the network group is re-read as after the dialog.
void RunChangeIpAddressDialog(Xrn5816UtilDlg &) {}
