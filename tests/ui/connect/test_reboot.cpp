// Restarting the module from the window against xrn5816-sim: the Reboot
// button and the Application write end in the reconnection, which waits,
// re-opens the port (counting its attempts), confirms the module and
// refreshes the groups; a module that never comes back ends the attempts.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "comm_error.h"
#include "sim_window_fixture.h"

namespace {

QStringList Args(std::initializer_list<const char *> args)
{
    QStringList list = {QStringLiteral("--turnaround-ms"), QStringLiteral("1"), QStringLiteral("--reboot-ms"),
                        QStringLiteral("300")};
    for (const char *arg : args)
        list << QString::fromLatin1(arg);
    return list;
}

// The window on a simulator behind a symbolic link that is the stored port;
// once connected, the simulator is killed and the link removed as soon as
// the reconnection starts, so that the port vanishes with the module (the
// pseudo-terminal's number may soon belong to another program).
struct PortGoneOnReboot {
    PortGoneOnReboot() : link(dir.filePath(QStringLiteral("port"))), sim(LinkedTo(link)) {}

    bool WaitConnected()
    {
        if (!sim.WaitConnected())
            return false;
        QObject::connect(sim.Window().StatusLine(), &QLineEdit::textChanged, [this](const QString &text) {
            if (text == QLatin1String(Xrn5816UtilDlg::REBOOT_STARTS_TEXT)) {
                sim.Sim()->Kill();
                QFile::remove(link);
            }
        });
        return true;
    }

    static SimWindowOptions LinkedTo(const QString &link)
    {
        SimWindowOptions options;
        options.simArguments = Args({}) << QStringLiteral("--link") << link;
        options.storeSimPort = false;
        options.storedPort = link;
        return options;
    }

    QTemporaryDir dir;
    const QString link;
    SimWindow sim;
};

QString Attempt(int n)
{
    return QString::fromLatin1(Xrn5816UtilDlg::REBOOT_ATTEMPT_FORMAT).replace(QLatin1String("%d"), QString::number(n));
}

} // namespace

class RebootTest : public QObject
{
    Q_OBJECT

  private slots:
    void rebootAndReconnect_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("application");
        QTest::addColumn<QString>("firstStatus");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("applicationAfter");
        QTest::newRow("Reboot") << Args({}) << 1027 << QString() << "Write reboot command"
                                << "400305w01" << 1;
        QTest::newRow("Reboot in the failsafe application")
            << Args({"--application", "0"}) << 1027 << QString() << "Write reboot command"
            << "400305w01" << 0;
        QTest::newRow("Application write") << Args({"--application", "0"}) << 1012 << "1"
                                           << "Writing to Application - Unit will reboot"
                                           << "400202w01" << 1;
    }

    void rebootAndReconnect()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(int, button);
        QFETCH(QString, application);
        QFETCH(QString, firstStatus);
        QFETCH(QString, command);
        QFETCH(int, applicationAfter);
        SimWindow sim(simArguments);
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        if (!application.isEmpty())
            window.Edit(1009)->setText(application);

        // Cleared while the module is away.
        bool clearedWhileAway = false;
        connect(window.StatusLine(), &QLineEdit::textChanged, [&](const QString &text) {
            if (text == Attempt(1))
                clearedWhileAway =
                    window.Edit(1002)->text().isEmpty() && window.OperationalMode() == Xrn5816UtilDlg::MODE_NOT_KNOWN;
        });

        const int fromStatus = sim.StatusTexts().size();
        const int fromRequest = sim.Requests().size();
        window.Button(button)->click();
        QVERIFY(!window.IsBusy());
        QVERIFY(clearedWhileAway);
        QCOMPARE(sim.StatusTexts().mid(fromStatus),
                 (QStringList{firstStatus, Xrn5816UtilDlg::REBOOT_STARTS_TEXT, Attempt(1),
                              "Try to read operational mode (cat 2, setting 1) - Attempt 1", "OK"}));

        QStringList expected = {"400105r", "400105r", "400201r", "400101r"};
        if (!command.isEmpty())
            expected.prepend(command);
        QCOMPARE(sim.Requests().mid(fromRequest, expected.size()), expected);

        QCOMPARE(window.OperationalMode(), 0);
        QCOMPARE(window.ApplicationValue(), applicationAfter);
        QCOMPARE(window.Edit(1009)->text(), QString::number(applicationAfter));
        QCOMPARE(window.Edit(1002)->text(), QStringLiteral("XRN-5816"));
        QCOMPARE(window.Edit(1016)->text(), applicationAfter == 1 ? QStringLiteral("192.168.10.5") : QString());
        QVERIFY(window.Button(1099)->isEnabled());
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

    // An Application write whose reply comes garbled may have been taken:
    // the failure is shown, and the window follows the module's restart all
    // the same, so that it shows the application the module then runs.
    void applicationWriteWithAGarbledReply()
    {
        // How many requests the start-up makes: the write is the next one.
        qsizetype startUp = 0;
        {
            SimWindow counting(Args({"--application", "0"}));
            QVERIFY(counting.WaitConnected());
            startUp = counting.Requests().size();
        }
        SimWindow sim(Args({"--application", "0"}) << QStringLiteral("--bad-checksum") << QString::number(startUp + 1));
        QVERIFY(sim.WaitConnected());
        QCOMPARE(sim.Requests().size(), startUp);
        Xrn5816UtilDlg &window = sim.Window();
        QCOMPARE(window.ApplicationValue(), 0);
        window.Edit(1009)->setText(QStringLiteral("1"));
        const int fromStatus = sim.StatusTexts().size();
        window.Button(1012)->click();
        QVERIFY(!window.IsBusy());
        QCOMPARE(sim.Requests().at(startUp), QStringLiteral("400202w01"));
        QCOMPARE(sim.MessageBoxes(), QStringList{CommErrorText(XRN_E_INCORRECT_CHECKSUM)});
        QVERIFY(sim.StatusTexts().mid(fromStatus).contains(Xrn5816UtilDlg::REBOOT_STARTS_TEXT));
        QCOMPARE(window.OperationalMode(), 0);
        QCOMPARE(window.ApplicationValue(), 1);
        QCOMPARE(window.Edit(1016)->text(), QStringLiteral("192.168.10.5"));
    }

    // The port is gone for the first attempts (an adapter that comes back
    // late); the attempts are counted until it opens.
    void portReturnsAfterSeveralAttempts()
    {
        PortGoneOnReboot module;
        QVERIFY(module.WaitConnected());
        SimWindow &sim = module.sim;
        Xrn5816UtilDlg &window = sim.Window();

        std::unique_ptr<SimProcess> restarted;
        connect(window.StatusLine(), &QLineEdit::textChanged, [&](const QString &text) {
            if (text == Attempt(3))
                restarted = std::make_unique<SimProcess>(QStringList{"--turnaround-ms", "1", "--link", module.link});
        });
        const int fromStatus = sim.StatusTexts().size();
        window.Button(1027)->click();
        QVERIFY(!window.IsBusy());
        QVERIFY(restarted);
        QVERIFY(!restarted->Path().isEmpty());
        QCOMPARE(sim.StatusTexts().mid(fromStatus),
                 (QStringList{"Write reboot command", Xrn5816UtilDlg::REBOOT_STARTS_TEXT, Attempt(1), Attempt(2),
                              Attempt(3), "Try to read operational mode (cat 2, setting 1) - Attempt 1", "OK"}));
        QCOMPARE(window.OperationalMode(), 0);
        QCOMPARE(window.Edit(1002)->text(), QStringLiteral("XRN-5816"));
        QCOMPARE(sim.App().CurrentPortName(), module.link);
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

    // A module that never comes back: the attempts end at the bound, the
    // port is not open and the status line says so.
    void moduleNeverComesBack()
    {
        PortGoneOnReboot module;
        QVERIFY(module.WaitConnected());
        SimWindow &sim = module.sim;
        Xrn5816UtilDlg &window = sim.Window();
        QCOMPARE(window.ReconnectBoundMs(), Xrn5816UtilDlg::RECONNECT_BOUND_MS);
        QVERIFY(Xrn5816UtilDlg::RECONNECT_BOUND_MS >= 30000);
        window.SetReconnectBoundMs(1000);

        // The window goes on handling its events while it tries.
        int ticksWhileTrying = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, [&] {
            if (window.StatusLine()->text().startsWith(QLatin1String("Rebooting, trying")))
                ++ticksWhileTrying;
        });
        ticker.start();
        QElapsedTimer elapsed;
        elapsed.start();
        window.Button(1027)->click();
        ticker.stop();
        QVERIFY(!window.IsBusy());
        QVERIFY(elapsed.elapsed() < 20000);
        QVERIFY(ticksWhileTrying > 0);

        const QStringList texts = sim.StatusTexts();
        QCOMPARE(texts.last(), QString::fromLatin1(Xrn5816UtilDlg::REBOOT_GAVE_UP_TEXT));
        QVERIFY(texts.contains(Attempt(2)));
        QCOMPARE(window.OperationalMode(), Xrn5816UtilDlg::MODE_PORT_NOT_OPEN);
        QVERIFY(!sim.App().Port().IsOpen());
        for (int id : {1099, 1097, 1007, 1010, 1018, 1029, 1116})
            QVERIFY(!window.Button(id)->isEnabled());
        for (int id : {1002, 1009, 1016})
            QVERIFY(window.Edit(id)->text().isEmpty());
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

    // A module that refuses the Reboot write (an error or busy reply) does
    // not restart: the refusal is reported, and no restart is shown or
    // waited for.
    void refusedRebootWrite_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<int>("result");
        QTest::newRow("error") << "--error" << int(XRN_E_ERROR_REPLY);
        QTest::newRow("busy") << "--busy" << int(XRN_E_BUSY_REPLY);
    }

    void refusedRebootWrite()
    {
        QFETCH(QString, refusal);
        QFETCH(int, result);
        SimWindow sim(Args({}) << refusal << QStringLiteral("3:5"));
        QVERIFY(sim.WaitConnected());
        const int fromStatus = sim.StatusTexts().size();
        const int fromRequest = sim.Requests().size();
        sim.Window().Button(1027)->click();
        QVERIFY(!sim.Window().IsBusy());
        QCOMPARE(sim.MessageBoxes(), QStringList{CommErrorText(XrnResult(result))});
        QCOMPARE(sim.StatusTexts().mid(fromStatus),
                 (QStringList{"Write reboot command", Xrn5816UtilDlg::REBOOT_REFUSED_TEXT}));
        QCOMPARE(sim.Requests().mid(fromRequest), QStringList{"400305w01"});
        QCOMPARE(sim.Window().OperationalMode(), 0);
        QCOMPARE(sim.Window().Edit(1002)->text(), QStringLiteral("XRN-5816"));
    }

    // A Reboot write lost on the line awaits no reply and restarts nothing:
    // the module answers the first read at once, without the start-up bytes
    // of a restart. The window says that it did not restart (it said OK);
    // the next Reboot write is taken, and that restart, within 300 ms, is
    // seen as one.
    void rebootWriteLost()
    {
        SimWindow sim(Args({"--lose-reboots", "1"}));
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        for (const char *last : {Xrn5816UtilDlg::REBOOT_NOT_SEEN_TEXT, "OK"}) {
            const int fromRequest = sim.Requests().size();
            window.Button(1027)->click();
            QVERIFY(!window.IsBusy());
            QCOMPARE(sim.StatusTexts().last(), QString::fromLatin1(last));
            QCOMPARE(sim.Requests().mid(fromRequest, 2), (QStringList{"400305w01", "400105r"}));
            QCOMPARE(window.OperationalMode(), 0);
            QCOMPARE(window.Edit(1002)->text(), QStringLiteral("XRN-5816"));
            QVERIFY(window.Button(1099)->isEnabled());
        }
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

    // A reboot command that cannot be sent because the port has gone is
    // reported once, no reconnection follows, and the port is shown as lost.
    void rebootCommandNotSent()
    {
        SimWindow sim(Args({}));
        QVERIFY(sim.WaitConnected());
        sim.Sim()->Kill();
        const int fromStatus = sim.StatusTexts().size();
        sim.Window().Button(1027)->click();
        QVERIFY(!sim.Window().IsBusy());
        QCOMPARE(sim.MessageBoxes(), QStringList{CommErrorText(XRN_E_TX_FAILED)});
        QCOMPARE(sim.StatusTexts().mid(fromStatus),
                 (QStringList{"Write reboot command", Xrn5816UtilDlg::PORT_LOST_TEXT}));
        QCOMPARE(sim.Window().OperationalMode(), Xrn5816UtilDlg::MODE_PORT_NOT_OPEN);
    }

    // The profile is shared with every other window of the user: a second
    // window that opened another port meanwhile has stored that port. The
    // restart is followed on the port this window was using, and the panels
    // never show the other port's module.
    void reconnectsToThePortInUseNotTheStoredOne()
    {
        SimWindow sim(Args({}));
        QVERIFY(sim.WaitConnected());
        SimProcess other({QStringLiteral("--serial-number"), QStringLiteral("99000001")});
        QVERIFY(!other.Path().isEmpty());
        connect(sim.Window().StatusLine(), &QLineEdit::textChanged, [&](const QString &text) {
            if (text == QLatin1String(Xrn5816UtilDlg::REBOOT_STARTS_TEXT))
                sim.App().StoreComPort(other.Path());
        });

        const int fromRequest = sim.Requests().size();
        sim.Window().Button(1027)->click();
        QVERIFY(!sim.Window().IsBusy());
        QCOMPARE(sim.StatusTexts().last(), QStringLiteral("OK"));
        QCOMPARE(sim.Window().Edit(1003)->text(), QStringLiteral("16.001.234"));
        QVERIFY(sim.Requests().mid(fromRequest).contains(QStringLiteral("400101r")));
        QCOMPARE(sim.App().CurrentPortName(), sim.PortPath());
    }

    void slowRestart_data()
    {
        QTest::addColumn<QString>("rebootMs");
        QTest::addColumn<int>("button");
        // How many attempts the status line shows at least: a loaded machine
        // stretches each attempt, so a module back after 5 s may answer the
        // first one; 20 s always take several.
        QTest::addColumn<int>("attempts");
        QTest::newRow("Reboot, back after 5 s") << "5000" << 1027 << 1;
        QTest::newRow("Reboot, back after 20 s") << "20000" << 1027 << 3;
        QTest::newRow("Application write, back after 5 s") << "5000" << 1012 << 1;
    }

    // A module that takes many seconds to answer again: the attempts are
    // counted until it answers, then it is confirmed and the groups are
    // filled; the window handles its events throughout (no wait blocks it
    // for seconds).
    void slowRestart()
    {
        QFETCH(QString, rebootMs);
        QFETCH(int, button);
        QFETCH(int, attempts);
        SimWindow sim(
            {QStringLiteral("--turnaround-ms"), QStringLiteral("1"), QStringLiteral("--reboot-ms"), rebootMs});
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        window.Edit(1009)->setText(QStringLiteral("1"));

        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, [&] {
            if (sinceTick.isValid())
                longestGap = std::max(longestGap, sinceTick.elapsed());
            sinceTick.start();
        });
        const int fromStatus = sim.StatusTexts().size();
        ticker.start();
        window.Button(button)->click();
        ticker.stop();
        QVERIFY(!window.IsBusy());

        const QStringList texts = sim.StatusTexts().mid(fromStatus);
        QVERIFY2(texts.contains(Attempt(attempts)), qPrintable(texts.join(" | ")));
        QVERIFY(!texts.contains(QString::fromLatin1(Xrn5816UtilDlg::REBOOT_GAVE_UP_TEXT)));
        QCOMPARE(texts.last(), QStringLiteral("OK"));
        QCOMPARE(window.OperationalMode(), 0);
        QCOMPARE(window.Edit(1002)->text(), QStringLiteral("XRN-5816"));
        QCOMPARE(window.Edit(1016)->text(), QStringLiteral("192.168.10.5"));
        QVERIFY(!window.Edit(1088)->text().isEmpty());
        QVERIFY(window.Button(1099)->isEnabled());
        QVERIFY(sim.MessageBoxes().isEmpty());
        // Generous, for a loaded machine: the reboot waits used to hold the
        // window for 2.5 s at a time.
        QVERIFY2(longestGap < 2000, qPrintable(QString::number(longestGap)));
    }
};

SIM_WINDOW_TEST_MAIN(RebootTest)

#include "test_reboot.moc"
