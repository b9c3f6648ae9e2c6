// xrn5816ctl upgrade run as a process against the simulated module on a
// pseudo-terminal: images arrive unchanged by every procedure and transfer
// form, failures end with their exit status and result code, nothing hangs.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "ctl_fixture.h"
#include "sim_process.h"

namespace {

// A quick module: short programming stage and restart.
const QStringList kQuickModule{"--program-ms", "200", "--reboot-ms", "300"};

// The window's phase lines, one per phase, on standard error without a
// terminal.
const char kPhaseLines[] = "xrn5816ctl: Firmware upgrade current phase: Init, current progress: 0\n"
                           "xrn5816ctl: Firmware upgrade current phase: Uploading, current progress: 0\n"
                           "xrn5816ctl: Firmware upgrade current phase: Programming, current progress: 0\n"
                           "xrn5816ctl: Firmware upgrade current phase: Finished, current progress: 100\n";

// Reads of category 1 settings 5 (device type) and 3 (firmware version).
const char kReadDeviceType[] = "0234303031303572363403";
const char kReadFirmwareVersion[] = "0234303031303372363603";

// Random bytes from a fixed seed; the first ones are the frame's control
// bytes and bytes with the top bit set, which must pass unchanged.
QByteArray FirmwareImage(qsizetype size)
{
    std::mt19937 random{uint32_t(size)};
    QByteArray image(size, '\0');
    for (char &byte : image)
        byte = char(random() & 0xFF);
    const char special[] = {0x02, 0x03, char(0x80), char(0xFF), 0x02, 0x03};
    for (qsizetype i = 0; i < qsizetype(sizeof special) && i < size; ++i)
        image[i] = special[i];
    return image;
}

// The data of the first upload block in the request log: the bytes between
// the index (or the letter) and the checksum. Empty when there is none.
QByteArray FirstBlockData(const QStringList &requests, const QByteArray &header)
{
    for (const QString &request : requests) {
        const QByteArray frame = QByteArray::fromHex(request.toLatin1());
        if (frame.size() > 15 && frame.mid(1, header.size()) == header)
            return frame.mid(12, frame.size() - 15);
    }
    return {};
}

bool AllHexDigits(const QByteArray &data)
{
    for (char c : data) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return !data.isEmpty();
}

bool AllTopBitSet(const QByteArray &data)
{
    for (char c : data) {
        if ((uint8_t(c) & 0x80) == 0)
            return false;
    }
    return !data.isEmpty();
}

class CtlUpgradeTest : public CtlTest
{
  protected:
    // A fresh simulator that keeps what it was sent as its firmware.
    void StartSim(const QStringList &arguments)
    {
        QFile::remove(SavedPath());
        RestartSim(arguments + QStringList{"--save-firmware", SavedPath()});
    }

    QString SavedPath() const { return config.filePath("saved.bin"); }

    QString WriteFile(const QString &name, const QByteArray &content)
    {
        QFile file(config.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    QByteArray Saved() const
    {
        QFile file(SavedPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Starts a 1 MiB upload to a module paced at the line rate (so that it is
    // still running afterwards) and waits until the module has taken in the
    // first Transmit block.
    void StartPacedUpload(QProcess &ctl)
    {
        ASSERT_NO_FATAL_FAILURE(StartSim(kQuickModule + QStringList{"--baud", "115200"}));
        StartCtl(ctl, {"-p", sim->Path(), "upgrade", WriteFile("image.xrn", FirmwareImage(1024 * 1024))});
        ASSERT_TRUE(ctl.waitForStarted(kRunTimeoutMs));
        ASSERT_NO_FATAL_FAILURE(WaitForUploadBlock());
    }

    // Waits until the module has taken in the first Transmit block.
    void WaitForUploadBlock() const
    {
        const QString transmit = QByteArray("\x02"
                                            "408607w")
                                     .toHex();
        QDeadlineTimer deadline(kRunTimeoutMs);
        while (!LoggedRequests(LogPath()).join(' ').contains(transmit) && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(deadline.hasExpired()) << "no upload block arrived";
    }
};

// The module's procedure and transfer form.
struct ModuleForm {
    const char *name;
    QStringList simArguments;
    QByteArray blockHeader; // address, category, setting and letter of an upload block
    bool packed;
    const char *firmware; // as the tool reports it after the restart
};

void PrintTo(const ModuleForm &form, std::ostream *out)
{
    *out << form.name;
}

class CtlUpgradeFormTest : public CtlUpgradeTest, public ::testing::WithParamInterface<ModuleForm>
{
};

// Every size arrives in the module's image exactly as in the file, in the
// form the procedure and firmware version call for; the tool waits for the
// restart and reports the firmware version the module then runs.
TEST_P(CtlUpgradeFormTest, ImageArrivesUnchanged)
{
    const ModuleForm &form = GetParam();
    const qsizetype sizes[] = {1, 1023, 1024, 1025, 3000, 1024 * 1024};
    for (qsizetype size : sizes) {
        SCOPED_TRACE(size);
        ASSERT_NO_FATAL_FAILURE(StartSim(kQuickModule + form.simArguments));
        const QByteArray image = FirmwareImage(size);
        const QString file = WriteFile("image.xrn", image);
        const CtlRun run = RunOnSim({"upgrade", file});
        ASSERT_EQ(run.exitCode, kOk) << qPrintable(run.err);
        sim->Stop();

        EXPECT_TRUE(Saved() == image) << "saved " << Saved().size() << " bytes";
        const QStringList requests = LoggedRequests(LogPath());
        const QByteArray block = FirstBlockData(requests, form.blockHeader);
        EXPECT_TRUE(form.packed ? AllTopBitSet(block) : AllHexDigits(block)) << block.left(16).toHex().constData();
        // Once the module is up again: its device type, then its firmware version.
        ASSERT_GE(requests.size(), 2);
        EXPECT_EQ(requests.mid(requests.size() - 2), QStringList({kReadDeviceType, kReadFirmwareVersion}));

        const qsizetype parts = (size + 1023) / 1024;
        EXPECT_EQ(
            run.out,
            QString("uploaded %1 bytes in %2 parts; firmware version %3\n").arg(size).arg(parts).arg(form.firmware));
        EXPECT_TRUE(run.err.startsWith(kPhaseLines)) << qPrintable(run.err);
        EXPECT_TRUE(run.err.endsWith("xrn5816ctl: Firmware uploaded; waiting for the module to restart\n"
                                     "xrn5816ctl: the module answers again (XRN-" +
                                     QString(form.name).left(4) + ")\n"))
            << qPrintable(run.err);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CtlUpgradeFormTest,
    ::testing::Values(ModuleForm{"5816", {"--type", "5816"}, "408607w", true, "v2.3"},
                      ModuleForm{"5800hex", {"--type", "5800", "--firmware-version", "13"}, "408002w", false, "v1.3"},
                      ModuleForm{
                          "5800packed", {"--type", "5800", "--firmware-version", "14"}, "408002w", true, "v1.4"}),
    [](const ::testing::TestParamInfo<ModuleForm> &info) { return std::string("Type") + info.param.name; });

// A file rewritten while its upload runs (a copy or a build still writing
// it): the module gets the file as it was when the upgrade started, not the
// first parts of one image and the rest of another.
TEST_F(CtlUpgradeTest, FileRewrittenDuringTheUploadArrivesAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(kQuickModule + QStringList{"--turnaround-ms", "2"}));
    const QByteArray image = FirmwareImage(300 * 1024);
    const QString file = WriteFile("image.xrn", image);
    QProcess ctl;
    StartCtl(ctl, {"-p", sim->Path(), "upgrade", file});
    ASSERT_TRUE(ctl.waitForStarted(kRunTimeoutMs));
    ASSERT_NO_FATAL_FAILURE(WaitForUploadBlock());
    WriteFile("image.xrn", QByteArray(image.size(), 'x'));
    ASSERT_TRUE(ctl.waitForFinished(kRunTimeoutMs));
    EXPECT_EQ(ctl.exitCode(), kOk) << ctl.readAllStandardError().constData();
    sim->Stop();
    EXPECT_TRUE(Saved() == image) << "saved " << Saved().size() << " bytes";
}

TEST_F(CtlUpgradeTest, JsonReportsResultBytesPartsAndFirmware)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(kQuickModule));
    const CtlRun run = RunOnSim({"--json", "upgrade", WriteFile("image.xrn", FirmwareImage(3000))});
    ASSERT_EQ(run.exitCode, kOk) << qPrintable(run.err);
    const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_EQ(json, (QJsonObject{{"result", "XRN_OK"},
                                 {"failed", QJsonValue::Null},
                                 {"uploaded", true},
                                 {"bytes", 3000},
                                 {"parts", 3},
                                 {"restarted", true},
                                 {"firmware", "v2.3"}}))
        << qPrintable(run.out);
}

// A restart that lasts longer than the tool listens for start-up bytes: it
// asks the silent module again and again until it answers.
TEST_F(CtlUpgradeTest, AsksAgainUntilALongRestartIsOver)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--program-ms", "200", "--reboot-ms", "4000"}));
    const CtlRun run = RunOnSim({"upgrade", WriteFile("image.xrn", FirmwareImage(1))});
    ASSERT_EQ(run.exitCode, kOk) << qPrintable(run.err);
    EXPECT_EQ(run.out, "uploaded 1 bytes in 1 parts; firmware version v2.3\n");
    sim->Stop();
    EXPECT_FALSE(LoggedFrames(LogPath(), "IGN").isEmpty()) << "nothing was asked during the restart";
    EXPECT_EQ(LoggedRequests(LogPath()).mid(LoggedRequests(LogPath()).size() - 2),
              QStringList({kReadDeviceType, kReadFirmwareVersion}));
}

// The Reboot write awaits no reply: a module that answers at once after
// it, without start-up bytes, has not restarted (the write was lost) and
// gets it once more; when that one is lost too, the run fails at the
// restart, the image uploaded.
TEST_F(CtlUpgradeTest, RebootWriteThatDoesNothingIsSentAgain)
{
    const QString rebootWrite = "02343030333035773031464303"; // category 3, setting 5, write 01
    const QString file = WriteFile("image.xrn", FirmwareImage(3000));
    const struct {
        const char *lost;
        int exitCode;
        bool restarted;
    } cases[] = {{"1", kOk, true}, {"2", kExchangeFailed, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lost);
        ASSERT_NO_FATAL_FAILURE(StartSim(QStringList(kQuickModule) + QStringList{"--lose-reboots", c.lost}));
        const CtlRun run = RunOnSim({"--json", "upgrade", file});
        EXPECT_EQ(run.exitCode, c.exitCode) << qPrintable(run.err);
        EXPECT_TRUE(run.err.contains("sending the Reboot write again")) << qPrintable(run.err);
        const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
        EXPECT_TRUE(json.value("uploaded").toBool()) << qPrintable(run.out);
        EXPECT_EQ(json.value("restarted").toBool(), c.restarted) << qPrintable(run.out);
        EXPECT_EQ(json.value("failed").toString(), c.restarted ? QString() : QStringLiteral("restart"))
            << qPrintable(run.out);
        EXPECT_EQ(LoggedRequests(LogPath()).count(rebootWrite), 2);
    }
}

// A module that refuses the Reboot write (an error or busy reply) answers at
// once and does not restart: the write is sent once more, and a second
// refusal fails the run at the restart, with the refusal's result.
TEST_F(CtlUpgradeTest, RefusedRebootWriteFailsTheRestart)
{
    const QString rebootWrite = "02343030333035773031464303"; // category 3, setting 5, write 01
    const QString file = WriteFile("image.xrn", FirmwareImage(3000));
    const struct {
        const char *refusal;
        const char *result;
        QStringList more;
    } cases[] = {
        {"--error", "XRN_E_ERROR_REPLY", {}},
        {"--busy", "XRN_E_BUSY_REPLY", {}},
        // The read of the device type after the first refusal goes
        // unanswered: a lost reply, no sign of a restart.
        {"--error", "XRN_E_ERROR_REPLY", {"--drop", "16"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.refusal + (" " + c.more.join(' ')).toStdString());
        ASSERT_NO_FATAL_FAILURE(StartSim(QStringList(kQuickModule) + QStringList{c.refusal, "3:5"} + c.more));
        const CtlRun run = RunOnSim({"--json", "upgrade", file});
        EXPECT_EQ(run.exitCode, kExchangeFailed) << qPrintable(run.err);
        EXPECT_TRUE(run.err.contains("the module refused the Reboot write twice")) << qPrintable(run.err);
        const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
        EXPECT_TRUE(json.value("uploaded").toBool()) << qPrintable(run.out);
        EXPECT_FALSE(json.value("restarted").toBool()) << qPrintable(run.out);
        EXPECT_EQ(json.value("failed").toString(), QStringLiteral("restart")) << qPrintable(run.out);
        EXPECT_EQ(json.value("result").toString(), QString::fromLatin1(c.result)) << qPrintable(run.out);
        EXPECT_EQ(LoggedRequests(LogPath()).count(rebootWrite), 2);
    }
}

// A file that cannot go is refused before the port is touched: exit 2 and
// the reason, nothing sent.
TEST_F(CtlUpgradeTest, UnusableFileSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(kQuickModule));
    const struct {
        QString file;
        const char *message;
    } cases[] = {
        {config.filePath("missing.xrn"), "missing.xrn': No such file or directory"},
        {WriteFile("empty.xrn", {}), "empty.xrn' is empty"},
        {config.path(), "' is no regular file"},
    };
    std::vector<std::pair<QString, const char *>> files;
    for (const auto &c : cases)
        files.emplace_back(c.file, c.message);
    // Opening a FIFO would wait for a writer that never comes.
    const QString fifo = config.filePath("fifo.xrn");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    files.emplace_back(fifo, "fifo.xrn' is no regular file");
    files.emplace_back("/dev/zero", "'/dev/zero' is no regular file");
    // Root reads any file; everybody else is refused a file without read permission.
    if (geteuid() != 0) {
        const QString locked = WriteFile("locked.xrn", "x");
        ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::WriteOwner));
        files.emplace_back(locked, "locked.xrn': Permission denied");
    }
    for (const auto &[file, message] : files) {
        const CtlRun run = RunOnSim({"upgrade", file});
        EXPECT_EQ(run.exitCode, kUsage) << qPrintable(file);
        EXPECT_TRUE(run.err.contains(message)) << qPrintable(run.err);
        EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.out);
    }
    const CtlRun missingArgument = RunOnSim({"upgrade"});
    EXPECT_EQ(missingArgument.exitCode, kUsage);
    EXPECT_TRUE(missingArgument.err.contains("usage: xrn5816ctl upgrade FILE")) << qPrintable(missingArgument.err);
    EXPECT_EQ(LoggedRequests(LogPath()), QStringList{});
}

// A failed upload exits 1, names the result code and waits for no restart.
TEST_F(CtlUpgradeTest, FailedUploadNamesTheResultCode)
{
    const struct {
        QStringList simArguments;
        const char *result;
    } cases[] = {
        {{"--fail-programming"}, "XRN_E_UPG_FAILED"},
        {{"--fail-verify"}, "XRN_E_UPG_VERIFY_FAILED"},
        {{"--type", "5800", "--fail-programming"}, "XRN_E_UPG_FAILED"},
        {{"--type", "1234"}, "XRN_E_NOT_SUPPORTED"},
    };
    const QString file = WriteFile("image.xrn", FirmwareImage(3000));
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.simArguments.join(' ')));
        ASSERT_NO_FATAL_FAILURE(StartSim(kQuickModule + c.simArguments));
        const CtlRun run = RunOnSim({"upgrade", file});
        EXPECT_EQ(run.exitCode, kExchangeFailed);
        EXPECT_TRUE(run.err.endsWith(QString("uploading '%1' failed: %2\n").arg(file, c.result)))
            << qPrintable(run.err);
        EXPECT_FALSE(run.err.contains("Firmware uploaded")) << qPrintable(run.err);
        EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.out);

        const CtlRun json = RunOnSim({"--json", "upgrade", file});
        EXPECT_EQ(json.exitCode, kExchangeFailed);
        const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
        EXPECT_EQ(object.value("result").toString(), c.result) << qPrintable(json.out);
        EXPECT_EQ(object.value("failed").toString(), "upload") << qPrintable(json.out);
        EXPECT_FALSE(object.value("uploaded").toBool(true)) << qPrintable(json.out);
        EXPECT_EQ(object.value("bytes").toInt(), 3000) << qPrintable(json.out);
        EXPECT_FALSE(object.value("restarted").toBool(true)) << qPrintable(json.out);
        EXPECT_TRUE(object.value("firmware").isNull()) << qPrintable(json.out);
    }
}

// An upload that went through but a module that then does not answer (or
// answers everything but the version read): the JSON object says which step
// failed, with its result code, and that the image went through; exit 1.
// The module that stays silent is waited for the full 60 s.
TEST_F(CtlUpgradeTest, JsonSaysWhichStepFailed)
{
    const struct {
        QStringList simArguments;
        const char *failed;
        bool restarted;
        const char *message;
    } cases[] = {
        {{"--program-ms", "200", "--reboot-ms", "300", "--error", "1:3"},
         "firmware",
         true,
         "reading the firmware version after the upload failed: XRN_E_ERROR_REPLY"},
        {{"--program-ms", "200", "--reboot-ms", "600000"},
         "restart",
         false,
         "waiting 60 s for the module to answer after the upload failed: XRN_E_"},
    };
    const QString file = WriteFile("image.xrn", FirmwareImage(3000));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failed);
        ASSERT_NO_FATAL_FAILURE(StartSim(c.simArguments));
        const CtlRun run = RunOnSim({"--json", "upgrade", file});
        EXPECT_EQ(run.exitCode, kExchangeFailed);
        EXPECT_TRUE(run.err.contains(c.message)) << qPrintable(run.err);
        const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
        EXPECT_EQ(json.value("failed").toString(), c.failed) << qPrintable(run.out);
        EXPECT_TRUE(json.value("uploaded").toBool()) << qPrintable(run.out);
        EXPECT_TRUE(json.value("result").toString().startsWith("XRN_E_")) << qPrintable(run.out);
        EXPECT_EQ(json.value("restarted").toBool(), c.restarted) << qPrintable(run.out);
        EXPECT_TRUE(json.value("firmware").isNull()) << qPrintable(run.out);
        EXPECT_EQ(json.value("bytes").toInt(), 3000) << qPrintable(run.out);
    }
}

// Ctrl+C during the upload ends the run at once with 130, says that the
// module is left as it is, and gives the port back for the next run.
TEST_F(CtlUpgradeTest, InterruptedUploadLeavesTheModuleAsItIs)
{
    QProcess ctl;
    ASSERT_NO_FATAL_FAILURE(StartPacedUpload(ctl));
    ASSERT_EQ(::kill(pid_t(ctl.processId()), SIGINT), 0);
    ASSERT_TRUE(ctl.waitForFinished(kRunTimeoutMs));
    EXPECT_EQ(ctl.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ctl.exitCode(), 130);
    const QString err = QString::fromUtf8(ctl.readAllStandardError());
    EXPECT_TRUE(err.endsWith("xrn5816ctl: interrupted\n"
                             "xrn5816ctl: the upload was stopped; the module is left as it is: run the upgrade "
                             "again\n"))
        << qPrintable(err);
    EXPECT_FALSE(err.contains("Firmware uploaded")) << qPrintable(err);
    const CtlRun next = RunOnSim({"upgrade", config.filePath("missing.xrn")});
    EXPECT_EQ(next.exitCode, kUsage) << qPrintable(next.err);
    const CtlRun again = RunOnSim({"upgrade", WriteFile("small.xrn", FirmwareImage(1))});
    EXPECT_NE(again.exitCode, 3) << "the port was not given back: " << qPrintable(again.err);
}

// The module vanishes in the middle of the upload (paced at the line rate,
// so that the upload is still running): the run ends with a result code
// within a block's time-out.
TEST_F(CtlUpgradeTest, SimulatorKilledDuringTheUpload)
{
    QProcess ctl;
    // Killed once the module has taken in the first Transmit block.
    ASSERT_NO_FATAL_FAILURE(StartPacedUpload(ctl));
    QElapsedTimer clock;
    clock.start();
    sim->Kill();
    ASSERT_TRUE(ctl.waitForFinished(kRunTimeoutMs));
    EXPECT_LT(clock.elapsed(), 3 * 600); // the block's reply time-out, with room for a loaded machine
    EXPECT_EQ(ctl.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ctl.exitCode(), kExchangeFailed);
    const QString err = QString::fromUtf8(ctl.readAllStandardError());
    EXPECT_TRUE(err.contains("failed: XRN_E_")) << qPrintable(err);
    EXPECT_FALSE(err.contains("Firmware uploaded")) << qPrintable(err);
}

// On a terminal the progress is one bar line, redrawn in place, with phase,
// percentage, bytes sent and time left; the next message starts a new line.
TEST_F(CtlUpgradeTest, ProgressBarOnATerminal)
{
    ASSERT_NO_FATAL_FAILURE(StartSim(kQuickModule));
    // What the terminal showed of an upload; `columns` 0 leaves its width unset.
    const auto uploadOnTerminal = [this](int columns) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        const QString path = QString::fromLocal8Bit(ptsname(master));
        if (columns > 0) {
            const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
            winsize size{};
            size.ws_col = static_cast<unsigned short>(columns);
            size.ws_row = 24;
            EXPECT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
            close(terminal);
        }
        QProcess ctl;
        ctl.setStandardErrorFile(path);
        StartCtl(ctl, {"-p", sim->Path(), "upgrade", WriteFile("image.xrn", FirmwareImage(3000))});
        EXPECT_TRUE(ctl.waitForStarted(kRunTimeoutMs));
        // Read the terminal while the tool writes, so that it never blocks.
        QByteArray terminal;
        QDeadlineTimer deadline(kRunTimeoutMs);
        while (ctl.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            pollfd fd{master, POLLIN, 0};
            if (poll(&fd, 1, 50) > 0 && (fd.revents & POLLIN)) {
                char buffer[4096];
                const ssize_t got = read(master, buffer, sizeof buffer);
                if (got > 0)
                    terminal.append(buffer, got);
            }
            ctl.waitForFinished(0);
        }
        for (;;) {
            pollfd fd{master, POLLIN, 0};
            char buffer[4096];
            if (poll(&fd, 1, 100) <= 0 || !(fd.revents & POLLIN))
                break;
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0)
                break;
            terminal.append(buffer, got);
        }
        close(master);
        EXPECT_EQ(ctl.exitCode(), kOk) << terminal.constData();
        return QString::fromLatin1(terminal);
    };

    const QString text = uploadOnTerminal(0);
    EXPECT_TRUE(text.contains("\rInit        [....................]   0%  0/3000 bytes  --:-- left\x1b[K"))
        << qPrintable(text);
    EXPECT_TRUE(
        text.contains(QRegularExpression("\rUploading   \\[\\.{20}\\]   0%  1024/3000 bytes  \\d+:\\d\\d left")))
        << qPrintable(text);
    EXPECT_TRUE(text.contains("\rFinished    [####################] 100%  3000/3000 bytes  --:-- left\x1b[K\r\n"
                              "xrn5816ctl: Firmware uploaded; waiting for the module to restart\r\n"))
        << qPrintable(text);
    EXPECT_FALSE(text.contains("current phase")) << qPrintable(text);

    // On a terminal narrower than the bar, the bar's end is left off: a line
    // that wrapped would be redrawn on its last row only.
    const QString narrow = uploadOnTerminal(40);
    const QRegularExpression bar("\r([^\r\n\x1b]*)\x1b\\[K");
    int bars = 0;
    for (const QRegularExpressionMatch &match : bar.globalMatch(narrow)) {
        ++bars;
        EXPECT_LT(match.captured(1).size(), 40) << qPrintable(match.captured(1));
    }
    EXPECT_GT(bars, 2) << qPrintable(narrow);
    EXPECT_TRUE(narrow.contains("\rFinished    [####################] 100%\x1b[K\r\n")) << qPrintable(narrow);
}

TEST_F(CtlUpgradeTest, VersionAndHelp)
{
    const CtlRun version = Run({"--version"});
    EXPECT_EQ(version.exitCode, kOk);
    EXPECT_EQ(version.out, "xrn5816ctl " XRN_VERSION_TEXT "\n");
    const CtlRun help = Run({"upgrade", "--help"});
    EXPECT_EQ(help.exitCode, kOk);
    EXPECT_TRUE(help.out.startsWith("Usage: xrn5816ctl [-p PORT] [--json] upgrade FILE\n")) << qPrintable(help.out);
    EXPECT_TRUE(Run({"--help"}).out.contains("\n  upgrade FILE"));
}

} // namespace
