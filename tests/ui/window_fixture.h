// The application services for window tests: the program's own resources,
// a version text and a profile of the test's choosing, and a port that
// records what it is asked and opens nothing.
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
    void RunAboutBox(QWidget *) override { ++aboutBoxes; }

    int OpenComPort(const QString &name) override
    {
        openedPorts << name;
        return -1;
    }
    void CloseComPort() override {}
    XrnResult ReceiveComData(uint8_t *, int32_t, int32_t *received, int32_t) override
    {
        *received = 0;
        return XRN_E_RX_FAILED;
    }

    const QStringList &PortNames() const override { return portNames; }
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
    QStringList portNames;
    QString currentPortName;
    QString storedComPort;
    QString firmwarePath;
    std::ifstream firmwareStream;
};
