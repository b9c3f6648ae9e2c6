// The start-up step with the port names and the stored port of the test's
// choosing: which text goes into the COM-port box and which name is opened.
// The fixture's port opens nothing.
#include <QTest>

#include <memory>

#include "qv_combo.h"
#include "qv_edit.h"
#include "window_fixture.h"
#include "xrn5816_util_dlg.h"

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

    // Every edit of the box's text is stored and tried, also texts that do
    // not open; a text that is the current port name is not tried again.
    void everyEditIsTried()
    {
        FixtureServices services;
        Xrn5816UtilDlg window(services);
        QTRY_VERIFY_WITH_TIMEOUT(!window.StartUpTimer().isActive(), 10000);
        QvCombo *box = window.Combo(1100);
        QTest::keyClicks(box->lineEdit(), QStringLiteral("COM12"));
        QCOMPARE(services.openedPorts, (QStringList{"C", "CO", "COM", "COM1", "COM12"}));
        QCOMPARE(services.storedComPort, QStringLiteral("COM12"));
        window.OnComPortEditChange();
        QCOMPARE(services.openedPorts.size(), 5);
    }
};

QTEST_MAIN(StartUpTest)

#include "test_start_up.moc"
