// The program's main window: dialog template 102 with every control of the
// control panel, its colours, icons and read-only states, the version in the
// title, the About entry (context menu and F1), the Esc/Enter filter and the
// start-up timer. The panels and the connection logic are units added to it.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>

#include "dialog_template.h"
#include "window_panel.h"

class AppServices;
class PngImageCtrl;
class QAbstractButton;
class QMenu;
class QvCombo;
class QvEdit;

class Xrn5816UtilDlg : public QDialog
{
    Q_OBJECT

  public:
    static constexpr int TEMPLATE_ID = 102;
    static constexpr int ABOUT_STRING_ID = 101; // "&About Xrn5816Util..."
    static constexpr int START_UP_INTERVAL_MS = 100;

    // Operational modes below 0: no module connected.
    static constexpr int32_t MODE_NOT_KNOWN = -3;
    static constexpr int32_t MODE_PORT_NOT_OPEN = -2;
    static constexpr int32_t MODE_NO_MODULE = -1;

    static constexpr std::array<PanelId, PANEL_COUNT> REFRESH_ORDER = {
        PanelId::DeviceProperties, PanelId::Configuration, PanelId::DeviceStatus,
        PanelId::Network,          PanelId::IpTransmit,    PanelId::AsiInput};
    static constexpr std::array<PanelId, PANEL_COUNT> CLEAR_ORDER = {PanelId::DeviceProperties, PanelId::DeviceStatus,
                                                                     PanelId::Configuration,    PanelId::Network,
                                                                     PanelId::IpTransmit,       PanelId::AsiInput};

    // Builds the window from template 102 of `app` and sets it up: controls,
    // title, About entry, operational mode "not known", all panels cleared,
    // start-up timer running. A top-level window: it has no parent.
    explicit Xrn5816UtilDlg(AppServices &app);
    ~Xrn5816UtilDlg() override;

    AppServices &App() const { return m_app; }
    const DialogUnits &Units() const { return m_units; }

    // The controls by id; nullptr when the template has no such control of
    // that kind.
    QvEdit *Edit(int id) const;
    QvCombo *Combo(int id) const;
    QAbstractButton *Button(int id) const;
    PngImageCtrl *Picture(int id) const;

    // The status line (1001).
    QvEdit *StatusLine() const { return Edit(1001); }

    int32_t OperationalMode() const { return m_operationalMode; }
    void SetOperationalMode(int32_t mode) { m_operationalMode = mode; }

    // Every command handler returns at once while the busy flag is set.
    // While a refresh of all panels runs, the flag stays set from its first
    // read to its last: a panel that fails clears it before its box, and that
    // clearing waits for the end of the refresh. When the flag is cleared
    // and the port has vanished meanwhile, the window first shows the port
    // as lost (see PORT_LOST_TEXT).
    bool IsBusy() const { return m_busy; }
    void SetBusy(bool busy);

    // An upload of firmware runs: closing the window asks first. Once the
    // upload has ended, a question still open is withdrawn: it says that an
    // upload runs.
    bool IsUploading() const { return m_uploading; }
    void SetUploading(bool uploading);

    // The window is being closed while a command runs: the command ends at
    // its next step, without further exchanges or boxes.
    bool IsClosing() const { return m_closing; }

    // Category 2 setting 2 as last read: 1 normal application, 0 failsafe.
    int32_t ApplicationValue() const { return m_applicationValue; }
    void SetApplicationValue(int32_t value) { m_applicationValue = value; }

    // The list positions chosen in the channel box (1134) and port box (1132).
    int32_t SelectedChannel() const { return m_selectedChannel; }
    void SetSelectedChannel(int32_t channel) { m_selectedChannel = channel; }
    int32_t SelectedPort() const { return m_selectedPort; }
    void SetSelectedPort(int32_t port) { m_selectedPort = port; }

    // Installs the panel of slot `id`, replacing any panel there.
    void SetPanel(PanelId id, std::unique_ptr<WindowPanel> panel);
    WindowPanel *Panel(PanelId id) const;

    // The installed panels' clear operations in CLEAR_ORDER.
    void ClearAllPanels();
    // The installed panels' refresh operations in REFRESH_ORDER. Not forced:
    // does nothing while busy, holds the busy flag meanwhile. Forced: for a
    // caller that already holds the flag; neither tests nor changes it.
    void RefreshAllPanels(bool forced);

    // The window's context menu: Minimize, Close, "Save configuration…" and
    // "Load configuration…" (enabled while not busy with a module
    // connected), then a separator and the About entry (string 101) when that
    // string is not empty.
    QMenu *CreateWindowMenu(QWidget *parent);

    // Opens the About box and returns when it is closed; while a command
    // runs, opens it and returns at once, so that the command goes on.
    void ShowAboutBox();

    // The question asked when the window is closed during an upload; nullptr
    // while it is not shown.
    QMessageBox *CloseQuestion() const { return m_closeQuestion; }

    // Waits for the restarting module and re-establishes contact; the caller
    // holds the busy flag and has sent the command that restarts the module.
    // Clears the panels (mode "not known"), waits, then tries until the
    // module answers or ReconnectBoundMs() has passed, counting the attempts
    // in the status line: each attempt opens the stored port when it is not
    // open and reads the device type. Once it answers, confirms the module
    // as after an open (start value -1). When the bound is reached the port
    // is closed, the mode is "port not open", the panels stay cleared and
    // the status line says that contact was not re-established (the reason
    // in its tooltip). The window's events run throughout.
    // The module answered the first read at once, with no sign of a restart
    // (see REBOOT_NOT_SEEN_TEXT): the command that restarts it was not taken.
    enum class RestartOutcome { Restarted, NotRestarted, NotBack };
    RestartOutcome RebootAndReconnect();

    // How long the attempts after a reboot go on (at least 30 s; a test may
    // shorten it).
    int ReconnectBoundMs() const { return m_reconnectBoundMs; }
    void SetReconnectBoundMs(int ms) { m_reconnectBoundMs = ms; }

    // The COM-port box (1100): the user chose list item `index`, which opens
    // at once under the busy flag; or edited the text, which is taken
    // (TakeTypedPort) once the user pauses for TYPED_PORT_PAUSE_MS, presses
    // Enter or leaves the box, so that the names on the way to the one meant
    // are never opened.
    void OnComPortSelChange(int index);
    void OnComPortEditChange();
    // Opens the box's text under the busy flag when it was edited since it
    // was last taken; nothing otherwise. While busy the edit stays pending
    // and is tried again after the pause. A list choice made while busy is
    // dropped, and the box shows the port in use again.
    void TakeTypedPort();
    bool TypedPortPending() const { return m_typedPortPending; }

    // Before the COM-port box's drop-down opens: its list becomes the port
    // names found at start-up and the ports present now (items for ports
    // that appeared later and are gone again leave). New names go to their
    // place in text order, a name already listed is not added again. The
    // box's text stays as it is and no port is opened.
    void RefreshPortList();

    // Opens the port named by the box's text unless it is the current port
    // name and that port is open, stores the text as the profile's
    // "ComPort", then ConfirmModule. The caller holds the busy flag.
    void OpenSelectedPort();

    // Up to three attempts to read the device type (category 1 setting 5,
    // must be 5816) and the operational mode (category 2 setting 1), with
    // their status texts; then, when the mode changed, refreshes (mode 0 or
    // more) or clears all panels and enables or disables buttons 1099 and
    // 1097. `startValue` is the mode when no attempt reads one; -2 skips the
    // attempts (the port did not open). Another device type ends the
    // attempts with mode -1, cleared panels and the two buttons disabled.
    // `portOpened`: the port has just been opened, so a module confirmed on
    // it is read even in the mode the panels were read in (it may be
    // another module).
    void ConfirmModule(int32_t startValue, bool portOpened = false);

    // The status-line text of a failed open result; the line's tooltip
    // gives the system's reason (LastOpenErrorText).
    void ShowPortOpenError(int result);

    // The port name a box text opens: a single digit d is "COMd", any other
    // text stands as it is.
    static QString PortNameForText(const QString &text);

    // Status-line texts of the reconnection; the panels' own texts are theirs.
    static const char REBOOT_STARTS_TEXT[];
    static const char REBOOT_ATTEMPT_FORMAT[];
    static const char REBOOT_GAVE_UP_TEXT[];
    // The module answered the Reboot write with an error or busy reply: it
    // does not restart.
    static const char REBOOT_REFUSED_TEXT[];
    // The module answered at once after the command that restarts it,
    // without the silence, start-up bytes or vanished port of a restart: it
    // did not restart.
    static const char REBOOT_NOT_SEEN_TEXT[];
    // The port held vanished (adapter pulled); the reason in the tooltip.
    static const char PORT_LOST_TEXT[];
    // The question before closing during an upload.
    static const char CLOSE_DURING_UPLOAD_TEXT[];

    static constexpr int CONFIRM_ATTEMPTS = 3;
    static constexpr int32_t DEVICE_TYPE = 5816;
    static constexpr int REBOOT_START_WAIT_MS = 2500;
    static constexpr int REOPEN_WAIT_MS = 100;
    static constexpr int REOPENED_WAIT_MS = 1000;
    static constexpr int RECONNECT_BOUND_MS = 30000;
    // Pause between two attempts after a reboot while the port stays open
    // and the module is silent.
    static constexpr int RECONTACT_WAIT_MS = 500;
    // Waits are cut into slices of this length, with the window's events
    // run between them.
    static constexpr int WAIT_SLICE_MS = 16;
    static constexpr int TYPED_PORT_PAUSE_MS = 600;
    static constexpr int DRAIN_BYTES = 500;
    static constexpr int DRAIN_TIMEOUT_MS = 100;

    const QTimer &StartUpTimer() const { return m_startUpTimer; }
    const QTimer &TypedPortTimer() const { return m_typedPortTimer; }

  public slots:
    // A tick of the start-up timer: under the busy flag, stops the timer and
    // runs the start-up step once; while busy, waits for the next tick.
    void OnStartUpTimer();

  protected:
    // The OK command does nothing: the window closes only through its close
    // button, the window menu or Alt+F4.
    void accept() override;
    // The Cancel command (close button, window menu, Alt+F4). While a
    // command runs it is ended first: during an upload only after the user
    // has agreed; otherwise at once.
    void reject() override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void SetUpControls();
    // Enables or disables the refresh-all button 1099 and "Upgrade" 1097.
    void EnableConnectionButtons(bool enable);
    // Makes every panel and the firmware row and installs them.
    void InstallPanels();
    // The first step of the connection, run once by the start-up timer.
    void StartUpStep();
    // Waits `ms` in slices with the window's events in between; false when
    // the window is being closed (then at once). With `restartSeen`, takes in
    // what the module sends meanwhile: a byte, or the port gone, sets it.
    bool Pause(int ms, bool *restartSeen = nullptr);
    // The port held has vanished since it was opened.
    bool PortLost() const;
    // Shows the port as lost: closed, mode "port not open", panels cleared,
    // buttons 1099 and 1097 disabled. The caller holds the busy flag.
    void ShowPortLost();
    // The serial code closed the port whose device went away while the
    // window waited: shown as lost at once (when no command runs; a running
    // one finds it lost itself).
    void ShowPortLostWhileIdle();
    void AskBeforeClosingUpload();
    // Ends the running command (no further exchanges, no boxes) and closes.
    void CloseWhileBusy();

    AppServices &m_app;
    DialogUnits m_units;
    int32_t m_operationalMode = MODE_NOT_KNOWN;
    bool m_busy = false;
    int m_busyHolds = 0;
    // The window opened the port and has not seen it go since.
    bool m_portHeld = false;
    bool m_uploading = false;
    bool m_closing = false;
    bool m_typedPortPending = false;
    QPointer<QMessageBox> m_closeQuestion;
    // The COM-port box's text field, whose Enter and focus loss take a
    // typed name.
    QObject *m_portBox = nullptr;
    QObject *m_portBoxEdit = nullptr;
    int32_t m_applicationValue = 0;
    int32_t m_selectedChannel = 0;
    int32_t m_selectedPort = 0;
    int m_reconnectBoundMs = RECONNECT_BOUND_MS;
    std::array<std::unique_ptr<WindowPanel>, PANEL_COUNT> m_panels;
    std::unique_ptr<QObject> m_firmwareRow;
    QTimer m_startUpTimer;
    QTimer m_typedPortTimer;
};
