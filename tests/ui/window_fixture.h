// The application services for window tests: the program's own resources,
// a version text and a profile of the test's choosing, and a port that
// records what it is asked and opens nothing (or reports the result and the
// reason a test gives); the ports "present now" are a list the test keeps.
#pragma once

#include <QCoreApplication>
#include <QStringList>

#include "app_resources.h"
#include "app_services.h"

class FixtureServices : public AppServices
{
  public:
    const DlgTemplate *DialogTemplate(int id) const override { return FindDialogTemplate(id); }
    QIcon Icon(int id) const override { return LoadAppIcon(id); }
    QString LoadString(int id) const override { return aboutStringMissing ? QString() : LoadAppString(id); }
    QString GetFileVersionText() const override { return versionText; }
    void PumpPendingMessages() override { QCoreApplication::processEvents(); }
    void Sleep(int) override { QCoreApplication::processEvents(); }
    void RunAboutBox(QWidget *) override { ++aboutBoxes; }
    void OpenAboutBox(QWidget *) override { ++aboutBoxes; }

    int OpenComPort(const QString &name) override
    {
        openedPorts << name;
        portOpen = openResult == 0;
        return openResult;
    }
    QString LastOpenErrorText() const override { return openResult == 0 ? QString() : openErrorText; }
    void CloseComPort() override { portOpen = false; }
    bool IsComPortOpen() const override { return portOpen; }
    void SetPortLossHandler(std::function<void()>) override {}
    void AbandonExchanges() override {}
    XrnResult ReceiveComData(uint8_t *, int32_t, int32_t *received, int32_t) override
    {
        *received = 0;
        return XRN_E_RX_FAILED;
    }

    const QStringList &PortNames() const override { return portNames; }
    QStringList DiscoverComPorts() override
    {
        ++discoveries;
        return presentPorts;
    }
    const QString &CurrentPortName() const override { return currentPortName; }
    void SetCurrentPortName(const QString &name) override { currentPortName = name; }
    QString StoredComPort() const override { return storedComPort; }
    void StoreComPort(const QString &port) override { storedComPort = port; }
    const QString &FirmwarePath() const override { return firmwarePath; }
    void SetFirmwarePath(const QString &path) override { firmwarePath = path; }
    std::ifstream &FirmwareStream() override { return firmwareStream; }

    QString versionText = ProgramVersionText();
    bool aboutStringMissing = false;
    int aboutBoxes = 0;
    QStringList openedPorts;
    int openResult = -1;
    bool portOpen = false;
    QString openErrorText = QStringLiteral("no such device");
    QStringList portNames;
    QStringList presentPorts;
    int discoveries = 0;
    QString currentPortName;
    QString storedComPort;
    QString firmwarePath;
    std::ifstream firmwareStream;
};
