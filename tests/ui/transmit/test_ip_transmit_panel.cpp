// The "Cat 0x82 - IP transmit settings" group of the main window, connected
// to the module simulator: the channel box, the refresh, the set buttons
// with their read-back, refused address texts, and the group's state by the
// module's mode and application.
#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include "qv_colours.h"
#include "qv_combo.h"
#include "qv_edit.h"
#include "sim_window_fixture.h"

namespace {

// Every field of the group in the order of its reads, with its setting.
const QList<QPair<int, int>> FIELDS = {{1059, 3},  {1061, 4},  {1065, 5},  {1067, 6},  {1069, 7},  {1070, 8}, {1072, 9},
                                       {1074, 10}, {1076, 11}, {1077, 12}, {1078, 13}, {1060, 14}, {1121, 15}};
const int BUTTONS[] = {1080, 1063, 1064, 1066, 1068, 1062, 1071, 1073, 1075, 1079, 1122};

constexpr int CHANNEL_BOX = 1134;
constexpr int REFRESH_BUTTON = 1080;

// Quick replies, so that a refresh of the whole window takes little time.
const QStringList QUICK = {QStringLiteral("--turnaround-ms"), QStringLiteral("1")};

// A request of category 0x82 as SimWindow::Requests gives it.
QString Read(int setting, int index)
{
    return QString::asprintf("4082%02Xr%04X", setting, index);
}

QString Write(int setting, int index, const QString &data)
{
    return QString::asprintf("4082%02Xw%04X", setting, index) + data;
}

QStringList ReadsOfEveryField(int index)
{
    QStringList reads;
    for (const auto &[field, setting] : FIELDS)
        reads << Read(setting, index);
    return reads;
}

// The requests the simulator took in since the last call.
class NewRequests
{
  public:
    explicit NewRequests(SimWindow &sim) : m_sim(sim), m_seen(sim.Requests().size()) {}
    QStringList operator()()
    {
        const QStringList all = m_sim.Requests();
        const QStringList fresh = all.mid(m_seen);
        m_seen = all.size();
        return fresh;
    }

  private:
    SimWindow &m_sim;
    qsizetype m_seen;
};

// Replaces the text of a field as a user does, so that it is marked changed.
void TypeInto(QvEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

} // namespace

class IpTransmitPanelTest : public QObject
{
    Q_OBJECT

  private slots:
    // The connection reads channel 1; choosing another channel reads every
    // field again with that channel as the index.
    void choosingAChannelReadsItsFields_data()
    {
        QTest::addColumn<int>("position");
        QTest::newRow("channel 3") << 2;
        QTest::newRow("channel 4") << 3;
    }

    void choosingAChannelReadsItsFields()
    {
        QFETCH(int, position);
        SimWindow sim(QUICK);
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        QVERIFY(sim.Requests().contains(Read(15, 0)));
        QCOMPARE(dlg.Edit(1076)->text(), QStringLiteral("0"));
        NewRequests requests(sim);

        ChooseFromList(dlg.Combo(CHANNEL_BOX), position);
        QCOMPARE(dlg.SelectedChannel(), position);
        QCOMPARE(requests(), ReadsOfEveryField(position));
        // The simulator's channel n sends to 239.10.0.n and ff0e::10:n.
        QCOMPARE(dlg.Edit(1076)->text(), QString::number(position));
        QCOMPARE(dlg.Edit(1067)->text(), QStringLiteral("239.10.0.%1").arg(position + 1));
        QCOMPARE(dlg.Edit(1060)->text(), QStringLiteral("ff0e::10:%1").arg(position + 1));
        for (const auto &[field, setting] : FIELDS)
            QVERIFY2(!dlg.Edit(field)->text().isEmpty(), qPrintable(QString::number(field)));
        QVERIFY(sim.MessageBoxes().isEmpty());
        QVERIFY(!dlg.IsBusy());

        // The refresh button reads the chosen channel again.
        dlg.Button(REFRESH_BUTTON)->click();
        QCOMPARE(requests(), ReadsOfEveryField(position));
    }

    // Text typed into the box's edit field, Enter included, chooses nothing,
    // and the box goes on showing the channel the fields hold.
    void typedChannelTextChangesNothing()
    {
        SimWindow sim(QUICK);
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        NewRequests requests(sim);
        QLineEdit *text = dlg.Combo(CHANNEL_BOX)->lineEdit();
        text->selectAll();
        QTest::keyClicks(text, QStringLiteral("3"));
        QTest::keyClick(text, Qt::Key_Return);
        QCOMPARE(text->text(), QStringLiteral("1"));
        QCOMPARE(dlg.SelectedChannel(), 0);
        QCOMPARE(requests(), QStringList());
        QCOMPARE(dlg.Edit(1076)->text(), QStringLiteral("0"));
    }

    // Each numeric set button writes the field's number to the chosen
    // channel, reads the setting back and shows it; FEC enable and #TP per
    // IP then have the network group and the device status read again.
    void setButtonWritesAndShowsTheReadBack_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("setting");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("statusRefreshed");
        const struct {
            const char *name;
            int button, field, setting;
            const char *typed, *data, *shown;
            bool statusRefreshed;
        } rows[] = {
            {"FEC enable", 1063, 1059, 3, "1", "01", "1", true},
            {"FEC #cols, hex", 1064, 1061, 4, "0x14", "0014", "20", false},
            {"FEC #rows, blanks around", 1066, 1065, 5, " 12 ", "000C", "12", false},
            {"UDP port", 1071, 1070, 8, "5000", "1388", "5000", false},
            {"#TP per IP", 1073, 1072, 9, "4", "04", "4", true},
            {"Protocol", 1075, 1074, 10, "0", "00", "0", false},
            {"Time to live", 1079, 1078, 13, "255", "FF", "255", false},
            {"FEC dimension", 1122, 1121, 15, "0", "00", "0", false},
        };
        for (const auto &r : rows)
            QTest::newRow(r.name) << r.button << r.field << r.setting << QString(r.typed) << QString(r.data)
                                  << QString(r.shown) << r.statusRefreshed;
    }

    void setButtonWritesAndShowsTheReadBack()
    {
        QFETCH(int, button);
        QFETCH(int, field);
        QFETCH(int, setting);
        QFETCH(QString, typed);
        QFETCH(QString, data);
        QFETCH(QString, shown);
        QFETCH(bool, statusRefreshed);
        SimWindow sim(QUICK);
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        ChooseFromList(dlg.Combo(CHANNEL_BOX), 1);
        NewRequests requests(sim);

        QvEdit *edit = dlg.Edit(field);
        TypeInto(edit, typed);
        QVERIFY(edit->IsChanged());
        dlg.Button(button)->click();

        const QStringList sent = requests();
        QVERIFY2(sent.size() >= 2, qPrintable(sent.join(' ')));
        QCOMPARE(sent.mid(0, 2), (QStringList{Write(setting, 1, data), Read(setting, 1)}));
        if (statusRefreshed) {
            // The network group first, then the device status.
            const qsizetype network = sent.indexOf(QStringLiteral("400301r"));
            const qsizetype status = sent.indexOf(QStringLiteral("408304r0000"));
            QCOMPARE(network, 2);
            QVERIFY2(status > network, qPrintable(sent.join(' ')));
            QVERIFY(sent.contains(QStringLiteral("40030Cr")));
        } else {
            QCOMPARE(sent.size(), 2);
        }
        QCOMPARE(edit->text(), shown);
        QVERIFY(!edit->IsChanged());
        QCOMPARE(edit->CurrentColour(), QV_COLOUR_EDITABLE);
        QVERIFY(sim.MessageBoxes().isEmpty());
        QVERIFY(!dlg.IsBusy());
    }

    // A number too large for the setting is refused before anything is
    // sent: the field turns red and keeps the user's text; no box.
    void numberOutOfRangeIsRefused_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("typed");
        QTest::newRow("300, 1-byte FEC enable") << 1063 << 1059 << "300";
        QTest::newRow("256, 1-byte Time to live") << 1079 << 1078 << "256";
        QTest::newRow("65536, 2-byte UDP port") << 1071 << 1070 << "65536";
    }

    void numberOutOfRangeIsRefused()
    {
        QFETCH(int, button);
        QFETCH(int, field);
        QFETCH(QString, typed);
        SimWindow sim(QUICK);
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        NewRequests requests(sim);

        QvEdit *edit = dlg.Edit(field);
        TypeInto(edit, typed);
        dlg.Button(button)->click();

        QCOMPARE(requests(), QStringList());
        QVERIFY(sim.MessageBoxes().isEmpty());
        QCOMPARE(edit->text(), typed);
        QCOMPARE(edit->CurrentColour(), QV_COLOUR_ERROR);
        QVERIFY(!dlg.IsBusy());
    }

    // An address that is accepted is written to the chosen channel, then the
    // whole group is read again.
    void addressIsWrittenAndTheGroupReadAgain_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("shown");
        QTest::newRow("IPv4") << 1068 << 1067 << "10.1.2.254" << Write(6, 3, "0A0102FE") << "10.1.2.254";
        QTest::newRow("IPv4, blanks") << 1068 << 1067 << " 192. 168.0.1" << Write(6, 3, "C0A80001") << "192.168.0.1";
        QTest::newRow("IPv6") << 1062 << 1060 << "2001:DB8::1" << Write(14, 3, "20010DB8000000000000000000000001")
                              << "2001:db8::1";
    }

    void addressIsWrittenAndTheGroupReadAgain()
    {
        QFETCH(int, button);
        QFETCH(int, field);
        QFETCH(QString, typed);
        QFETCH(QString, write);
        QFETCH(QString, shown);
        SimWindow sim(QUICK);
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        ChooseFromList(dlg.Combo(CHANNEL_BOX), 3);
        NewRequests requests(sim);

        QvEdit *edit = dlg.Edit(field);
        TypeInto(edit, typed);
        dlg.Button(button)->click();

        QCOMPARE(requests(), QStringList{write} + ReadsOfEveryField(3));
        QCOMPARE(edit->text(), shown);
        QCOMPARE(edit->CurrentColour(), QV_COLOUR_EDITABLE);
        QVERIFY(sim.MessageBoxes().isEmpty());
        QVERIFY(!dlg.IsBusy());
    }

    // A refused address text turns its field red, sends nothing and shows
    // no box; the field stays red until a refresh shows the module's value.
    void refusedAddressTurnsTheFieldRed_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("typed");
        QTest::newRow("IPv4, three numbers") << 1068 << 1067 << "10.0.0";
        QTest::newRow("IPv4, octet above 255") << 1068 << 1067 << "10.0.0.256";
        QTest::newRow("IPv4, all ones") << 1068 << 1067 << "255.255.255.255";
        QTest::newRow("IPv4, empty") << 1068 << 1067 << "";
        QTest::newRow("IPv6, two runs") << 1062 << 1060 << "1::2::3";
        QTest::newRow("IPv6, dotted tail") << 1062 << 1060 << "::ffff:1.2.3.4";
        QTest::newRow("IPv6, group too large") << 1062 << 1060 << "12345::1";
    }

    void refusedAddressTurnsTheFieldRed()
    {
        QFETCH(int, button);
        QFETCH(int, field);
        QFETCH(QString, typed);
        SimWindow sim(QUICK);
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        QvEdit *edit = dlg.Edit(field);
        const QString moduleValue = edit->text();
        NewRequests requests(sim);

        TypeInto(edit, typed);
        dlg.Button(button)->click();
        QCOMPARE(requests(), QStringList());
        QCOMPARE(edit->CurrentColour(), QV_COLOUR_ERROR);
        QCOMPARE(edit->text(), typed);
        QVERIFY(sim.MessageBoxes().isEmpty());
        QVERIFY(!dlg.IsBusy());

        dlg.Button(REFRESH_BUTTON)->click();
        QCOMPARE(edit->text(), moduleValue);
        QCOMPARE(edit->CurrentColour(), QV_COLOUR_EDITABLE);
    }

    // A refusal's red ends when the group is blanked: after a change to the
    // failsafe application the group is enabled but blank, and its address
    // fields show the editable colour, not the red of the text that is gone.
    void refusedAddressIsNotRedOnceBlanked()
    {
        SimWindow sim(QUICK + QStringList{"--reboot-ms", "300"});
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        TypeInto(dlg.Edit(1067), QStringLiteral("10.0.0"));
        dlg.Button(1068)->click();
        TypeInto(dlg.Edit(1060), QStringLiteral("1::g"));
        dlg.Button(1062)->click();
        QCOMPARE(dlg.Edit(1067)->CurrentColour(), QV_COLOUR_ERROR);
        QCOMPARE(dlg.Edit(1060)->CurrentColour(), QV_COLOUR_ERROR);

        TypeInto(dlg.Edit(1009), QStringLiteral("0"));
        dlg.Button(1012)->click();
        QVERIFY(sim.WaitIdle());
        QCOMPARE(dlg.ApplicationValue(), 0);
        for (int id : {1067, 1060}) {
            QvEdit *edit = dlg.Edit(id);
            QVERIFY(edit->isEnabled());
            QVERIFY(edit->text().isEmpty());
            QCOMPARE(edit->CurrentColour(), QV_COLOUR_EDITABLE);
        }
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

    // Only a module in operational mode 0 running its normal application
    // fills the group; in mode 1 the group is greyed out, in the failsafe
    // application it is enabled but blank and its set buttons do nothing.
    void groupByModeAndApplication_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("application");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("mode 1") << QStringList{"--mode", "1"} << 1 << 1 << false;
        QTest::newRow("failsafe application") << QStringList{"--application", "0"} << 0 << 0 << true;
    }

    void groupByModeAndApplication()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, mode);
        QFETCH(int, application);
        QFETCH(bool, enabled);
        SimWindow sim(QUICK + arguments);
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        QCOMPARE(dlg.OperationalMode(), mode);
        if (mode == 0)
            QCOMPARE(dlg.ApplicationValue(), application);
        QVERIFY(dlg.Combo(CHANNEL_BOX)->isEnabled() == enabled);
        for (const auto &[field, setting] : FIELDS) {
            QvEdit *edit = dlg.Edit(field);
            QVERIFY2(edit->text().isEmpty(), qPrintable(QString::number(field)));
            QVERIFY2(edit->isEnabled() == enabled, qPrintable(QString::number(field)));
            if (!enabled)
                QCOMPARE(edit->CurrentColour(), edit->DisabledColour());
        }
        for (int button : BUTTONS)
            QVERIFY2(dlg.Button(button)->isEnabled() == enabled, qPrintable(QString::number(button)));
        for (const QString &request : sim.Requests())
            QVERIFY2(!request.startsWith(QStringLiteral("4082")), qPrintable(request));

        NewRequests requests(sim);
        TypeInto(dlg.Edit(1070), QStringLiteral("5000"));
        dlg.Button(1071)->click();
        dlg.Button(REFRESH_BUTTON)->click();
        QCOMPARE(requests(), QStringList());
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

    // A read the module refuses ends the refresh with one box; the fields
    // read before it keep their values, the others stay blank.
    void failedReadEndsTheRefresh()
    {
        SimWindow sim(QUICK + QStringList{"--error", "0x82:9"});
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        sim.MessageBoxes().clear(); // the connection's own refresh met it too
        NewRequests requests(sim);

        dlg.Button(REFRESH_BUTTON)->click();
        QCOMPARE(requests(), ReadsOfEveryField(0).mid(0, 7));
        QCOMPARE(sim.MessageBoxes().size(), 1);
        QVERIFY(sim.MessageBoxes().first().endsWith(QStringLiteral("XRN_E_ERROR_REPLY")));
        for (qsizetype i = 0; i < FIELDS.size(); ++i)
            QVERIFY2(dlg.Edit(FIELDS[i].first)->text().isEmpty() == (i >= 6), qPrintable(QString::number(i)));
        QVERIFY(!dlg.IsBusy());
    }

    // When the network group's refresh after a FEC write fails, its box is
    // the only one and the device status is not read without the busy flag.
    void failedNetworkRefreshEndsTheWrite()
    {
        SimWindow sim(QUICK + QStringList{"--error", "3:12"});
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        sim.MessageBoxes().clear();
        NewRequests requests(sim);

        TypeInto(dlg.Edit(1059), QStringLiteral("1"));
        dlg.Button(1063)->click();
        const QStringList sent = requests();
        QCOMPARE(sent.mid(0, 2), (QStringList{Write(3, 0, "01"), Read(3, 0)}));
        QCOMPARE(sent.last(), QStringLiteral("40030Cr"));
        QCOMPARE(dlg.Edit(1059)->text(), QStringLiteral("1"));
        QCOMPARE(sim.MessageBoxes().size(), 1);
        QVERIFY(sim.MessageBoxes().first().endsWith(QStringLiteral("XRN_E_ERROR_REPLY")));
        QVERIFY(!dlg.IsBusy());
    }

    // While another command holds the busy flag, a choice of channel and
    // the buttons are dropped; the box goes back to the channel shown.
    void commandsWhileBusyAreDropped()
    {
        SimWindow sim(QUICK);
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        NewRequests requests(sim);

        dlg.SetBusy(true);
        ChooseFromList(dlg.Combo(CHANNEL_BOX), 2);
        TypeInto(dlg.Edit(1070), QStringLiteral("5000"));
        for (int button : BUTTONS)
            dlg.Button(button)->click();
        QCOMPARE(requests(), QStringList());
        QCOMPARE(dlg.SelectedChannel(), 0);
        QCOMPARE(dlg.Combo(CHANNEL_BOX)->currentIndex(), 0);
        QCOMPARE(dlg.Combo(CHANNEL_BOX)->currentText(), QStringLiteral("1"));
        QVERIFY(sim.MessageBoxes().isEmpty());
        dlg.SetBusy(false);
    }
};

SIM_WINDOW_TEST_MAIN(IpTransmitPanelTest)

#include "test_ip_transmit_panel.moc"
