// The main window's connection logic: the start-up step, the COM-port box,
// the confirmation of the module, the operational mode, and the reconnection
// after the module restarts.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QSignalBlocker>

#include <algorithm>

#include "app_services.h"
#include "qv_combo.h"
#include "qv_edit.h"
#include "start_up_trace.h"
#include "temp_string.h"
#include "xrn5816_util_dlg.h"
#include "xrn_handler.h"
#include "xrn_setting_access.h"

const char Xrn5816UtilDlg::REBOOT_STARTS_TEXT[] = "XRN-5816 starts rebooting";
const char Xrn5816UtilDlg::REBOOT_ATTEMPT_FORMAT[] = "Rebooting, trying to establish contact - %d";
const char Xrn5816UtilDlg::REBOOT_GAVE_UP_TEXT[] = "Rebooting, contact was not re-established";
const char Xrn5816UtilDlg::REBOOT_REFUSED_TEXT[] = "The module refused the Reboot write";
const char Xrn5816UtilDlg::REBOOT_NOT_SEEN_TEXT[] = "The module answered at once and did not restart";
const char Xrn5816UtilDlg::PORT_LOST_TEXT[] = "COM port lost";
const char Xrn5816UtilDlg::CLOSE_DURING_UPLOAD_TEXT[] =
    "A firmware upload is running. Closing now stops it, and the module may be left without working "
    "firmware.\n\nClose anyway?";

namespace {

constexpr int COM_PORT_BOX = 1100;
constexpr int REFRESH_ALL_BUTTON = 1099;
constexpr int UPGRADE_BUTTON = 1097;

constexpr int32_t CATEGORY_DEVICE = 1;
constexpr int32_t SETTING_DEVICE_TYPE = 5;
constexpr int32_t CATEGORY_CONFIGURATION = 2;
constexpr int32_t SETTING_MODE = 1;

// Makes the item that reads as the box's text, if any, the box's current
// item (the text stays as it is). Otherwise the box takes its text for a
// choice of that item when the field loses the focus, and a name already
// opened would be taken a second time.
void MatchCurrentItem(QvCombo &box)
{
    const int index = box.findText(box.currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0 && index != box.currentIndex()) {
        const QSignalBlocker quiet(&box);
        box.setCurrentIndex(index);
    }
}

} // namespace

QString Xrn5816UtilDlg::PortNameForText(const QString &text)
{
    if (text.size() == 1 && text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9'))
        return QStringLiteral("COM") + text;
    return text;
}

void Xrn5816UtilDlg::StartUpStep()
{
    QvCombo *box = Combo(COM_PORT_BOX);
    if (box == nullptr)
        return;
    const QStringList &names = m_app.PortNames();
    for (const QString &name : names)
        box->AddString(name);

    // The first port found, not the first in the box's sorted list.
    const QString stored = m_app.StoredComPort();
    if (!stored.isEmpty())
        box->setEditText(stored);
    else if (!names.isEmpty())
        box->setEditText(names.first());
    MatchCurrentItem(*box);
    OpenSelectedPort();
}

void Xrn5816UtilDlg::OnComPortSelChange(int index)
{
    // The chosen item replaces whatever was typed.
    m_typedPortPending = false;
    m_typedPortTimer.stop();
    if (m_busy) {
        // The choice is dropped: the box goes back to the port in use, which
        // the window goes on talking to.
        if (QvCombo *box = Combo(COM_PORT_BOX)) {
            const QSignalBlocker quiet(box);
            box->setEditText(m_app.CurrentPortName());
            MatchCurrentItem(*box);
        }
        return;
    }
    m_busy = true;
    if (QvCombo *box = Combo(COM_PORT_BOX); box != nullptr && index >= 0 && index < box->count())
        box->setEditText(box->itemText(index));
    OpenSelectedPort();
    SetBusy(false);
}

void Xrn5816UtilDlg::OnComPortEditChange()
{
    m_typedPortPending = true;
    m_typedPortTimer.start();
}

void Xrn5816UtilDlg::TakeTypedPort()
{
    m_typedPortTimer.stop();
    if (!m_typedPortPending)
        return;
    if (m_busy) {
        // Taken once the window is free: until then the box shows a name
        // that is not the port in use.
        if (!m_closing)
            m_typedPortTimer.start();
        return;
    }
    m_typedPortPending = false;
    if (QvCombo *box = Combo(COM_PORT_BOX))
        MatchCurrentItem(*box);
    m_busy = true;
    OpenSelectedPort();
    SetBusy(false);
}

void Xrn5816UtilDlg::RefreshPortList()
{
    QvCombo *box = Combo(COM_PORT_BOX);
    if (box == nullptr)
        return;
    const QStringList present = m_app.DiscoverComPorts();
    const QStringList &atStartUp = m_app.PortNames();
    const QString text = box->currentText();
    {
        // Removing or inserting items may move the current item and with it
        // the edit text; nothing listens to that, the text is put back below.
        const QSignalBlocker quiet(box);
        for (int index = box->count() - 1; index >= 0; --index) {
            const QString item = box->itemText(index);
            if (!atStartUp.contains(item) && !present.contains(item))
                box->removeItem(index);
        }
        for (const QString &name : present) {
            if (box->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
                box->AddString(name);
        }
    }
    if (box->currentText() != text)
        box->setEditText(text);
    MatchCurrentItem(*box);
}

void Xrn5816UtilDlg::OpenSelectedPort()
{
    QvCombo *box = Combo(COM_PORT_BOX);
    if (box == nullptr)
        return;
    // The whole text: a path is not cut (a /dev/serial/by-id name runs past
    // 100 characters for adapters with long serial numbers, and a cut one
    // would open, and be remembered as, another path).
    const QString text = box->currentText();
    // The port in use is not opened again; one that failed to open, was
    // given up or vanished is.
    if (text == m_app.CurrentPortName() && (text.isEmpty() || m_app.IsComPortOpen()))
        return;
    m_app.SetCurrentPortName(text);
    m_app.StoreComPort(text);

    const int result = m_app.OpenComPort(PortNameForText(text));
    StartUpTrace("port opened");
    m_portHeld = result == 0;
    int32_t startValue = MODE_NO_MODULE;
    if (result == 0) {
        StatusLine()->SetValueText("COM port opened successfully!");
        StatusLine()->setToolTip(QString());
    } else {
        ShowPortOpenError(result);
        // No half-configured port stays open.
        m_app.CloseComPort();
        startValue = MODE_PORT_NOT_OPEN;
    }
    ConfirmModule(startValue, result == 0);
}

void Xrn5816UtilDlg::ShowPortOpenError(int result)
{
    const char *text = "UNKNOWN";
    switch (result) {
    case -1:
        text = "Can't open COM port";
        break;
    case -2:
        text = "Error: Can't retrieve COM-port settings!";
        break;
    case -3:
        text = "Error: Can't write COM-port settings!";
        break;
    case -4:
        text = "Error: Can't retrieve COM-port timing!";
        break;
    case -5:
        text = "Error: Can't write COM-port timing!";
        break;
    default:
        break;
    }
    StatusLine()->SetValueText(text);
    StatusLine()->setToolTip(m_app.LastOpenErrorText());
}

void Xrn5816UtilDlg::ConfirmModule(int32_t startValue, bool portOpened)
{
    int32_t candidate = startValue;
    int timeOuts = 1;
    bool otherDevice = false;

    if (startValue != MODE_PORT_NOT_OPEN) {
        // A port that vanishes ends the attempts; the caller then shows it
        // as lost.
        for (int attempt = 1; attempt <= CONFIRM_ATTEMPTS && !PortLost() && !m_closing; ++attempt) {
            StatusLine()->SetValueText(
                TempString("Try to read operational mode (cat 2, setting 1) - Attempt %d", attempt));
            m_app.PumpPendingMessages();

            StartUpTrace("confirmation request");
            uint32_t deviceType = 0;
            XrnResult result = XrnGetValue(CATEGORY_DEVICE, SETTING_DEVICE_TYPE, 0, &deviceType);
            if (result == XRN_OK && deviceType != uint32_t(DEVICE_TYPE)) {
                StatusLine()->SetValueText("No XRN-5816 connected.");
                m_operationalMode = MODE_NO_MODULE;
                m_app.PumpPendingMessages();
                ClearAllPanels();
                otherDevice = true;
                break;
            }
            uint32_t mode = 0;
            if (result == XRN_OK)
                result = XrnGetValue(CATEGORY_CONFIGURATION, SETTING_MODE, 0, &mode);
            if (result != XRN_OK) {
                StatusLine()->SetValueText(TempString("Time out while reading mode - %d", timeOuts));
                ++timeOuts;
                m_app.PumpPendingMessages();
                continue;
            }
            candidate = int32_t(mode);
            StatusLine()->SetValueText("OK");
            m_app.PumpPendingMessages();
            break;
        }
    }

    // The module on a port just opened may be another one in the same mode:
    // the panels would go on showing the values of the module before, and
    // their write buttons writing them to this one.
    const bool unchanged = candidate == m_operationalMode && !(portOpened && candidate >= 0);
    if (unchanged) {
        // Another device type has already set the mode to -1 and cleared the
        // panels; like every other outcome without a module it also disables
        // the two buttons.
        if (otherDevice) {
            EnableConnectionButtons(false);
            m_app.PumpPendingMessages();
        }
        return;
    }

    m_operationalMode = candidate;
    const bool connected = m_operationalMode >= 0;
    if (connected)
        RefreshAllPanels(true);
    else
        ClearAllPanels();
    EnableConnectionButtons(connected);
    m_app.PumpPendingMessages();
}

void Xrn5816UtilDlg::EnableConnectionButtons(bool enable)
{
    for (int id : {REFRESH_ALL_BUTTON, UPGRADE_BUTTON}) {
        if (QAbstractButton *button = Button(id))
            button->setEnabled(enable);
    }
}

bool Xrn5816UtilDlg::Pause(int ms, bool *restartSeen)
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        m_app.PumpPendingMessages();
        if (m_closing)
            return false;
        const qint64 left = ms - elapsed.elapsed();
        if (left <= 0)
            return true;
        const int slice = int(std::min<qint64>(left, WAIT_SLICE_MS));
        if (restartSeen == nullptr || !m_app.IsComPortOpen()) {
            // A port that went meanwhile went with the restart.
            if (restartSeen != nullptr)
                *restartSeen = true;
            m_app.Sleep(slice);
            continue;
        }
        if (*restartSeen) {
            uint8_t startUpBytes[DRAIN_BYTES];
            int32_t received = 0;
            m_app.ReceiveComData(startUpBytes, DRAIN_BYTES, &received, slice);
            continue;
        }
        // A whole frame is a late reply to an earlier request, no sign of a
        // restart: it is passed over. (No frame is a refusal here; the
        // caller has looked for one.)
        bool anyByte = false;
        XrnAwaitRefusal(-1, -1, slice, &anyByte);
        *restartSeen = anyByte;
    }
}

bool Xrn5816UtilDlg::PortLost() const
{
    return m_portHeld && !m_app.IsComPortOpen();
}

void Xrn5816UtilDlg::ShowPortLost()
{
    m_portHeld = false;
    m_app.CloseComPort();
    m_operationalMode = MODE_PORT_NOT_OPEN;
    StatusLine()->SetValueText(PORT_LOST_TEXT);
    StatusLine()->setToolTip(
        QStringLiteral("%1 is gone: the device was removed, or it stopped working").arg(m_app.CurrentPortName()));
    ClearAllPanels();
    EnableConnectionButtons(false);
    m_app.PumpPendingMessages();
}

void Xrn5816UtilDlg::ShowPortLostWhileIdle()
{
    if (m_busy || m_closing || !m_portHeld)
        return;
    m_busy = true;
    ShowPortLost();
    SetBusy(false);
}

Xrn5816UtilDlg::RestartOutcome Xrn5816UtilDlg::RebootAndReconnect()
{
    StatusLine()->SetValueText(REBOOT_STARTS_TEXT);
    m_app.PumpPendingMessages();

    m_operationalMode = MODE_NOT_KNOWN;
    ClearAllPanels();
    m_app.PumpPendingMessages();

    // What shows that the module restarts: the bytes it sends while it
    // starts, its port gone meanwhile, a read it leaves unanswered. A module
    // that answers the first read with none of these has not taken the
    // command (a Reboot write lost on the line awaits no reply).
    bool restartSeen = false;
    if (!Pause(REBOOT_START_WAIT_MS, &restartSeen))
        return RestartOutcome::NotBack;

    // A module may take many seconds to start again, and an adapter may be
    // away meanwhile; but neither may hold the window for ever.
    QElapsedTimer trying;
    trying.start();
    QString reason;
    bool answered = false;
    for (int attempt = 1;; ++attempt) {
        StatusLine()->SetValueText(TempString(REBOOT_ATTEMPT_FORMAT, attempt));
        m_app.PumpPendingMessages();
        if (attempt == 1 || !m_app.IsComPortOpen()) {
            if (!m_app.IsComPortOpen())
                restartSeen = true;
            // The port this window was using: the profile may name another
            // by now, stored by a second window.
            const int result = m_app.OpenComPort(PortNameForText(m_app.CurrentPortName()));
            m_portHeld = result == 0;
            if (result == 0) {
                StatusLine()->setToolTip(QString());
                // What the module sends while it starts is dropped.
                if (!Pause(REOPEN_WAIT_MS + REOPENED_WAIT_MS, &restartSeen))
                    return RestartOutcome::NotBack;
                uint8_t startUpBytes[DRAIN_BYTES];
                int32_t received = 0;
                m_app.ReceiveComData(startUpBytes, DRAIN_BYTES, &received, DRAIN_TIMEOUT_MS);
                if (received > 0)
                    restartSeen = true;
            } else {
                restartSeen = true;
                reason = m_app.LastOpenErrorText();
                if (!Pause(REOPEN_WAIT_MS))
                    return RestartOutcome::NotBack;
            }
        }
        if (m_app.IsComPortOpen()) {
            uint32_t deviceType = 0;
            if (XrnGetValue(CATEGORY_DEVICE, SETTING_DEVICE_TYPE, 0, &deviceType) == XRN_OK) {
                answered = true;
                break;
            }
            restartSeen = true;
        }
        if (m_closing)
            return RestartOutcome::NotBack;
        if (trying.elapsed() >= m_reconnectBoundMs)
            break;
        if (m_app.IsComPortOpen() && !Pause(RECONTACT_WAIT_MS))
            return RestartOutcome::NotBack;
    }
    if (!answered) {
        if (m_app.IsComPortOpen())
            reason = QStringLiteral("The module did not answer within %1 s of its restart")
                         .arg((trying.elapsed() + REBOOT_START_WAIT_MS) / 1000);
        m_app.CloseComPort();
        m_portHeld = false;
        m_operationalMode = MODE_PORT_NOT_OPEN;
        StatusLine()->SetValueText(REBOOT_GAVE_UP_TEXT);
        StatusLine()->setToolTip(reason);
        ClearAllPanels();
        EnableConnectionButtons(false);
        m_app.PumpPendingMessages();
        return RestartOutcome::NotBack;
    }
    // As after an open: without a mode read the module counts as absent.
    ConfirmModule(MODE_NO_MODULE);
    if (restartSeen || m_closing || m_operationalMode < 0)
        return RestartOutcome::Restarted;
    StatusLine()->SetValueText(REBOOT_NOT_SEEN_TEXT);
    StatusLine()->setToolTip(QStringLiteral("It answered without the silence and the start-up bytes of a restart: "
                                            "the command was lost on the line or not taken"));
    m_app.PumpPendingMessages();
    return RestartOutcome::NotRestarted;
}
