#include "com_port.h"

#include "event_pump.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>

#include <fcntl.h>
#include <poll.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr qint32 kBaudRate = 115200;
// Longest time a frame may take to leave the host: the largest frame at the
// line rate is under 200 ms; the rest is room for a slow driver.
constexpr int kTransmitTimeoutMs = 2000;
// What Qt may hold of bytes that nobody has asked for yet: a device that
// talks without being asked (another kind of device on the port, a line that
// babbles) would otherwise fill memory while the program waits for its user.
// Far above the longest reply; every request starts by dropping what is held.
constexpr qint64 kReadBufferBytes = 64 * 1024;

// Errors after which the device is gone or unusable for good: waiting on it
// again would return at once, forever.
bool IsLostPortError(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError || error == QSerialPort::NotOpenError
           || error == QSerialPort::ReadError || error == QSerialPort::WriteError;
}

// Whether the terminal behind `fd` is hung up: its device went away.
bool HungUp(int fd)
{
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Asks the driver to hand over received bytes at once instead of holding
// them back (USB adapters otherwise wait up to 16 ms). Pseudo-terminals and
// some drivers refuse; the port works without it. *switchedOn: this call
// turned it on (it was off), and the close is to turn it off again: the
// port is the system's, and other programs use it after this one.
bool RequestLowLatency(int fd, bool *switchedOn)
{
    *switchedOn = false;
    serial_struct serial {};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return false;
    if (serial.flags & ASYNC_LOW_LATENCY)
        return true;
    serial.flags |= ASYNC_LOW_LATENCY;
    *switchedOn = ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
    return *switchedOn;
}

// Turns the driver's low-latency mode off again (async-signal-safe).
void EndLowLatency(int fd)
{
    serial_struct serial {};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) == 0)
        return;
    serial.flags &= ~ASYNC_LOW_LATENCY;
    ::ioctl(fd, TIOCSSERIAL, &serial);
}

// Permission refused by the file's mode, as opposed to the port being held
// by someone else (which Qt Serial Port also reports as a permission error).
bool AccessDenied(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    return ::access(native.constData(), R_OK | W_OK) != 0 && errno == EACCES;
}

QString OpenFailureText(QSerialPort::SerialPortError error, const QString &path, const QString &systemText)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("no such device");
    case QSerialPort::PermissionError:
        if (AccessDenied(path))
            return QStringLiteral("permission denied: join the 'dialout' group "
                                  "(sudo adduser $USER dialout) and log in again");
        return QStringLiteral("in use by another program");
    case QSerialPort::OpenError:
        return QStringLiteral("already open");
    default:
        return QStringLiteral("not a serial port (%1)").arg(systemText);
    }
}

// Character devices that are a user's or the system's terminal and never the
// module's line: the controlling terminal (/dev/tty), the system console,
// the pseudo-terminal multiplexer and the virtual consoles tty0..tty63.
bool IsSystemTerminal(dev_t device)
{
    const unsigned int deviceMajor = major(device);
    const unsigned int deviceMinor = minor(device);
    if (deviceMajor == 5)
        return deviceMinor <= 2;
    return deviceMajor == 4 && deviceMinor <= 63;
}

// The device of this process's controlling terminal (field tty_nr of
// /proc/self/stat); false when it has none or it cannot be read.
bool ControllingTerminal(dev_t *device)
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The program's name, in parentheses, may hold blanks and parentheses:
    // the fields are counted from the last ')'.
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0)
        return false;
    // state, ppid, pgrp, session, tty_nr
    const QList<QByteArray> fields = text.mid(nameEnd + 1).simplified().split(' ');
    if (fields.size() < 5)
        return false;
    bool ok = false;
    const qint64 number = fields[4].toLongLong(&ok);
    if (!ok || number == 0)
        return false;
    const auto value = quint64(number);
    *device = makedev(unsigned((value >> 8) & 0xFFF), unsigned((value & 0xFF) | ((value >> 12) & 0xFFF00)));
    return true;
}

// Whether the device is a terminal of this process: that of its standard
// input, output or error, or its controlling terminal (also when all three
// are redirected, as under nohup, the user may be typing into it).
bool IsOwnTerminal(dev_t device)
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        struct stat status {
        };
        if (::isatty(fd) == 1 && ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == device)
            return true;
    }
    dev_t controlling = 0;
    return ControllingTerminal(&controlling) && controlling == device;
}

// The device a port path stands for, with every symbolic link resolved; the
// path as it stands when it cannot be resolved (a missing device: the open
// then says so).
QString ResolvedDevicePath(const QString &path)
{
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), resolved) == nullptr)
        return path;
    return QFile::decodeName(resolved);
}

// What a signal handler needs to give the port back as a normal close does:
// plain data only, written before the record is armed.
struct PortRelease {
    volatile sig_atomic_t armed = 0;
    const ComPort *owner = nullptr;
    int fd = -1;
    bool restoreLine = false;
    termios line{}; // the line settings before this program opened the port
    bool endLowLatency = false;
    char lockPath[PATH_MAX] = {};
};

PortRelease g_release;

// The lock files that may stand for `device`: "LCK.." and the device's name
// without "/dev/", slashes made underscores, in each of the lock folders
// Qt Serial Port and the other serial programs use.
QStringList LockFilesFor(const QString &device)
{
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    QStringList files;
    for (const char *directory : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp",
                                  "/var/lock/lockdev", "/run/lock"})
        files.append(QString::fromLatin1(directory) + QStringLiteral("/LCK..") + name);
    return files;
}

// The first kilobyte of a lock file; false when there is no regular file at
// `path`. Some lock folders are anyone's (/tmp): a FIFO put there would hold
// a plain open for ever, and a link could lead to a device that an open acts
// on.
bool ReadLockFile(const QString &path, QByteArray *text)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {
    };
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    char buffer[1024];
    const ssize_t count = regular ? ::read(fd, buffer, sizeof buffer) : -1;
    ::close(fd);
    if (count < 0)
        return false;
    *text = QByteArray(buffer, count);
    return true;
}

// The lock file Qt Serial Port took for `device` (in the first lock folder
// it can use), recognised by this process's id in its first line. Empty when
// none is found.
QString OwnLockFile(const QString &device)
{
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    for (const QString &path : LockFilesFor(device)) {
        QByteArray text;
        if (ReadLockFile(path, &text) && text.split('\n').first().trimmed() == pid)
            return path;
    }
    return {};
}

// A lock file found for a device: Qt Serial Port's own name the program on a
// second line; other serial programs (minicom, cu and other UUCP-style
// ones) write the holder's process id as text, alone on its line or
// followed by the program's name.
// The lock file on `device` of a program of another kind that still runs.
// Qt Serial Port's own lock files name the program on a second line; other
// serial programs (minicom, cu and other UUCP-style ones) write the holder's
// process id as text, alone on its line or followed by the program's name.
// Qt Serial Port takes these for ones left behind and removes them: the two
// programs would then talk on one line. Empty when there is none.
QString ForeignLockHeld(const QString &device)
{
    for (const QString &path : LockFilesFor(device)) {
        QByteArray text;
        if (!ReadLockFile(path, &text))
            continue;
        const QList<QByteArray> lines = text.split('\n');
        if (lines.size() > 1 && !lines[1].trimmed().isEmpty())
            continue; // Qt's own
        bool isNumber = false;
        const qint64 pid = lines[0].simplified().split(' ').first().toLongLong(&isNumber);
        const bool running = isNumber && pid > 0 && pid <= INT_MAX && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
        if (running && pid != ::getpid())
            return path;
    }
    return {};
}

// Takes an exclusive flock on the device for as long as `fd` is open; false
// when another program holds one (picocom, pyserial's exclusive ports).
bool TakeDeviceFlock(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

} // namespace

void ComPortReleaseForExit()
{
    if (!g_release.armed)
        return;
    g_release.armed = 0;
    if (g_release.restoreLine)
        ::tcsetattr(g_release.fd, TCSANOW, &g_release.line);
    if (g_release.endLowLatency)
        EndLowLatency(g_release.fd);
    ::ioctl(g_release.fd, TIOCNXCL);
    ::close(g_release.fd);
    if (g_release.lockPath[0] != '\0')
        ::unlink(g_release.lockPath);
}

void ComPortHandleEndingSignals(void (*handler)(int))
{
    struct sigaction action {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {
        };
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

ComPort::ComPort() = default;

ComPort::~ComPort()
{
    CloseComPort();
    // The hooks outlive this object; left pointing at it they would reach
    // freed memory. With no context they fail like a closed port.
    if (XrnHandler.context == this)
        XrnInstallHooks(nullptr, ComPortReceive, ComPortTransmit, ComPortSleep, ComPortIdle);
}

int ComPort::OpenComPort(const QString &name)
{
    CloseComPort();
    lastOpenError_.clear();
    lowLatency_ = false;
    wakeCount_ = -1;
    requestSent_ = false;
    devicePath_ = DeviceNameFor(name);

    // The device itself is opened, not the name of a link to it, so that Qt
    // Serial Port's lock file is the same whatever name leads to the device.
    const QString device = ResolvedDevicePath(devicePath_);
    const QByteArray nativeDevice = QFile::encodeName(device);
    struct stat status {
    };
    const bool characterDevice = ::stat(nativeDevice.constData(), &status) == 0 && S_ISCHR(status.st_mode);
    if (characterDevice && (IsSystemTerminal(status.st_rdev) || IsOwnTerminal(status.st_rdev))) {
        // Refused before it is opened: no byte and no line setting reaches
        // the user's terminal.
        lastOpenError_ = QStringLiteral("%1 is a terminal, not a serial port").arg(devicePath_);
        return COM_PORT_CANNOT_OPEN;
    }

    // The line settings as they were before any open of this program, for a
    // release at a signal; the descriptor stays open until Qt holds its own,
    // so that closing it is never the device's last close.
    termios lineBefore{};
    bool haveLineBefore = false;
    int probe = -1;
    if (characterDevice) {
        probe = ::open(nativeDevice.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        haveLineBefore = probe >= 0 && ::tcgetattr(probe, &lineBefore) == 0;
    }
    struct ProbeCloser {
        int fd;
        ~ProbeCloser()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } probeCloser{probe};
    // Held by a program that Qt Serial Port's lock does not keep out.
    const QString foreignLock = ForeignLockHeld(device);
    if (!foreignLock.isEmpty()) {
        lastOpenError_ = QStringLiteral("in use by another program (lock file %1)").arg(foreignLock);
        return COM_PORT_CANNOT_OPEN;
    }

    auto port = std::make_unique<QSerialPort>();
    port->setPortName(device);
    port->setReadBufferSize(kReadBufferBytes);
    if (!port->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = port->error();
        lastOpenError_ = OpenFailureText(error, devicePath_, port->errorString());
        // Qt opens the file and then reads its line settings in one step; a
        // file that opened but is no terminal ends up here as anything but
        // the three errors of the open itself.
        const bool openRefused = error == QSerialPort::DeviceNotFoundError
                                 || error == QSerialPort::PermissionError
                                 || error == QSerialPort::OpenError;
        return openRefused ? COM_PORT_CANNOT_OPEN : COM_PORT_NO_SETTINGS;
    }
    if (!TakeDeviceFlock(static_cast<int>(port->handle()))) {
        port->close();
        lastOpenError_ = QStringLiteral("in use by another program");
        return COM_PORT_CANNOT_OPEN;
    }

    const bool configured = port->setBaudRate(kBaudRate) && port->setDataBits(QSerialPort::Data8)
                            && port->setParity(QSerialPort::NoParity)
                            && port->setStopBits(QSerialPort::OneStop)
                            && port->setFlowControl(QSerialPort::NoFlowControl);
    if (!configured) {
        lastOpenError_ = QStringLiteral("line settings cannot be written (%1)").arg(port->errorString());
        port->close();
        return COM_PORT_SETTINGS_FAILED;
    }
    // A pseudo-terminal and some adapters have no RTS line; the module talks
    // without it.
    port->setRequestToSend(true);
    port->clearError();
    lowLatency_ = RequestLowLatency(static_cast<int>(port->handle()), &endLowLatency_);

    port_ = std::move(port);

    g_release.armed = 0;
    g_release.owner = this;
    g_release.fd = static_cast<int>(port_->handle());
    g_release.restoreLine = haveLineBefore;
    g_release.line = lineBefore;
    g_release.endLowLatency = endLowLatency_;
    const QByteArray lockPath = QFile::encodeName(OwnLockFile(device));
    std::memset(g_release.lockPath, 0, sizeof g_release.lockPath);
    if (size_t(lockPath.size()) < sizeof g_release.lockPath)
        std::memcpy(g_release.lockPath, lockPath.constData(), size_t(lockPath.size()));
    g_release.armed = 1;

    XrnInstallHooks(this, ComPortReceive, ComPortTransmit, ComPortSleep, ComPortIdle);

    // A device that goes away while no exchange runs (an adapter pulled, a
    // simulator ended) hangs its terminal up: it then reads as readable for
    // ever, each read bringing nothing and a read error, and an event loop
    // spins on it at a full core. Once an event pass sees it hung up, the
    // port is closed, as a failed exchange closes it.
    QSerialPort *opened = port_.get();
    QObject::connect(opened, &QSerialPort::errorOccurred, opened, [this, opened](QSerialPort::SerialPortError error) {
        if (!IsLostPortError(error))
            return;
        QMetaObject::invokeMethod(
            opened,
            [this, opened] {
                if (port_.get() != opened || !HungUp(static_cast<int>(opened->handle())))
                    return;
                CloseComPort();
                if (idleLoss_)
                    idleLoss_();
            },
            Qt::QueuedConnection);
    });
    return COM_PORT_OPENED;
}

bool ComPort::CloseIfGone()
{
    if (!port_ || !HungUp(static_cast<int>(port_->handle())))
        return false;
    CloseComPort();
    return true;
}

void ComPort::CloseComPort()
{
    if (g_release.owner == this)
        g_release.armed = 0;
    if (port_) {
        if (endLowLatency_)
            EndLowLatency(static_cast<int>(port_->handle()));
        endLowLatency_ = false;
        port_->close();
        port_.reset();
    }
}

bool ComPort::IsOpen() const
{
    return port_ && port_->isOpen();
}

QString ComPort::LastOpenErrorText() const
{
    return lastOpenError_;
}

QString ComPort::DevicePath() const
{
    return devicePath_;
}

bool ComPort::LowLatency() const
{
    return lowLatency_;
}

XrnResult ComPort::ReceiveComData(uint8_t *buffer, int32_t wanted, int32_t *received, int32_t timeoutMs)
{
    int32_t count = 0;
    const bool afterRequest = requestSent_;
    requestSent_ = false;
    if (IsOpen() && buffer && wanted > 0) {
        QElapsedTimer clock;  // monotonic
        clock.start();
        // The request has just gone out: the line is busy for a while yet.
        if (afterRequest)
            PumpEventsAfterRequest();
        bool lookedLast = false;
        for (;;) {
            // A window pass that has fallen due runs before the read: the
            // pass may move bytes from the driver into Qt's buffer, where
            // only a read finds them, never a wait on the driver.
            if (OwedEventPassDueInMs() == 0)
                PumpOwedEvents();
            // A pass may have closed the port: its device went away.
            if (!port_)
                break;
            const qint64 got = port_->read(reinterpret_cast<char *>(buffer) + count, wanted - count);
            if (got > 0)
                count += static_cast<int32_t>(got);
            if (count >= wanted)
                break;
            const qint64 left = std::max<qint64>(0, timeoutMs - clock.elapsed());
            // With no time left the driver is asked once more for whatever
            // it holds, also with a time-out of 0; then the receive ends.
            if (left == 0 && lookedLast)
                break;
            lookedLast = left == 0;
            // Until then the port turns readable only when every missing
            // byte is in: one wake-up per reply instead of one per byte.
            SetWakeCount(lookedLast ? 1 : wanted - count);
            // A window pass put off while the program was busy is not put
            // off for the whole wait: the wait is cut where it falls due.
            qint64 wait = left;
            if (const int64_t passDue = OwedEventPassDueInMs(); passDue > 0)
                wait = std::min<qint64>(wait, passDue);
            port_->clearError();
            if (!port_->waitForReadyRead(static_cast<int>(wait)) && IsLostPortError(port_->error())) {
                // Take what the last read left in Qt's buffer, then give up.
                const qint64 rest = port_->read(reinterpret_cast<char *>(buffer) + count, wanted - count);
                if (rest > 0)
                    count += static_cast<int32_t>(rest);
                CloseComPort();
                break;
            }
        }
    }
    if (received)
        *received = count;
    if (count == 0 && wanted > 0)
        return XRN_E_RX_FAILED;
    return count < wanted ? XRN_E_TIME_OUT : XRN_OK;
}

void ComPort::SetWakeCount(int32_t bytes)
{
    bytes = std::clamp<int32_t>(bytes, 1, 255);
    if (bytes == wakeCount_ || !port_)
        return;
    // VMIN of the terminal with VTIME 0: Qt's reads stay non-blocking, but
    // poll() reports the port readable only once this many bytes are in.
    const int fd = static_cast<int>(port_->handle());
    termios settings {};
    if (::tcgetattr(fd, &settings) != 0)
        return;
    settings.c_cc[VMIN] = static_cast<cc_t>(bytes);
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) == 0)
        wakeCount_ = bytes;
}

XrnResult ComPort::TransmitComData(const uint8_t *buffer, int32_t length)
{
    if (!IsOpen() || !buffer || length < 0)
        return XRN_E_TX_FAILED;
    // A reply that came after its receive gave up would otherwise be taken
    // for the start of the next reply.
    port_->clear(QSerialPort::Input);
    port_->clearError();
    // A frame reported as not sent is dropped, also what the driver still
    // holds of it: sent once the line moved again, it would reach the module
    // later, unasked (a write the user was told had failed).
    const auto failed = [this] {
        if (IsLostPortError(port_->error()))
            CloseComPort();
        else
            port_->clear(QSerialPort::Output);
        return XRN_E_TX_FAILED;
    };
    if (port_->write(reinterpret_cast<const char *>(buffer), length) != length)
        return failed();
    // Hands the frame to the driver now rather than on the next readiness
    // report; whatever the driver cannot take yet is waited for below.
    port_->flush();
    QDeadlineTimer deadline(kTransmitTimeoutMs);
    while (port_->bytesToWrite() > 0) {
        const bool progressed = port_->waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
        if (!progressed || deadline.hasExpired()) {
            if (!IsOpen())
                return XRN_E_TX_FAILED;
            if (IsLostPortError(port_->error()) || port_->bytesToWrite() > 0)
                return failed();
        }
    }
    requestSent_ = true;
    return XRN_OK;
}

QString ComPort::DeviceNameFor(const QString &portName)
{
    if (portName.contains(QLatin1Char('/')))
        return portName;
    if (portName.startsWith(QLatin1String("COM")) && portName.size() > 3 && portName.at(3) != QLatin1Char('0')) {
        bool allDigits = true;
        for (qsizetype i = 3; i < portName.size(); ++i)
            allDigits = allDigits && portName.at(i) >= QLatin1Char('0') && portName.at(i) <= QLatin1Char('9');
        bool ok = false;
        const qlonglong n = allDigits ? portName.mid(3).toLongLong(&ok) : 0;
        if (ok && n >= 1)
            return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
    return QStringLiteral("/dev/") + portName;
}

QString ComPort::PortNameForText(const QString &text)
{
    if (text.size() == 1 && text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9'))
        return QStringLiteral("COM") + text;
    return text;
}

XrnResult ComPortReceive(void *context, int32_t, uint8_t *buffer, int32_t wanted, int32_t *received,
                         int32_t timeoutMs)
{
    auto *port = static_cast<ComPort *>(context);
    if (!port) {
        if (received)
            *received = 0;
        return XRN_E_RX_FAILED;
    }
    return port->ReceiveComData(buffer, wanted, received, timeoutMs);
}

XrnResult ComPortTransmit(void *context, int32_t, const uint8_t *buffer, int32_t length)
{
    auto *port = static_cast<ComPort *>(context);
    return port ? port->TransmitComData(buffer, length) : XRN_E_TX_FAILED;
}

int32_t ComPortSleep(void *, int32_t milliseconds)
{
    // The window shows its latest state while the thread sleeps.
    PumpOwedEvents();
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return 0;
}

int32_t ComPortIdle(void *)
{
    PumpEvents();
    return 0;
}
