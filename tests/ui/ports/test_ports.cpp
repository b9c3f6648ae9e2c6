// The COM-port box (1100) and the status line (1001) of the real window:
// the box's list is brought up to date each time its drop-down opens, and the
// status line's tooltip gives the system's reason for a port that did not
// open. The list and the tooltip's texts run on test services whose ports
// present now are a list the test keeps; the reasons of real opens run on the
// program's own application object.
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <memory>

#include "qv_combo.h"
#include "qv_edit.h"
#include "sim_window_fixture.h"
#include "window_fixture.h"
#include "xrn5816_util_dlg.h"

namespace {

constexpr int COM_PORT_BOX = 1100;

QStringList Items(const QComboBox &box)
{
    QStringList items;
    for (int index = 0; index < box.count(); ++index)
        items << box.itemText(index);
    return items;
}

} // namespace

class PortsTest : public QObject
{
    Q_OBJECT

  private:
    // The window on `services` with the ports `atStartUp` found at start-up
    // and present, shown, its start-up step run (the stored port, or the
    // first port found, opened once).
    std::unique_ptr<Xrn5816UtilDlg> StartedWindow(FixtureServices &services, const QStringList &atStartUp)
    {
        services.portNames = atStartUp;
        services.presentPorts = atStartUp;
        auto window = std::make_unique<Xrn5816UtilDlg>(services);
        window->show();
        window->OnStartUpTimer();
        return window;
    }

  private slots:
    void dropDownListsThePortsPresentNow_data()
    {
        QTest::addColumn<QStringList>("atStartUp");
        QTest::addColumn<QStringList>("presentLater");
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<QStringList>("listed");

        const QString s0 = QStringLiteral("ttyS0"), s1 = QStringLiteral("ttyS1"), usb0 = QStringLiteral("ttyUSB0"),
                      acm0 = QStringLiteral("ttyACM0");
        QTest::newRow("adapter plugged in later") << QStringList{s0, s1} << QStringList{s0, s1, usb0} << s0
                                                  << QStringList{s0, s1, usb0};
        QTest::newRow("new ports go to their place in text order")
            << QStringList{usb0, s0} << QStringList{acm0, s0, usb0} << s0 << QStringList{acm0, s0, usb0};
        QTest::newRow("no port at start-up") << QStringList{} << QStringList{usb0} << QStringLiteral("COM3")
                                             << QStringList{usb0};
        QTest::newRow("the box's text names the new port")
            << QStringList{s0} << QStringList{s0, usb0} << usb0 << QStringList{s0, usb0};
        QTest::newRow("a typed path stays") << QStringList{s0} << QStringList{acm0, s0}
                                            << QStringLiteral("/dev/serial/by-id/usb-adapter")
                                            << QStringList{acm0, s0};
        QTest::newRow("a port found at start-up and gone now stays listed")
            << QStringList{s0, usb0} << QStringList{s0} << s0 << QStringList{s0, usb0};
        QTest::newRow("nothing new") << QStringList{s0, s1} << QStringList{s1, s0} << s1 << QStringList{s0, s1};
    }

    void dropDownListsThePortsPresentNow()
    {
        QFETCH(QStringList, atStartUp);
        QFETCH(QStringList, presentLater);
        QFETCH(QString, boxText);
        QFETCH(QStringList, listed);

        FixtureServices services;
        services.storedComPort = boxText;
        const auto window = StartedWindow(services, atStartUp);
        QvCombo *box = window->Combo(COM_PORT_BOX);
        QVERIFY(box != nullptr);
        QCOMPARE(box->currentText(), boxText);
        const QStringList opened = services.openedPorts;
        QCOMPARE(services.discoveries, 0);

        services.presentPorts = presentLater;
        // Alt+Down opens the drop-down, as the user does it from the keyboard.
        QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
        QCOMPARE(services.discoveries, 1);
        QVERIFY(box->view()->isVisible());
        QCOMPARE(Items(*box), listed);
        QCOMPARE(box->currentText(), boxText);
        QCOMPARE(box->lineEdit()->text(), boxText);
        QCOMPARE(services.openedPorts, opened);
        box->hidePopup();
        QCOMPARE(box->currentText(), boxText);
        QCOMPARE(services.openedPorts, opened);
    }

    void eachOpeningLooksAgain()
    {
        const QString s0 = QStringLiteral("ttyS0"), usb0 = QStringLiteral("ttyUSB0"), acm0 = QStringLiteral("ttyACM0");
        FixtureServices services;
        const auto window = StartedWindow(services, {s0});
        QvCombo *box = window->Combo(COM_PORT_BOX);
        QVERIFY(box != nullptr);
        QCOMPARE(box->currentText(), s0);

        // Each row: the ports present when the drop-down opens, the list it
        // shows. A port that appeared later and is gone again leaves the list;
        // a port found at start-up stays.
        const struct {
            QStringList present;
            QStringList listed;
        } openings[] = {
            {{s0, usb0}, {s0, usb0}},
            {{s0, usb0, acm0}, {acm0, s0, usb0}},
            {{s0, acm0}, {acm0, s0}},
            {{}, {s0}},
            {{usb0, usb0}, {s0, usb0}},
        };
        int count = 0;
        for (const auto &opening : openings) {
            services.presentPorts = opening.present;
            box->showPopup();
            ++count;
            QCOMPARE(services.discoveries, count);
            QCOMPARE(Items(*box), opening.listed);
            QCOMPARE(box->currentText(), s0);
            box->hidePopup();
        }
        QCOMPARE(services.openedPorts, QStringList{s0});
    }

    void choosingALaterPortOpensItAndItLeavesWhenPulled()
    {
        const QString s0 = QStringLiteral("ttyS0"), usb0 = QStringLiteral("ttyUSB0");
        FixtureServices services;
        const auto window = StartedWindow(services, {s0});
        QvCombo *box = window->Combo(COM_PORT_BOX);
        QVERIFY(box != nullptr);

        services.presentPorts = {s0, usb0};
        box->showPopup();
        const int index = box->findText(usb0);
        QVERIFY(index >= 0);
        // The user moves to the new item in the open list and takes it with
        // Enter.
        QAbstractItemView *view = box->view();
        QVERIFY(view->isVisible());
        view->setCurrentIndex(view->model()->index(index, 0));
        QTest::keyClick(view, Qt::Key_Return);
        QVERIFY(!view->isVisible());
        QCOMPARE(box->currentText(), usb0);
        QCOMPARE(services.openedPorts, (QStringList{s0, usb0}));

        // The adapter is pulled: its item leaves at the next opening, the
        // box's text still names it and nothing is opened.
        services.presentPorts = {s0};
        box->showPopup();
        QCOMPARE(Items(*box), QStringList{s0});
        QCOMPARE(box->currentText(), usb0);
        box->hidePopup();
        QCOMPARE(box->currentText(), usb0);
        QCOMPARE(services.openedPorts, (QStringList{s0, usb0}));
    }

    void tooltipGivesTheReason_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("status");

        QTest::newRow("no such device") << -1 << QStringLiteral("no such device") << QStringLiteral("Can't open COM port");
        QTest::newRow("permission denied")
            << -1
            << QStringLiteral("permission denied: join the 'dialout' group (sudo adduser $USER dialout) and log in again")
            << QStringLiteral("Can't open COM port");
        QTest::newRow("in use") << -1 << QStringLiteral("in use by another program")
                                << QStringLiteral("Can't open COM port");
        QTest::newRow("not a serial port") << -2 << QStringLiteral("not a serial port")
                                           << QStringLiteral("Error: Can't retrieve COM-port settings!");
        QTest::newRow("settings refused") << -3 << QStringLiteral("settings refused: invalid argument")
                                          << QStringLiteral("Error: Can't write COM-port settings!");
    }

    // The status line keeps the open result's text, its tooltip gives the
    // reason; a later open that succeeds clears the tooltip.
    void tooltipGivesTheReason()
    {
        QFETCH(int, result);
        QFETCH(QString, reason);
        QFETCH(QString, status);

        FixtureServices services;
        services.storedComPort = QStringLiteral("ttyUSB0");
        services.openResult = result;
        services.openErrorText = reason;
        auto window = std::make_unique<Xrn5816UtilDlg>(services);
        QStringList statusTexts;
        connect(window->StatusLine(), &QLineEdit::textChanged, window.get(),
                [&statusTexts](const QString &text) { statusTexts << text; });
        window->show();
        window->OnStartUpTimer();
        QVERIFY(statusTexts.contains(status));
        QCOMPARE(window->StatusLine()->text(), status);
        QCOMPARE(window->StatusLine()->toolTip(), reason);

        // The user deletes the last character and pauses: "ttyUSB" opens.
        services.openResult = 0;
        QLineEdit *edit = window->Combo(COM_PORT_BOX)->lineEdit();
        edit->end(false);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTRY_VERIFY_WITH_TIMEOUT(!window->TypedPortPending(), SimWindow::WAIT_MS);
        QCOMPARE(services.openedPorts.last(), QStringLiteral("ttyUSB"));
        QVERIFY(statusTexts.contains(QStringLiteral("COM port opened successfully!")));
        QVERIFY(window->StatusLine()->toolTip().isEmpty());
    }

    void realOpenReasons_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("reasonStart");
        QTest::addColumn<QString>("reasonPart");

        QTest::newRow("missing port") << false << QStringLiteral("no such device") << QString();
        QTest::newRow("port without permission") << true << QStringLiteral("permission denied")
                                                 << QStringLiteral("'dialout' group");
    }

    // The program's own application object opens a port that does not exist
    // and one the user may not open (a file with mode 000). Root opens every
    // file: as root, the row runs again in this program as the unprivileged
    // user nobody.
    void realOpenReasons()
    {
        QFETCH(bool, locked);
        QFETCH(QString, reasonStart);
        QFETCH(QString, reasonPart);

        if (locked && geteuid() == 0) {
            if (!QFile::exists(QStringLiteral("/usr/bin/setpriv")))
                QSKIP("running as root without setpriv");
            const QString row = QStringLiteral("realOpenReasons:%1").arg(QString::fromUtf8(QTest::currentDataTag()));
            QProcess asNobody;
            asNobody.setProcessChannelMode(QProcess::MergedChannels);
            asNobody.start(QStringLiteral("/usr/bin/setpriv"),
                           {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(), row});
            QVERIFY(asNobody.waitForFinished(SimWindow::WAIT_MS * 4));
            const QString output = QString::fromLocal8Bit(asNobody.readAll());
            // 126 and 127: the build folder is out of nobody's reach.
            if (asNobody.exitCode() == 126 || asNobody.exitCode() == 127)
                QSKIP(qPrintable(QStringLiteral("the unprivileged user cannot run the test here: ") + output));
            QVERIFY2(asNobody.exitStatus() == QProcess::NormalExit && asNobody.exitCode() == 0, qPrintable(output));
            QVERIFY2(output.contains(QStringLiteral("PASS   : PortsTest::realOpenReasons(%1)")
                                         .arg(QString::fromUtf8(QTest::currentDataTag()))),
                     qPrintable(output));
            return;
        }

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("ttyLOCKED"));
        if (locked) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QVERIFY(file.setPermissions(QFileDevice::Permissions()));
        }

        SimWindowOptions options;
        options.startSim = false;
        options.storeSimPort = false;
        options.storedPort = path;
        SimWindow sim(options);
        QVERIFY(sim.WaitForStartUp());

        QCOMPARE(sim.Window().OperationalMode(), Xrn5816UtilDlg::MODE_PORT_NOT_OPEN);
        QVERIFY(sim.StatusTexts().contains(QStringLiteral("Can't open COM port")));
        QCOMPARE(sim.Window().StatusLine()->text(), QStringLiteral("Can't open COM port"));
        const QString tooltip = sim.Window().StatusLine()->toolTip();
        QVERIFY2(tooltip.startsWith(reasonStart), qPrintable(tooltip));
        QVERIFY2(tooltip.contains(reasonPart), qPrintable(tooltip));
        QCOMPARE(tooltip, sim.App().LastOpenErrorText());
    }

    // After a failed open, an open of the simulator's port clears the tooltip.
    void realOpenThatSucceedsClearsTheReason()
    {
        SimWindow sim;
        QVERIFY(sim.WaitConnected());
        QVERIFY(sim.Window().StatusLine()->toolTip().isEmpty());

        QLineEdit *edit = sim.Window().Combo(COM_PORT_BOX)->lineEdit();
        // A letter typed after the path names a port that does not exist.
        edit->end(false);
        QTest::keyClick(edit, Qt::Key_X);
        QTRY_VERIFY_WITH_TIMEOUT(!sim.Window().TypedPortPending(), SimWindow::WAIT_MS);
        QVERIFY(sim.WaitIdle());
        QCOMPARE(sim.Window().StatusLine()->text(), QStringLiteral("Can't open COM port"));
        QVERIFY2(sim.Window().StatusLine()->toolTip().startsWith(QLatin1String("no such device")),
                 qPrintable(sim.Window().StatusLine()->toolTip()));

        // The window taking the focus selects the box's text; the cursor goes
        // back to the end before the letter is deleted again.
        edit->end(false);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTRY_VERIFY_WITH_TIMEOUT(!sim.Window().TypedPortPending(), SimWindow::WAIT_MS);
        QVERIFY(sim.WaitIdle());
        QCOMPARE(sim.Window().Combo(COM_PORT_BOX)->currentText(), sim.PortPath());
        QVERIFY(sim.StatusTexts().contains(QStringLiteral("COM port opened successfully!")));
        QVERIFY(sim.Window().OperationalMode() >= 0);
        QVERIFY(sim.Window().StatusLine()->toolTip().isEmpty());
    }
};

SIM_WINDOW_TEST_MAIN(PortsTest)

#include "test_ports.moc"
