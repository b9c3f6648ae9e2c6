// A port that vanishes under the window (an adapter pulled; here the
// simulator killed, its pseudo-terminal gone): one box, then the status line
// says the port was lost, the groups are cleared and the refresh-all and
// Upgrade buttons disabled; choosing the port again once it is back
// reconnects.
#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "comm_error.h"
#include "qv_combo.h"
#include "sim_window_fixture.h"

namespace {

const QStringList QUICK = {QStringLiteral("--turnaround-ms"), QStringLiteral("1")};

// The window on a simulator behind a symbolic link that is the stored port,
// so that a new simulator can take the same name later.
struct LinkedModule {
    LinkedModule(const QStringList &simArguments = QUICK)
        : link(dir.filePath(QStringLiteral("port"))), sim(Options(link, simArguments))
    {
    }

    static SimWindowOptions Options(const QString &link, const QStringList &simArguments)
    {
        SimWindowOptions options;
        options.simArguments = simArguments + QStringList{QStringLiteral("--link"), link};
        options.storeSimPort = false;
        options.storedPort = link;
        return options;
    }

    // The adapter is pulled.
    void Pull()
    {
        sim.Sim()->Kill();
        QFile::remove(link);
    }

    QTemporaryDir dir;
    const QString link;
    SimWindow sim;
};

} // namespace

class PortLostTest : public QObject
{
    Q_OBJECT

  private:
    static void VerifyLost(SimWindow &sim, const QString &link)
    {
        Xrn5816UtilDlg &window = sim.Window();
        QVERIFY(!window.IsBusy());
        QCOMPARE(window.StatusLine()->text(), QString::fromLatin1(Xrn5816UtilDlg::PORT_LOST_TEXT));
        QVERIFY2(window.StatusLine()->toolTip().contains(link), qPrintable(window.StatusLine()->toolTip()));
        QCOMPARE(window.OperationalMode(), Xrn5816UtilDlg::MODE_PORT_NOT_OPEN);
        QVERIFY(!sim.App().Port().IsOpen());
        for (int id : {1002, 1009, 1016, 1088, 1059, 1082})
            QVERIFY2(window.Edit(id)->text().isEmpty(), qPrintable(QString::number(id)));
        for (int id : {1099, 1097, 1007, 1018, 1029})
            QVERIFY2(!window.Button(id)->isEnabled(), qPrintable(QString::number(id)));
    }

  private slots:
    void portVanishes_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("midway");
        QTest::newRow("before a group's refresh") << 1007 << false;
        QTest::newRow("before a write") << 1029 << false;
        QTest::newRow("during a refresh of all groups") << 1099 << true;
    }

    // The command that meets the vanished port gets its one box (a refresh
    // of all groups does not go on to fail in every later group), then the
    // port is shown as lost; the module back under the same name and the
    // port chosen again: connected, groups filled.
    void portVanishes()
    {
        QFETCH(int, button);
        QFETCH(bool, midway);
        LinkedModule module(midway ? QStringList{QStringLiteral("--turnaround-ms"), QStringLiteral("15")} : QUICK);
        SimWindow &sim = module.sim;
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        bool pulled = false;
        if (midway) {
            // Pulled once the first group has been read.
            connect(window.Edit(1026), &QLineEdit::textChanged, [&](const QString &text) {
                if (!pulled && !text.isEmpty()) {
                    pulled = true;
                    module.Pull();
                }
            });
        } else {
            module.Pull();
        }
        window.Button(button)->click();
        QVERIFY(!midway || pulled);
        QCOMPARE(sim.MessageBoxes().size(), 1);
        VerifyLost(sim, module.link);

        SimProcess back(
            {QStringLiteral("--turnaround-ms"), QStringLiteral("1"), QStringLiteral("--link"), module.link});
        QVERIFY(!back.Path().isEmpty());
        QvCombo *box = window.Combo(1100);
        QCOMPARE(box->currentText(), module.link);
        emit box->activated(box->AddString(module.link));
        QVERIFY(sim.WaitIdle());
        QCOMPARE(window.StatusLine()->text(), QStringLiteral("OK"));
        QCOMPARE(window.OperationalMode(), 0);
        QCOMPARE(window.Edit(1002)->text(), QStringLiteral("XRN-5816"));
        QCOMPARE(window.Edit(1016)->text(), QStringLiteral("192.168.10.5"));
        QVERIFY(window.Button(1099)->isEnabled());
        QVERIFY(window.Button(1097)->isEnabled());
        QCOMPARE(sim.MessageBoxes().size(), 1);
    }

    // An adapter pulled while the window waits for the user: the port is
    // closed at the next event pass (its hung-up terminal reads as readable
    // for ever, and the event loop spun on it at a full core until the next
    // command) and shown as lost at once, without a box (the status line
    // said "OK" until a command failed).
    void portVanishesWhileIdle()
    {
        LinkedModule module;
        SimWindow &sim = module.sim;
        QVERIFY(sim.WaitConnected());
        module.Pull();
        QTRY_COMPARE_WITH_TIMEOUT(sim.Window().StatusLine()->text(),
                                  QString::fromLatin1(Xrn5816UtilDlg::PORT_LOST_TEXT), SimWindow::WAIT_MS);
        VerifyLost(sim, module.link);
        QVERIFY(sim.MessageBoxes().isEmpty());
    }
};

SIM_WINDOW_TEST_MAIN(PortLostTest)

#include "test_port_lost.moc"
