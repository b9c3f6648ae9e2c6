#include "xrn5816_util_app.h"

#include <QEvent>
#include <QSettings>

#include <chrono>
#include <thread>

#include "about_dlg.h"
#include "app_resources.h"
#include "com_port_discovery.h"
#include "event_pump.h"
#include "qv_edit.h"
#include "start_up_trace.h"
#include "xrn5816_util_dlg.h"
#include "xrn_handler.h"

namespace {

const char PROFILE_COM_PORT[] = "Xrn5816Util/ComPort";

// Notes the window's first paint in the start-up trace.
class FirstPaintTrace : public QObject
{
  public:
    explicit FirstPaintTrace(QWidget &window) : m_window(window) { window.installEventFilter(this); }
    ~FirstPaintTrace() override { m_window.removeEventFilter(this); }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_window && event->type() == QEvent::Paint) {
            StartUpTrace("first paint");
            m_window.removeEventFilter(this);
        }
        return false;
    }

  private:
    QWidget &m_window;
};

// The transport of a window that is closing: nothing goes out, nothing comes
// in, no pause waits.
XrnResult AbandonedReceive(void *, int32_t, uint8_t *, int32_t, int32_t *received, int32_t)
{
    *received = 0;
    return XRN_E_RX_FAILED;
}

XrnResult AbandonedTransmit(void *, int32_t, const uint8_t *, int32_t)
{
    return XRN_E_TX_FAILED;
}

int32_t AbandonedSleep(void *, int32_t)
{
    return 0;
}

} // namespace

Xrn5816UtilApp::Xrn5816UtilApp(int &argc, char **argv) : QApplication(argc, argv)
{
    setOrganizationName(QStringLiteral("Quorvel"));
    // The desktop entry and the window belong together in the desktop's eyes.
    setDesktopFileName(QStringLiteral("com.quorvel.Xrn5816Util"));
    EnsureAppResources();
    // Field texts put off between two exchanges are set while the line
    // carries the next one.
    SetPutOffWork(&QvEdit::ApplyPutOffTexts);
}

Xrn5816UtilApp::~Xrn5816UtilApp()
{
    SetPutOffWork(nullptr);
}

bool Xrn5816UtilApp::InitInstance()
{
    Xrn5816UtilDlg dialog(*this);
    // Nothing needs the port names before the window's start-up timer ticks:
    // listing them while the timer runs keeps them off the way to the first
    // exchange.
    FindComPorts();
    StartUpTrace("ports listed");
    FirstPaintTrace firstPaint(dialog);
    dialog.exec();
    return false;
}

const DlgTemplate *Xrn5816UtilApp::DialogTemplate(int id) const
{
    return FindDialogTemplate(id);
}

QIcon Xrn5816UtilApp::Icon(int id) const
{
    return LoadAppIcon(id);
}

QString Xrn5816UtilApp::LoadString(int id) const
{
    return LoadAppString(id);
}

QString Xrn5816UtilApp::GetFileVersionText() const
{
    return ProgramVersionText();
}

void Xrn5816UtilApp::PumpPendingMessages()
{
    // Shares its pace with the protocol's idle hook: one pass per frame.
    PumpEvents();
}

void Xrn5816UtilApp::Sleep(int milliseconds)
{
    PumpOwedEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Xrn5816UtilApp::RunAboutBox(QWidget *parent)
{
    AboutDlg about(GetFileVersionText(), parent);
    about.exec();
}

void Xrn5816UtilApp::OpenAboutBox(QWidget *parent)
{
    auto *about = new AboutDlg(GetFileVersionText(), parent);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->open();
}

int Xrn5816UtilApp::OpenComPort(const QString &name)
{
    return m_port.OpenComPort(name);
}

void Xrn5816UtilApp::CloseComPort()
{
    m_port.CloseComPort();
}

void Xrn5816UtilApp::AbandonExchanges()
{
    // The port itself stays open: an exchange may be waiting on it further
    // down the stack, and it ends through these hooks.
    XrnInstallHooks(nullptr, AbandonedReceive, AbandonedTransmit, AbandonedSleep, nullptr);
}

XrnResult Xrn5816UtilApp::ReceiveComData(uint8_t *buffer, int32_t wanted, int32_t *received, int32_t timeoutMs)
{
    return m_port.ReceiveComData(buffer, wanted, received, timeoutMs);
}

void Xrn5816UtilApp::FindComPorts()
{
    m_portNames += DiscoverComPorts();
}

QStringList Xrn5816UtilApp::DiscoverComPorts()
{
    return ::FindComPorts();
}

QString Xrn5816UtilApp::StoredComPort() const
{
    return QSettings().value(QLatin1String(PROFILE_COM_PORT)).toString();
}

void Xrn5816UtilApp::StoreComPort(const QString &port)
{
    // The port stored already is not written again: writing the profile
    // costs a lock file and a new file on the way to the first exchange.
    QSettings settings;
    const QString key = QLatin1String(PROFILE_COM_PORT);
    if (!settings.contains(key) || settings.value(key).toString() != port)
        settings.setValue(key, port);
}
