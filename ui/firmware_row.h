// The firmware upgrade row ("Cat 0x86 - Firmware upgrade"): Select chooses
// the image file, Upgrade uploads it through the upgrade engine, reporting
// the progress in the status line, and has the window re-establish contact
// with the restarting module.
#pragma once

#include <QString>

#include <functional>

class QFileDialog;
class QWidget;

// The open-file dialog of Select: the full path of the chosen file, or an
// empty text when the user cancelled.
using FirmwareFileDialogFunction = std::function<QString(QWidget *parent)>;

// Sets up the dialog Select shows: titled "Open firmware file", filters
// "Firmware files (*.xrn)" and "All files (*)", an existing file required,
// resizable.
void SetUpFirmwareFileDialog(QFileDialog &dialog);

// The dialog Select shows unless replaced, run modally over `parent`. While
// the window is busy (an upload runs) Select opens it without waiting.
QString RunFirmwareFileDialog(QWidget *parent);

// Installs `replacement` in place of RunFirmwareFileDialog (an empty function
// restores it) and returns the one installed before. For tests.
FirmwareFileDialogFunction SetFirmwareFileDialogFunction(FirmwareFileDialogFunction replacement);
