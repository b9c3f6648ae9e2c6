// The connection logic of the main window: start-up with the stored port,
// confirmation of the module, the status texts, the port box.
#include <QTest>

#include "sim_window_fixture.h"

class ConnectionTest : public QObject
{
    Q_OBJECT

  private slots:
    void startUpOpensTheStoredPortAndConfirms()
    {
        SimWindow sim({QStringLiteral("--turnaround-ms"), QStringLiteral("1")});
        QVERIFY(!sim.PortPath().isEmpty());
        QVERIFY(sim.WaitConnected());
        QCOMPARE(sim.Window().StatusLine()->text(), QStringLiteral("OK"));
        QCOMPARE(sim.App().CurrentPortName(), sim.PortPath());
        const QStringList requests = sim.Requests();
        QVERIFY(requests.size() >= 2);
        QCOMPARE(requests.mid(0, 2), (QStringList{QStringLiteral("400105r"), QStringLiteral("400201r")}));
        QVERIFY(sim.MessageBoxes().isEmpty());
    }
};

SIM_WINDOW_TEST_MAIN(ConnectionTest)

#include "test_connection.moc"
