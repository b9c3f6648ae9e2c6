// What the windows need from the application object: the program's
// resources, its version text, the message pump, the serial port and the
// port names it owns, the user's profile and the firmware file. The
// application object (Xrn5816UtilApp) implements it; tests give the windows
// a fixture of their own.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <fstream>
#include <functional>

#include "xrn_result.h"

struct DlgTemplate;
class QWidget;

class AppServices
{
  public:
    virtual ~AppServices() = default;

    // Resources. DialogTemplate: nullptr when there is no template `id`.
    // Icon and LoadString: a null icon, an empty text when there is none.
    virtual const DlgTemplate *DialogTemplate(int id) const = 0;
    virtual QIcon Icon(int id) const = 0;
    virtual QString LoadString(int id) const = 0;

    // The program's version text ("1.0.0.1"); "?" when it is not known.
    virtual QString GetFileVersionText() const = 0;

    // Lets the waiting window events run; returns when none is left. The
    // program's own pump runs them at most once per frame of the screen,
    // preferably while the next exchange waits for its reply (see
    // event_pump.h).
    virtual void PumpPendingMessages() = 0;

    // Blocks the thread for `milliseconds`, after letting an owed pass of
    // the window's events run (as the protocol's pauses do).
    virtual void Sleep(int milliseconds) = 0;

    // Whether the window may put the texts of its fields off while it
    // refreshes them (QvEdit::PutOffTexts): true where the message pump
    // applies them while it waits for the line and before every pass.
    virtual bool PutsOffFieldTexts() const { return false; }

    // Shows the About box, modal, over `parent`; returns when it is closed.
    virtual void RunAboutBox(QWidget *parent) = 0;
    // Shows the About box over `parent`, modal to it, and returns at once;
    // the box deletes itself when closed. For a window in the middle of an
    // exchange, which must not wait for the user.
    virtual void OpenAboutBox(QWidget *parent) = 0;

    // The serial port. OpenComPort closes any port held before; 0 when the
    // port is open and configured, else -1 (cannot open) to -5.
    virtual int OpenComPort(const QString &name) = 0;
    virtual void CloseComPort() = 0;
    // Whether a port is held. The serial code closes a port that vanished
    // (adapter pulled, other end gone) when an exchange meets that.
    virtual bool IsComPortOpen() const = 0;
    // Called when the serial code has closed a port whose device went away
    // while no exchange ran (an adapter pulled while the window waits for
    // the user); an empty handler: no call.
    virtual void SetPortLossHandler(std::function<void()> handler) = 0;
    // From now on every exchange fails at once without touching the line,
    // and the protocol's pauses return at once: for a window that is being
    // closed while a command runs, so that the command ends promptly. Until
    // a port is opened again.
    virtual void AbandonExchanges() = 0;
    // Waits for `wanted` bytes at most `timeoutMs`; *received gets the count.
    virtual XrnResult ReceiveComData(uint8_t *buffer, int32_t wanted, int32_t *received, int32_t timeoutMs) = 0;
    // The system's reason for the last failed OpenComPort in plain words
    // ("no such device", "permission denied: join the 'dialout' group ...",
    // "in use by another program" ...); empty after a successful open.
    virtual QString LastOpenErrorText() const = 0;

    // The port names found at start-up, in discovery order.
    virtual const QStringList &PortNames() const = 0;
    // The serial ports present now, in discovery order (PortNames is not
    // changed by it).
    virtual QStringList DiscoverComPorts() = 0;
    // The port text last taken for an open; empty at start.
    virtual const QString &CurrentPortName() const = 0;
    virtual void SetCurrentPortName(const QString &name) = 0;

    // The profile entry "ComPort" of section "Xrn5816Util"; empty when absent.
    virtual QString StoredComPort() const = 0;
    virtual void StoreComPort(const QString &port) = 0;

    // The firmware file chosen for an upgrade (empty: none) and the stream it
    // is read from while an upgrade runs.
    virtual const QString &FirmwarePath() const = 0;
    virtual void SetFirmwarePath(const QString &path) = 0;
    virtual std::ifstream &FirmwareStream() = 0;
};
