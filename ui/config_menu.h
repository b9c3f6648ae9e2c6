// "Save configuration…" and "Load configuration…" of the window's menu:
// the module's whole configuration kept in a file and written back from
// one, with the code of xrn5816ctl config (module_config.h).
#pragma once

#include <QString>

#include <functional>

class QWidget;
class Xrn5816UtilDlg;

// The file dialog; `save` chooses a file to write, otherwise an existing
// file to read. An empty text when cancelled.
using ConfigFileDialogFunction = std::function<QString(QWidget *parent, bool save)>;
// The question asked before Load writes: true for Yes.
using ConfigQuestionFunction = std::function<bool(QWidget *parent, const QString &text)>;

// Installs a replacement (an empty function restores the dialog or the
// question box) and returns the one installed before; for tests.
ConfigFileDialogFunction SetConfigFileDialogFunction(ConfigFileDialogFunction replacement);
ConfigQuestionFunction SetConfigQuestionFunction(ConfigQuestionFunction replacement);

// Whether the entries can run: the window is not busy and a module answers.
bool ConfigMenuEnabled(const Xrn5816UtilDlg &dlg);

// Asks for a file and saves every setting the window can write to it, with
// the module's identity. The window is busy while it reads; a failed read is
// reported as any failed exchange, a file that cannot be written in a box.
void SaveConfiguration(Xrn5816UtilDlg &dlg);

// Asks for a file, checks all of it (a problem is shown and nothing is
// sent), reads the module and lists the settings that differ, asks before
// writing them, applies them as 'xrn5816ctl config apply' does, then
// refreshes every panel. The window stays busy from the first read to the
// last refresh, also while the question is asked.
void LoadConfiguration(Xrn5816UtilDlg &dlg);
