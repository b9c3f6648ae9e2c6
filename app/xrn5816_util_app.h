// The application object: starts the program, owns the process-wide state
// (the serial port, the port names found at start-up, the port in use, the
// firmware file) and runs the main window.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

#include <fstream>

#include "app_services.h"
#include "com_port.h"

class Xrn5816UtilApp : public QApplication, public AppServices
{
    Q_OBJECT

  public:
    // The profile is keyed by the maker's name "Quorvel" and the program
    // file's name (the application name Qt takes from argv[0]).
    Xrn5816UtilApp(int &argc, char **argv);
    ~Xrn5816UtilApp() override;

    // Builds the main window, lists the serial ports (before the window's
    // start-up timer ticks), then runs the window until it is closed.
    // Returns false: the program then ends.
    bool InitInstance();

    const DlgTemplate *DialogTemplate(int id) const override;
    QIcon Icon(int id) const override;
    QString LoadString(int id) const override;
    QString GetFileVersionText() const override;
    void PumpPendingMessages() override;
    void Sleep(int milliseconds) override;
    bool PutsOffFieldTexts() const override { return true; }
    void RunAboutBox(QWidget *parent) override;
    void OpenAboutBox(QWidget *parent) override;

    int OpenComPort(const QString &name) override;
    void CloseComPort() override;
    bool IsComPortOpen() const override { return m_port.IsOpen(); }
    void SetPortLossHandler(std::function<void()> handler) override { m_port.SetIdleLossHandler(std::move(handler)); }
    void AbandonExchanges() override;
    XrnResult ReceiveComData(uint8_t *buffer, int32_t wanted, int32_t *received, int32_t timeoutMs) override;
    QString LastOpenErrorText() const override { return m_port.LastOpenErrorText(); }
    // Appends the serial ports present now (DiscoverComPorts) to the port
    // names.
    void FindComPorts();
    QStringList DiscoverComPorts() override;

    const QStringList &PortNames() const override { return m_portNames; }
    const QString &CurrentPortName() const override { return m_currentPortName; }
    void SetCurrentPortName(const QString &name) override { m_currentPortName = name; }

    QString StoredComPort() const override;
    void StoreComPort(const QString &port) override;

    const QString &FirmwarePath() const override { return m_firmwarePath; }
    void SetFirmwarePath(const QString &path) override { m_firmwarePath = path; }
    std::ifstream &FirmwareStream() override { return m_firmwareStream; }

    ComPort &Port() { return m_port; }

  private:
    QString m_currentPortName;
    QStringList m_portNames;
    std::ifstream m_firmwareStream;
    QString m_firmwarePath;
    ComPort m_port;
};
