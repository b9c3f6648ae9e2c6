#include "ctl_upgrade.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "ctl_signals.h"
#include "ctl_terminal.h"
#include "ctl_values.h"
#include "xrn_catalogue.h"
#include "xrn_firmware_image.h"
#include "xrn_handler.h"
#include "xrn_setting_access.h"
#include "xrn_upgrade.h"

namespace {

constexpr int32_t kPropertiesCategory = 1;
constexpr int32_t kFirmwareVersionSetting = 3;
constexpr int32_t kDeviceTypeSetting = 5;
constexpr int32_t kNetworkCategory = 3;
constexpr int32_t kRebootSetting = 5;

// What the module sends while it starts is read away in pieces like the
// window's: up to 500 bytes, 100 ms each; a module that keeps talking for
// longer than the drain limit is asked anyway.
constexpr int32_t kDrainBytes = 500;
constexpr int32_t kDrainTimeoutMs = 100;
constexpr int32_t kDrainLimitMs = 10000;
// Pause between attempts to open a port that vanished with the restart.
constexpr int32_t kReopenPauseMs = 100;

constexpr int kBarWidth = 20;
// Redraws of the bar between two changes of phase or percentage.
constexpr int64_t kRedrawIntervalMs = 100;

// One upload. The engine's data source has no context of its own, so the
// running upload is reached through a pointer of this file.
struct Upload {
    XrnFirmwareImage image; // the file as it was when the upgrade started
    int64_t size = 0;
    int64_t bytesRead = 0; // handed to the engine; sent once its block is reported
    bool terminal = false;
    int32_t phase = -1;
    int percent = -1;
    bool barShown = false;
    QElapsedTimer uploadClock; // from the first byte read
    QElapsedTimer phaseClock;  // from the first report of the current phase
    QElapsedTimer redrawClock;
};

Upload *g_upload = nullptr;

XrnResult ReadFirmware(uint8_t *buffer, int32_t count)
{
    Upload *upload = g_upload;
    if (!upload)
        return XRN_E_UPG_FILE_ERROR;
    if (!upload->uploadClock.isValid())
        upload->uploadClock.start();
    const XrnResult result = upload->image.ReadPart(buffer, count);
    if (result == XRN_OK)
        upload->bytesRead += count;
    return result;
}

// Seconds left by the rate so far, or -1 when it cannot be told yet.
int64_t SecondsLeft(const Upload &upload)
{
    if (upload.phase == XRN_UPG_UPLOADING && upload.uploadClock.isValid() && upload.bytesRead > 0) {
        const double rate = double(upload.bytesRead) / std::max<int64_t>(1, upload.uploadClock.elapsed());
        return int64_t(double(upload.size - upload.bytesRead) / rate / 1000.0 + 0.5);
    }
    if (upload.phase == XRN_UPG_PROGRAMMING && upload.percent > 0 && upload.percent < 100) {
        const double perPercent = double(upload.phaseClock.elapsed()) / upload.percent;
        return int64_t(perPercent * (100 - upload.percent) / 1000.0 + 0.5);
    }
    return -1;
}

void DrawBar(Upload &upload)
{
    std::string line = CtlProgressLine(XrnUpgPhaseName(upload.phase), upload.percent, upload.bytesRead, upload.size,
                                       SecondsLeft(upload));
    // On a terminal narrower than the line, its end is left off: a line that
    // wrapped would be redrawn on its last row only, under a stale first one.
    const int columns = CtlTerminalColumns(STDERR_FILENO);
    if (columns > 1 && line.size() >= size_t(columns))
        line.resize(size_t(columns - 1));
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    upload.barShown = true;
    CtlSetProgressLineOpen(true);
    upload.redrawClock.start();
}

// Ends the bar's line so that what follows starts on a line of its own.
void EndBar(Upload &upload)
{
    if (upload.barShown) {
        DrawBar(upload);
        std::fputc('\n', stderr);
        upload.barShown = false;
        CtlSetProgressLineOpen(false);
    }
}

void ReportProgress(void *, int32_t phase, int8_t percent)
{
    Upload *upload = g_upload;
    if (!upload)
        return;
    const bool newPhase = phase != upload->phase;
    const bool newPercent = percent != upload->percent;
    if (newPhase)
        upload->phaseClock.start();
    upload->phase = phase;
    upload->percent = percent;
    if (!upload->terminal) {
        // One line per phase, in the window's words.
        if (newPhase)
            std::fprintf(stderr, "xrn5816ctl: Firmware upgrade current phase: %s, current progress: %d\n",
                         XrnUpgPhaseName(phase), int(percent));
        return;
    }
    if (newPhase || newPercent || !upload->redrawClock.isValid() || upload->redrawClock.elapsed() >= kRedrawIntervalMs)
        DrawBar(*upload);
}

void PrintJson(const QJsonObject &object)
{
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
}

// The steps of a run that can fail, as the JSON object's "failed" names them.
const char kUploadStep[] = "upload";     // sending the image and the module's programming
const char kRestartStep[] = "restart";   // waiting for the module to answer again
const char kFirmwareStep[] = "firmware"; // reading the firmware version it then runs

// The JSON object of a run: `result` is the run's outcome (XRN_OK only when
// every step succeeded, else the code of the step named by `failedStep`),
// "uploaded" whether the image went through.
QJsonObject JsonResult(XrnResult result, const char *failedStep, const Upload &upload)
{
    return QJsonObject{
        {QStringLiteral("result"), QString::fromStdString(CtlResultText(result))},
        {QStringLiteral("failed"), failedStep ? QJsonValue(QString::fromLatin1(failedStep)) : QJsonValue()},
        {QStringLiteral("uploaded"), failedStep != kUploadStep},
        {QStringLiteral("bytes"), qint64(upload.size)},
        {QStringLiteral("parts"), qint64((upload.size + XRN_UPG_PART_SIZE - 1) / XRN_UPG_PART_SIZE)},
        {QStringLiteral("restarted"), false},
        {QStringLiteral("firmware"), QJsonValue::Null},
    };
}

void Pause(int32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Reads away whatever the module sends until it keeps quiet for one piece.
void Drain(ComPort &port)
{
    uint8_t buffer[kDrainBytes];
    QElapsedTimer clock;
    clock.start();
    int32_t received = 0;
    do {
        received = 0;
        port.ReceiveComData(buffer, kDrainBytes, &received, kDrainTimeoutMs);
    } while (received > 0 && port.IsOpen() && clock.elapsed() < kDrainLimitMs);
}

// After a successful upload: lets the module restart and asks for its device
// type until it answers or CTL_ANSWER_LIMIT_MS have passed. The port is opened
// again when it vanished with the restart. XRN_OK with *deviceType set, or
// the result of the last attempt; XRN_E_TX_FAILED with *portError set when
// the last attempt found the port gone and could not open it again.
// *restartSeen: something showed a restart: start-up bytes, the port gone,
// or a read that the module did not answer; never after a refusal, and never
// when the Reboot write did not go out (`rebootWentOut` false: the port had
// vanished or the line had stalled, and nothing restarts the module).
// *refusal: the module refused the Reboot write at once (XrnAwaitRefusal)
// and so does not restart (a read it leaves unanswered afterwards is the
// line's fault), XRN_OK otherwise.
XrnResult WaitForModule(CtlSession &session, bool rebootWentOut, uint32_t *deviceType, QString *portError,
                        bool *restartSeen, XrnResult *refusal)
{
    ComPort &port = session.Port();
    QElapsedTimer clock;
    clock.start();
    *restartSeen = false;
    *refusal = XRN_OK;
    if (port.IsOpen() && rebootWentOut) {
        // Silence while it restarts; its first start-up byte ends the wait,
        // unless that byte begins a refusal of the Reboot write.
        bool anyByte = false;
        *refusal = XrnAwaitRefusal(kNetworkCategory, kRebootSetting, CTL_RESTART_SILENCE_MS, &anyByte);
        if (anyByte) {
            *restartSeen = *refusal == XRN_OK;
            Drain(port);
        }
    }
    const bool mayRestart = *refusal == XRN_OK && rebootWentOut;
    XrnResult result = XRN_E_RX_FAILED;
    for (;;) {
        if (!port.IsOpen())
            *restartSeen = mayRestart;
        if (!port.IsOpen() && port.OpenComPort(session.PortName()) != COM_PORT_OPENED) {
            result = XRN_E_TX_FAILED;
            *portError = port.LastOpenErrorText();
            if (clock.elapsed() >= CTL_ANSWER_LIMIT_MS)
                return result;
            Pause(kReopenPauseMs);
            continue;
        }
        portError->clear();
        result = XrnGetValue(kPropertiesCategory, kDeviceTypeSetting, 0, deviceType);
        if (result == XRN_OK || clock.elapsed() >= CTL_ANSWER_LIMIT_MS)
            return result;
        *restartSeen = mayRestart;
        // A module still starting may send more than its first bytes.
        Drain(port);
    }
}

// Checks the file and reads it whole; on failure reports the usage error.
int ReadFirmwareFile(CtlSession &session, const std::string &path, Upload *upload)
{
    // Only a regular file is opened: opening a FIFO would wait for a writer,
    // and opening a device can act on it.
    struct stat before {
    };
    if (::stat(path.c_str(), &before) != 0)
        return session.Usage("cannot open '" + path + "': " + std::strerror(errno));
    if (!S_ISREG(before.st_mode))
        return session.Usage("'" + path + "' is no regular file");
    // Without waiting, should the name have been swapped for a FIFO since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::FILE *file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!file) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return session.Usage("cannot open '" + path + "': " + std::strerror(error));
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> closer(file, std::fclose);
    struct stat status {
    };
    if (fstat(fileno(file), &status) != 0)
        return session.Usage("cannot read '" + path + "': " + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return session.Usage("'" + path + "' is no regular file");
    if (status.st_size == 0)
        return session.Usage("'" + path + "' is empty");
    if (status.st_size > CTL_UPGRADE_MAX_BYTES)
        return session.Usage("'" + path + "' is too large: " + std::to_string(status.st_size) + " bytes, at most " +
                             std::to_string(CTL_UPGRADE_MAX_BYTES) + " (65535 parts)");
    // A file that cannot be read (no permission to read is caught by fopen;
    // an I/O error is not) is refused before anything is sent; so is one
    // that changes while it is read.
    std::vector<uint8_t> bytes(size_t(status.st_size));
    errno = 0;
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return session.Usage("cannot read '" + path + "': " + std::strerror(errno ? errno : EIO));
    struct stat after {
    };
    if (std::fgetc(file) != EOF || fstat(fileno(file), &after) != 0 || after.st_size != status.st_size ||
        after.st_mtim.tv_sec != status.st_mtim.tv_sec || after.st_mtim.tv_nsec != status.st_mtim.tv_nsec)
        return session.Usage("'" + path + "' changed while it was read: try again once it is written");
    upload->image.Assign(std::move(bytes));
    upload->size = status.st_size;
    return CTL_EXIT_OK;
}

// Closes the file and forgets the upload when a run ends, however it ends.
struct UploadGuard {
    Upload &upload;
    ~UploadGuard()
    {
        EndBar(upload);
        g_upload = nullptr;
        XrnInstallUpgradeFunctions(nullptr, nullptr);
    }
};

} // namespace

std::string CtlProgressLine(const char *phase, int percent, int64_t bytesSent, int64_t bytesTotal, int64_t secondsLeft)
{
    const int filled = std::clamp(percent, 0, 100) * kBarWidth / 100;
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    char left[32];
    if (secondsLeft < 0)
        std::snprintf(left, sizeof left, "--:--");
    else
        std::snprintf(left, sizeof left, "%lld:%02lld", static_cast<long long>(secondsLeft / 60),
                      static_cast<long long>(secondsLeft % 60));
    char line[160];
    std::snprintf(line, sizeof line, "%-11s [%s] %3d%%  %lld/%lld bytes  %s left", phase, bar, percent,
                  static_cast<long long>(bytesSent), static_cast<long long>(bytesTotal), left);
    return line;
}

int CtlRunUpgrade(CtlSession &session)
{
    const std::string &path = session.args[0];
    Upload upload;
    UploadGuard guard{upload};
    if (int status = ReadFirmwareFile(session, path, &upload))
        return status;
    if (int status = session.OpenPort())
        return status;

    upload.terminal = isatty(STDERR_FILENO) == 1;
    g_upload = &upload;
    XrnInstallUpgradeFunctions(ReadFirmware, ReportProgress);
    CtlSetUploadRunning(true);
    const XrnResult result = XrnUpgradeFirmware(int32_t(upload.size));
    CtlSetUploadRunning(false);
    EndBar(upload);
    if (result != XRN_OK) {
        if (session.json)
            PrintJson(JsonResult(result, kUploadStep, upload));
        return session.Failed("uploading '" + path + "'", result);
    }

    const bool rebootSent = XrnUpgradeEndedWithReboot();

    std::fprintf(stderr, "xrn5816ctl: Firmware uploaded; waiting for the module to restart\n");
    std::fflush(stderr);
    uint32_t deviceType = 0;
    QString portError;
    bool restartSeen = false;
    XrnResult refusal = XRN_OK;
    const XrnResult rebootResult = XrnUpgradeRebootResult();
    XrnResult answer = WaitForModule(session, rebootResult == XRN_OK, &deviceType, &portError, &restartSeen, &refusal);
    // A module that answers at once, without start-up bytes, has not taken
    // the Reboot write (it awaits no reply: lost on the line, it goes
    // unnoticed; refused, it is answered at once), and runs its old firmware
    // still. It is sent once more.
    if (answer == XRN_OK && rebootSent && !restartSeen) {
        if (refusal != XRN_OK)
            std::fprintf(stderr, "xrn5816ctl: the module refused the Reboot write (%s); sending it again\n",
                         CtlResultText(refusal).c_str());
        else if (rebootResult != XRN_OK)
            std::fprintf(stderr, "xrn5816ctl: the Reboot write could not be sent (%s); sending it again\n",
                         CtlResultText(rebootResult).c_str());
        else
            std::fprintf(stderr, "xrn5816ctl: the module answered at once, without restarting; sending the Reboot "
                                 "write again\n");
        std::fflush(stderr);
        const XrnResult again = XrnSetValue(kNetworkCategory, kRebootSetting, 0, 1);
        const bool resent = again == XRN_REPLY_IGNORED || again == XRN_OK;
        answer = WaitForModule(session, resent, &deviceType, &portError, &restartSeen, &refusal);
        if (answer == XRN_OK && !restartSeen) {
            const XrnResult failure = refusal != XRN_OK ? refusal : !resent ? again : XRN_REPLY_IGNORED;
            if (session.json)
                PrintJson(JsonResult(failure, kRestartStep, upload));
            if (refusal != XRN_OK)
                std::fprintf(stderr, "xrn5816ctl: the module refused the Reboot write twice and did not restart; "
                                     "its new firmware runs once it restarts ('xrn5816ctl reboot')\n");
            else if (!resent)
                std::fprintf(stderr, "xrn5816ctl: the Reboot write could not be sent again; its new firmware runs "
                                     "once the module restarts ('xrn5816ctl reboot')\n");
            else
                std::fprintf(stderr, "xrn5816ctl: the module answered at once after the Reboot write, twice, and "
                                     "sent nothing that shows a restart; its new firmware runs once it restarts "
                                     "('xrn5816ctl reboot')\n");
            return session.Failed("restarting the module after the upload", failure);
        }
    }
    if (answer != XRN_OK) {
        if (session.json)
            PrintJson(JsonResult(answer, kRestartStep, upload));
        if (!portError.isEmpty())
            std::fprintf(stderr, "xrn5816ctl: cannot open port %s again: %s\n", qPrintable(session.PortName()),
                         qPrintable(portError));
        return session.Failed("waiting " + std::to_string(CTL_ANSWER_LIMIT_MS / 1000) +
                                  " s for the module to answer after the upload",
                              answer);
    }
    QJsonObject json = JsonResult(XRN_OK, nullptr, upload);
    json.insert(QStringLiteral("restarted"), true);
    const XrnSettingRow *typeRow = XrnFindSetting(kPropertiesCategory, kDeviceTypeSetting);
    CtlValue typeValue;
    typeValue.number = deviceType;
    std::fprintf(stderr, "xrn5816ctl: the module answers again (%s)\n",
                 CtlFormatWindowValue(*typeRow, typeValue).c_str());

    const XrnSettingRow *versionRow = XrnFindSetting(kPropertiesCategory, kFirmwareVersionSetting);
    CtlValue version;
    answer = CtlReadSetting(*versionRow, 0, &version);
    if (answer != XRN_OK) {
        if (session.json) {
            json.insert(QStringLiteral("result"), QString::fromStdString(CtlResultText(answer)));
            json.insert(QStringLiteral("failed"), QString::fromLatin1(kFirmwareStep));
            PrintJson(json);
        }
        return session.Failed("reading the firmware version after the upload", answer);
    }
    const std::string versionText = CtlFormatWindowValue(*versionRow, version);
    if (session.json) {
        json.insert(QStringLiteral("firmware"), QString::fromStdString(versionText));
        PrintJson(json);
    } else {
        std::printf("uploaded %lld bytes in %lld parts; firmware version %s\n", static_cast<long long>(upload.size),
                    static_cast<long long>((upload.size + XRN_UPG_PART_SIZE - 1) / XRN_UPG_PART_SIZE),
                    versionText.c_str());
    }
    return CTL_EXIT_OK;
}
