// The network group's link to the Change IP Address dialog.
#pragma once

class Xrn5816UtilDlg;

// Runs the Change IP Address dialog modally over `dlg` and returns when it
// is closed; its result is not used. The caller holds the busy flag.
void RunChangeIpAddressDialog(Xrn5816UtilDlg &dlg);
