#include "ctl_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>

#include "com_port.h"
#include "module_config.h"

namespace {

QString Text(const ConfigEntry &entry, const CtlValue &value)
{
    return QString::fromStdString(ConfigText(entry, value));
}

void PrintJson(const QJsonObject &object)
{
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
}

// Reads as every read-only command does: a damaged exchange is tried again.
ConfigReader Reader(const CtlSession &session)
{
    return [&session](const XrnSettingRow &row, int32_t index, CtlValue *value) {
        char what[64];
        std::snprintf(what, sizeof what, "reading category 0x%02X setting %u index %d", row.category, row.setting,
                      int(index));
        return session.ReadRetrying(row, index, value, what);
    };
}

// Reads and checks FILE; every problem is reported. CTL_EXIT_OK with
// `values` filled, else CTL_EXIT_USAGE.
int ReadFile(const CtlSession &session, const QString &path, ConfigValues *values)
{
    QStringList problems;
    if (ConfigReadFile(path, values, &problems))
        return CTL_EXIT_OK;
    for (const QString &problem : problems)
        std::fprintf(stderr, "xrn5816ctl: %s: %s\n", qPrintable(path), qPrintable(problem));
    return session.Usage(QStringLiteral("'%1' refused (%2 %3); nothing sent")
                             .arg(path)
                             .arg(problems.size())
                             .arg(problems.size() == 1 ? QStringLiteral("problem") : QStringLiteral("problems"))
                             .toStdString());
}

int RunSave(CtlSession &session, const QString &path)
{
    if (path.isEmpty())
        return session.Usage("no file named");
    const QFileInfo target(path);
    if (target.isDir())
        return session.Usage("'" + path.toStdString() + "' is a folder");
    // A device (/dev/null), a pipe or a socket would be replaced by the file.
    if (target.exists() && !target.isFile())
        return session.Usage("'" + path.toStdString() + "' is not a regular file");
    if (!target.absoluteDir().exists())
        return session.Usage("no folder '" + target.absolutePath().toStdString() + "' for '" + path.toStdString() +
                             "'");
    // The file is written once every setting has been read: a place where
    // it cannot be written is found before the module is asked for anything.
    {
        QSaveFile probe(path);
        if (!probe.open(QIODevice::WriteOnly))
            return session.Usage("cannot write '" + path.toStdString() + "': " + probe.errorString().toStdString());
        probe.cancelWriting();
    }
    // The probe above makes a nameless file; the name itself may be one the
    // file system does not take (too long). A link is followed to the file
    // it names, which the save writes.
    QString final = path;
    for (int links = 0; links < 40 && QFileInfo(final).isSymLink(); ++links)
        final = QFileInfo(final).symLinkTarget();
    if (!QFileInfo::exists(final)) {
        QFile named(final);
        if (!named.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return session.Usage("cannot write '" + path.toStdString() + "': " + named.errorString().toStdString());
        named.remove();
    }
    if (int status = session.OpenPort())
        return status;
    ConfigIdentity identity;
    ConfigValues values;
    std::string failedRead;
    const XrnResult result = ConfigReadModule(Reader(session), &identity, &values, &failedRead);
    if (result != XRN_OK)
        return session.Failed(failedRead, result);

    const QStringList header =
        ConfigFileHeader(QStringLiteral("xrn5816ctl ") + QLatin1String(XRN_VERSION_TEXT), session.PortName());
    QString why;
    if (!ConfigWriteFile(path, header, identity, values, &why)) {
        // Not a usage error: the settings were read, the file could not take
        // them.
        std::fprintf(stderr, "xrn5816ctl: cannot write '%s': %s; the file is left as it was\n", qPrintable(path),
                     qPrintable(why));
        return CTL_EXIT_OUTPUT;
    }
    if (session.json)
        PrintJson(QJsonObject{{QStringLiteral("file"), path}, {QStringLiteral("settings"), int(values.size())}});
    else
        std::printf("%zu settings of %s %s saved to %s\n", values.size(), identity.type.c_str(),
                    identity.serialNumber.c_str(), qPrintable(path));
    return CTL_EXIT_OK;
}

int RunDiff(CtlSession &session, const QString &path)
{
    ConfigValues file;
    if (int status = ReadFile(session, path, &file))
        return status;
    if (int status = session.OpenPort())
        return status;
    std::vector<ConfigDifference> differences;
    std::string failedRead;
    const XrnResult result = ConfigDiffer(file, Reader(session), &differences, &failedRead);
    if (result != XRN_OK)
        return session.Failed(failedRead, result);
    QJsonArray json;
    for (const ConfigDifference &difference : differences) {
        const ConfigEntry &entry = *difference.entry;
        if (session.json)
            json.append(QJsonObject{{QStringLiteral("setting"), entry.Name()},
                                    {QStringLiteral("module"), Text(entry, difference.module)},
                                    {QStringLiteral("file"), Text(entry, difference.file)}});
        else
            std::printf("%s: module %s, file %s\n", qPrintable(entry.Name()),
                        qPrintable(Text(entry, difference.module)), qPrintable(Text(entry, difference.file)));
    }
    if (session.json)
        PrintJson(QJsonObject{{QStringLiteral("differences"), json}});
    return differences.empty() ? CTL_EXIT_OK : CTL_EXIT_DIFFERENT;
}

const char *StepOutcome(ConfigStep::Kind kind)
{
    switch (kind) {
    case ConfigStep::Written:
    case ConfigStep::Persisted:
        return "written";
    case ConfigStep::WrittenUnread:
        return "written, not read back";
    case ConfigStep::MaybeWritten:
        return "may have been written";
    case ConfigStep::MayWrite:
        return "may write";
    case ConfigStep::WouldWrite:
    case ConfigStep::WouldPersist:
        return "would write";
    case ConfigStep::Refused:
        return "refused";
    case ConfigStep::NotWritten:
        return "not written";
    }
    return "";
}

// One line per step on standard output (a refusal on standard error), or
// one JSON object per step.
void ReportStep(const CtlSession &session, const ConfigStep &step, QJsonArray *steps)
{
    const char *outcome = StepOutcome(step.kind);
    if (!step.entry) {
        if (session.json)
            steps->append(QJsonObject{{QStringLiteral("setting"), QStringLiteral("Persist all settings")},
                                      {QStringLiteral("outcome"), QLatin1String(outcome)}});
        else
            std::printf("%s: Persist all settings\n", outcome);
        return;
    }
    const ConfigEntry &entry = *step.entry;
    const QString name = entry.Name();
    const QString module = Text(entry, step.module);
    const QString file = Text(entry, step.file);
    if (session.json) {
        QJsonObject json{{QStringLiteral("setting"), name},
                         {QStringLiteral("module"), module},
                         {QStringLiteral("file"), file},
                         {QStringLiteral("outcome"), QLatin1String(outcome)}};
        if ((step.kind == ConfigStep::Refused || step.kind == ConfigStep::MaybeWritten) && step.result != XRN_OK)
            json.insert(QStringLiteral("result"), QString::fromStdString(CtlResultText(step.result)));
        else if (step.kind == ConfigStep::Refused)
            json.insert(QStringLiteral("read_back"), Text(entry, step.readBack));
        steps->append(json);
        return;
    }
    switch (step.kind) {
    case ConfigStep::Refused:
        if (step.result != XRN_OK)
            std::fprintf(stderr, "xrn5816ctl: %s: the module refused %s: %s\n", qPrintable(name), qPrintable(file),
                         CtlResultText(step.result).c_str());
        else
            std::fprintf(stderr, "xrn5816ctl: %s: wrote %s, the module read back %s\n", qPrintable(name),
                         qPrintable(file), qPrintable(Text(entry, step.readBack)));
        break;
    case ConfigStep::MayWrite:
        std::printf("may write: %s: ? -> %s (the module shows its DHCP lease, %s, while DHCP is on; written if its "
                    "stored value differs)\n",
                    qPrintable(name), qPrintable(file), qPrintable(module));
        break;
    case ConfigStep::NotWritten:
        std::printf("not written: %s: module %s, file %s: a change of application restarts the module; "
                    "change it with 'xrn5816ctl set 2 2 %s'\n",
                    qPrintable(name), qPrintable(module), qPrintable(file), qPrintable(file));
        break;
    default:
        std::printf("%s: %s: %s -> %s\n", outcome, qPrintable(name), qPrintable(module), qPrintable(file));
        break;
    }
}

int RunApply(CtlSession &session, const QString &path)
{
    ConfigValues file;
    if (int status = ReadFile(session, path, &file))
        return status;
    if (int status = session.OpenPort())
        return status;
    // Every setting the file is compared on is read before the first write,
    // as the window's Load does: a setting the module cannot give (busy,
    // an error reply, no answer) ends the run with nothing written, not with
    // the module half made to match.
    // A module that runs its failsafe application may refuse the reads of
    // the groups it does not run: the apply below says that it runs it.
    bool failsafe = false;
    const ConfigReader read = Reader(session);
    const auto readNoting = [&](const XrnSettingRow &row, int32_t index, CtlValue *value) {
        const XrnResult result = read(row, index, value);
        failsafe = failsafe || (result == XRN_OK && ConfigShowsFailsafe(row, *value));
        return result;
    };
    std::vector<ConfigDifference> differences;
    std::string failedRead;
    const XrnResult readable = ConfigDiffer(file, readNoting, &differences, &failedRead);
    if (readable != XRN_OK && !failsafe) {
        if (session.json)
            PrintJson(QJsonObject{{QStringLiteral("steps"), QJsonArray()},
                                  {QStringLiteral("failed"), QString::fromStdString(failedRead)},
                                  {QStringLiteral("result"), QString::fromStdString(CtlResultText(readable))}});
        const int status = session.Failed(failedRead, readable);
        std::fprintf(stderr, "xrn5816ctl: nothing was written\n");
        return status;
    }
    QJsonArray steps;
    bool applicationDiffers = false;
    const ConfigApplyEnd end = ConfigApply(file, session.dryRun, Reader(session), [&](const ConfigStep &step) {
        applicationDiffers = applicationDiffers || step.kind == ConfigStep::NotWritten;
        ReportStep(session, step, &steps);
        // Each step is out before the next exchange: a run ended by a signal
        // still shows what it wrote.
        CtlFlushOutput();
    });
    if (session.json) {
        QJsonObject json{{QStringLiteral("steps"), steps}};
        // A run that stopped says so in the object too, not only on
        // standard error and in the exit status.
        if (end.failsafe) {
            json.insert(QStringLiteral("failed"), QStringLiteral("the module runs its failsafe application"));
        } else if (end.result != XRN_OK) {
            json.insert(QStringLiteral("failed"), QString::fromStdString(end.failedWhat));
            json.insert(QStringLiteral("result"), QString::fromStdString(CtlResultText(end.result)));
        }
        PrintJson(json);
    }
    if (end.failsafe) {
        std::fprintf(stderr, "xrn5816ctl: the module runs its failsafe application: nothing written; "
                             "settings are applied in the normal application (Application 1)\n");
        return CTL_EXIT_EXCHANGE;
    }
    if (end.result != XRN_OK) {
        const int status = session.Failed(end.failedWhat, end.result);
        // Persist all settings closes a run with Volatile storage on; a run
        // that stopped before it leaves its writes in the module's memory
        // only, and a second run finds nothing to write.
        if (end.unstored > 0)
            std::fprintf(stderr,
                         "xrn5816ctl: Volatile storage is on: %d setting(s) written while it was are not known to be "
                         "stored and are lost at the module's next restart unless stored ('xrn5816ctl set 2 4 1' or "
                         "the window's Store)\n",
                         end.unstored);
        return status;
    }
    if (end.written == 0 && end.refused == 0)
        std::fprintf(stderr, "xrn5816ctl: the module matches '%s'%s; nothing %s\n", qPrintable(path),
                     applicationDiffers ? " but for its Application" : "", session.dryRun ? "to write" : "written");
    return end.refused == 0 ? CTL_EXIT_OK : CTL_EXIT_EXCHANGE;
}

} // namespace

int CtlRunConfig(CtlSession &session)
{
    const std::string &action = session.args[0];
    if (session.dryRun && action != "apply")
        return session.Usage("only 'config apply' takes --dry-run");
    if (action != "save" && action != "diff" && action != "apply")
        return session.Usage("unknown action '" + action + "': save, diff or apply");
    // The file is opened through its name as text (QSettings takes no
    // other): a name that the text cannot carry is refused.
    const std::string &name = session.args[1];
    const std::optional<QString> path = CtlExactText(name);
    if (!path)
        return session.Usage("cannot use '" + name + "': the name is not valid in the local encoding");
    if (action == "save")
        return RunSave(session, *path);
    if (action == "diff")
        return RunDiff(session, *path);
    return RunApply(session, *path);
}
