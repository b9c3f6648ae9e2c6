// The connection logic of the main window against xrn5816-sim: start-up
// with the stored port, the confirmation of the module with its status
// texts, failed opens, another device type, the COM-port box, and the busy
// flag during a slow refresh.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include "comm_error.h"
#include "qv_combo.h"
#include "sim_window_fixture.h"

namespace {

const QString TURNAROUND = QStringLiteral("--turnaround-ms");

// The fields of the three groups, blank and disabled while no module is
// connected.
const int GROUP_FIELDS[] = {1005, 1006, 1003, 1002, 1004, 1008, 1011, 1025, 1026, 1009, 1022, 1028,
                            1016, 1015, 1017, 1014, 1019, 1024, 1113, 1114, 1115, 1112, 1141};

// The requests of categories 1, 2 and 3 (those of this window's device
// properties, configuration and network groups).
QStringList OfGroups(const QStringList &requests)
{
    QStringList kept;
    for (const QString &request : requests) {
        if (request.startsWith(QLatin1String("4001")) || request.startsWith(QLatin1String("4002")) ||
            request.startsWith(QLatin1String("4003")))
            kept << request;
    }
    return kept;
}

// Clicks the refresh-all button and runs `action` every 5 ms while the
// window is busy with that refresh; how often it ran.
int WhileRefreshing(Xrn5816UtilDlg &window, const std::function<void()> &action)
{
    int runs = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!window.IsBusy())
            return;
        ++runs;
        action();
    });
    timer.start();
    window.Button(1099)->click();
    return runs;
}

} // namespace

class ConnectionTest : public QObject
{
    Q_OBJECT

  private:
    static void VerifyNotConnected(SimWindow &sim)
    {
        Xrn5816UtilDlg &window = sim.Window();
        for (int id : GROUP_FIELDS) {
            QVERIFY2(window.Edit(id)->text().isEmpty(), qPrintable(QString::number(id)));
            QVERIFY2(!window.Edit(id)->isEnabled(), qPrintable(QString::number(id)));
        }
        for (int id : {1099, 1097, 1007, 1010, 1018, 1029, 1030, 1012, 1023, 1116})
            QVERIFY2(!window.Button(id)->isEnabled(), qPrintable(QString::number(id)));
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

  private slots:
    // The stored port is opened and confirmed; the groups are read in their
    // order after the two confirmation reads and show the display texts.
    void startUpOpensTheStoredPortConfirmsAndRefreshes()
    {
        SimWindow sim({TURNAROUND, QStringLiteral("1")});
        QVERIFY(!sim.PortPath().isEmpty());
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        QCOMPARE(window.OperationalMode(), 0);
        QCOMPARE(window.StatusLine()->text(), QStringLiteral("OK"));
        QCOMPARE(sim.StatusTexts(), (QStringList{"COM port opened successfully!",
                                                 "Try to read operational mode (cat 2, setting 1) - Attempt 1", "OK"}));
        QCOMPARE(sim.App().CurrentPortName(), sim.PortPath());
        QCOMPARE(window.Combo(1100)->currentText(), sim.PortPath());
        QVERIFY(window.Button(1099)->isEnabled());
        QVERIFY(window.Button(1097)->isEnabled());

        const QStringList expected = {
            "400105r", "400201r",                                                                   // confirmation
            "400101r", "400103r", "400104r", "400105r", "400106r", "400108r", "400109r", "40010Ar", // Cat 1
            "40010Br", "400202r", "400203r", "400205r",                                             // Cat 2
            "400301r", "400302r", "400303r", "400304r", "400306r", "400307r", "400308r", "400309r", // Cat 3
            "40030Ar", "40030Br", "40030Cr"};
        QCOMPARE(OfGroups(sim.Requests()), expected);
        QCOMPARE(sim.Requests().mid(0, 2), expected.mid(0, 2));

        const QList<QPair<int, QString>> shown = {{1005, "v12"},
                                                  {1006, "v2.3"},
                                                  {1003, "16.001.234"},
                                                  {1002, "XRN-5816"},
                                                  {1004, "v1.2"},
                                                  {1008, "2019.6"},
                                                  {1011, "0x42"},
                                                  {1025, "115200"},
                                                  {1026, "1"},
                                                  {1009, "1"},
                                                  {1022, "0"},
                                                  {1028, "0"},
                                                  {1016, "192.168.10.5"},
                                                  {1015, "255.255.255.0"},
                                                  {1017, "192.168.10.1"},
                                                  {1014, "0"},
                                                  {1019, "00.50.C2.8D.58.16"},
                                                  {1024, "2"},
                                                  {1113, "fd00:10::5"},
                                                  {1114, "64"},
                                                  {1115, "fd00:10::1"},
                                                  {1112, "1"},
                                                  {1141, "0"}};
        for (const auto &[id, text] : shown) {
            QCOMPARE(window.Edit(id)->text(), text);
            QVERIFY(window.Edit(id)->isEnabled());
        }
        QCOMPARE(window.ApplicationValue(), 1);
        QCOMPARE(window.Edit(1141)->CurrentColour(), QV_COLOUR_READ_ONLY);
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

    void noModeRead_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("nothing answers") << QStringList{"--silent"} << QStringList{"400105r", "400105r", "400105r"};
        QTest::newRow("the mode read is refused")
            << QStringList{"--error", "2:1"}
            << QStringList{"400105r", "400201r", "400105r", "400201r", "400105r", "400201r"};
    }

    // No attempt reads the mode: three attempts, each with its time-out
    // text, then no module.
    void noModeRead()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QStringList, requests);
        SimWindow sim(simArguments);
        QVERIFY(sim.WaitForStartUp());
        QCOMPARE(sim.StatusTexts(),
                 (QStringList{
                     "COM port opened successfully!", "Try to read operational mode (cat 2, setting 1) - Attempt 1",
                     "Time out while reading mode - 1", "Try to read operational mode (cat 2, setting 1) - Attempt 2",
                     "Time out while reading mode - 2", "Try to read operational mode (cat 2, setting 1) - Attempt 3",
                     "Time out while reading mode - 3"}));
        QCOMPARE(sim.Window().OperationalMode(), Xrn5816UtilDlg::MODE_NO_MODULE);
        QCOMPARE(sim.Requests(), requests);
        VerifyNotConnected(sim);
    }

    void portDoesNotOpen_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("status");
        QTest::newRow("missing") << "/nonexistent/xrn-port"
                                 << "Can't open COM port";
        QTest::newRow("no serial port") << "/dev/null"
                                        << "Error: Can't retrieve COM-port settings!";
        QTest::newRow("letter alone") << "x"
                                      << "Can't open COM port";
    }

    void portDoesNotOpen()
    {
        QFETCH(QString, port);
        QFETCH(QString, status);
        SimWindowOptions options;
        options.startSim = false;
        options.storeSimPort = false;
        options.storedPort = port;
        SimWindow sim(options);
        QVERIFY(sim.WaitForStartUp());
        QCOMPARE(sim.StatusTexts(), QStringList{status});
        QCOMPARE(sim.Window().OperationalMode(), Xrn5816UtilDlg::MODE_PORT_NOT_OPEN);
        QVERIFY(!sim.App().Port().IsOpen());
        QCOMPARE(sim.App().CurrentPortName(), port);
        VerifyNotConnected(sim);
    }

    // Without a stored port and without ports found nothing is opened.
    void nothingToOpen()
    {
        SimWindowOptions options;
        options.startSim = false;
        options.storeSimPort = false;
        SimWindow sim(options);
        QVERIFY(sim.WaitForStartUp());
        QVERIFY(sim.StatusTexts().isEmpty());
        QCOMPARE(sim.Window().OperationalMode(), Xrn5816UtilDlg::MODE_NOT_KNOWN);
        QVERIFY(sim.Window().Combo(1100)->currentText().isEmpty());
        QVERIFY(sim.App().Port().DevicePath().isEmpty() || !sim.App().Port().IsOpen());
    }

    void otherDeviceType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("5857") << "5857";
        QTest::newRow("5800") << "5800";
    }

    // Another module answers: no module, nothing more is read, and the two
    // connection buttons are disabled as for every state without a module.
    void otherDeviceType()
    {
        QFETCH(QString, type);
        SimWindow sim({QStringLiteral("--type"), type});
        QVERIFY(sim.WaitForStartUp());
        QCOMPARE(sim.StatusTexts(), (QStringList{"COM port opened successfully!",
                                                 "Try to read operational mode (cat 2, setting 1) - Attempt 1",
                                                 "No XRN-5816 connected."}));
        QCOMPARE(sim.Window().OperationalMode(), Xrn5816UtilDlg::MODE_NO_MODULE);
        QCOMPARE(sim.Requests(), QStringList{"400105r"});
        VerifyNotConnected(sim);
    }

    // A digit alone opens COMd (ttyS of d - 1) and is stored as typed; the
    // same text chosen again while its port is not open tries it again; a
    // list choice takes its item.
    void typedAndChosenPorts()
    {
        SimWindow sim({TURNAROUND, QStringLiteral("1")});
        QVERIFY(sim.WaitConnected());
        QvCombo *box = sim.Window().Combo(1100);
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), QStringLiteral("5"));
        QTRY_VERIFY_WITH_TIMEOUT(!sim.Window().TypedPortPending(), SimWindow::WAIT_MS);
        QVERIFY(sim.WaitIdle());
        QCOMPARE(box->currentText(), QStringLiteral("5"));
        QCOMPARE(sim.App().StoredComPort(), QStringLiteral("5"));
        QCOMPARE(sim.App().CurrentPortName(), QStringLiteral("5"));
        QCOMPARE(sim.App().Port().DevicePath(), QStringLiteral("/dev/ttyS4"));
        QVERIFY(sim.Window().OperationalMode() < 0);
        VerifyNotConnected(sim);

        // The same text chosen again: its port did not open, so it is tried
        // again and its failure shown again.
        const QString failed = sim.Window().StatusLine()->text();
        QVERIFY(failed != QLatin1String("COM port opened successfully!"));
        sim.Window().StatusLine()->SetValueText(QString());
        const int shown = sim.StatusTexts().size();
        emit box->activated(box->AddString(QStringLiteral("5")));
        QVERIFY(sim.WaitIdle());
        QCOMPARE(sim.StatusTexts().mid(shown), QStringList{failed});

        // The simulator's port chosen from the list: opened, confirmed,
        // refreshed.
        const int index = box->AddString(sim.PortPath());
        const int requests = sim.Requests().size();
        emit box->activated(index);
        QVERIFY(sim.WaitIdle());
        QCOMPARE(sim.Window().OperationalMode(), 0);
        QCOMPARE(sim.App().StoredComPort(), sim.PortPath());
        QCOMPARE(sim.StatusTexts().last(), QStringLiteral("OK"));
        QCOMPARE(sim.Window().Edit(1002)->text(), QStringLiteral("XRN-5816"));
        QCOMPARE(sim.Requests().mid(requests, 2), (QStringList{"400105r", "400201r"}));
        QVERIFY(sim.Window().Button(1099)->isEnabled());
    }

    // Another module chosen while one is connected: also in the same mode
    // its groups are read, so the window shows its values, not those of the
    // module before (which its write buttons would write to it).
    void anotherModuleInTheSameModeIsRead()
    {
        SimWindow sim({TURNAROUND, QStringLiteral("1")});
        QVERIFY(sim.WaitConnected());
        QCOMPARE(sim.Window().Edit(1003)->text(), QStringLiteral("16.001.234"));
        QTemporaryDir dir;
        const QString otherLog = dir.filePath(QStringLiteral("other.log"));
        SimProcess other(
            {QStringLiteral("--serial-number"), QStringLiteral("99000001"), QStringLiteral("--log"), otherLog});
        QVERIFY(!other.Path().isEmpty());

        QvCombo *box = sim.Window().Combo(1100);
        emit box->activated(box->AddString(other.Path()));
        QVERIFY(sim.WaitIdle());
        QCOMPARE(sim.App().CurrentPortName(), other.Path());
        QCOMPARE(sim.Window().OperationalMode(), 0);
        QCOMPARE(sim.Window().Edit(1003)->text(), QStringLiteral("99.000.001"));
        const QStringList requests = LoggedRequests(otherLog);
        QVERIFY2(requests.size() >= 25, qPrintable(requests.join(' ')));
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

    // Another device on a newly chosen port: the window says there is no
    // XRN-5816, and Store and Change, which stay enabled, write nothing to
    // it (the application value read from the module before must not let
    // them through). Change opens no dialog.
    void storeAndChangeWriteNothingToAnotherDevice()
    {
        SimWindow sim({TURNAROUND, QStringLiteral("1")});
        QVERIFY(sim.WaitConnected());
        QCOMPARE(sim.Window().ApplicationValue(), 1);
        QTemporaryDir dir;
        const QString otherLog = dir.filePath(QStringLiteral("other.log"));
        SimProcess other({QStringLiteral("--type"), QStringLiteral("5800"), QStringLiteral("--log"), otherLog});
        QVERIFY(!other.Path().isEmpty());
        QvCombo *box = sim.Window().Combo(1100);
        emit box->activated(box->AddString(other.Path()));
        QVERIFY(sim.WaitIdle());
        QCOMPARE(sim.Window().OperationalMode(), Xrn5816UtilDlg::MODE_NO_MODULE);

        // A dialog opened by mistake is closed, so that the test goes on.
        QTimer closer;
        int dialogs = 0;
        connect(&closer, &QTimer::timeout, [&] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                ++dialogs;
                modal->close();
            }
        });
        closer.start(20);
        sim.Window().Button(1020)->click();
        sim.Window().Button(1021)->click();
        QVERIFY(sim.WaitIdle());
        closer.stop();
        QCOMPARE(dialogs, 0);
        // Only the device-type read of the confirmation.
        QCOMPARE(LoggedRequests(otherLog).size(), 1);
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

    // A port chosen from the list while the window is busy is dropped: the
    // box shows the port in use again, and nothing is opened or stored, then
    // or later.
    void portChosenWhileBusyIsDropped()
    {
        SimWindow sim({TURNAROUND, QStringLiteral("15")});
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        QvCombo *box = window.Combo(1100);
        box->AddString(QStringLiteral("ttyXRN-none"));
        const int choicesWhileBusy = WhileRefreshing(window, [&] {
            // As a choice from the drop-down list: the item becomes current
            // (and the box's text), then the box reports it.
            const int index = box->findText(QStringLiteral("ttyXRN-none"));
            box->setCurrentIndex(index);
            emit box->activated(index);
        });
        QVERIFY(choicesWhileBusy >= 3);
        QCOMPARE(box->currentText(), sim.PortPath());
        QCOMPARE(sim.App().CurrentPortName(), sim.PortPath());
        QCOMPARE(sim.App().StoredComPort(), sim.PortPath());
        QTest::qWait(Xrn5816UtilDlg::TYPED_PORT_PAUSE_MS + 300);
        QCOMPARE(box->currentText(), sim.PortPath());
        QCOMPARE(sim.App().CurrentPortName(), sim.PortPath());
        QCOMPARE(window.OperationalMode(), 0);
    }

    // The simulator's path typed character by character into a box that
    // holds a port that does not open: only the finished path is opened
    // (the paths on the way, "/", "/dev", "/dev/p", ..., may be other
    // devices) and stored; the module is confirmed on it.
    void typingAPathOpensOnlyTheFinishedName()
    {
        SimWindowOptions options;
        options.simArguments = QStringList{TURNAROUND, QStringLiteral("1")};
        options.storeSimPort = false;
        options.storedPort = QStringLiteral("/nonexistent/xrn-port");
        SimWindow sim(options);
        QVERIFY(sim.WaitForStartUp());
        QCOMPARE(sim.StatusTexts(), QStringList{"Can't open COM port"});

        QvCombo *box = sim.Window().Combo(1100);
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), sim.PortPath());
        QVERIFY(sim.Requests().isEmpty());
        QCOMPARE(sim.App().StoredComPort(), options.storedPort);
        QTRY_VERIFY_WITH_TIMEOUT(!sim.Window().TypedPortPending(), SimWindow::WAIT_MS);
        QVERIFY(sim.WaitIdle());

        QCOMPARE(sim.StatusTexts(), (QStringList{"Can't open COM port", "COM port opened successfully!",
                                                 "Try to read operational mode (cat 2, setting 1) - Attempt 1", "OK"}));
        QCOMPARE(sim.App().StoredComPort(), sim.PortPath());
        QCOMPARE(sim.App().Port().DevicePath(), sim.PortPath());
        QCOMPARE(sim.Requests().mid(0, 2), (QStringList{"400105r", "400201r"}));
        QCOMPARE(sim.Window().OperationalMode(), 0);
        QCOMPARE(sim.Window().Edit(1002)->text(), QStringLiteral("XRN-5816"));
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

    // A stored port whose adapter is not plugged in yet, named as
    // /dev/serial/by-id names adapters with long serial numbers (over 100
    // characters): "Can't open COM port"; once it is there, Enter in the box
    // opens that whole name, and the profile keeps it whole.
    void enterOpensALongNameThatWasMissing()
    {
        QTemporaryDir folder;
        const QString link = folder.filePath(QStringLiteral("usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_"
                                                            "3c8f0a5e2b1aea11a6e3c4d5e6f7a8b9-if00-port0"));
        QVERIFY(link.size() > 100);
        SimWindowOptions options;
        options.simArguments = QStringList{TURNAROUND, QStringLiteral("1")};
        options.storeSimPort = false;
        options.storedPort = link;
        SimWindow sim(options);
        QVERIFY(sim.WaitForStartUp());
        QCOMPARE(sim.StatusTexts(), QStringList{"Can't open COM port"});
        QCOMPARE(sim.App().StoredComPort(), link);

        QVERIFY(QFile::link(sim.PortPath(), link));
        QvCombo *box = sim.Window().Combo(1100);
        // The box has the focus and gets the key, as on a desktop; it hands
        // the key to its text field itself.
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY(sim.WaitIdle());
        QCOMPARE(sim.StatusTexts().last(), QStringLiteral("OK"));
        QCOMPARE(sim.Window().OperationalMode(), 0);
        QCOMPARE(sim.App().Port().DevicePath(), link);
        QCOMPARE(sim.App().StoredComPort(), link);
        QCOMPARE(box->currentText(), link);
        QCOMPARE(sim.Requests().mid(0, 2), (QStringList{"400105r", "400201r"}));
    }

    // A refresh of all groups whose first group fails: the failure gets its
    // box and the later groups are still read, but the window stays busy from
    // the first read to the last, so clicks on every button in between start
    // nothing (no write reaches the module).
    void clicksDuringARefreshWhoseFirstGroupFailsStartNothing()
    {
        SimWindow sim({TURNAROUND, QStringLiteral("15"), QStringLiteral("--error"), QStringLiteral("1:1")});
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        QCOMPARE(sim.MessageBoxes(), QStringList{CommErrorText(XRN_E_ERROR_REPLY)});

        int before = sim.Requests().size();
        window.Button(1099)->click();
        const QStringList refresh = sim.Requests().mid(before);
        QVERIFY(refresh.size() >= 15);
        QCOMPARE(sim.MessageBoxes().size(), 2);

        for (int id : {1011, 1025, 1009, 1022, 1112})
            window.Edit(id)->setText(QStringLiteral("1"));
        int clicks = 0, idleDuringRefresh = 0;
        bool refreshing = false;
        QTimer clicker;
        clicker.setInterval(5);
        connect(&clicker, &QTimer::timeout, [&] {
            if (!refreshing)
                return;
            ++clicks;
            if (!window.IsBusy())
                ++idleDuringRefresh;
            for (int id : {1099, 1007, 1010, 1018, 1029, 1030, 1012, 1023, 1020, 1116, 1027, 1080, 1063})
                window.Button(id)->click();
        });
        clicker.start();
        before = sim.Requests().size();
        refreshing = true;
        window.Button(1099)->click();
        refreshing = false;
        clicker.stop();
        QVERIFY(clicks >= 3);
        QCOMPARE(idleDuringRefresh, 0);
        QCOMPARE(sim.Requests().mid(before), refresh);
        QCOMPARE(sim.MessageBoxes().size(), 3);
        QVERIFY(!window.IsBusy());
        QCOMPARE(window.OperationalMode(), 0);
    }

    // The channel box and the ASI input port box: a choice made while the
    // window is busy is dropped and the box goes back to the channel or port
    // the fields hold; text typed into a box, Enter included, never shows.
    void choiceBoxesShowOnlyWhatTheFieldsHold()
    {
        SimWindow sim({TURNAROUND, QStringLiteral("1")});
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        const int before = sim.Requests().size();
        for (int id : {1134, 1132}) {
            QvCombo *box = window.Combo(id);
            window.SetBusy(true);
            ChooseFromList(box, 2);
            QCOMPARE(box->currentIndex(), 0);
            QCOMPARE(box->currentText(), QStringLiteral("1"));
            window.SetBusy(false);

            box->lineEdit()->selectAll();
            QTest::keyClicks(box->lineEdit(), QStringLiteral("7"));
            QTest::keyClick(box->lineEdit(), Qt::Key_Return);
            QCOMPARE(box->currentText(), QStringLiteral("1"));
            QCOMPARE(box->lineEdit()->text(), QStringLiteral("1"));
        }
        QCOMPARE(window.SelectedChannel(), 0);
        QCOMPARE(window.SelectedPort(), 0);
        QCOMPARE(sim.Requests().size(), before);
    }

    // A module that answers the first request 400 ms late, after its
    // time-out and after the retry has gone out: the module is confirmed and
    // every group is filled.
    void firstReplyLate()
    {
        SimWindow sim({TURNAROUND, QStringLiteral("1"), QStringLiteral("--late-by"), QStringLiteral("1:400")});
        QVERIFY2(sim.WaitConnected(), qPrintable(sim.StatusTexts().join(" | ") + " || " + sim.Requests().join(" ")));
        Xrn5816UtilDlg &window = sim.Window();
        QCOMPARE(window.StatusLine()->text(), QStringLiteral("OK"));
        for (int id : {1002, 1009, 1016, 1088, 1059, 1082})
            QVERIFY2(!window.Edit(id)->text().isEmpty(), qPrintable(QString::number(id)));
        QCOMPARE(window.Edit(1002)->text(), QStringLiteral("XRN-5816"));
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

    // While a slow refresh of all groups runs, every command of the window
    // is ignored: the requests are exactly those of a refresh.
    void commandsDuringARefreshDoNothing()
    {
        SimWindow sim({TURNAROUND, QStringLiteral("15")});
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        for (int id : {1011, 1025, 1009, 1022, 1112})
            window.Edit(id)->setText(QStringLiteral("1"));

        int before = sim.Requests().size();
        window.Button(1099)->click();
        QVERIFY(!window.IsBusy());
        const QStringList refresh = sim.Requests().mid(before);
        QVERIFY(refresh.size() >= 23);

        before = sim.Requests().size();
        const int clicksWhileBusy = WhileRefreshing(window, [&] {
            for (int id : {1099, 1007, 1010, 1018, 1029, 1030, 1012, 1023, 1020, 1116, 1027, 1021})
                window.Button(id)->click();
            QvCombo *box = window.Combo(1100);
            box->lineEdit()->selectAll();
            QTest::keyClicks(box->lineEdit(), QStringLiteral("7"));
        });
        QVERIFY(clicksWhileBusy >= 3);
        QCOMPARE(sim.Requests().mid(before), refresh);
        QCOMPARE(sim.App().CurrentPortName(), sim.PortPath());
        QCOMPARE(window.OperationalMode(), 0);
        QVERIFY(sim.MessageBoxes().isEmpty());
        // The name typed meanwhile is taken once the window is free, so the
        // box does not go on showing a port that is not the one in use.
        QTRY_COMPARE_WITH_TIMEOUT(sim.App().CurrentPortName(), QStringLiteral("7"), SimWindow::WAIT_MS);
        QVERIFY(sim.WaitIdle());
        QVERIFY(window.OperationalMode() < 0);
    }
};

SIM_WINDOW_TEST_MAIN(ConnectionTest)

#include "test_connection.moc"
