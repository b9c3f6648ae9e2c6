// The serial link against the simulated module on a pseudo-terminal.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <linux/serial.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "com_port.h"
#include "com_port_discovery.h"
#include "event_pump.h"
#include "sim_process.h"
#include "test_terminal.h"
#include "xrn_setting_access.h"

namespace {

// Read category 1 setting 3 and its 19-byte reply with the value 23.
const uint8_t kReadFirmwareVersion[] = {0x02, '4', '0', '0', '1', '0', '3', 'r', '6', '6', 0x03};
constexpr int32_t kFirmwareReplyLength = 19;

double ThreadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

class ComPortTest : public ::testing::Test {
protected:
    void TearDown() override { XrnResetHandler(); }

    // Opens the port of a simulator started with `arguments`.
    void Attach(SimProcess &sim)
    {
        ASSERT_FALSE(sim.Path().isEmpty()) << "the simulator did not start";
        ASSERT_EQ(port.OpenComPort(sim.Path()), COM_PORT_OPENED) << qPrintable(port.LastOpenErrorText());
    }

    ComPort port;
};

struct NameCase {
    const char *name;
    const char *device;
};

TEST(ComPortNames, DeviceNameFollowsThePortNameRules)
{
    const NameCase cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"./link", "./link"},     {"COM1", "/dev/ttyS0"},
        {"COM12", "/dev/ttyS11"},         {"COM0", "/dev/COM0"},    {"COM05", "/dev/COM05"},
        {"COMX", "/dev/COMX"},            {"COM", "/dev/COM"},      {"com3", "/dev/com3"},
        {"ttyUSB0", "/dev/ttyUSB0"},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(ComPort::DeviceNameFor(QString::fromLatin1(c.name)), QString::fromLatin1(c.device)) << c.name;
}

TEST(ComPortNames, SingleDigitStandsForComN)
{
    const NameCase cases[] = {{"5", "COM5"}, {"0", "COM0"}, {"05", "05"}, {"COM5", "COM5"}, {"a", "a"}, {"", ""}};
    for (const NameCase &c : cases)
        EXPECT_EQ(ComPort::PortNameForText(QString::fromLatin1(c.name)), QString::fromLatin1(c.device)) << c.name;
}

TEST(ComPortDiscovery, PrinterPortsAreLeftOutInOrder)
{
    const QStringList names {"ttyS3", "LPT1", "ttyUSB0", "lpt2", "LPT", "ttyS0", "ttyS3"};
    EXPECT_EQ(SkipPrinterPorts(names), (QStringList {"ttyS3", "ttyUSB0", "lpt2", "ttyS0", "ttyS3"}));

    QStringList reported;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        reported.append(info.portName());
    EXPECT_EQ(FindComPorts(), SkipPrinterPorts(reported));
}

TEST_F(ComPortTest, OpenResultsAndReasons)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    const struct {
        QString name;
        int result;
        const char *reason;
    } cases[] = {
        {dir.filePath(QStringLiteral("missing")), COM_PORT_CANNOT_OPEN, "no such device"},
        {QStringLiteral("COM250"), COM_PORT_CANNOT_OPEN, "no such device"},
        {QStringLiteral("/dev/null"), COM_PORT_NO_SETTINGS, "not a serial port"},
        {plain.fileName(), COM_PORT_NO_SETTINGS, "not a serial port"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(port.OpenComPort(c.name), c.result) << qPrintable(c.name);
        EXPECT_FALSE(port.IsOpen()) << qPrintable(c.name);
        EXPECT_TRUE(port.LastOpenErrorText().startsWith(QLatin1String(c.reason)))
            << qPrintable(c.name) << ": " << qPrintable(port.LastOpenErrorText());
        EXPECT_EQ(XrnHandler.TxFunc, nullptr) << "a failed open installs no hooks";
    }
}

TEST_F(ComPortTest, PermissionDeniedNamesTheDialoutGroup)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens every file";
    QTemporaryDir dir;
    QFile locked(dir.filePath(QStringLiteral("locked")));
    ASSERT_TRUE(locked.open(QIODevice::WriteOnly));
    locked.close();
    ASSERT_TRUE(locked.setPermissions(QFileDevice::Permissions()));
    EXPECT_EQ(port.OpenComPort(locked.fileName()), COM_PORT_CANNOT_OPEN);
    EXPECT_TRUE(port.LastOpenErrorText().contains(QLatin1String("dialout"))) << qPrintable(port.LastOpenErrorText());
}

TEST_F(ComPortTest, OpenConfiguresTheLineAndInstallsTheHooks)
{
    SimProcess sim;
    ASSERT_NO_FATAL_FAILURE(Attach(sim));
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(port.LastOpenErrorText().isEmpty());
    EXPECT_FALSE(port.LowLatency()) << "a pseudo-terminal has no low-latency mode";
    EXPECT_EQ(XrnHandler.context, &port);
    EXPECT_EQ(XrnHandler.RxFunc, &ComPortReceive);
    EXPECT_EQ(XrnHandler.TxFunc, &ComPortTransmit);
    EXPECT_EQ(XrnHandler.SleepFunc, &ComPortSleep);
    EXPECT_EQ(XrnHandler.IdleFunc, &ComPortIdle);

    // The line settings as the driver holds them now.
    const int fd = ::open(QFile::encodeName(sim.Path()).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios line {};
    ASSERT_EQ(tcgetattr(fd, &line), 0);
    ::close(fd);
    EXPECT_EQ(cfgetispeed(&line), speed_t(B115200));
    EXPECT_EQ(cfgetospeed(&line), speed_t(B115200));
    EXPECT_EQ(line.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), tcflag_t(0));

    uint32_t type = 0;
    EXPECT_EQ(XrnGetValue(1, 5, 0, &type), XRN_OK);
    EXPECT_EQ(type, 5816u);
}

TEST_F(ComPortTest, PortIsHeldExclusivelyAndAReopenReleasesIt)
{
    SimProcess first;
    SimProcess second;
    ASSERT_NO_FATAL_FAILURE(Attach(first));
    ComPort other;
    EXPECT_EQ(other.OpenComPort(first.Path()), COM_PORT_CANNOT_OPEN);
    EXPECT_EQ(other.LastOpenErrorText(), QStringLiteral("in use by another program"));

    ASSERT_EQ(port.OpenComPort(second.Path()), COM_PORT_OPENED);
    EXPECT_EQ(other.OpenComPort(first.Path()), COM_PORT_OPENED) << qPrintable(other.LastOpenErrorText());
    port.CloseComPort();
    EXPECT_FALSE(port.IsOpen());
}

// A program of another kind holding the port keeps it: by a lock file in
// its own format (left alone, not taken for one left behind), or by an
// exclusive flock; an open port holds such a flock itself.
TEST_F(ComPortTest, OtherProgramsHoldsAreRespected)
{
    SimProcess sim;
    ASSERT_FALSE(sim.Path().isEmpty()) << "the simulator did not start";
    const QByteArray device = QFile::encodeName(QFileInfo(sim.Path()).canonicalFilePath());
    ASSERT_TRUE(device.startsWith("/dev/"));
    const QString lockPath = QStringLiteral("/tmp/LCK..") + QString::fromLatin1(device.mid(5)).replace('/', '_');

    // A running program (this test's child) and one that has ended.
    QProcess holder;
    holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(holder.waitForStarted());
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForFinished());
    const QByteArray live = QByteArray::number(holder.processId());
    const QByteArray gone = QByteArray::number(ended.processId());

    const struct {
        const char *name;
        QByteArray lock;
        bool held;
    } cases[] = {
        {"UUCP lock", live.rightJustified(10, ' ') + "\n", true},
        {"minicom lock", live.rightJustified(10, ' ') + " minicom root\n", true},
        {"lock of an ended program", gone.rightJustified(10, ' ') + "\n", false},
        {"not a lock", "xyz\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile lock(lockPath);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate) && lock.write(c.lock) == c.lock.size());
        lock.close();
        const int result = port.OpenComPort(sim.Path());
        if (c.held) {
            EXPECT_EQ(result, COM_PORT_CANNOT_OPEN);
            EXPECT_EQ(port.LastOpenErrorText(),
                      QStringLiteral("in use by another program (lock file %1)").arg(lockPath));
        } else {
            EXPECT_EQ(result, COM_PORT_OPENED) << qPrintable(port.LastOpenErrorText());
        }
        EXPECT_TRUE(QFile::exists(lockPath));
        port.CloseComPort();
    }
    QFile::remove(lockPath);
    holder.kill();
    holder.waitForFinished();

    // A FIFO where a lock file would be (the folder is anyone's): no lock,
    // and the open does not wait for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
    EXPECT_EQ(port.OpenComPort(sim.Path()), COM_PORT_OPENED) << qPrintable(port.LastOpenErrorText());
    port.CloseComPort();
    QFile::remove(lockPath);

    // An exclusive flock, and the port's own.
    const int other = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(port.OpenComPort(sim.Path()), COM_PORT_CANNOT_OPEN);
    EXPECT_EQ(port.LastOpenErrorText(), QStringLiteral("in use by another program"));
    ASSERT_EQ(::flock(other, LOCK_UN), 0);
    ASSERT_EQ(port.OpenComPort(sim.Path()), COM_PORT_OPENED) << qPrintable(port.LastOpenErrorText());
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    port.CloseComPort();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the close gives the flock back";
    ::close(other);
}

// A program holding the port that is killed leaves its lock file and, on a
// pseudo-terminal (whose other side stays open), the port's exclusive mode:
// that is no hold of a running program, and the port opens. (The system
// refuses every open but root's of a port in exclusive mode.)
TEST_F(ComPortTest, HoldOfAKilledProgramIsEnded)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root opens a port left in exclusive mode";
    SimProcess sim;
    ASSERT_FALSE(sim.Path().isEmpty()) << "the simulator did not start";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ComPort held;
        const char opened = held.OpenComPort(sim.Path()) == COM_PORT_OPENED ? '1' : '0';
        (void)!::write(ready[1], &opened, 1);
        for (;;)
            ::pause();
    }
    char opened = 0;
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_EQ(opened, '1') << "the holder did not open the port";

    EXPECT_EQ(port.OpenComPort(sim.Path()), COM_PORT_OPENED) << qPrintable(port.LastOpenErrorText());
    uint32_t type = 0;
    EXPECT_EQ(XrnGetValue(1, 5, 0, &type), XRN_OK);
    EXPECT_EQ(type, 5816u);
}

// The driver's low-latency mode is the system's setting of the port: an
// open that turned it on turns it off again at the close, and leaves it on
// where it was on. Needs a serial port whose driver has the mode, other than
// the kernel's console.
TEST_F(ComPortTest, LowLatencyIsGivenBackAtTheClose)
{
    QFile consoles(QStringLiteral("/sys/class/tty/console/active"));
    const QList<QByteArray> console =
        consoles.open(QIODevice::ReadOnly) ? consoles.readAll().simplified().split(' ') : QList<QByteArray>();
    QString device;
    int fd = -1;
    serial_struct before {};
    for (const QString &name : QDir(QStringLiteral("/dev")).entryList({QStringLiteral("ttyS*")}, QDir::System)) {
        if (console.contains(name.toLatin1()))
            continue;
        device = QStringLiteral("/dev/") + name;
        fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0 && ::ioctl(fd, TIOCGSERIAL, &before) == 0)
            break;
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        GTEST_SKIP() << "no serial port with a low-latency mode to try";
    const auto lowLatency = [fd] {
        serial_struct now {};
        EXPECT_EQ(::ioctl(fd, TIOCGSERIAL, &now), 0);
        return (now.flags & ASYNC_LOW_LATENCY) != 0;
    };
    const auto setLowLatency = [fd](bool on) {
        serial_struct now {};
        ::ioctl(fd, TIOCGSERIAL, &now);
        now.flags = on ? now.flags | ASYNC_LOW_LATENCY : now.flags & ~ASYNC_LOW_LATENCY;
        return ::ioctl(fd, TIOCSSERIAL, &now) == 0;
    };
    for (const bool onBefore : {false, true}) {
        SCOPED_TRACE(onBefore ? "on before" : "off before");
        ASSERT_TRUE(setLowLatency(onBefore));
        if (port.OpenComPort(device) != COM_PORT_OPENED) {
            setLowLatency((before.flags & ASYNC_LOW_LATENCY) != 0);
            ::close(fd);
            GTEST_SKIP() << qPrintable(device) << ": " << qPrintable(port.LastOpenErrorText());
        }
        EXPECT_TRUE(port.LowLatency());
        EXPECT_TRUE(lowLatency());
        port.CloseComPort();
        EXPECT_EQ(lowLatency(), onBefore);
    }
    setLowLatency((before.flags & ASYNC_LOW_LATENCY) != 0);
    ::close(fd);
}

// Terminals that are no serial port are refused before anything is opened,
// by whatever name they are reached: the controlling terminal, the console,
// the multiplexer, the virtual consoles, and the terminal this process has
// as its standard input (another pseudo-terminal opens).
TEST_F(ComPortTest, TerminalsThatAreNoSerialPortAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ttyLink = dir.filePath(QStringLiteral("ttyLink"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/tty"), ttyLink));
    QStringList names{QStringLiteral("tty"), ttyLink};
    for (const char *device : {"/dev/console", "/dev/ptmx", "/dev/tty0", "/dev/tty63"}) {
        if (QFile::exists(QString::fromLatin1(device)))
            names << QString::fromLatin1(device);
    }
    for (const QString &name : names) {
        EXPECT_EQ(port.OpenComPort(name), COM_PORT_CANNOT_OPEN) << qPrintable(name);
        EXPECT_EQ(port.LastOpenErrorText(),
                  ComPort::DeviceNameFor(name) + QStringLiteral(" is a terminal, not a serial port"));
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(XrnHandler.TxFunc, nullptr) << "a refused open installs no hooks";
    }

    TestTerminal user;
    ASSERT_TRUE(user.IsValid());
    const QString terminal = user.Path();
    termios before{};
    ASSERT_EQ(tcgetattr(user.Fd(), &before), 0);
    const int savedInput = ::dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    ASSERT_EQ(::dup2(user.Fd(), STDIN_FILENO), STDIN_FILENO);
    const int result = port.OpenComPort(terminal);
    const QString reason = port.LastOpenErrorText();
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    EXPECT_EQ(result, COM_PORT_CANNOT_OPEN);
    EXPECT_EQ(reason, terminal + QStringLiteral(" is a terminal, not a serial port"));
    termios after{};
    ASSERT_EQ(tcgetattr(user.Fd(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_FALSE(user.ReceivedAnything());

    // No longer this process's own terminal: a pseudo-terminal like any other.
    EXPECT_EQ(port.OpenComPort(terminal), COM_PORT_OPENED) << qPrintable(port.LastOpenErrorText());
    port.CloseComPort();
}

// The lock is taken on the device a name leads to: a link and its target
// are one port.
TEST_F(ComPortTest, LinkAndTargetAreOnePort)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("by-id"));
    SimProcess sim({QStringLiteral("--link"), link});
    ASSERT_FALSE(sim.Path().isEmpty());
    ASSERT_EQ(port.OpenComPort(link), COM_PORT_OPENED) << qPrintable(port.LastOpenErrorText());
    EXPECT_EQ(port.DevicePath(), link);
    ComPort other;
    EXPECT_EQ(other.OpenComPort(sim.Path()), COM_PORT_CANNOT_OPEN);
    EXPECT_EQ(other.LastOpenErrorText(), QStringLiteral("in use by another program"));
    port.CloseComPort();
    ASSERT_EQ(other.OpenComPort(sim.Path()), COM_PORT_OPENED) << qPrintable(other.LastOpenErrorText());
    EXPECT_EQ(port.OpenComPort(link), COM_PORT_CANNOT_OPEN);
    EXPECT_EQ(port.LastOpenErrorText(), QStringLiteral("in use by another program"));
    uint32_t type = 0;
    EXPECT_EQ(XrnGetValue(1, 5, 0, &type), XRN_OK);
    EXPECT_EQ(type, 5816u);
}

struct ReceiveCase {
    const char *name;
    QStringList simArguments;
    int32_t wanted;
    int32_t timeoutMs;
    XrnResult result;
    int32_t count;
    bool waitsForTimeout;  // false: returns long before the time-out
};

class ReceiveTest : public ComPortTest, public ::testing::WithParamInterface<ReceiveCase> {};

// A complete reply comes back without waiting for the time-out; a short or
// missing one costs the time-out and not much more. The bounds are loose on
// purpose: the machine may be busy.
TEST_P(ReceiveTest, ReturnsWhenTheLastByteIsInOrAtTheTimeout)
{
    const ReceiveCase &c = GetParam();
    SimProcess sim(c.simArguments);
    ASSERT_NO_FATAL_FAILURE(Attach(sim));
    ASSERT_EQ(port.TransmitComData(kReadFirmwareVersion, sizeof kReadFirmwareVersion), XRN_OK);

    uint8_t buffer[64] = {};
    int32_t count = -1;
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = ThreadCpuMs();
    EXPECT_EQ(port.ReceiveComData(buffer, c.wanted, &count, c.timeoutMs), c.result);
    const double cpuMs = ThreadCpuMs() - cpuBefore;
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(count, c.count);
    if (c.waitsForTimeout) {
        EXPECT_GE(elapsed, c.timeoutMs - 5);
        EXPECT_LT(elapsed, 3 * c.timeoutMs);
        // Waiting sleeps in the system instead of polling.
        EXPECT_LT(cpuMs, c.timeoutMs / 5.0);
    } else {
        EXPECT_LT(elapsed, c.timeoutMs / 2);
    }
    if (count >= kFirmwareReplyLength) {
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buffer), kFirmwareReplyLength),
                  QByteArray("\x02" "400103R00000017FE\x03"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timing, ReceiveTest,
    ::testing::Values(ReceiveCase {"complete", {}, kFirmwareReplyLength, 8000, XRN_OK, kFirmwareReplyLength, false},
                      ReceiveCase {"paced_at_line_rate", {"--baud", "115200"}, kFirmwareReplyLength, 8000, XRN_OK,
                                   kFirmwareReplyLength, false},
                      ReceiveCase {"short", {}, 30, 600, XRN_E_TIME_OUT, kFirmwareReplyLength, true},
                      ReceiveCase {"missing", {"--silent"}, kFirmwareReplyLength, 600, XRN_E_RX_FAILED, 0, true}),
    [](const ::testing::TestParamInfo<ReceiveCase> &info) { return std::string(info.param.name); });

TEST_F(ComPortTest, ZeroTimeoutStillReadsOnce)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("sim.log"));
    SimProcess sim({"--log", log});
    ASSERT_NO_FATAL_FAILURE(Attach(sim));
    ASSERT_EQ(port.TransmitComData(kReadFirmwareVersion, sizeof kReadFirmwareVersion), XRN_OK);
    // The reply waits in the driver once the simulator has sent it; nothing
    // has read it yet.
    ASSERT_TRUE(WaitForLoggedFrame(log, "REP"));
    uint8_t buffer[32] = {};
    int32_t count = -1;
    EXPECT_EQ(port.ReceiveComData(buffer, kFirmwareReplyLength, &count, 0), XRN_OK);
    EXPECT_EQ(count, kFirmwareReplyLength);
    EXPECT_EQ(port.ReceiveComData(buffer, kFirmwareReplyLength, &count, 0), XRN_E_RX_FAILED);
    EXPECT_EQ(count, 0);
}

// A device that talks while nobody asks (another kind of device, a line
// that babbles) does not fill the program's memory while it waits for its
// user; the next exchange still gets its reply.
TEST_F(ComPortTest, BytesNobodyAskedForDoNotPileUp)
{
    TestTerminal line;
    ASSERT_TRUE(line.IsValid());
    ASSERT_EQ(port.OpenComPort(line.Path()), COM_PORT_OPENED) << qPrintable(port.LastOpenErrorText());
    const std::vector<char> junk(4096, 'x');
    constexpr size_t kJunkBytes = 8 * 1024 * 1024;
    const size_t heapBefore = mallinfo2().uordblks;
    size_t sent = 0;
    QElapsedTimer clock;
    clock.start();
    // Until the junk is in or the line has stopped taking it for a while.
    qint64 lastTaken = 0;
    while (sent < kJunkBytes && clock.elapsed() - lastTaken < 1000) {
        const ssize_t taken = line.Send(junk.data(), junk.size());
        if (taken > 0) {
            sent += size_t(taken);
            lastTaken = clock.elapsed();
        }
        QCoreApplication::processEvents();
    }
    const size_t heapAfter = mallinfo2().uordblks;
    EXPECT_LT(heapAfter > heapBefore ? heapAfter - heapBefore : 0, size_t(2 * 1024 * 1024)) << sent << " bytes sent";
    EXPECT_TRUE(port.IsOpen());

    ASSERT_EQ(port.TransmitComData(kReadFirmwareVersion, sizeof kReadFirmwareVersion), XRN_OK);
    const char reply[] = "\x02"
                         "400103R00000017"
                         "FE\x03";
    ASSERT_EQ(line.Send(reply, kFirmwareReplyLength), kFirmwareReplyLength);
    uint8_t buffer[32] = {};
    int32_t count = -1;
    EXPECT_EQ(port.ReceiveComData(buffer, kFirmwareReplyLength, &count, 1000), XRN_OK);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(buffer), count), QByteArray(reply, kFirmwareReplyLength));
}

// A reply that comes after its receive gave up must not be taken for the
// reply of the next request.
TEST_F(ComPortTest, LateReplyDoesNotPoisonLaterExchanges)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("sim.log"));
    SimProcess sim({"--late", "1", "--late-ms", "100", "--log", log});
    ASSERT_NO_FATAL_FAILURE(Attach(sim));
    uint32_t value = 0;
    const XrnResult first = XrnGetValue(1, 3, 0, &value);
    EXPECT_TRUE(first == XRN_E_TIME_OUT || first == XRN_E_RX_FAILED) << XrnResultName(first);
    // The late reply lands in the input now.
    ASSERT_TRUE(WaitForLoggedFrame(log, "REP"));
    const struct {
        int32_t category;
        int32_t setting;
        uint32_t value;
    } next[] = {{1, 5, 5816}, {1, 3, 23}, {1, 10, 115200}};
    for (const auto &n : next) {
        EXPECT_EQ(XrnGetValue(n.category, n.setting, 0, &value), XRN_OK) << n.setting;
        EXPECT_EQ(value, n.value) << n.setting;
    }
}

// A module that answers its first request 400 to 700 ms late, past the 300
// ms time-out: the late reply lands after the host's next request. The
// retries of the first read get the value, and every read after them gets
// its own value, although the module's replies come in late.
TEST_F(ComPortTest, LateReplyAfterTheNextRequestIsSkipped)
{
    const struct {
        int lateMs;
        int failedReads; // the first read, and the retries made before the late reply lands
    } cases[] = {{400, 1}, {700, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lateMs);
        SimProcess sim({"--late-by", QStringLiteral("1:%1").arg(c.lateMs)});
        ASSERT_NO_FATAL_FAILURE(Attach(sim));
        uint32_t value = 0;
        XrnResult first = XRN_OK;
        int failed = 0;
        // The host retries as the window does: at most three tries.
        for (int tries = 0; tries < 3; ++tries) {
            first = XrnGetValue(1, 5, 0, &value);
            if (first == XRN_OK)
                break;
            ++failed;
            EXPECT_EQ(first, XRN_E_RX_FAILED);
        }
        ASSERT_EQ(first, XRN_OK);
        EXPECT_EQ(value, 5816u);
        // A loaded machine may send a retry late enough for it to catch the
        // late reply itself: then fewer reads fail, never more.
        EXPECT_LE(failed, c.failedReads);
        const struct {
            int32_t category;
            int32_t setting;
            uint32_t value;
        } next[] = {{2, 1, 0}, {2, 2, 1}, {1, 3, 23}, {1, 10, 115200}, {1, 5, 5816}};
        for (const auto &n : next) {
            EXPECT_EQ(XrnGetValue(n.category, n.setting, 0, &value), XRN_OK) << n.setting;
            EXPECT_EQ(value, n.value) << n.setting;
        }
        port.CloseComPort();
    }
}

// The reply to a read of channel 0 that comes after its 1100 ms time-out
// lands while the host reads channel 1's same setting: its index tells it
// apart, and channel 1's own value is what the read gives.
TEST_F(ComPortTest, LateReplyForAnotherChannelIsNotTakenForThisOne)
{
    // Requests 1 and 2 write the two ports; request 3 reads channel 0's.
    SimProcess sim({"--late-by", "3:1300"});
    ASSERT_NO_FATAL_FAILURE(Attach(sim));
    ASSERT_EQ(XrnSetValue(0x82, 8, 0, 5000), XRN_OK);
    ASSERT_EQ(XrnSetValue(0x82, 8, 1, 6000), XRN_OK);
    uint32_t value = 0;
    EXPECT_EQ(XrnGetValue(0x82, 8, 0, &value), XRN_E_RX_FAILED);
    EXPECT_EQ(XrnGetValue(0x82, 8, 1, &value), XRN_OK);
    EXPECT_EQ(value, 6000u);
    EXPECT_EQ(XrnGetValue(0x82, 8, 0, &value), XRN_OK);
    EXPECT_EQ(value, 5000u);
}

// An error reply is taken as soon as it is in, not at the end of the
// category's time-out (5000 ms for the factory settings, category 0x7F).
TEST_F(ComPortTest, ShortErrorReplyIsTakenAtOnce)
{
    SimProcess sim({"--error", "0x7F:1"});
    ASSERT_NO_FATAL_FAILURE(Attach(sim));
    uint32_t value = 0;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(XrnGetValue(0x7F, 1, 0, &value), XRN_E_ERROR_REPLY);
    // Well before the time-out, also on a loaded machine.
    EXPECT_LT(clock.elapsed(), 2500);
    EXPECT_EQ(XrnGetValue(1, 5, 0, &value), XRN_OK);
    EXPECT_EQ(value, 5816u);
}

// The other end vanishing in the middle of an exchange (a pulled adapter,
// here the simulator killed) fails the exchange with a result code in time;
// nothing hangs, and another port opens afterwards.
TEST_F(ComPortTest, PortVanishingDuringAndBetweenExchanges)
{
    constexpr int32_t kTimeoutMs = 1100;  // category 0x83
    SimProcess sim({"--turnaround-ms", "800"});
    ASSERT_NO_FATAL_FAILURE(Attach(sim));
    std::thread killer([pid = pid_t(sim.Pid())] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, SIGKILL);
    });
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = ThreadCpuMs();
    uint32_t rate = 0;
    const XrnResult result = XrnGetValue(0x83, 4, 0, &rate);
    const double cpuMs = ThreadCpuMs() - cpuBefore;
    const qint64 elapsed = clock.elapsed();
    killer.join();
    EXPECT_NE(result, XRN_OK);
    EXPECT_NE(XrnResultName(result), nullptr);
    EXPECT_LT(elapsed, 3 * kTimeoutMs);
    EXPECT_LT(cpuMs, kTimeoutMs / 4.0) << "a vanished port must not be polled in a loop";
    EXPECT_FALSE(port.IsOpen());

    // Without a port the next exchange fails at once in the transmit hook.
    clock.restart();
    EXPECT_EQ(XrnGetValue(1, 5, 0, &rate), XRN_E_TX_FAILED);
    EXPECT_LT(clock.elapsed(), kTimeoutMs);

    SimProcess replacement;
    ASSERT_NO_FATAL_FAILURE(Attach(replacement));
    EXPECT_EQ(XrnGetValue(1, 5, 0, &rate), XRN_OK);
    EXPECT_EQ(rate, 5816u);

    // Gone between two exchanges: the next one fails, in time.
    replacement.Kill();
    clock.restart();
    const XrnResult next = XrnGetValue(0x83, 4, 0, &rate);
    EXPECT_TRUE(next == XRN_E_TX_FAILED || next == XRN_E_RX_FAILED) << XrnResultName(next);
    EXPECT_LT(clock.elapsed(), 3 * kTimeoutMs);
    EXPECT_FALSE(port.IsOpen());
}

// A frame that could not be sent before the transmit time-out (the line
// stopped taking bytes) was reported as not sent: it is dropped, and does
// not go out once the line moves again.
TEST_F(ComPortTest, FrameThatTimedOutIsNeverSentLater)
{
    TestTerminal line;
    ASSERT_TRUE(line.IsValid());
    ASSERT_EQ(port.OpenComPort(line.Path()), COM_PORT_OPENED) << qPrintable(port.LastOpenErrorText());
    // The line's output filled until it takes nothing more (the terminal
    // moves bytes on for a while after it first refuses more).
    // (The terminal's own descriptor: the port holds it in exclusive mode.)
    const int filler = line.Fd();
    const int flags = ::fcntl(filler, F_GETFL);
    ASSERT_EQ(::fcntl(filler, F_SETFL, flags | O_NONBLOCK), 0);
    const QByteArray fill(4096, 'x');
    for (bool tookAny = true; tookAny;) {
        tookAny = false;
        for (size_t chunk = size_t(fill.size()); chunk > 0; chunk /= 2) {
            while (::write(filler, fill.constData(), chunk) > 0)
                tookAny = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::fcntl(filler, F_SETFL, flags);

    EXPECT_EQ(port.TransmitComData(kReadFirmwareVersion, sizeof kReadFirmwareVersion), XRN_E_TX_FAILED);
    EXPECT_TRUE(port.IsOpen());
    // The line moves again; what it carries from now on is only what is
    // sent from now on.
    QByteArray carried = line.ReadAvailable();
    ASSERT_FALSE(carried.isEmpty());
    EXPECT_EQ(carried.count('\x02'), 0) << "part of the frame went out";
    QCoreApplication::processEvents();
    const uint8_t readType[] = {0x02, '4', '0', '0', '1', '0', '5', 'r', '6', '8', 0x03};
    EXPECT_EQ(port.TransmitComData(readType, sizeof readType), XRN_OK);
    QCoreApplication::processEvents();
    carried = line.ReadAvailable();
    EXPECT_EQ(carried, QByteArray(reinterpret_cast<const char *>(readType), sizeof readType));
}

TEST_F(ComPortTest, NoPortMeansFailedTransferNotAHang)
{
    uint8_t buffer[4] = {};
    int32_t count = -1;
    EXPECT_EQ(port.TransmitComData(kReadFirmwareVersion, sizeof kReadFirmwareVersion), XRN_E_TX_FAILED);
    EXPECT_EQ(port.ReceiveComData(buffer, 4, &count, 5000), XRN_E_RX_FAILED);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ComPortTransmit(nullptr, XRN_MODULE_ADDRESS, kReadFirmwareVersion, 11), XRN_E_TX_FAILED);
}

TEST_F(ComPortTest, HooksOutlivingTheirPortFailSafely)
{
    {
        SimProcess sim;
        ComPort shortLived;
        ASSERT_EQ(shortLived.OpenComPort(sim.Path()), COM_PORT_OPENED);
    }
    uint32_t value = 0;
    EXPECT_EQ(XrnGetValue(1, 5, 0, &value), XRN_E_TX_FAILED);
    EXPECT_EQ(XrnHandler.context, nullptr);
}

TEST(ComPortHooks, SleepWaitsAndIdleDispatchesWaitingEvents)
{
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(ComPortSleep(nullptr, 50), 0);
    EXPECT_GE(clock.elapsed(), 49);

    bool dispatched = false;
    QTimer::singleShot(0, QCoreApplication::instance(), [&dispatched] { dispatched = true; });
    // From another thread the hook leaves the application's events alone.
    std::thread([] { EXPECT_EQ(ComPortIdle(nullptr), 0); }).join();
    EXPECT_FALSE(dispatched);
    // The last pass was no later than the start of the sleep, over two
    // frames ago.
    EXPECT_EQ(ComPortIdle(nullptr), 0);
    EXPECT_TRUE(dispatched);
}

// A pseudo-terminal whose other end the test writes itself: the port sees
// exactly the bytes and pieces the test chooses.
class RawLine {
public:
    RawLine()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            path_ = QString::fromLocal8Bit(ptsname(master_));
    }
    ~RawLine()
    {
        if (master_ >= 0)
            close(master_);
    }
    const QString &Path() const { return path_; }
    bool Send(const QByteArray &bytes) const
    {
        return write(master_, bytes.constData(), bytes.size()) == bytes.size();
    }

private:
    int master_ = -1;
    QString path_;
};

struct PieceCase {
    const char *name;
    int32_t wanted;
    std::vector<int> pieces;  // bytes sent, 20 ms apart
    int32_t timeoutMs;
    XrnResult result;
};

// Receives of every size, whole or in pieces, complete or short, one after
// the other on one port: a receive never waits for more bytes than it
// wants, above the 255 bytes a terminal can be told to wait for, nor for
// more than the one before it wanted; a short one returns what came.
TEST(ComPortReceive, TakesEveryByteOfWholeAndPartialReplies)
{
    const PieceCase cases[] = {
        {"one byte", 1, {1}, 8000, XRN_OK},
        {"a long reply at once", 300, {300}, 8000, XRN_OK},
        {"a short reply after a long one", 19, {19}, 8000, XRN_OK},
        {"255 bytes", 255, {255}, 8000, XRN_OK},
        {"256 bytes", 256, {256}, 8000, XRN_OK},
        {"in pieces", 600, {7, 250, 3, 340}, 8000, XRN_OK},
        {"short reply", 19, {11}, 300, XRN_E_TIME_OUT},
        {"short reply in pieces", 19, {5, 6}, 300, XRN_E_TIME_OUT},
        {"nothing", 19, {}, 300, XRN_E_RX_FAILED},
        {"complete again", 15, {15}, 8000, XRN_OK},
    };
    RawLine line;
    ASSERT_FALSE(line.Path().isEmpty());
    ComPort port;
    ASSERT_EQ(port.OpenComPort(line.Path()), COM_PORT_OPENED) << qPrintable(port.LastOpenErrorText());
    uint8_t next = 0;
    for (const PieceCase &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray sent;
        std::vector<QByteArray> pieces;
        for (int size : c.pieces) {
            QByteArray piece;
            for (int i = 0; i < size; ++i)
                piece.append(static_cast<char>(next++));
            sent += piece;
            pieces.push_back(piece);
        }
        std::thread writer([&line, &pieces] {
            for (const QByteArray &piece : pieces) {
                EXPECT_TRUE(line.Send(piece));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::vector<uint8_t> buffer(static_cast<size_t>(c.wanted) + 8, 0xEE);
        int32_t count = -1;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(port.ReceiveComData(buffer.data(), c.wanted, &count, c.timeoutMs), c.result);
        const qint64 elapsed = clock.elapsed();
        writer.join();
        EXPECT_EQ(count, std::min<int32_t>(c.wanted, static_cast<int32_t>(sent.size())));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(buffer.data()), count), sent.left(count));
        EXPECT_EQ(buffer[static_cast<size_t>(c.wanted)], 0xEE);
        if (c.result == XRN_OK)
            EXPECT_LT(elapsed, c.timeoutMs / 2);
        else
            EXPECT_GE(elapsed, c.timeoutMs - 5);
    }
}

// Counts the passes of the event pump: each pass runs the one event queued
// before it, which queues nothing.
class PassCounter {
public:
    void Queue()
    {
        if (queued_)
            return;
        queued_ = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [this] {
            queued_ = false;
            ++passes_;
        });
    }
    bool Queued() const { return queued_; }
    int Passes() const { return passes_; }

private:
    bool queued_ = false;
    int passes_ = 0;
};

// Brings the pump into the state "a pass is owed": one pass, then a call
// within the same frame. A stall of a whole frame between the two calls
// (a busy machine) just means another try.
bool MakePassOwed(PassCounter &counter)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        PumpOwedEvents();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * EVENT_PASS_PERIOD_MS + 2));
        PumpEvents();  // two frames after the last pass: runs
        counter.Queue();
        PumpEvents();  // within the frame: owed
        if (counter.Queued() && OwedEventPassDueInMs() >= 0)
            return true;
    }
    return false;
}

TEST(EventPump, PassesComeAtMostOncePerFrameAndNoneIsLost)
{
    PassCounter counter;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 200) {
        counter.Queue();
        PumpEvents();
    }
    const qint64 elapsed = clock.elapsed();
    EXPECT_LE(counter.Passes(), elapsed / (2 * EVENT_PASS_PERIOD_MS) + 1);
    EXPECT_GE(counter.Passes(), 1);
    QCoreApplication::processEvents();

    ASSERT_TRUE(MakePassOwed(counter));
    const int before = counter.Passes();
    const int64_t due = OwedEventPassDueInMs();
    EXPECT_GE(due, 0);
    EXPECT_LE(due, EVENT_PASS_PERIOD_MS);
    PumpOwedEvents();
    EXPECT_EQ(counter.Passes(), before + 1);
    EXPECT_EQ(OwedEventPassDueInMs(), -1);
    // Nothing owed: nothing runs.
    counter.Queue();
    PumpOwedEvents();
    EXPECT_EQ(counter.Passes(), before + 1);
    QCoreApplication::processEvents();
}

// While the thread waits, on the line or in the protocol's sleep, the
// window does not go on showing an older state than one frame.
TEST(EventPump, WaitsRunAnOwedPass)
{
    PassCounter counter;
    EXPECT_EQ(ComPortSleep(nullptr, 0), 0);
    ASSERT_TRUE(MakePassOwed(counter));
    int before = counter.Passes();
    EXPECT_EQ(ComPortSleep(nullptr, 1), 0);
    EXPECT_EQ(counter.Passes(), before + 1);

    RawLine line;
    ComPort port;
    ASSERT_EQ(port.OpenComPort(line.Path()), COM_PORT_OPENED) << qPrintable(port.LastOpenErrorText());
    ASSERT_TRUE(MakePassOwed(counter));
    before = counter.Passes();
    uint8_t buffer[19];
    int32_t count = -1;
    EXPECT_EQ(port.ReceiveComData(buffer, sizeof buffer, &count, 200), XRN_E_RX_FAILED);
    EXPECT_EQ(counter.Passes(), before + 1);
    EXPECT_EQ(OwedEventPassDueInMs(), -1);

    // A pass that falls due while the reply is already in: the pass may
    // hand the reply to Qt's buffer, and the receive must take it from
    // there instead of waiting on the driver for bytes that came already.
    const QByteArray reply(19, 'r');
    ASSERT_TRUE(MakePassOwed(counter));
    ASSERT_TRUE(line.Send(reply));
    std::this_thread::sleep_for(std::chrono::milliseconds(EVENT_PASS_PERIOD_MS + 2));
    ASSERT_EQ(OwedEventPassDueInMs(), 0);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(port.ReceiveComData(buffer, sizeof buffer, &count, 8000), XRN_OK);
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(buffer), count), reply);
}

// Right after a request has gone out, the line is busy for at least the
// request and the shortest reply: the put-off work runs there, and so does
// an owed pass that would fall due within half a frame, instead of at its
// due time, which may be just as the reply completes.
int g_putOffRuns = 0;

TEST(EventPump, ARequestGoingOutRunsThePutOffWorkAndASoonDuePass)
{
    SetPutOffWork([] { ++g_putOffRuns; });
    PassCounter counter;
    RawLine line;
    ComPort port;
    ASSERT_EQ(port.OpenComPort(line.Path()), COM_PORT_OPENED) << qPrintable(port.LastOpenErrorText());
    const QByteArray request("request"), reply(19, 'r');
    uint8_t buffer[19];
    int32_t count = -1;

    // The put-off work runs before the thread blocks, pass or no pass.
    g_putOffRuns = 0;
    EXPECT_EQ(ComPortSleep(nullptr, 0), 0);
    EXPECT_EQ(g_putOffRuns, 1);

    // A pass owed and due within half a frame; the reply is in before the
    // receive starts, so only the request going out can have run the pass.
    ASSERT_TRUE(MakePassOwed(counter));
    std::this_thread::sleep_for(std::chrono::milliseconds(EVENT_PASS_PERIOD_MS - EVENT_PASS_EARLY_MS + 1));
    const int before = counter.Passes();
    g_putOffRuns = 0;
    ASSERT_EQ(port.TransmitComData(reinterpret_cast<const uint8_t *>(request.data()), request.size()), XRN_OK);
    ASSERT_TRUE(line.Send(reply));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(port.ReceiveComData(buffer, sizeof buffer, &count, 8000), XRN_OK);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(buffer), count), reply);
    EXPECT_EQ(counter.Passes(), before + 1);
    EXPECT_EQ(OwedEventPassDueInMs(), -1);
    EXPECT_EQ(g_putOffRuns, 1);

    // The receive that takes the rest of the same reply is no new request.
    g_putOffRuns = 0;
    EXPECT_EQ(port.ReceiveComData(buffer, 1, &count, 0), XRN_E_RX_FAILED);
    EXPECT_EQ(g_putOffRuns, 0);
    SetPutOffWork(nullptr);
}

} // namespace
