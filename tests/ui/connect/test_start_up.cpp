// The start-up step with the port names and the stored port of the test's
// choosing: which text goes into the COM-port box and which name is opened.
// The fixture's port opens nothing.
#include <QTest>

#include <memory>

#include "qv_combo.h"
#include "qv_edit.h"
#include "window_fixture.h"
#include "xrn5816_util_dlg.h"

// Shows the window as the active one and waits until its start-up step has
// run, so that typing reaches the COM-port box. False when it does not get
// there.
bool ShowPastStartUp(Xrn5816UtilDlg &window)
{
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    return QTest::qWaitFor([&window] { return !window.StartUpTimer().isActive(); }, 10000);
}

class StartUpTest : public QObject
{
    Q_OBJECT

  private slots:
    void startUpStep_data()
    {
        QTest::addColumn<QStringList>("portNames");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("first port found, not first in text order")
            << QStringList{"COM3", "COM10", "COM1"} << QString() << "COM3" << QStringList{"COM3"};
        QTest::newRow("stored port before the ports found") << QStringList{"COM3"} << "/dev/ttyUSB0"
                                                            << "/dev/ttyUSB0" << QStringList{"/dev/ttyUSB0"};
        QTest::newRow("stored digit") << QStringList() << "5"
                                      << "5" << QStringList{"COM5"};
        QTest::newRow("two digits as typed") << QStringList() << "05"
                                             << "05" << QStringList{"05"};
        QTest::newRow("nothing") << QStringList() << QString() << QString() << QStringList();
    }

    void startUpStep()
    {
        QFETCH(QStringList, portNames);
        QFETCH(QString, stored);
        QFETCH(QString, boxText);
        QFETCH(QStringList, opened);
        FixtureServices services;
        services.portNames = portNames;
        services.storedComPort = stored;
        Xrn5816UtilDlg window(services);
        QTRY_VERIFY_WITH_TIMEOUT(!window.StartUpTimer().isActive(), 10000);
        QVERIFY(!window.IsBusy());

        QvCombo *box = window.Combo(1100);
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        QStringList sorted = portNames;
        sorted.sort(Qt::CaseInsensitive);
        QCOMPARE(items, sorted);
        QCOMPARE(box->currentText(), boxText);
        QCOMPARE(services.openedPorts, opened);
        QCOMPARE(services.storedComPort, stored.isEmpty() ? boxText : stored);
        QCOMPARE(services.currentPortName, boxText);
        if (opened.isEmpty()) {
            QVERIFY(window.StatusLine()->text().isEmpty());
            QCOMPARE(window.OperationalMode(), Xrn5816UtilDlg::MODE_NOT_KNOWN);
        } else {
            QCOMPARE(window.StatusLine()->text(), QStringLiteral("Can't open COM port"));
            QCOMPARE(window.OperationalMode(), Xrn5816UtilDlg::MODE_PORT_NOT_OPEN);
        }
    }

    void aTypedNameIsTakenWhenFinished_data()
    {
        QTest::addColumn<QString>("finish");
        QTest::newRow("pause") << "pause";
        QTest::newRow("Enter") << "Enter";
        QTest::newRow("leaving the box") << "leave";
    }

    // A name typed into the box is opened and stored once it is finished,
    // never the names on the way to it (COM1 on the way to COM12 may be
    // another device). Taking it again while its port is not open tries it
    // again; once it is open, it is not opened twice.
    void aTypedNameIsTakenWhenFinished()
    {
        QFETCH(QString, finish);
        FixtureServices services;
        Xrn5816UtilDlg window(services);
        QVERIFY(ShowPastStartUp(window));
        QvCombo *box = window.Combo(1100);
        box->lineEdit()->setFocus();
        QTest::keyClicks(box->lineEdit(), QStringLiteral("COM12"));
        QVERIFY(window.TypedPortPending());
        QVERIFY(services.openedPorts.isEmpty());
        QVERIFY(services.storedComPort.isEmpty());

        auto takeIt = [&] {
            if (finish == QLatin1String("Enter"))
                QTest::keyClick(box->lineEdit(), Qt::Key_Return);
            else if (finish == QLatin1String("leave"))
                window.StatusLine()->setFocus();
            else
                QTest::qWait(Xrn5816UtilDlg::TYPED_PORT_PAUSE_MS / 2);
        };
        takeIt();
        QTRY_VERIFY_WITH_TIMEOUT(!window.TypedPortPending(), 10000);
        QCOMPARE(services.openedPorts, QStringList{"COM12"});
        QCOMPARE(services.storedComPort, QStringLiteral("COM12"));
        QCOMPARE(window.OperationalMode(), Xrn5816UtilDlg::MODE_PORT_NOT_OPEN);

        // Nothing typed since: leaving the box takes nothing; Enter tries
        // the name again, as its port is not open (the adapter may have been
        // plugged in since).
        box->lineEdit()->setFocus();
        window.StatusLine()->setFocus();
        QCOMPARE(services.openedPorts.size(), 1);
        box->lineEdit()->setFocus();
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!window.TypedPortPending(), 10000);
        QCOMPARE(services.openedPorts, (QStringList{"COM12", "COM12"}));

        // The same name typed again: its port is not open, so it is tried.
        box->lineEdit()->setFocus();
        QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
        QTest::keyClicks(box->lineEdit(), QStringLiteral("2"));
        services.openResult = 0;
        takeIt();
        QTRY_VERIFY_WITH_TIMEOUT(!window.TypedPortPending(), 10000);
        QCOMPARE(services.openedPorts, (QStringList{"COM12", "COM12", "COM12"}));

        // Open now: the same name is not opened again, typed or by Enter.
        box->lineEdit()->setFocus();
        QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
        QTest::keyClicks(box->lineEdit(), QStringLiteral("2"));
        takeIt();
        QTRY_VERIFY_WITH_TIMEOUT(!window.TypedPortPending(), 10000);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!window.TypedPortPending(), 10000);
        QCOMPARE(services.openedPorts.size(), 3);
    }

    // The name opened is the name typed, also where it begins a listed one.
    void aTypedNameIsOpenedAsTyped()
    {
        FixtureServices services;
        services.portNames = QStringList{"COM10", "/dev/ttyUSB10"};
        Xrn5816UtilDlg window(services);
        QVERIFY(ShowPastStartUp(window));
        QvCombo *box = window.Combo(1100);
        for (const QString &typed : {QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB1")}) {
            box->lineEdit()->setFocus();
            box->lineEdit()->selectAll();
            QTest::keyClicks(box->lineEdit(), typed);
            QTest::keyClick(box->lineEdit(), Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(!window.TypedPortPending(), 10000);
            QCOMPARE(services.openedPorts.last(), typed);
            QCOMPARE(services.storedComPort, typed);
            QCOMPARE(box->currentText(), typed);
        }
    }

    // A name typed while a command runs waits: it is taken once the user
    // finishes it after the command has ended, not inside the command.
    void aTypedNameWaitsWhileBusy()
    {
        FixtureServices services;
        Xrn5816UtilDlg window(services);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(!window.StartUpTimer().isActive(), 10000);
        QvCombo *box = window.Combo(1100);
        window.SetBusy(true);
        QTest::keyClicks(box->lineEdit(), QStringLiteral("ttyUSB0"));
        QTest::qWait(Xrn5816UtilDlg::TYPED_PORT_PAUSE_MS * 2);
        QVERIFY(services.openedPorts.isEmpty());
        QVERIFY(window.TypedPortPending());
        window.SetBusy(false);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        QCOMPARE(services.openedPorts, QStringList{"ttyUSB0"});
    }
};

QTEST_MAIN(StartUpTest)

#include "test_start_up.moc"
