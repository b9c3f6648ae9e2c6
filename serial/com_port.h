// The serial port the module hangs on, and the four transport hooks through
// which the protocol library reaches it. Qt Core and Qt Serial Port only; no
// widgets, so the command-line tool uses it as the window does. Use it on
// the thread of a QCoreApplication: without one it still works, but Qt
// Serial Port warns that its notifiers need an event loop.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "xrn_handler.h"

class QSerialPort;

// Open results of ComPort::OpenComPort.
enum ComPortOpenResult : int {
    COM_PORT_OPENED = 0,            // open and configured, hooks installed
    COM_PORT_CANNOT_OPEN = -1,      // missing, permission denied, or in use
    COM_PORT_NO_SETTINGS = -2,      // no serial port, or its line settings cannot be read
    COM_PORT_SETTINGS_FAILED = -3,  // the line settings cannot be written
    COM_PORT_NO_TIMING = -4,        // kept for the numbering; this platform has no time-out step
    COM_PORT_TIMING_FAILED = -5,    // kept for the numbering; this platform has no time-out step
};

class ComPort {
public:
    ComPort();
    // Closes the port; hooks installed for this port stay installed with no
    // context, so that a later exchange fails in the transmit hook.
    ~ComPort();
    ComPort(const ComPort &) = delete;
    ComPort &operator=(const ComPort &) = delete;

    // Closes any port held, then opens `name` (see DeviceNameFor) at 115200
    // baud, 8 data bits, no parity, one stop bit, no flow control, RTS raised
    // where the device has the line, low latency where the driver grants it.
    // Returns 0 and installs the protocol hooks with this object as context,
    // or a negative ComPortOpenResult; after a failure no port is held and
    // LastOpenErrorText says why.
    // The device is opened by its resolved path (symbolic links followed),
    // so that the lock Qt Serial Port takes on it holds whatever name leads
    // to it. A terminal that is no serial port is refused with
    // COM_PORT_CANNOT_OPEN before anything is opened, written or set, and
    // "<path> is a terminal, not a serial port": the controlling terminal
    // (/dev/tty), the console, /dev/ptmx, the virtual consoles /dev/tty0 to
    // /dev/tty63, and the terminal of this process's standard input, output
    // or error, by whatever name.
    // A device another program holds is refused with "in use by another
    // program": Qt Serial Port's lock file, a lock file of another kind
    // whose program still runs (minicom, cu), an exclusive flock (picocom,
    // pyserial), or (for all but root, by the system) exclusive mode. While
    // open, the port holds such a flock itself; the driver's low-latency
    // mode, when the open turned it on, is turned off again at the close.
    int OpenComPort(const QString &name);

    // Closes the held port, if any. The protocol hooks stay installed: an
    // exchange without a port fails in the transmit hook.
    void CloseComPort();

    bool IsOpen() const;

    // Closes the port when its device has gone away while no exchange ran
    // (an adapter pulled, the other end of a pseudo-terminal ended), as an
    // event pass does in a program that runs one; true when it did. A
    // program that waits without event passes calls it now and then: a
    // device it holds open keeps its name taken, and a USB adapter plugged
    // in again comes back under another one.
    bool CloseIfGone();

    // Called once an event pass has closed the port because its device went
    // away while no exchange ran (a pulled adapter); nothing: no call.
    void SetIdleLossHandler(std::function<void()> handler) { idleLoss_ = std::move(handler); }

    // The system's reason for the last failed open, in plain words (no such
    // device; permission denied, with the dialout hint; in use by another
    // program; not a serial port ...). Empty after a successful open.
    QString LastOpenErrorText() const;

    // The device path the last name opened stands for (DeviceNameFor; links
    // not resolved; empty before the first open).
    QString DevicePath() const;

    // Whether the driver granted low latency at the last open (a
    // pseudo-terminal never does; that is no error).
    bool LowLatency() const;

    // Reads until exactly `wanted` bytes are in `buffer` or `timeoutMs` has
    // passed on a monotonic clock; returns as soon as the last wanted byte is
    // in and sleeps in the system while it waits (woken once the missing
    // bytes are all in, or by an event pass falling due, see event_pump.h).
    // At least one read is made, also with a time-out of 0. *received gets
    // the count: XRN_OK when all arrived, XRN_E_TIME_OUT when some,
    // XRN_E_RX_FAILED when none (also when no port is held). A port that
    // vanishes while waiting (adapter pulled, other end gone) ends the wait
    // at once; the port is then closed.
    XrnResult ReceiveComData(uint8_t *buffer, int32_t wanted, int32_t *received, int32_t timeoutMs);

    // Discards whatever waits in the input, then sends all `length` bytes.
    // XRN_OK, or XRN_E_TX_FAILED when no port is held or not every byte went
    // out in time. A port that vanished is closed.
    XrnResult TransmitComData(const uint8_t *buffer, int32_t length);

    // The device path a port name opens: a name with '/' as it stands;
    // "COMn" (n >= 1, decimal, no leading zero) opens /dev/ttyS(n-1); any
    // other bare name /dev/<name>.
    static QString DeviceNameFor(const QString &portName);

    // The window's shorthand for a typed port text: exactly one digit n
    // stands for "COMn"; every other text is the port name as it stands.
    static QString PortNameForText(const QString &text);

private:
    // How many received bytes wake a waiting receive (1..255).
    void SetWakeCount(int32_t bytes);

    std::unique_ptr<QSerialPort> port_;
    QString devicePath_;
    QString lastOpenError_;
    bool lowLatency_ = false;
    bool endLowLatency_ = false; // this open turned low latency on
    int32_t wakeCount_ = -1;  // -1: as Qt left it
    bool requestSent_ = false;  // a transmit came after the last receive
    std::function<void()> idleLoss_;
};

// Gives back the port a ComPort holds open, as its close does, from a signal
// handler (async-signal-safe; the ComPort object is not touched and must not
// be used afterwards): the line settings from before the open restored, the
// exclusive use ended, the descriptor closed, the lock file removed. Does
// nothing when no port is open. For a program that ends on the signal.
void ComPortReleaseForExit();

// Installs `handler` for the signals that end a program run from a terminal
// or a session: SIGINT (Ctrl+C), SIGTERM, SIGHUP (a closed terminal or SSH
// session). While it runs the other two wait, so that one release is not
// cut short by another. A signal ignored when the program starts stays
// ignored, as for every program: nohup ignores SIGHUP, and a shell script's
// background jobs ignore SIGINT.
void ComPortHandleEndingSignals(void (*handler)(int));

// The protocol's hooks; the context is the ComPort that was opened.
// Receive: ignores the address and calls ReceiveComData.
XrnResult ComPortReceive(void *context, int32_t address, uint8_t *buffer, int32_t wanted,
                         int32_t *received, int32_t timeoutMs);
// Transmit: ignores the address and calls TransmitComData.
XrnResult ComPortTransmit(void *context, int32_t address, const uint8_t *buffer, int32_t length);
// Sleep: runs an owed event pass, then std::this_thread::sleep_for; returns 0.
int32_t ComPortSleep(void *context, int32_t milliseconds);
// Idle: dispatches the application's waiting events (see event_pump.h: at
// most once per frame) when a QCoreApplication exists and this is its
// thread; without one it does nothing. Returns 0.
int32_t ComPortIdle(void *context);
