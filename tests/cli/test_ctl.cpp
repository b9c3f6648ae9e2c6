// xrn5816ctl run as a process against the simulated module.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "ctl_fixture.h"
#include "sim_process.h"
#include "test_terminal.h"

namespace {

// The lock file Qt Serial Port keeps for a device while it is open, in the
// lock directories this system has; empty when there is none.
QString LockFileOf(const QString &device)
{
    QString name = device;
    name.remove(QRegularExpression("^/dev/")).replace('/', '_');
    for (const char *directory : {"/var/lock", "/run/lock", "/tmp", "/var/tmp"}) {
        const QString path = QString::fromLatin1(directory) + "/LCK.." + name;
        if (QFile::exists(path))
            return path;
    }
    return {};
}

struct OutputCase {
    QStringList arguments;
    QString out;
};

TEST_F(CtlTest, GetPrintsTheValueByCatalogueType)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const OutputCase cases[] = {
        {{"get", "1", "5"}, "5816\n"},                      // unsigned 4 bytes
        {{"get", "0x01", "0x3"}, "23\n"},                   // hex arguments
        {{"get", "1", "9"}, "66\n"},                        // 1 byte
        {{"get", "3", "1"}, "192.168.10.5\n"},              // IPv4
        {{"get", "3", "6"}, "00.50.C2.8D.58.16\n"},         // MAC
        {{"get", "3", "8"}, "fd00:10::5\n"},                // IPv6
        {{"get", "0x82", "6", "-i", "1"}, "239.10.0.2\n"},  // indexed
        {{"get", "0x82", "8", "--index=3"}, "1234\n"},
    };
    for (const OutputCase &c : cases) {
        const CtlRun run = RunOnSim(c.arguments);
        EXPECT_EQ(run.exitCode, kOk) << qPrintable(c.arguments.join(' ')) << qPrintable(run.err);
        EXPECT_EQ(run.out, c.out) << qPrintable(c.arguments.join(' '));
    }
    // An 8-byte counter that keeps counting: all its digits, whatever it holds.
    const CtlRun counter = RunOnSim({"get", "0x83", "5", "-i", "0"});
    EXPECT_EQ(counter.exitCode, kOk) << qPrintable(counter.err);
    EXPECT_TRUE(QRegularExpression("^[0-9]+\n$").match(counter.out).hasMatch()) << qPrintable(counter.out);
}

TEST_F(CtlTest, SetWritesReadsBackAndPrintsWhatCameBack)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const OutputCase cases[] = {
        {{"set", "0x82", "8", "5000", "-i", "1"}, "5000\n"},
        {{"get", "0x82", "8", "-i", "1"}, "5000\n"},
        {{"get", "0x82", "8", "-i", "0"}, "1234\n"},  // the other channels keep theirs
        {{"set", "0x82", "8", "0x1389", "-i", "1"}, "5001\n"},
        {{"set", "0x82", "3", "255", "-i", "2"}, "255\n"},
        {{"set", "0x82", "6", "239.1.2.3", "-i", "0"}, "239.1.2.3\n"},
        {{"set", "0x82", "14", "fe80::1234", "-i", "3"}, "fe80::1234\n"},
        {{"get", "0x82", "14", "-i", "3"}, "fe80::1234\n"},
    };
    for (const OutputCase &c : cases) {
        const CtlRun run = RunOnSim(c.arguments);
        EXPECT_EQ(run.exitCode, kOk) << qPrintable(c.arguments.join(' ')) << qPrintable(run.err);
        EXPECT_EQ(run.out, c.out) << qPrintable(c.arguments.join(' '));
    }
}

TEST_F(CtlTest, ResetCounterPrintsWhatTheModuleReports)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const CtlRun run = RunOnSim({"reset-counter", "14", "-i", "2"});
    EXPECT_EQ(run.exitCode, kOk) << qPrintable(run.err);
    EXPECT_EQ(run.out, "0\n");
    // The reset writes 8 zero bytes to setting 14 of input port 2
    // ("408 30E w 0002 0000000000000000"), then reads the counter back.
    EXPECT_EQ(LoggedRequests(LogPath()),
              (QStringList {"02343038333045773030303230303030303030303030303030303030383303",
                            "023430383330457230303032383803"}));
}

TEST_F(CtlTest, InfoShowsCategoriesOneAndTwoAsTheWindowDoes)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const CtlRun run = RunOnSim({"info"});
    ASSERT_EQ(run.exitCode, kOk) << qPrintable(run.err);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 13);
    const char *expected[] = {
        "0x01\t1\t0\tFPGA version\tv12",     "0x01\t3\t0\tFirmware version\tv2.3",
        "0x01\t4\t0\tSerial number\t16.001.234", "0x01\t5\t0\tType\tXRN-5816",
        "0x01\t9\t0\tI2C address\t0x42",     "0x01\t10\t0\tRS-232 baud rate\t115200",
        "0x02\t2\t0\tApplication\t1",
    };
    for (const char *line : expected)
        EXPECT_TRUE(lines.contains(QString::fromLatin1(line))) << line << "\n" << qPrintable(run.out);

    const QJsonObject json = ParseJson(RunOnSim({"--json", "info"}).out);
    const QJsonArray values = json.value("values").toArray();
    ASSERT_EQ(values.size(), 13);
    EXPECT_EQ(values[1].toObject().value("name").toString(), "Firmware version");
    EXPECT_EQ(values[1].toObject().value("value").toString(), "v2.3");
}

TEST_F(CtlTest, DumpListsEverySettingTheWindowShows)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const CtlRun run = RunOnSim({"dump"});
    ASSERT_EQ(run.exitCode, kOk) << qPrintable(run.err);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    // 9 + 4 device and configuration values, 11 network, 13 per transmit
    // channel and per input port.
    EXPECT_EQ(lines.size(), 9 + 4 + 11 + 4 * 13 + 4 * 13);
    for (const QString &line : lines)
        EXPECT_EQ(line.split('\t').size(), 5) << qPrintable(line);
    EXPECT_TRUE(lines.contains("0x03\t6\t0\tMAC address\t00.50.C2.8D.58.16"));
    EXPECT_TRUE(lines.contains("0x82\t6\t3\tIP address\t239.10.0.4"));
    EXPECT_TRUE(lines.contains("0x83\t14\t3\tBitrate overflow count\t0"));
    EXPECT_EQ(LoggedRequests(LogPath()).size(), lines.size());

    const QJsonArray values = ParseJson(RunOnSim({"--json", "dump"}).out).value("values").toArray();
    EXPECT_EQ(values.size(), lines.size());
}

TEST_F(CtlTest, JsonGetNamesTheSetting)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const CtlRun run = RunOnSim({"--json", "get", "0x82", "6", "-i", "2"});
    ASSERT_EQ(run.exitCode, kOk) << qPrintable(run.err);
    const QJsonObject json = ParseJson(run.out);
    EXPECT_EQ(json.value("category").toInt(), 0x82);
    EXPECT_EQ(json.value("setting").toInt(), 6);
    EXPECT_EQ(json.value("index").toInt(), 2);
    EXPECT_EQ(json.value("name").toString(), "IP address");
    EXPECT_EQ(json.value("value").toString(), "239.10.0.3");
}

// The frames on the line are exactly the protocol's worked examples.
TEST_F(CtlTest, GetSendsExactlyTheWorkedFrames)
{
    const OutputCase cases[] = {
        // STX 4 0 0 1 0 3 r 6 6 ETX: 11 bytes.
        {{"get", "1", "3"}, "0234303031303372363603"},
        // STX 4 0 8 3 0 4 r 0 0 0 2 9 9 ETX: 15 bytes, the index after the letter.
        {{"get", "0x83", "4", "-i", "2"}, "023430383330347230303032393903"},
    };
    for (const OutputCase &c : cases) {
        ASSERT_NO_FATAL_FAILURE(StartSim());
        const CtlRun run = RunOnSim(c.arguments);
        EXPECT_EQ(run.exitCode, kOk) << qPrintable(run.err);
        sim->Stop();
        EXPECT_EQ(LoggedRequests(LogPath()), QStringList {c.out}) << qPrintable(c.arguments.join(' '));
        QFile::remove(LogPath());
    }
}

struct UsageCase {
    QStringList arguments;
    const char *message;
};

// Usage errors exit 2, say what is wrong and send nothing.
TEST_F(CtlTest, UsageErrorsSendNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const UsageCase cases[] = {
        {{"frob"}, "unknown command 'frob'"},
        {{}, "no command given"},
        {{"--bogus", "info"}, "unknown option --bogus"},
        {{"get", "1"}, "usage: xrn5816ctl get CAT SETTING [-i INDEX]"},
        {{"get", "x1", "3"}, "category 'x1' is not a number"},
        {{"get", "0x50", "1"}, "unknown category 0x50"},
        {{"get", "3", "0"}, "category 3 has no setting 0"},
        {{"get", "0x82", "2"}, "category 0x82 has no setting 2"},
        {{"get", "1", "3", "-i", "1"}, "category 1 takes no index"},
        {{"get", "0x82", "8", "-i", "70000"}, "outside 0 to 65535"},
        {{"get", "0x82", "8", "-i", "z"}, "index 'z' is not a number"},
        {{"info", "-i", "1"}, "'info' takes no -i INDEX"},
        {{"set", "0x82", "3", "256"}, "outside 0 to 255"},
        {{"set", "0x82", "8", "65536", "-i", "1"}, "outside 0 to 65535"},
        {{"set", "0x82", "3", "-1"}, "outside 0 to 255"},
        {{"set", "0x82", "8", "12abc"}, "not a whole number"},
        {{"set", "1", "13", "0x100000000"}, "outside -2147483648 to 2147483647"},
        // From 2^31 up, in the setting's own unsigned terms.
        {{"set", "0x82", "13", "2147483648"}, "outside 0 to 255"},
        {{"set", "2", "3", "4294967295"}, "outside 0 to 255"},
        {{"set", "0x82", "4", "0x80000000"}, "outside 0 to 65535"},
        {{"set", "0x82", "8", "4294967296", "-i", "1"}, "outside 0 to 65535"},
        {{"set", "0x82", "6", "10.0.0"}, "not a usable IPv4 address"},
        {{"set", "0x82", "6", "10.0.0.256"}, "not a usable IPv4 address"},
        {{"set", "0x82", "6", "1.2.3.4.5"}, "not a usable IPv4 address"},
        {{"set", "0x82", "6", "1.2.3.4xyz"}, "not a usable IPv4 address"},
        {{"set", "0x82", "6", "1.2.3.4:80"}, "not a usable IPv4 address"},
        {{"set", "0x82", "6", "1.2.3.4/24"}, "not a usable IPv4 address"},
        {{"--retries", "11", "get", "1", "3"}, "--retries '11' is not a number from 0 to 10"},
        {{"--retries", "-1", "get", "1", "3"}, "--retries '-1' is not a number from 0 to 10"},
        {{"set", "0x82", "14", "1::2::3"}, "not an IPv6 address"},
        {{"set", "3", "6", "1"}, "cannot be written"},
        {{"set", "0x83", "5", "0", "-i", "1"}, "cannot be written"},
        {{"reset-counter", "5"}, "'reset-counter' needs -i INDEX"},
        {{"reset-counter", "4", "-i", "0"}, "is no counter"},
        {{"reset-counter", "14", "-i", "4"}, "input port 4 is outside 0 to 3"},
        // The Reboot write awaits no reply: only the value known to restart.
        {{"set", "3", "5", "0"}, "takes the value 1, which restarts the module"},
        {{"set", "3", "5", "2"}, "takes the value 1, which restarts the module"},
        // An option given twice, in any spelling, rather than the last one
        // quietly winning (the fixture gives -p once already).
        {{"reset-counter", "5", "-i", "0", "-i", "1"}, "option -i given twice"},
        {{"get", "0x82", "8", "--index=0", "-i", "1"}, "option -i given twice"},
        {{"-p", "/dev/xrn-no-such-port", "info"}, "option -p given twice"},
        {{"--port=/dev/xrn-no-such-port", "info"}, "option -p given twice"},
        {{"--retries", "0", "--retries=2", "info"}, "option --retries given twice"},
        {{"--json", "info", "--json"}, "option --json given twice"},
        {{"watch", "1", "3", "--interval", "1", "--interval", "2"}, "option --interval given twice"},
        {{"watch", "1", "3", "--count", "1", "--count=1"}, "option --count given twice"},
        {{"config", "apply", "x.ini", "--dry-run", "--dry-run"}, "option --dry-run given twice"},
        {{"exporter", "--listen", "127.0.0.1:1", "--listen", "127.0.0.1:2"}, "option --listen given twice"},
        {{"exporter", "--min-interval", "1", "--min-interval", "1"}, "option --min-interval given twice"},
    };
    for (const UsageCase &c : cases) {
        const CtlRun run = RunOnSim(c.arguments);
        EXPECT_EQ(run.exitCode, kUsage) << qPrintable(c.arguments.join(' '));
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.message))) << qPrintable(run.err);
        EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.out);
    }
    EXPECT_EQ(LoggedRequests(LogPath()), QStringList {});
}

// Where options stand and how they are spelled: before or after the command,
// "--name=VALUE", a short option's value attached, "--" before arguments that
// start with '-'. A value that is missing or empty, or a value given to an
// option that takes none, is a usage error, and a forgotten value never
// takes the next word.
TEST_F(CtlTest, OptionForms)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const OutputCase accepted[] = {
        {{"get", "0x82", "8", "-i3"}, "1234\n"},
        {{"--index", "1", "get", "0x82", "6"}, "239.10.0.2\n"},
        {{"get", "--", "0x01", "0x3"}, "23\n"},
        {{"--retries=0", "get", "1", "3", "--json", "--"}, "{\"category\":1,\"index\":0,\"name\":\"Firmware "
                                                           "version\",\"setting\":3,\"value\":\"23\"}\n"},
    };
    for (const OutputCase &c : accepted) {
        const CtlRun run = RunOnSim(c.arguments);
        EXPECT_EQ(run.exitCode, kOk) << qPrintable(c.arguments.join(' ')) << qPrintable(run.err);
        EXPECT_EQ(run.out, c.out) << qPrintable(c.arguments.join(' '));
    }
    const QStringList sent = LoggedRequests(LogPath());
    QFile::remove(LogPath());

    const UsageCase refused[] = {
        {{"get", "1", "3", "-i"}, "option -i needs an index"},
        {{"get", "1", "3", "--index="}, "index '' is not a number"},
        {{"get", "0x82", "8", "--index=", "2"}, "index '' is not a number"},
        {{"info", "--retries"}, "option --retries needs a number"},
        {{"--retries=", "info"}, "--retries '' is not a number from 0 to 10"},
        {{"watch", "--interval"}, "option --interval needs a number of seconds"},
        {{"watch", "--count"}, "option --count needs a number"},
        {{"exporter", "--listen="}, "option --listen needs ADDR:PORT"},
        {{"exporter", "--min-interval"}, "option --min-interval needs a number of seconds"},
        {{"info", "--json=yes"}, "option --json takes no value"},
        {{"config", "apply", "x.ini", "--dry-run=1"}, "option --dry-run takes no value"},
        {{"info", "--", "--json"}, "usage: xrn5816ctl info"},
        {{"--bogus", "--retries", "x", "info"}, "unknown option --bogus"},
        {{"--version", "-x"}, "unknown option -x"},
        // Given once already by the fixture, without its value the second time.
        {{"info", "--port"}, "option -p given twice"},
        {{"get", "0x82", "8", "-i", "0", "-i"}, "option -i given twice"},
    };
    for (const UsageCase &c : refused) {
        const CtlRun run = RunOnSim(c.arguments);
        EXPECT_EQ(run.exitCode, kUsage) << qPrintable(c.arguments.join(' '));
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.message))) << qPrintable(run.err);
        EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.out);
    }
    const CtlRun noPort = Run({"info", "-p"});
    EXPECT_EQ(noPort.exitCode, kUsage);
    EXPECT_TRUE(noPort.err.contains("option -p needs a port")) << qPrintable(noPort.err);
    EXPECT_EQ(LoggedRequests(LogPath()), QStringList{});
    EXPECT_EQ(sent.size(), 4);
}

// A port name that is not valid UTF-8 opens exactly the file it names, not
// the file its lossy text form names. The shell hands the raw bytes over.
TEST_F(CtlTest, PortNameThatIsNotValidUtf8)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(LinkWithInvalidName());
    const QString withByte = QStringLiteral("exec \"$0\" -p \"$1$(printf '\\377')\" get 1 4");
    const CtlRun run = RunAs("/bin/sh", {"-c", withByte, XRN_CTL_PROGRAM, config.filePath("port")});
    EXPECT_EQ(run.exitCode, kOk) << qPrintable(run.err);
    EXPECT_EQ(run.out, "16001234\n");

    const CtlRun missing = RunAs("/bin/sh", {"-c", withByte, XRN_CTL_PROGRAM, config.filePath("none")});
    EXPECT_EQ(missing.exitCode, kPortFailed);
    EXPECT_TRUE(missing.err.contains("no such device")) << qPrintable(missing.err);
}

// A signed setting takes a negative VALUE; it is no option.
TEST_F(CtlTest, NegativeValueOfASignedSetting)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const CtlRun run = RunOnSim({"set", "1", "13", "-25"});
    // The module keeps the RF level calibration read-only; what matters is
    // that the value went out as its 32-bit pattern.
    EXPECT_NE(run.exitCode, kUsage) << qPrintable(run.err);
    EXPECT_TRUE(LoggedRequests(LogPath()).value(0).contains(QByteArray("FFFFFFE7").toHex()))
        << qPrintable(LoggedRequests(LogPath()).join('\n'));
}

TEST_F(CtlTest, PortThatDoesNotOpenExits3AndSaysWhy)
{
    const struct {
        QStringList arguments;
        const char *message;
    } cases[] = {
        {{"-p", "/dev/xrn-no-such-port", "get", "1", "5"}, "cannot open port /dev/xrn-no-such-port: no such device"},
        {{"-p", "COM250", "info"}, "cannot open port COM250 (/dev/ttyS249): no such device"},
        {{"-p", "/dev/null", "get", "1", "5"}, "cannot open port /dev/null: not a serial port"},
        {{"get", "1", "5"}, "no port given (-p PORT) and none stored by the window"},
    };
    for (const auto &c : cases) {
        const CtlRun run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, kPortFailed) << qPrintable(c.arguments.join(' '));
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.message))) << qPrintable(run.err);
    }
}

TEST_F(CtlTest, PortInUseByAnotherProgram)
{
    // The holder waits out the factory category's 5 s time-out on a request
    // that gets no reply.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--drop", "1"}));
    QProcess holder;
    StartCtl(holder, {"-p", sim->Path(), "--retries", "0", "get", "0x7F", "1"});
    ASSERT_TRUE(holder.waitForStarted(kRunTimeoutMs));
    ASSERT_TRUE(WaitForRequest()) << "the holder sent nothing";
    const CtlRun run = RunOnSim({"get", "1", "5"});
    EXPECT_EQ(run.exitCode, kPortFailed);
    EXPECT_TRUE(run.err.contains("in use by another program")) << qPrintable(run.err);
    EXPECT_TRUE(holder.waitForFinished(kRunTimeoutMs));
}

// The reason names the dialout group. Root opens every file, so as root the
// tool runs as the unprivileged user nobody.
TEST_F(CtlTest, PermissionDeniedNamesTheDialoutGroup)
{
    const bool root = geteuid() == 0;
    if (root && !QFile::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "running as root without setpriv";
    ASSERT_TRUE(QFile::setPermissions(config.path(), QFileDevice::Permissions(0x7755)));
    QFile device(config.filePath("ttyLocked"));
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    device.close();
    ASSERT_TRUE(device.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QStringList arguments {"-p", device.fileName(), "get", "1", "5"};
    const CtlRun run = root ? RunAs("/usr/bin/setpriv",
                                    QStringList {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                 XRN_CTL_PROGRAM} + arguments)
                            : Run(arguments);
    // 126 and 127: the build folder is out of nobody's reach.
    if (run.exitCode == 126 || run.exitCode == 127)
        GTEST_SKIP() << "the unprivileged user cannot run the tool here: " << qPrintable(run.err);
    EXPECT_EQ(run.exitCode, kPortFailed) << qPrintable(run.err);
    EXPECT_TRUE(run.err.contains("permission denied: join the 'dialout' group")) << qPrintable(run.err);
}

TEST_F(CtlTest, ApplicationWriteRestartsTheModule)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--reboot-ms", "300"}));
    CtlRun run = RunOnSim({"set", "2", "2", "0"});
    EXPECT_EQ(run.exitCode, kOk) << qPrintable(run.err);
    EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.out);
    EXPECT_TRUE(run.err.contains("the module restarts")) << qPrintable(run.err);
    // Up again once it has sent its start-up bytes.
    ASSERT_TRUE(WaitForLoggedFrame(LogPath(), "NOISE"));
    run = RunOnSim({"get", "2", "2"});
    EXPECT_EQ(run.exitCode, kOk) << qPrintable(run.err);
    EXPECT_EQ(run.out, "0\n");

    const CtlRun json = RunOnSim({"--json", "set", "2", "2", "1"});
    EXPECT_EQ(json.exitCode, kOk) << qPrintable(json.err);
    EXPECT_TRUE(ParseJson(json.out).value("restarting").toBool()) << qPrintable(json.out);
}

// Without -p the tool takes the port the window stored, with the window's
// digit shorthand.
TEST_F(CtlTest, StoredPortOfTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(StorePort(sim->Path()));
    CtlRun run = Run({"get", "1", "5"});
    EXPECT_EQ(run.exitCode, kOk) << qPrintable(run.err);
    EXPECT_EQ(run.out, "5816\n");

    ASSERT_NO_FATAL_FAILURE(StorePort("7"));
    run = Run({"get", "1", "5"});
    EXPECT_EQ(run.exitCode, kPortFailed);
    EXPECT_TRUE(run.err.contains("COM7 (/dev/ttyS6)")) << qPrintable(run.err);
}

// A failed exchange exits 1 and names the result code.
TEST_F(CtlTest, FailedExchangeNamesTheResultCode)
{
    const struct {
        QStringList simArguments;
        QStringList arguments;
        const char *result;
    } cases[] = {
        {{"--error", "1:3"}, {"get", "1", "3"}, "XRN_E_ERROR_REPLY"},
        {{"--busy", "0x83:4"}, {"get", "0x83", "4", "-i", "1"}, "XRN_E_BUSY_REPLY"},
        // A single fault is met by a read-only command's retry: none here.
        {{"--bad-checksum", "1"}, {"--retries", "0", "get", "1", "3"}, "XRN_E_INCORRECT_CHECKSUM"},
        {{"--silent"}, {"get", "3", "1"}, "XRN_E_RX_FAILED"},
        {{"--drop", "2"}, {"set", "0x82", "8", "4000"}, "reading back"},
        {{"--drop", "5"}, {"--retries", "0", "info"}, "XRN_E_RX_FAILED"},
    };
    for (const auto &c : cases) {
        ASSERT_NO_FATAL_FAILURE(StartSim(c.simArguments));
        const CtlRun run = RunOnSim(c.arguments);
        EXPECT_EQ(run.exitCode, kExchangeFailed) << qPrintable(c.arguments.join(' '));
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.result))) << qPrintable(run.err);
    }
}

TEST_F(CtlTest, LateReplyDoesNotSpoilTheNextRun)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--late", "1", "--late-ms", "100"}));
    CtlRun run = RunOnSim({"--retries", "0", "get", "1", "3"});
    EXPECT_EQ(run.exitCode, kExchangeFailed);
    EXPECT_TRUE(run.err.contains("XRN_E_")) << qPrintable(run.err);
    // The late reply to the first request arrives while nobody listens.
    ASSERT_TRUE(WaitForLoggedFrame(LogPath(), "REP"));
    const OutputCase next[] = {{{"get", "1", "5"}, "5816\n"}, {{"get", "1", "3"}, "23\n"}};
    for (const OutputCase &c : next) {
        run = RunOnSim(c.arguments);
        EXPECT_EQ(run.exitCode, kOk) << qPrintable(run.err);
        EXPECT_EQ(run.out, c.out);
    }
}

TEST_F(CtlTest, SimulatorKilledDuringAnExchange)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--turnaround-ms", "3000"}));
    QProcess ctl;
    StartCtl(ctl, {"-p", sim->Path(), "get", "0x83", "4", "-i", "0"});
    ASSERT_TRUE(ctl.waitForStarted(kRunTimeoutMs));
    // Killed only once the request is in, so that the tool is waiting for
    // the reply (and never opens a pseudo-terminal reused by another test).
    ASSERT_TRUE(WaitForRequest()) << "the tool sent nothing";
    QElapsedTimer clock;
    clock.start();
    sim->Kill();
    ASSERT_TRUE(ctl.waitForFinished(kRunTimeoutMs));
    EXPECT_LT(clock.elapsed(), 3 * 1100);
    EXPECT_EQ(ctl.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ctl.exitCode(), kExchangeFailed);
    EXPECT_TRUE(QString::fromUtf8(ctl.readAllStandardError()).contains("failed: XRN_E_"));
}

// A write that restarts the module goes out once a module has answered a
// read of its device type: the Reboot write awaits no reply, neither is read
// back, and on a port without a module, or on a line that echoes (where the
// echo of a write passes for its answer), they would pass for a restart.
TEST_F(CtlTest, RestartWritesGoOutOnlyToAModule)
{
    const QString typeRead = "0234303031303572363403"; // category 1, setting 5, read
    const QString rebootWrite = "02343030333035773031464303"; // category 3, setting 5, write 01
    const QString applicationWrite = "02343030323032773031303003"; // category 2, setting 2, write 01
    const struct {
        QStringList simArguments;
        QStringList arguments;
        int exitCode;
        QStringList requests;
    } cases[] = {
        {{}, {"reboot"}, kOk, {typeRead, rebootWrite}},
        {{}, {"set", "3", "5", "1"}, kOk, {typeRead, rebootWrite}},
        // A module that refuses the read still answered: it is rebooted.
        {{"--error", "1:5"}, {"reboot"}, kOk, {typeRead, rebootWrite}},
        {{"--silent"}, {"reboot"}, kExchangeFailed, {typeRead, typeRead}},
        {{"--silent"}, {"--retries", "0", "set", "3", "5", "1"}, kExchangeFailed, {typeRead}},
        {{}, {"set", "2", "2", "1"}, kOk, {typeRead, applicationWrite}},
        // The echo of the read is no answer (and not one to try again).
        {{"--echo"}, {"reboot"}, kExchangeFailed, {typeRead}},
        {{"--echo"}, {"set", "3", "5", "1"}, kExchangeFailed, {typeRead}},
        {{"--echo"}, {"set", "2", "2", "1"}, kExchangeFailed, {typeRead}},
    };
    for (const auto &c : cases) {
        ASSERT_NO_FATAL_FAILURE(StartSim(c.simArguments));
        const CtlRun run = RunOnSim(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << qPrintable(c.arguments.join(' ')) << "\n" << qPrintable(run.err);
        if (c.exitCode == kOk) {
            EXPECT_TRUE(run.err.contains("the module restarts")) << qPrintable(run.err);
        } else {
            EXPECT_TRUE(run.err.contains(" write was not sent")) << qPrintable(run.err);
        }
        // The tool awaits no reply to the write: it may end before the
        // module has logged it.
        QElapsedTimer waited;
        waited.start();
        while (LoggedRequests(LogPath()).size() < c.requests.size() && waited.elapsed() < kRunTimeoutMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(LoggedRequests(LogPath()), c.requests) << qPrintable(c.arguments.join(' '));
    }
}

// The Reboot write awaits no reply, but a module that refuses it answers at
// once, and one that never got it answers the next read at once; neither
// restarts: that is a failure, not "the module restarts".
TEST_F(CtlTest, RefusedRebootWriteFails)
{
    const struct {
        QStringList simArguments;
        const char *said; // what the failure says, up to its result code
    } cases[] = {
        {{"--error", "3:5"}, "(the module refused it and does not restart) failed: XRN_E_ERROR_REPLY"},
        {{"--busy", "3:5"}, "(the module refused it and does not restart) failed: XRN_E_BUSY_REPLY"},
        // Lost on the line: the module answers the next read at once.
        {{"--lose-reboots", "1"}, "(the module answered at once and does not restart; the write may have been lost "
                                  "on the line: send it again) failed: XRN_REPLY_IGNORED"},
    };
    for (const auto &c : cases) {
        for (const QStringList &arguments : {QStringList{"reboot"}, QStringList{"set", "3", "5", "1"}}) {
            SCOPED_TRACE(qPrintable(c.simArguments.join(' ') + " " + arguments.join(' ')));
            ASSERT_NO_FATAL_FAILURE(StartSim(c.simArguments));
            const CtlRun run = RunOnSim(arguments);
            EXPECT_EQ(run.exitCode, kExchangeFailed) << qPrintable(run.err);
            EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.said))) << qPrintable(run.err);
            EXPECT_FALSE(run.err.contains("the module restarts")) << qPrintable(run.err);
        }
    }
}

TEST_F(CtlTest, PortsListsDiscoveredPorts)
{
    const CtlRun run = Run({"ports"});
    EXPECT_EQ(run.exitCode, kOk) << qPrintable(run.err);
    for (const QString &line : run.out.split('\n', Qt::SkipEmptyParts))
        EXPECT_FALSE(line.startsWith("LPT")) << qPrintable(line);
    const QJsonArray ports = ParseJson(Run({"--json", "ports"}).out).value("ports").toArray();
    EXPECT_EQ(ports.size(), run.out.split('\n', Qt::SkipEmptyParts).size());
}

TEST_F(CtlTest, HelpForTheToolAndEachCommand)
{
    const CtlRun tool = Run({"--help"});
    EXPECT_EQ(tool.exitCode, kOk);
    const char *commands[] = {"ports", "info", "get", "set", "reset-counter", "dump", "reboot"};
    for (const char *command : commands) {
        EXPECT_TRUE(tool.out.contains(QStringLiteral("\n  %1").arg(command))) << command;
        const CtlRun help = Run({command, "--help"});
        EXPECT_EQ(help.exitCode, kOk) << command;
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: xrn5816ctl [-p PORT] [--json] %1").arg(command)))
            << qPrintable(help.out);
    }
}

// A terminal is never opened as the module's port: the run's own terminal
// (by its name or through a link), the controlling terminal, the console,
// the multiplexer and the virtual consoles. Exit 3, the reason, and the
// terminal gets no byte and keeps its line settings.
TEST_F(CtlTest, TerminalIsNoSerialPort)
{
    TestTerminal user;
    ASSERT_TRUE(user.IsValid());
    const QString terminal = user.Path();
    const LineSettings before = LineOf(user.Fd());
    const QString link = config.filePath("console-link");
    ASSERT_TRUE(QFile::link(terminal, link));

    for (const QString &name : {terminal, link}) {
        QProcess ctl;
        ctl.setStandardInputFile(terminal);
        ctl.setStandardOutputFile(terminal);
        StartCtl(ctl, {"-p", name, "info"});
        ASSERT_TRUE(ctl.waitForFinished(kRunTimeoutMs));
        EXPECT_EQ(ctl.exitCode(), kPortFailed) << qPrintable(name);
        const QString err = QString::fromUtf8(ctl.readAllStandardError());
        EXPECT_TRUE(err.contains(name + " is a terminal, not a serial port")) << qPrintable(err);
    }
    // The controlling terminal by its own name, with standard input, output
    // and error elsewhere (as under nohup): the user types into it.
    {
        QProcess ctl;
        ctl.setStandardInputFile(terminal);
        StartCtl(ctl,
                 {"--ctty", "/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null", XRN_CTL_PROGRAM, "-p", terminal, "info"},
                 QStringLiteral("setsid"));
        ASSERT_TRUE(ctl.waitForFinished(kRunTimeoutMs));
        EXPECT_EQ(ctl.exitCode(), kPortFailed);
        const QString err = QString::fromUtf8(ctl.readAllStandardError());
        EXPECT_TRUE(err.contains(terminal + " is a terminal, not a serial port")) << qPrintable(err);
    }
    EXPECT_FALSE(user.ReceivedAnything());
    EXPECT_TRUE(LineOf(user.Fd()) == before) << "the terminal's line settings changed";

    for (const char *device : {"/dev/tty", "/dev/console", "/dev/ptmx", "/dev/tty0", "/dev/tty63"}) {
        if (!QFile::exists(device))
            continue;
        const CtlRun run = Run({"-p", device, "info"});
        EXPECT_EQ(run.exitCode, kPortFailed) << device;
        EXPECT_TRUE(run.err.contains(QString("%1 is a terminal, not a serial port").arg(device)))
            << qPrintable(run.err);
    }
}

// Two runs on one port under two names, a link and the device it leads to:
// whichever comes second finds the port in use.
TEST_F(CtlTest, PortInUseUnderAnotherName)
{
    const QString link = config.filePath("by-id-link");
    // The holder waits out the factory category's 5 s time-out on a request
    // that gets no reply.
    ASSERT_NO_FATAL_FAILURE(StartSim({"--drop", "1", "--link", link}));
    for (const bool linkFirst : {true, false}) {
        // Each simulator has its own pseudo-terminal: its path is taken once
        // it runs.
        ASSERT_NO_FATAL_FAILURE(RestartSim({"--drop", "1", "--link", link}));
        const QStringList names = linkFirst ? QStringList{link, sim->Path()} : QStringList{sim->Path(), link};
        QProcess holder;
        StartCtl(holder, {"-p", names[0], "--retries", "0", "get", "0x7F", "1"});
        ASSERT_TRUE(holder.waitForStarted(kRunTimeoutMs));
        if (!WaitForRequest()) {
            holder.waitForFinished(kRunTimeoutMs);
            FAIL() << "the holder sent nothing; exit " << holder.exitCode() << ": "
                   << holder.readAllStandardError().constData();
        }
        const CtlRun run = Run({"-p", names[1], "get", "1", "5"});
        EXPECT_EQ(run.exitCode, kPortFailed) << qPrintable(names.join(" then "));
        EXPECT_TRUE(run.err.contains("in use by another program")) << qPrintable(run.err);
        EXPECT_TRUE(holder.waitForFinished(kRunTimeoutMs));
        EXPECT_EQ(LoggedRequests(LogPath()).size(), 1) << "the second run sent something";
    }
}

// Output that cannot be written ends with the reason and exit 4, whatever
// the exchanges did; a closed standard output never lends its number to
// the port.
TEST_F(CtlTest, StandardOutputThatCannotBeWritten)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const QStringList get{"-p", sim->Path(), "get", "1", "3"};
    {
        QProcess ctl;
        ctl.setStandardOutputFile("/dev/full");
        StartCtl(ctl, get);
        ASSERT_TRUE(ctl.waitForFinished(kRunTimeoutMs));
        EXPECT_EQ(ctl.exitCode(), kOutputFailed);
        EXPECT_TRUE(QString::fromUtf8(ctl.readAllStandardError())
                        .contains("cannot write to standard output: No space left on device"));
    }
    const CtlRun closed = RunAs("/bin/sh", QStringList{"-c", "exec \"$0\" \"$@\" >&-", XRN_CTL_PROGRAM} + get);
    EXPECT_EQ(closed.exitCode, kOutputFailed) << qPrintable(closed.err);
    EXPECT_TRUE(closed.err.contains("cannot write to standard output")) << qPrintable(closed.err);
    // Only the two reads went to the port: no printed value, no stray byte.
    EXPECT_EQ(LoggedRequests(LogPath()).size(), 2);
    EXPECT_TRUE(LoggedFrames(LogPath(), "BAD").isEmpty());
    // A usage error keeps its own status.
    const CtlRun usage = RunAs("/bin/sh", QStringList{"-c", "exec \"$0\" \"$@\" >&-", XRN_CTL_PROGRAM, "--help"});
    EXPECT_EQ(usage.exitCode, kOutputFailed) << qPrintable(usage.err);
}

// SIGINT, SIGTERM and SIGHUP in the middle of an exchange: the port's line settings
// are restored, its lock file removed, exit 128 + the signal.
TEST_F(CtlTest, SignalEndsTheRunCleanly)
{
    const struct {
        int signal;
        int exitCode;
        const char *message;
    } cases[] = {{SIGINT, 130, "xrn5816ctl: interrupted\n"},
                 {SIGTERM, 143, "xrn5816ctl: terminated\n"},
                 {SIGHUP, 129, "xrn5816ctl: hung up\n"}};
    for (const auto &c : cases) {
        ASSERT_NO_FATAL_FAILURE(RestartSim({"--silent"}));
        // Held open from before the run, so that the settings can be read
        // while the tool holds the port for itself.
        const int line = ::open(QFile::encodeName(sim->Path()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(line, 0);
        const LineSettings before = LineOf(line);
        QProcess ctl;
        StartCtl(ctl, {"-p", sim->Path(), "get", "0x7F", "1"});
        ASSERT_TRUE(ctl.waitForStarted(kRunTimeoutMs));
        ASSERT_TRUE(WaitForRequest()) << "the tool sent nothing";
        const QString lock = LockFileOf(sim->Path());
        EXPECT_FALSE(lock.isEmpty()) << "no lock file while the port is open";
        EXPECT_FALSE(LineOf(line) == before) << "the port was not set up";
        ASSERT_EQ(::kill(pid_t(ctl.processId()), c.signal), 0);
        ASSERT_TRUE(ctl.waitForFinished(kRunTimeoutMs));
        EXPECT_EQ(ctl.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(ctl.exitCode(), c.exitCode);
        EXPECT_EQ(QString::fromUtf8(ctl.readAllStandardError()), c.message);
        EXPECT_TRUE(LineOf(line) == before) << "the line settings were not restored";
        if (!lock.isEmpty()) {
            EXPECT_FALSE(QFile::exists(lock)) << qPrintable(lock);
        }
        ::close(line);
    }
}

// A signal ignored when the tool starts stays ignored: under nohup a hang-up
// does not end it, nor SIGINT a shell script's background job.
TEST_F(CtlTest, IgnoredSignalsStayIgnored)
{
    for (const auto &[signal, name] : {std::pair{SIGHUP, "HUP"}, std::pair{SIGINT, "INT"}}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(RestartSim({"--turnaround-ms", "1"}));
        QProcess ctl;
        StartCtl(ctl,
                 {"-c", QStringLiteral("trap '' %1; exec \"$0\" \"$@\"").arg(QLatin1String(name)), XRN_CTL_PROGRAM,
                  "-p", sim->Path(), "watch", "--count", "3", "--interval", "0.5"},
                 QStringLiteral("/bin/sh"));
        ASSERT_TRUE(ctl.waitForStarted(kRunTimeoutMs));
        ASSERT_TRUE(WaitForRequest()) << "the tool sent nothing";
        ASSERT_EQ(::kill(pid_t(ctl.processId()), signal), 0);
        ASSERT_TRUE(ctl.waitForFinished(kRunTimeoutMs));
        EXPECT_EQ(ctl.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(ctl.exitCode(), kOk) << qPrintable(ctl.readAllStandardError());
        // Piped, watch prints one JSON line per poll.
        EXPECT_EQ(QString::fromUtf8(ctl.readAllStandardOutput()).count(QStringLiteral("\"poll\":")), 3);
    }
}

// get, info and dump try an exchange again once after a time-out, a bad
// checksum or a malformed reply (--retries N for more or none); a write and
// the read-back after it never; a module's refusal is no fault of the line.
TEST_F(CtlTest, ReadOnlyCommandsTryAFailedExchangeAgain)
{
    const struct {
        QStringList simArguments;
        QStringList arguments;
        int exitCode;
        int requests;
    } cases[] = {
        {{"--bad-checksum", "1"}, {"get", "1", "3"}, kOk, 2},
        {{"--drop", "1"}, {"get", "1", "3"}, kOk, 2},
        {{"--drop", "1"}, {"--retries", "0", "get", "1", "3"}, kExchangeFailed, 1},
        {{"--bad-checksum-every", "1"}, {"get", "1", "3"}, kExchangeFailed, 2},
        {{"--bad-checksum-every", "1"}, {"--retries=3", "get", "1", "3"}, kExchangeFailed, 4},
        {{"--drop", "7"}, {"info"}, kOk, 14},
        {{"--drop", "100"}, {"dump"}, kOk, 129},
        {{"--error", "1:3"}, {"get", "1", "3"}, kExchangeFailed, 1},
        {{"--drop", "1"}, {"set", "0x82", "8", "4000"}, kExchangeFailed, 1},
        {{"--drop", "2"}, {"set", "0x82", "8", "4000"}, kExchangeFailed, 2},
    };
    for (const auto &c : cases) {
        const QString what = c.simArguments.join(' ') + " / " + c.arguments.join(' ');
        ASSERT_NO_FATAL_FAILURE(RestartSim(c.simArguments));
        const CtlRun run = RunOnSim(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << qPrintable(what) << qPrintable(run.err);
        sim->Stop();
        EXPECT_EQ(LoggedRequests(LogPath()).size(), c.requests) << qPrintable(what);
        if (c.exitCode == kOk && c.requests > 1) {
            EXPECT_TRUE(run.err.contains("; trying again")) << qPrintable(run.err);
        }
    }
}

// A write whose reply is lost may have been taken: the failure says so, and
// how to look. A refusal, or a write that never went out, says nothing of it.
TEST_F(CtlTest, WriteWithALostReplyMayHaveBeenTaken)
{
    const struct {
        QStringList simArguments;
        QStringList arguments;
        const char *said; // nullptr: no such line
    } cases[] = {
        {{"--drop", "1"}, {"set", "0x82", "8", "4000", "-i", "2"}, "may have taken the write; read it with: xrn5816ctl -p %1 get 0x82 8 -i 2"},
        {{"--bad-checksum", "1"}, {"set", "3", "11", "0"}, "may have taken the write; read it with: xrn5816ctl -p %1 get 3 11"},
        // The device-type read goes first; the Application write is the second.
        {{"--drop", "2"}, {"set", "2", "2", "0"}, "may have taken the write and be restarting"},
        {{"--error", "0x82:8"}, {"set", "0x82", "8", "4000"}, nullptr},
        {{"--drop", "1"}, {"reset-counter", "14", "-i", "2"}, "may have reset the counter; read it with: xrn5816ctl -p %1 get 0x83 14 -i 2"},
        {{"--error", "0x83:14"}, {"reset-counter", "14", "-i", "2"}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        ASSERT_NO_FATAL_FAILURE(RestartSim(c.simArguments));
        const CtlRun run = RunOnSim(c.arguments);
        EXPECT_EQ(run.exitCode, kExchangeFailed) << qPrintable(run.err);
        const QString said = c.said ? QString::fromLatin1(c.said).replace("%1", sim->Path()) : "may have";
        EXPECT_EQ(run.err.contains(said), c.said != nullptr) << qPrintable(run.err);
    }
}

// A word in square brackets is taken as it was given, not as a list: a
// value in brackets is no value, and a file named so is that file.
TEST_F(CtlTest, WordsInBracketsStayAsGiven)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    for (const QStringList &arguments : {QStringList{"set", "0x82", "8", "[5]", "-i", "0"},
                                         QStringList{"set", "0x82", "[8,4000]", "-i", "1"},
                                         QStringList{"[get,1,5]"}, QStringList{"--", "set", "3", "1", "[10.0.0.1]"}}) {
        const CtlRun run = RunOnSim(arguments);
        EXPECT_EQ(run.exitCode, kUsage) << qPrintable(arguments.join(' ')) << qPrintable(run.err);
    }
    EXPECT_EQ(LoggedRequests(LogPath()), QStringList{});

    // Named relative to the folder it is run in, the word is all brackets.
    QProcess save;
    save.setWorkingDirectory(config.path());
    StartCtl(save, {"-p", sim->Path(), "config", "save", "[site]"});
    ASSERT_TRUE(save.waitForFinished(kRunTimeoutMs));
    EXPECT_EQ(save.exitCode(), kOk) << save.readAllStandardError().constData();
    EXPECT_TRUE(QFile::exists(config.filePath("[site]")));
    EXPECT_FALSE(QFile::exists(config.filePath("site")));
    // A word that starts with the mark the parser is kept from is given back too.
    const CtlRun marked = RunOnSim({"get", QStringLiteral("\x01") + "1", "5"});
    EXPECT_EQ(marked.exitCode, kUsage) << qPrintable(marked.err);
}

} // namespace
