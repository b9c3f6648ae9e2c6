/*
 * Saves the module's settings to a file and loads them back from one. Both commands get a path
 * from ChooseFile and take the window's busy flag before their first exchange; the ways out after
 * that give it up directly, through EndWithBox or through FailCommand. A load reads the file,
 * compares it with the module, asks the user, lets ConfigApply write, and refreshes the panels
 * before it reports. The file dialog and the question go through two replaceable functions kept
 * for the whole run, so both commands can be driven without a user.
 */
#include "config_menu.h"

#include <QFileDialog>
#include <QMessageBox>

#include "app_services.h"
#include "message_box.h"
#include "module_config.h"
#include "panel_controls.h"
#include "xrn5816_util_dlg.h"

namespace {

// Shown in the boxes at most; the rest is counted.
constexpr int kMostLinesShown = 20;

// Empty until a replacement is set, which stands for the real dialog. As a local static it is
// built on the first call, whatever the order of static initialisation.
ConfigFileDialogFunction &FileDialogFunction()
{
    static ConfigFileDialogFunction function;
    return function;
}

ConfigQuestionFunction &QuestionFunction()
{
    static ConfigQuestionFunction function;
    return function;
}

QString RunFileDialog(QWidget *parent, bool save)
{
    QFileDialog dialog(parent, save ? QStringLiteral("Save configuration") : QStringLiteral("Load configuration"));
    dialog.setNameFilters({QStringLiteral("Configuration files (*.ini)"), QStringLiteral("All files (*)")});
    // A name typed without an ending gets one: "module" becomes "module.ini".
    dialog.setDefaultSuffix(QStringLiteral("ini"));
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A cancelled dialog is reported as an empty path, which ends the command without a message.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

// The file the user chose for a Save or Load, or an empty text when the
// command is not to run: its menu item is off, the dialog was cancelled, or
// the window became busy while the dialog was open.
QString ChooseFile(Xrn5816UtilDlg &dlg, bool save)
{
    if (!ConfigMenuEnabled(dlg))
        return QString();
    const ConfigFileDialogFunction &replacement = FileDialogFunction();
    const QString path = replacement ? replacement(&dlg, save) : RunFileDialog(&dlg, save);
    // The dialog runs an event loop of its own, in which another command may have taken the flag;
    // going on would mix the exchanges of two commands.
    return dlg.IsBusy() ? QString() : path;
}

bool Ask(Xrn5816UtilDlg &dlg, const QString &text)
{
    const ConfigQuestionFunction &replacement = QuestionFunction();
    if (replacement)
        return replacement(&dlg, text);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Load configuration"), text,
                    QMessageBox::Yes | QMessageBox::No, &dlg);
    // Enter pressed out of habit counts as No, so the module keeps its settings.
    box.setDefaultButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText); // the text names the file and its values
    return box.exec() == QMessageBox::Yes;
}

// The first lines of `lines`, and how many more there are.
QString Listing(const QStringList &lines)
{
    QString text = lines.mid(0, kMostLinesShown).join(QLatin1Char('\n'));
    // Of 25 lines, 20 are shown, followed by "... and 5 more"; exactly 20 lines get no such
    // ending.
    if (lines.size() > kMostLinesShown)
        text += QStringLiteral("\n... and %1 more").arg(lines.size() - kMostLinesShown);
    return text;
}

QString Text(const ConfigEntry &entry, const CtlValue &value)
{
    return QString::fromStdString(ConfigText(entry, value));
}

// Ends a command: clears the busy flag first, so that the window takes
// commands again once the box is closed.
void EndWithBox(Xrn5816UtilDlg &dlg, const QString &text)
{
    dlg.SetBusy(false);
    ShowMessageBox(text);
}

// Whether loading `file` ends with "Persist all settings", which stores
// every setting the module holds, changes made before the load included:
// it does when Volatile storage is on in the module or in the file and
// something other than the Application is written.
bool LoadPersists(const ConfigValues &file, const std::vector<ConfigDifference> &differences)
{
    const std::vector<ConfigEntry> &entries = ConfigEntries();
    bool writes = false;
    bool storageOn = false;
    for (const ConfigDifference &difference : differences) {
        writes = writes || difference.entry->role != ConfigRole::Application;
        // Catches storage that is on in the module but off in the file. Storage that is on in both
        // is no difference and is found in the file's values below.
        if (difference.entry->role == ConfigRole::Storage)
            storageOn = storageOn || difference.module.number != 0;
    }
    // Values and entries are matched by position; the second bound keeps a shorter list of values
    // from being read past its end.
    for (size_t i = 0; i < entries.size() && i < file.size(); ++i) {
        if (entries[i].role == ConfigRole::Storage)
            storageOn = storageOn || file[i].number != 0;
    }
    return writes && storageOn;
}

} // namespace

// Hands back the function set before, so that the caller can restore it later; setting an empty
// one brings back the real dialog.
ConfigFileDialogFunction SetConfigFileDialogFunction(ConfigFileDialogFunction replacement)
{
    ConfigFileDialogFunction previous = std::move(FileDialogFunction());
    FileDialogFunction() = std::move(replacement);
    return previous;
}

ConfigQuestionFunction SetConfigQuestionFunction(ConfigQuestionFunction replacement)
{
    ConfigQuestionFunction previous = std::move(QuestionFunction());
    QuestionFunction() = std::move(replacement);
    return previous;
}

bool ConfigMenuEnabled(const Xrn5816UtilDlg &dlg)
{
    // A negative operational mode keeps both commands off. ChooseFile asks this again, so a call
    // that does not come from the menu is held to the same rule.
    return !dlg.IsBusy() && dlg.OperationalMode() >= 0;
}

void SaveConfiguration(Xrn5816UtilDlg &dlg)
{
    const QString path = ChooseFile(dlg, true);
    if (path.isEmpty())
        return;
    dlg.SetBusy(true);
    ConfigIdentity identity;
    ConfigValues values;
    std::string failedRead;
    // The file is written only after the whole read has succeeded, so a failed exchange leaves an
    // earlier file of that name as it was.
    const XrnResult result = ConfigReadModule(CtlReadSetting, &identity, &values, &failedRead);
    if (result != XRN_OK)
        return FailCommand(dlg, result);
    AppServices &app = dlg.App();
    const QStringList header =
        ConfigFileHeader(QStringLiteral("Xrn5816Util ") + app.GetFileVersionText(), app.CurrentPortName());
    QString why;
    if (!ConfigWriteFile(path, header, identity, values, &why))
        return EndWithBox(dlg, QStringLiteral("The configuration could not be saved to %1: %2").arg(path, why));
    dlg.SetBusy(false);
}

void LoadConfiguration(Xrn5816UtilDlg &dlg)
{
    const QString path = ChooseFile(dlg, false);
    if (path.isEmpty())
        return;
    ConfigValues file;
    QStringList problems;
    // Checked before the flag is taken and before any exchange, so a file with problems ends the
    // load without touching the module.
    if (!ConfigReadFile(path, &file, &problems)) {
        ShowMessageBox(QStringLiteral("%1 cannot be loaded; nothing was written:\n%2").arg(path, Listing(problems)));
        return;
    }

    dlg.SetBusy(true);
    std::vector<ConfigDifference> differences;
    std::string failedRead;
    XrnResult result = ConfigDiffer(file, CtlReadSetting, &differences, &failedRead);
    if (result != XRN_OK)
        return FailCommand(dlg, result);
    if (differences.empty())
        return EndWithBox(dlg, QStringLiteral("The module already has the configuration of %1.").arg(path));
    QStringList lines;
    for (const ConfigDifference &difference : differences)
        lines << QStringLiteral("%1: module %2, file %3")
                     .arg(difference.entry->Name(), Text(*difference.entry, difference.module),
                          Text(*difference.entry, difference.file));
    // The count goes in first, then path and listing in one call: with chained calls, a "%3"
    // inside the file name would be replaced by the listing.
    QString question = QStringLiteral("%1 setting(s) of the module differ from %2:\n%3\n\n")
                           .arg(differences.size())
                           .arg(path, Listing(lines));
    // Used for the wording alone; ConfigApply is not given it, so LoadPersists must keep to the
    // rule by which the load really stores.
    const bool persists = LoadPersists(file, differences);
    if (persists)
        question += QStringLiteral("Volatile storage is on: after the writes every setting of the module is "
                                   "stored to flash (Persist all settings), also changes not stored before.\n\n");
    question += QStringLiteral("Write the file's values to the module?");
    // The flag stays set while the question is open, so commands that check it cannot change the
    // settings the user is being asked about.
    if (!Ask(dlg, question)) {
        dlg.SetBusy(false);
        return;
    }

    QStringList refused;
    QStringList written;
    QStringList unstored;
    const ConfigApplyEnd end = ConfigApply(file, false, CtlReadSetting, [&](const ConfigStep &step) {
        // A value not read back, or whose reply was lost, may still be in the module, so it counts
        // here as well. One setting can thus stand in both written and unstored.
        const bool takenMaybe = step.kind == ConfigStep::Written || step.kind == ConfigStep::WrittenUnread ||
                                step.kind == ConfigStep::MaybeWritten;
        if (takenMaybe && step.unstored)
            unstored << step.entry->Name();
        if (step.kind == ConfigStep::Written)
            written << step.entry->Name();
        else if (step.kind == ConfigStep::WrittenUnread)
            written << step.entry->Name() + QStringLiteral(" (not read back)");
        else if (step.kind == ConfigStep::MaybeWritten)
            written << step.entry->Name() + QStringLiteral(" (its reply was lost: it may have been written)");
        else if (step.kind == ConfigStep::Refused)
            refused << step.entry->Name();
        else if (step.kind == ConfigStep::NotWritten)
            refused << step.entry->Name() + QStringLiteral(" (a change of application restarts the module; "
                                                           "it is not written)");
    });
    // Done before the outcome is looked at, because a load that stopped halfway may also have
    // changed what the panels show.
    dlg.RefreshAllPanels(true);
    if (end.failsafe)
        return EndWithBox(dlg, QStringLiteral("The module runs its failsafe application: nothing was written."));
    // A stopped load can show two boxes: first what was written, if anything, then the
    // communication error from FailCommand, which also ends the command.
    if (end.result != XRN_OK) {
        // What the module took before the load stopped stays on it; with
        // Volatile storage on only until it restarts, as the closing Persist
        // all settings was not sent.
        if (!written.isEmpty()) {
            QString text = QStringLiteral("Loading %1 stopped at %2. These settings were written before:\n%3")
                               .arg(path, QString::fromStdString(end.failedWhat), Listing(written));
            if (!unstored.isEmpty())
                text += QStringLiteral("\n\nThese were written while Volatile storage was on and are not stored "
                                       "to flash (Persist all settings was not sent):\n%1")
                            .arg(Listing(unstored));
            ShowMessageBox(text);
        }
        return FailCommand(dlg, end.result);
    }
    // Reached only when the load ran to its end; if nothing was refused, it finishes without a
    // box.
    if (!refused.isEmpty())
        return EndWithBox(dlg, QStringLiteral("These settings were not written:\n%1").arg(Listing(refused)));
    dlg.SetBusy(false);
}
