#include "ctl_scan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include "com_port_discovery.h"
#include "ctl_signals.h"
#include "ctl_values.h"
#include "device_property_text.h"
#include "xrn_setting_access.h"

namespace {

constexpr int32_t kDevicePropertiesCategory = 1;
constexpr int32_t kFirmwareSetting = 3;
constexpr int32_t kSerialNumberSetting = 4;
constexpr int32_t kTypeSetting = 5;

// A probe that has not ended by then hangs: it is stopped and its port
// reported as such. Far beyond the longest probe (three reads with all
// their retries at 300 ms each).
constexpr int kProbeLimitMs = 30000;

// Probes running at once. Each is a process with descriptors of its own: a
// scan of hundreds of ports started at once ran into the limits on
// processes and open files, and a module on a port whose probe could not
// start was not found.
constexpr size_t kProbesAtOnce = 32;

const QString kFound = QStringLiteral("found");
const QString kReason = QStringLiteral("reason");

// A damaged reply is worth another try; silence is not: a port with nothing
// on it would only double the scan's time.
bool WorthAnotherTry(XrnResult result)
{
    return XrnReplyLost(result) && result != XRN_E_RX_FAILED;
}

// Reads one device property, trying again up to `retries` times after a
// damaged reply; *text gets the window's text of the value.
XrnResult ReadProperty(int32_t setting, int retries, std::string *text)
{
    uint32_t value = 0;
    XrnResult result = XrnGetValue(kDevicePropertiesCategory, setting, 0, &value);
    for (int attempt = 0; attempt < retries && WorthAnotherTry(result); ++attempt)
        result = XrnGetValue(kDevicePropertiesCategory, setting, 0, &value);
    if (result == XRN_OK)
        *text = DevicePropertyText(setting, value);
    return result;
}

QJsonObject NotFound(const QString &reason)
{
    return QJsonObject{{kFound, false}, {kReason, reason}};
}

// The probe of one port: read only, and the port is closed (its line
// settings given back) when the probe ends.
QJsonObject Probe(const QString &portName, int retries)
{
    ComPort port;
    if (port.OpenComPort(portName) != COM_PORT_OPENED)
        return NotFound(port.LastOpenErrorText());
    std::string type;
    XrnResult result = ReadProperty(kTypeSetting, retries, &type);
    if (result == XRN_E_RX_FAILED)
        return NotFound(QStringLiteral("no answer"));
    // A refusal comes from a module, one that cannot say what it is now.
    if (result == XRN_E_ERROR_REPLY || result == XRN_E_BUSY_REPLY)
        return NotFound(QStringLiteral("a module answers, but refused the device-type read: %1")
                            .arg(QString::fromStdString(CtlResultText(result))));
    if (result != XRN_OK)
        return NotFound(QStringLiteral("no module: the device-type read failed: %1")
                            .arg(QString::fromStdString(CtlResultText(result))));
    std::string serial;
    std::string firmware;
    result = ReadProperty(kSerialNumberSetting, retries, &serial);
    const char *failedRead = "serial number";
    if (result == XRN_OK) {
        result = ReadProperty(kFirmwareSetting, retries, &firmware);
        failedRead = "firmware version";
    }
    if (result != XRN_OK)
        return NotFound(QStringLiteral("%1 answered, but the %2 read failed: %3")
                            .arg(QString::fromStdString(type), QLatin1String(failedRead),
                                 QString::fromStdString(CtlResultText(result))));
    return QJsonObject{{kFound, true},
                       {QStringLiteral("type"), QString::fromStdString(type)},
                       {QStringLiteral("serial"), QString::fromStdString(serial)},
                       {QStringLiteral("firmware"), QString::fromStdString(firmware)}};
}

// A port to probe: as the user gave it (its bytes as given) or as the
// system lists it, and the name the port opener takes; or, for a name that
// leads nowhere, why it cannot be probed.
struct ScanTarget {
    std::string shown;
    QString name;
    QString unusable;
};

std::vector<ScanTarget> Targets(const CtlSession &session)
{
    std::vector<ScanTarget> targets;
    QStringList devices;
    auto add = [&](const std::string &shown, const QString &name) {
        // A port named twice is probed once, also under two names (a link
        // and its device): a second probe would find it in use.
        QString device = ComPort::DeviceNameFor(name);
        if (const QString resolved = QFileInfo(device).canonicalFilePath(); !resolved.isEmpty())
            device = resolved;
        if (devices.contains(device))
            return;
        devices.append(device);
        targets.push_back({shown, name, {}});
    };
    if (session.args.empty()) {
        for (const QString &name : FindComPorts())
            add(QFile::encodeName(ComPort::DeviceNameFor(name)).toStdString(), name);
    }
    for (const std::string &arg : session.args) {
        std::string why;
        const QString text = CtlPortText(arg, &why);
        if (text.isEmpty())
            targets.push_back({arg, {}, QString::fromStdString(why)});
        else
            add(arg, ComPort::PortNameForText(text));
    }
    return targets;
}

// Starts the probe of one port as a child process that shares the scan's
// standard channels and ends with it.
std::unique_ptr<QProcess> StartProbe(const ScanTarget &target, int retries, const QString &resultPath)
{
    auto probe = std::make_unique<QProcess>();
    probe->setProgram(QCoreApplication::applicationFilePath());
    probe->setArguments(
        {QString::fromLatin1(CTL_SCAN_PROBE_OPTION), target.name, QString::number(retries), resultPath});
    probe->setProcessChannelMode(QProcess::ForwardedChannels);
    probe->setInputChannelMode(QProcess::ForwardedInputChannel);
    // A scan that is killed takes its probes along; their own signal
    // handling gives their ports back.
    probe->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    probe->start();
    return probe;
}

// The outcome a finished (or hanging) probe left.
QJsonObject Outcome(QProcess &probe, const QString &resultPath)
{
    if (!probe.waitForFinished(kProbeLimitMs)) {
        if (probe.error() == QProcess::FailedToStart)
            return NotFound(QStringLiteral("the probe could not be started (%1)").arg(probe.errorString()));
        probe.kill();
        probe.waitForFinished();
        return NotFound(QStringLiteral("the probe did not end"));
    }
    QFile result(resultPath);
    const QJsonObject outcome =
        result.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(result.readAll()).object() : QJsonObject();
    if (!outcome.contains(kFound))
        return NotFound(QStringLiteral("the probe failed"));
    return outcome;
}

} // namespace

int CtlRunScanProbe(int argc, char **argv)
{
    int64_t retries = 0;
    if (argc != 5 || !CtlParseInteger(argv[3], &retries) || retries < 0 || retries > CTL_MOST_RETRIES)
        return CTL_EXIT_USAGE;
    CtlSetSignalQuiet();
    const QJsonObject outcome = Probe(QString::fromLocal8Bit(argv[2]), int(retries));
    QFile result(QFile::decodeName(argv[4]));
    if (!result.open(QIODevice::WriteOnly) || result.write(QJsonDocument(outcome).toJson()) < 0)
        return CTL_EXIT_OUTPUT;
    return CTL_EXIT_OK;
}

int CtlRunScan(CtlSession &session)
{
    if (session.portText)
        return session.Usage("'scan' takes the ports to probe as arguments, not -p");
    const std::vector<ScanTarget> targets = Targets(session);
    QTemporaryDir results;
    if (!results.isValid()) {
        std::fprintf(stderr, "xrn5816ctl: no folder for the probes' results: %s\n", qPrintable(results.errorString()));
        return CTL_EXIT_EXCHANGE;
    }
    // A scan stopped by a signal leaves no folder behind.
    const QByteArray resultsFolder = QFile::encodeName(results.path());
    CtlSetScratchFolder(resultsFolder.constData(), int(targets.size()));
    struct ScratchForgotten {
        ~ScratchForgotten() { CtlSetScratchFolder(nullptr, 0); }
    } forgotten;

    // The probes run kProbesAtOnce at a time: one more starts as the
    // outcome of each is taken, in the order of the ports.
    std::vector<std::unique_ptr<QProcess>> probes(targets.size());
    size_t started = 0;
    const auto startProbes = [&](size_t until) {
        for (; started < std::min(until, targets.size()); ++started) {
            if (targets[started].unusable.isEmpty())
                probes[started] =
                    StartProbe(targets[started], session.retries, results.filePath(QString::number(started)));
        }
    };
    startProbes(kProbesAtOnce);

    bool anyFound = false;
    QJsonArray ports;
    for (size_t i = 0; i < targets.size(); ++i) {
        QJsonObject outcome =
            probes[i] ? Outcome(*probes[i], results.filePath(QString::number(i))) : NotFound(targets[i].unusable);
        probes[i].reset();
        startProbes(i + 1 + kProbesAtOnce);
        const bool found = outcome.value(kFound).toBool();
        anyFound = anyFound || found;
        // Plain output names the port by the bytes it was given as; JSON
        // carries text.
        const char *port = targets[i].shown.c_str();
        if (!session.json) {
            if (found)
                std::printf("%s\t%s\t%s\t%s\n", port, qPrintable(outcome.value(QStringLiteral("type")).toString()),
                            qPrintable(outcome.value(QStringLiteral("serial")).toString()),
                            qPrintable(outcome.value(QStringLiteral("firmware")).toString()));
            else
                std::printf("%s\t-\t%s\n", port, qPrintable(outcome.value(kReason).toString()));
            CtlFlushOutput();
            continue;
        }
        QJsonObject entry{{QStringLiteral("port"), QFile::decodeName(port)}};
        for (auto it = outcome.constBegin(); it != outcome.constEnd(); ++it)
            entry.insert(it.key(), it.value());
        ports.append(entry);
    }
    if (session.json) {
        std::fputs(QJsonDocument(QJsonObject{{QStringLiteral("ports"), ports}}).toJson(QJsonDocument::Compact), stdout);
        std::fputc('\n', stdout);
    }
    if (targets.empty())
        std::fprintf(stderr, "xrn5816ctl: the system lists no serial port; name the ports to probe\n");
    return anyFound ? CTL_EXIT_OK : CTL_EXIT_EXCHANGE;
}
