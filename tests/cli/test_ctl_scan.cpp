// xrn5816ctl scan: modules found on simulators, silent and unusable ports
// reported, every port probed at once, nothing written.
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ctl_fixture.h"
#include "sim_process.h"
#include "test_terminal.h"

namespace {

// The letter of a logged request frame: 'r' for a read, 'w' for a write.
QChar RequestLetter(const QString &hexFrame)
{
    const QByteArray frame = QByteArray::fromHex(hexFrame.toLatin1());
    return frame.size() > 7 ? QChar::fromLatin1(frame.at(7)) : QChar();
}

class CtlScanTest : public CtlTest
{
  protected:
    void StartSims()
    {
        ASSERT_NO_FATAL_FAILURE(StartSim());
        other =
            std::make_unique<SimProcess>(QStringList{"--type", "5857", "--firmware-version", "24", "--serial-number",
                                                     "16005678", "--log", config.filePath("other.log")});
        silent = std::make_unique<SimProcess>(QStringList{"--silent", "--log", config.filePath("silent.log")});
        ASSERT_FALSE(other->Path().isEmpty());
        ASSERT_FALSE(silent->Path().isEmpty());
    }

    std::unique_ptr<SimProcess> other;
    std::unique_ptr<SimProcess> silent;
};

TEST_F(CtlScanTest, FindsTheModulesAndReportsTheSilentPortInAboutOneTimeOut)
{
    ASSERT_NO_FATAL_FAILURE(StartSims());
    // Held open from before the scan, so that the line settings can be
    // compared after it.
    const int lines[] = {::open(QFile::encodeName(sim->Path()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK),
                         ::open(QFile::encodeName(silent->Path()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)};
    ASSERT_GE(lines[0], 0);
    ASSERT_GE(lines[1], 0);
    const LineSettings before[] = {LineOf(lines[0]), LineOf(lines[1])};
    QElapsedTimer clock;
    clock.start();
    const CtlRun run = Run({"scan", sim->Path(), other->Path(), silent->Path(), "/dev/null"});
    // A guard against probes that run one after another or wait too long,
    // not a speed goal: one reply time-out is 300 ms. Under AddressSanitizer
    // each probe process takes several times as long to start.
#if defined(XRN_ASAN_RUNTIME)
    EXPECT_LT(clock.elapsed(), 4000);
#else
    EXPECT_LT(clock.elapsed(), 2000);
#endif
    EXPECT_EQ(run.exitCode, kOk) << qPrintable(run.err);
    EXPECT_EQ(run.out, sim->Path() + "\tXRN-5816\t16.001.234\tv2.3\n" + other->Path() +
                           "\tXRN-5857\t16.005.678\tv2.4\n" + silent->Path() + "\t-\tno answer\n" +
                           "/dev/null\t-\tnot a serial port (Inappropriate ioctl for device)\n");
    for (int i : {0, 1}) {
        EXPECT_TRUE(LineOf(lines[i]) == before[i]) << "the line settings were not given back";
        ::close(lines[i]);
    }

    // Only reads: the device type, the serial number, the firmware version.
    for (const QString &log : {LogPath(), config.filePath("other.log"), config.filePath("silent.log")}) {
        const QStringList requests = LoggedRequests(log);
        EXPECT_EQ(requests.size(), log == config.filePath("silent.log") ? 1 : 3) << qPrintable(log);
        for (const QString &request : requests)
            EXPECT_EQ(RequestLetter(request), 'r') << qPrintable(request);
    }

    const CtlRun json = Run({"--json", "scan", sim->Path(), silent->Path()});
    EXPECT_EQ(json.exitCode, kOk) << qPrintable(json.err);
    const QJsonArray ports = ParseJson(json.out).value("ports").toArray();
    ASSERT_EQ(ports.size(), 2);
    EXPECT_EQ(ports[0].toObject(), (QJsonObject{{"port", sim->Path()},
                                                {"found", true},
                                                {"type", "XRN-5816"},
                                                {"serial", "16.001.234"},
                                                {"firmware", "v2.3"}}));
    EXPECT_EQ(ports[1].toObject(), (QJsonObject{{"port", silent->Path()}, {"found", false}, {"reason", "no answer"}}));
}

// A port named twice, also through a link, is probed once, under the name
// given first; a second probe at the same time would find it in use.
TEST_F(CtlScanTest, PortNamedTwiceIsProbedOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const QString link = config.filePath("module-link");
    ASSERT_TRUE(QFile::link(sim->Path(), link));
    const CtlRun run = Run({"scan", link, sim->Path(), link});
    EXPECT_EQ(run.exitCode, kOk) << qPrintable(run.err);
    EXPECT_EQ(run.out, link + "\tXRN-5816\t16.001.234\tv2.3\n");
    EXPECT_EQ(LoggedRequests(LogPath()).size(), 3);
}

// A module that refuses the device-type read is there, though it cannot
// be identified; a line that echoes the request has no module on it.
TEST_F(CtlScanTest, RefusingModuleAndEchoingLine)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--busy", "1:5"}));
    SimProcess echo({"--echo"});
    ASSERT_FALSE(echo.Path().isEmpty());
    const CtlRun run = Run({"scan", sim->Path(), echo.Path()});
    EXPECT_EQ(run.exitCode, kExchangeFailed) << qPrintable(run.err);
    EXPECT_EQ(run.out, sim->Path() + "\t-\ta module answers, but refused the device-type read: XRN_E_BUSY_REPLY\n" +
                           echo.Path() + "\t-\tno module: the device-type read failed: XRN_GOT_NO_DATA\n");
}

TEST_F(CtlScanTest, NoModuleFoundExits1)
{
    ASSERT_NO_FATAL_FAILURE(StartSims());
    const CtlRun run = Run({"scan", silent->Path(), "/dev/xrn-no-such-port"});
    EXPECT_EQ(run.exitCode, kExchangeFailed) << qPrintable(run.err);
    EXPECT_EQ(run.out, silent->Path() + "\t-\tno answer\n/dev/xrn-no-such-port\t-\tno such device\n");
}

// The probes share the scan's standard channels, so the user's terminal is
// refused in them as anywhere in the tool, and a port in use is reported.
// Many ports at once: the probes run a few dozen at a time, so that the
// limits on processes and open files are not reached and every port is
// probed, the module's last among them.
TEST_F(CtlScanTest, ManyPortsAreAllProbed)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    QStringList arguments{QStringLiteral("--nofile=256:256"), QStringLiteral("--"), QStringLiteral(XRN_CTL_PROGRAM),
                          QStringLiteral("scan")};
    QString expected;
    for (int i = 0; i < 150; ++i) {
        arguments.append(config.filePath(QStringLiteral("missing%1").arg(i)));
        expected += arguments.last() + "\t-\tno such device\n";
    }
    arguments.append(sim->Path());
    expected += sim->Path() + "\tXRN-5816\t16.001.234\tv2.3\n";
    const CtlRun run = RunAs(QStringLiteral("prlimit"), arguments);
    EXPECT_EQ(run.exitCode, kOk) << qPrintable(run.err);
    EXPECT_EQ(run.out, expected);
}

TEST_F(CtlScanTest, TerminalAndPortInUseAreReported)
{
    TestTerminal user;
    ASSERT_TRUE(user.IsValid());
    // The holder waits out the factory category's 5 s time-out on a request
    // that gets no reply.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--drop", "1"}));
    QProcess holder;
    StartCtl(holder, {"-p", sim->Path(), "--retries", "0", "get", "0x7F", "1"});
    ASSERT_TRUE(holder.waitForStarted(kRunTimeoutMs));
    ASSERT_TRUE(WaitForRequest()) << "the holder sent nothing";

    QProcess scan;
    scan.setStandardInputFile(user.Path());
    StartCtl(scan, {"scan", user.Path(), sim->Path()});
    ASSERT_TRUE(scan.waitForFinished(kRunTimeoutMs));
    EXPECT_EQ(scan.exitCode(), kExchangeFailed);
    EXPECT_EQ(QString::fromUtf8(scan.readAllStandardOutput()), user.Path() + "\t-\t" + user.Path() +
                                                                   " is a terminal, not a serial port\n" + sim->Path() +
                                                                   "\t-\tin use by another program\n");
    EXPECT_FALSE(user.ReceivedAnything());
    holder.terminate();
    EXPECT_TRUE(holder.waitForFinished(kRunTimeoutMs));
}

// A scan ended by a signal while its probes wait: one line says so, and
// the folder of the probes' results is gone.
TEST_F(CtlScanTest, SignalLeavesNoFolderBehind)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--silent"}));
    const QString temporary = config.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(temporary));
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary));
    // A file, not a pipe: what the probe writes after the scan has ended
    // lands in it too.
    const QString errors = config.filePath("errors.txt");
    QProcess scan;
    scan.setStandardErrorFile(errors);
    StartCtl(scan, {"scan", sim->Path(), sim->Path() + "-none"});
    qputenv("TMPDIR", before);
    ASSERT_TRUE(scan.waitForStarted(kRunTimeoutMs));
    ASSERT_TRUE(WaitForRequest()) << "the probe sent nothing";
    EXPECT_EQ(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    ASSERT_EQ(::kill(pid_t(scan.processId()), SIGTERM), 0);
    ASSERT_TRUE(scan.waitForFinished(kRunTimeoutMs));
    EXPECT_EQ(scan.exitCode(), 143);
    // The probe ends with the scan, on its own signal; give it the time.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    QFile said(errors);
    ASSERT_TRUE(said.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(said.readAll()), "xrn5816ctl: terminated\n");
    EXPECT_EQ(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// A port name that is not valid UTF-8 is probed as the file it names, not
// as the file its lossy text form names, and printed as it was given; a
// name that leads nowhere is reported as such. The shell hands the raw bytes
// over.
TEST_F(CtlScanTest, PortNameThatIsNotValidUtf8)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    QByteArray link;
    ASSERT_NO_FATAL_FAILURE(link = LinkWithInvalidName());
    const QByteArray none = QFile::encodeName(config.path()) + "/none\xff";
    QProcess scan;
    StartCtl(scan,
             {"-c", "exec \"$0\" scan \"$1$(printf '\\377')\" \"$2$(printf '\\377')\"", XRN_CTL_PROGRAM,
              config.filePath("port"), config.filePath("none")},
             "/bin/sh");
    ASSERT_TRUE(scan.waitForFinished(kRunTimeoutMs));
    EXPECT_EQ(scan.exitCode(), kOk) << scan.readAllStandardError().constData();
    EXPECT_EQ(scan.readAllStandardOutput(), link + "\tXRN-5816\t16.001.234\tv2.3\n" + none + "\t-\tno such device\n");
}

TEST_F(CtlScanTest, UsageErrors)
{
    const struct {
        QStringList arguments;
        const char *message;
    } cases[] = {
        {{"-p", "/dev/ttyS0", "scan"}, "'scan' takes the ports to probe as arguments, not -p"},
        {{"scan", "-i", "1"}, "'scan' takes no -i INDEX"},
    };
    for (const auto &c : cases) {
        const CtlRun run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, kUsage) << qPrintable(c.arguments.join(' '));
        EXPECT_TRUE(run.err.contains(c.message)) << qPrintable(run.err);
    }
    const CtlRun help = Run({"scan", "--help"});
    EXPECT_EQ(help.exitCode, kOk);
    EXPECT_TRUE(help.out.startsWith("Usage: xrn5816ctl [-p PORT] [--json] scan [PORT...]")) << qPrintable(help.out);
}

} // namespace
