// The main window's connection logic: the start-up step, the COM-port box,
// the confirmation of the module, the operational mode, and the reconnection
// after the module restarts.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalBlocker>

#include <chrono>
#include <thread>

#include "app_services.h"
#include "qv_combo.h"
#include "qv_edit.h"
#include "temp_string.h"
#include "xrn5816_util_dlg.h"
#include "xrn_setting_access.h"

const char Xrn5816UtilDlg::REBOOT_STARTS_TEXT[] = "XRN-5816 starts rebooting";
const char Xrn5816UtilDlg::REBOOT_ATTEMPT_FORMAT[] = "Rebooting, trying to establish contact - %d";
const char Xrn5816UtilDlg::REBOOT_GAVE_UP_TEXT[] = "Rebooting, contact was not re-established";

namespace {

constexpr int COM_PORT_BOX = 1100;
constexpr int REFRESH_ALL_BUTTON = 1099;
constexpr int UPGRADE_BUTTON = 1097;
// The box's text is taken up to this many characters.
constexpr int PORT_TEXT_MAX = 99;

constexpr int32_t CATEGORY_DEVICE = 1;
constexpr int32_t SETTING_DEVICE_TYPE = 5;
constexpr int32_t CATEGORY_CONFIGURATION = 2;
constexpr int32_t SETTING_MODE = 1;

// Blocks the thread; the window first shows what it was last told to.
void Wait(int ms)
{
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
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
    OpenSelectedPort();
}

void Xrn5816UtilDlg::OnComPortSelChange(int index)
{
    if (m_busy)
        return;
    m_busy = true;
    if (QvCombo *box = Combo(COM_PORT_BOX); box != nullptr && index >= 0 && index < box->count())
        box->setEditText(box->itemText(index).left(PORT_TEXT_MAX));
    OpenSelectedPort();
    m_busy = false;
}

void Xrn5816UtilDlg::OnComPortEditChange()
{
    if (m_busy)
        return;
    m_busy = true;
    OpenSelectedPort();
    m_busy = false;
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
}

void Xrn5816UtilDlg::OpenSelectedPort()
{
    QvCombo *box = Combo(COM_PORT_BOX);
    if (box == nullptr)
        return;
    const QString text = box->currentText().left(PORT_TEXT_MAX);
    if (text == m_app.CurrentPortName())
        return;
    m_app.SetCurrentPortName(text);
    m_app.StoreComPort(text);

    const int result = m_app.OpenComPort(PortNameForText(text));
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
    ConfirmModule(startValue);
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

void Xrn5816UtilDlg::ConfirmModule(int32_t startValue)
{
    int32_t candidate = startValue;
    int timeOuts = 1;
    bool otherDevice = false;

    if (startValue != MODE_PORT_NOT_OPEN) {
        for (int attempt = 1; attempt <= CONFIRM_ATTEMPTS; ++attempt) {
            StatusLine()->SetValueText(
                TempString("Try to read operational mode (cat 2, setting 1) - Attempt %d", attempt));
            m_app.PumpPendingMessages();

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

    if (candidate == m_operationalMode) {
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

void Xrn5816UtilDlg::RebootAndReconnect()
{
    StatusLine()->SetValueText(REBOOT_STARTS_TEXT);
    m_app.PumpPendingMessages();

    m_operationalMode = MODE_NOT_KNOWN;
    ClearAllPanels();
    m_app.PumpPendingMessages();

    Wait(REBOOT_START_WAIT_MS);

    // The re-open attempts are bounded: a module that never comes back (or
    // an adapter that was pulled) must not hold the window for ever.
    QElapsedTimer trying;
    trying.start();
    int result = -1;
    for (int attempt = 1;; ++attempt) {
        StatusLine()->SetValueText(TempString(REBOOT_ATTEMPT_FORMAT, attempt));
        m_app.PumpPendingMessages();
        result = m_app.OpenComPort(PortNameForText(m_app.StoredComPort()));
        Wait(REOPEN_WAIT_MS);
        if (result == 0 || trying.elapsed() >= m_reconnectBoundMs)
            break;
    }
    if (result != 0) {
        const QString reason = m_app.LastOpenErrorText();
        m_app.CloseComPort();
        m_operationalMode = MODE_PORT_NOT_OPEN;
        StatusLine()->SetValueText(REBOOT_GAVE_UP_TEXT);
        StatusLine()->setToolTip(reason);
        ClearAllPanels();
        EnableConnectionButtons(false);
        m_app.PumpPendingMessages();
        return;
    }

    StatusLine()->setToolTip(QString());
    Wait(REOPENED_WAIT_MS);

    // What the module sends while it starts is dropped.
    uint8_t startUpBytes[DRAIN_BYTES];
    int32_t received = 0;
    m_app.ReceiveComData(startUpBytes, DRAIN_BYTES, &received, DRAIN_TIMEOUT_MS);

    uint32_t deviceType = 0;
    XrnGetValue(CATEGORY_DEVICE, SETTING_DEVICE_TYPE, 0, &deviceType);
    // As after an open: without a mode read the module counts as absent.
    ConfirmModule(MODE_NO_MODULE);
}
