// The device properties, configuration and network groups against
// xrn5816-sim: write buttons with their read-back, refused values, the
// application value that gates the writes, and the channel status colour.
#include <QAbstractButton>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "comm_error.h"
#include "ip_addr_change_dlg.h"
#include "sim_window_fixture.h"

namespace {

const QStringList FAST = {QStringLiteral("--turnaround-ms"), QStringLiteral("1")};

// The requests made since `from`.
QStringList Since(const SimWindow &sim, int from)
{
    return sim.Requests().mid(from);
}

} // namespace

class PanelsTest : public QObject
{
    Q_OBJECT

  private slots:
    void writeButtons_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("I2C address, hex") << 1029 << 1011 << "0x50"
                                          << "0x50" << QStringList{"400109w50", "400109r"};
        QTest::newRow("I2C address, decimal") << 1029 << 1011 << "80"
                                              << "0x50" << QStringList{"400109w50", "400109r"};
        QTest::newRow("baud rate") << 1030 << 1025 << "57600"
                                   << "57600" << QStringList{"40010Aw0000E100", "40010Ar"};
        QTest::newRow("volatile storage") << 1023 << 1022 << "1"
                                          << "1" << QStringList{"400203w01", "400203r"};
        QTest::newRow("port enable") << 1116 << 1112 << "2"
                                     << "2" << QStringList{"40030Bw02", "40030Br"};
    }

    // Each write button writes the field's number, reads the setting back
    // and shows it, which clears the field's changed marking.
    void writeButtons()
    {
        QFETCH(int, button);
        QFETCH(int, field);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QStringList, requests);
        SimWindow sim(FAST);
        QVERIFY(sim.WaitConnected());
        QvEdit *edit = sim.Window().Edit(field);
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        QVERIFY(edit->IsChanged());
        QCOMPARE(edit->CurrentColour(), QV_COLOUR_CHANGED);

        const int from = sim.Requests().size();
        sim.Window().Button(button)->click();
        QVERIFY(!sim.Window().IsBusy());
        QCOMPARE(Since(sim, from), requests);
        QCOMPARE(edit->text(), shown);
        QVERIFY(!edit->IsChanged());
        QCOMPARE(edit->CurrentColour(), QV_COLOUR_EDITABLE);
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

    // 300 does not fit the 1-byte I2C address: refused before anything is
    // sent, the field turns red and keeps the user's text; no box.
    void i2cAddressOutOfRange()
    {
        SimWindow sim(FAST);
        QVERIFY(sim.WaitConnected());
        QvEdit *edit = sim.Window().Edit(1011);
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("300"));
        const int from = sim.Requests().size();
        sim.Window().Button(1029)->click();
        QVERIFY(!sim.Window().IsBusy());
        QVERIFY(sim.MessageBoxes().isEmpty());
        QVERIFY(Since(sim, from).isEmpty());
        QCOMPARE(edit->text(), QStringLiteral("300"));
        QCOMPARE(edit->CurrentColour(), QV_COLOUR_ERROR);
    }

    // A write of the configuration group that the module refuses or cannot
    // take now gets the error box, and a text that is no value of the
    // setting is refused before anything is sent (red, no box); the field
    // keeps the user's text. The Application write reboots the module only
    // when the module took it: neither case shows the reboot text or waits.
    void failedConfigurationWrite_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("field");
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<int>("failure"); // XRN_OK: refused, the field turns red
        QTest::newRow("Application, error reply") << 1012 << 1009 << QStringList{"--error", "2:2"} << "0"
                                                  << QStringList{"400202w00"} << int(XRN_E_ERROR_REPLY);
        QTest::newRow("Application, busy reply")
            << 1012 << 1009 << QStringList{"--busy", "2:2"} << "0" << QStringList{"400202w00"} << int(XRN_E_BUSY_REPLY);
        QTest::newRow("Application, not a number")
            << 1012 << 1009 << QStringList{} << "0x" << QStringList{} << int(XRN_OK);
        QTest::newRow("Application, out of range")
            << 1012 << 1009 << QStringList{} << "256" << QStringList{} << int(XRN_OK);
        QTest::newRow("volatile storage, error reply") << 1023 << 1022 << QStringList{"--error", "2:3"} << "1"
                                                       << QStringList{"400203w01"} << int(XRN_E_ERROR_REPLY);
        QTest::newRow("volatile storage, busy reply")
            << 1023 << 1022 << QStringList{"--busy", "2:3"} << "1" << QStringList{"400203w01"} << int(XRN_E_BUSY_REPLY);
    }

    void failedConfigurationWrite()
    {
        QFETCH(int, button);
        QFETCH(int, field);
        QFETCH(QStringList, simArguments);
        QFETCH(QString, typed);
        QFETCH(QStringList, requests);
        QFETCH(int, failure);
        SimWindow sim(FAST + simArguments);
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        sim.MessageBoxes().clear();
        QvEdit *edit = window.Edit(field);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        const int from = sim.Requests().size();
        const int fromStatus = sim.StatusTexts().size();
        window.Button(button)->click();
        QVERIFY(!window.IsBusy());
        QCOMPARE(Since(sim, from), requests);
        QCOMPARE(sim.MessageBoxes(), failure == XRN_OK ? QStringList{} : QStringList{CommErrorText(failure)});
        QCOMPARE(sim.StatusTexts().mid(fromStatus), QStringList{});
        QCOMPARE(window.OperationalMode(), 0);
        QCOMPARE(edit->text(), typed);
        QCOMPARE(edit->CurrentColour(), failure == XRN_OK ? QV_COLOUR_ERROR : QV_COLOUR_CHANGED);
    }

    // A read of the configuration group that fails shows the error box and
    // leaves its field (and those after it) blank, never a 0 that looks like
    // the module's value.
    void failedConfigurationReadShowsNoValue_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QString>("volatileStorage");
        QTest::addColumn<int>("failure");
        QTest::newRow("#Flash writes, error reply")
            << QStringList{"--error", "2:5"} << QStringList{"400202r", "400203r", "400205r"} << "0"
            << int(XRN_E_ERROR_REPLY);
        QTest::newRow("#Flash writes, busy")
            << QStringList{"--busy", "2:5"} << QStringList{"400202r", "400203r", "400205r"} << "0"
            << int(XRN_E_BUSY_REPLY);
        QTest::newRow("volatile storage, busy")
            << QStringList{"--busy", "2:3"} << QStringList{"400202r", "400203r"} << "" << int(XRN_E_BUSY_REPLY);
    }

    void failedConfigurationReadShowsNoValue()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QStringList, requests);
        QFETCH(QString, volatileStorage);
        QFETCH(int, failure);
        SimWindow sim(FAST + simArguments);
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        // The connection's own refresh met the failure as well.
        QCOMPARE(sim.MessageBoxes(), QStringList{CommErrorText(failure)});
        QVERIFY(window.Edit(1028)->text().isEmpty());
        sim.MessageBoxes().clear();

        const int from = sim.Requests().size();
        window.Button(1010)->click();
        QVERIFY(!window.IsBusy());
        QCOMPARE(Since(sim, from), requests);
        QCOMPARE(sim.MessageBoxes(), QStringList{CommErrorText(failure)});
        QCOMPARE(window.Edit(1009)->text(), QStringLiteral("1"));
        QCOMPARE(window.Edit(1022)->text(), volatileStorage);
        QVERIFY(window.Edit(1028)->text().isEmpty());
    }

    // A refresh that fails stops at the failed read with one box; the fields
    // read before keep their values, the others stay blank.
    void failedRefreshStopsAtTheFailedRead()
    {
        SimWindow sim(
            {QStringLiteral("--turnaround-ms"), QStringLiteral("1"), QStringLiteral("--error"), QStringLiteral("1:6")});
        QVERIFY(sim.WaitConnected());
        sim.MessageBoxes().clear();
        sim.Window().Button(1007)->click();
        QVERIFY(!sim.Window().IsBusy());
        QCOMPARE(sim.MessageBoxes(), QStringList{CommErrorText(XRN_E_ERROR_REPLY)});
        QCOMPARE(sim.Window().Edit(1002)->text(), QStringLiteral("XRN-5816"));
        for (int id : {1004, 1008, 1011, 1025, 1026})
            QVERIFY(sim.Window().Edit(id)->text().isEmpty());
    }

    // "Store" persists all settings in the normal application.
    void storeWritesPersistAll()
    {
        SimWindow sim(FAST);
        QVERIFY(sim.WaitConnected());
        const int from = sim.Requests().size();
        sim.Window().Button(1020)->click();
        QVERIFY(!sim.Window().IsBusy());
        QCOMPARE(Since(sim, from), QStringList{"400204w01"});
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

    // In the failsafe application the network group is enabled but blank,
    // and Store, Change and the port-enable button do nothing.
    void failsafeApplicationGatesTheWrites()
    {
        SimWindow sim({QStringLiteral("--turnaround-ms"), QStringLiteral("1"), QStringLiteral("--application"),
                       QStringLiteral("0")});
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        QCOMPARE(window.ApplicationValue(), 0);
        QCOMPARE(window.Edit(1009)->text(), QStringLiteral("0"));
        for (int id : {1016, 1015, 1017, 1014, 1019, 1024, 1113, 1114, 1115, 1112, 1141}) {
            QVERIFY(window.Edit(id)->text().isEmpty());
            QVERIFY(window.Edit(id)->isEnabled());
        }
        window.Edit(1112)->setText(QStringLiteral("0"));
        const int from = sim.Requests().size();
        for (int id : {1020, 1021, 1116})
            window.Button(id)->click();
        QVERIFY(!window.IsBusy());
        QVERIFY(Since(sim, from).isEmpty());
        QVERIFY(sim.MessageBoxes().isEmpty());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // The channel settings status: red while the configured bitrate is too
    // high (1), light yellow again once it is valid (0).
    void channelStatusColour()
    {
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("state"));
        QFile file(state);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // FEC 1 x 1 on channel 1 triples its rate beyond what the port takes.
        file.write("setting 82 03 0000 01\nsetting 82 04 0000 0001\nsetting 82 05 0000 0001\n");
        file.close();
        SimWindow sim({QStringLiteral("--turnaround-ms"), QStringLiteral("1"), QStringLiteral("--state"), state});
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        QCOMPARE(window.Edit(1141)->text(), QStringLiteral("1"));
        QCOMPARE(window.Edit(1141)->CurrentColour(), QV_COLOUR_ERROR);

        // With the port disabled no bitrate counts.
        window.Edit(1112)->setText(QStringLiteral("0"));
        window.Button(1116)->click();
        QCOMPARE(window.Edit(1112)->text(), QStringLiteral("0"));
        window.Button(1018)->click();
        QVERIFY(!window.IsBusy());
        QCOMPARE(window.Edit(1141)->text(), QStringLiteral("0"));
        QCOMPARE(window.Edit(1141)->CurrentColour(), QV_COLOUR_READ_ONLY);
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

    // Change opens the Change IP Address dialog and re-reads the network
    // group however it was closed.
    void changeReReadsTheNetworkGroup()
    {
        SimWindow sim(FAST);
        QVERIFY(sim.WaitConnected());
        bool opened = false;
        QTimer closer;
        closer.setInterval(20);
        connect(&closer, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<IpAddrChangeDlg *>(QApplication::activeModalWidget());
            if (dialog != nullptr && dialog->isVisible()) {
                opened = true;
                dialog->close();
            }
        });
        closer.start();
        const int from = sim.Requests().size();
        sim.Window().Button(1021)->click();
        closer.stop();
        QVERIFY(!sim.Window().IsBusy());
        QVERIFY(opened);
        const QStringList after = Since(sim, from);
        const QStringList group = {"400301r", "400302r", "400303r", "400304r", "400306r", "400307r",
                                   "400308r", "400309r", "40030Ar", "40030Br", "40030Cr"};
        QVERIFY(after.size() >= group.size());
        QCOMPARE(after.mid(after.size() - group.size()), group);
        QCOMPARE(sim.Window().Edit(1016)->text(), QStringLiteral("192.168.10.5"));
        QVERIFY(sim.MessageBoxes().isEmpty());
    }
};

SIM_WINDOW_TEST_MAIN(PanelsTest)

#include "test_panels.moc"
