// The program's message box. Every box the program shows goes through
// ShowMessageBox, so that tests can put a function of their own in its place.
#pragma once

#include <QString>

#include <functional>

using MessageBoxFunction = std::function<void(const QString &text)>;

// Shows `text` with one OK button and a warning icon, the application's name
// as title, modal to the application's active window; returns when the user
// has closed it. With a replacement installed, calls that instead.
void ShowMessageBox(const QString &text);

// While quiet, ShowMessageBox shows nothing and calls no replacement: for a
// window that is being closed while a command winds down.
void SetMessageBoxesQuiet(bool quiet);

// Installs `replacement` in place of the box (an empty function restores the
// box) and returns the one installed before.
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction replacement);
