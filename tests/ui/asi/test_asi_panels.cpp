// The "Cat 0x83 - ASI input" group and the "Device status" group against the
// module simulator.
#include <QAbstractButton>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "asi_test_support.h"
#include "qv_combo.h"
#include "qv_edit.h"
#include "xrn_handler.h"

namespace {

// Every field of the ASI input group in the order of its reads, with its
// setting.
const QList<QPair<int, int>> ASI_FIELDS = {{1082, 1},  {1081, 2},  {1083, 3}, {1085, 4},  {1086, 5},
                                           {1087, 6},  {1128, 8},  {1124, 9}, {1126, 10}, {1129, 11},
                                           {1101, 12}, {1130, 13}, {1131, 14}};
// The device status: TS rate and #Dropped field of ports 1 to 4.
const int RATE_FIELDS[] = {1088, 1091, 1090, 1092};
const int DROPPED_FIELDS[] = {1089, 1102, 1103, 1104};
// The simulator's ports carry these rates; port 2's maximum bitrate (20
// Mbps) is below its rate, so it drops packets.
const char *const SIM_RATES[] = {"38014976", "24882352", "0", "0"};

constexpr int PORT_BOX = 1132;

// Stands in for the network panel, which the ASI input group refreshes: it
// notes whether the caller held the busy flag.
class RecordingPanel : public WindowPanel
{
  public:
    explicit RecordingPanel(Xrn5816UtilDlg &dlg) : m_dlg(dlg) {}
    void Clear() override {}
    void Refresh() override { busyAtRefresh << m_dlg.IsBusy(); }
    QList<bool> busyAtRefresh;

  private:
    Xrn5816UtilDlg &m_dlg;
};

// Writes an 8-byte counter of category 0x83 directly, as only the module
// itself could: the program's writes take 32-bit values.
XrnResult WriteCounter(int setting, int index, uint64_t value)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
    uint8_t echo[8];
    XrnHandler.request = XrnRequest{XRN_MODULE_ADDRESS, 0x83, setting, false, index, bytes, 8, true, false, 0};
    XrnHandler.reply = XrnReply{0, 0, 0, 0, 0, 0, 8, false, echo};
    return XrnTransact(false);
}

// Refreshes the two groups as the refresh of all panels does, under the
// busy flag.
void RefreshAsiGroups(Xrn5816UtilDlg &dlg)
{
    dlg.SetBusy(true);
    dlg.Panel(PanelId::DeviceStatus)->Refresh();
    dlg.Panel(PanelId::AsiInput)->Refresh();
    dlg.SetBusy(false);
}

} // namespace

class AsiPanelsTest : public QObject
{
    Q_OBJECT

  private slots:
    // Choosing a port reads every field of that port, in order, with its
    // index; the device status is not read again and keeps all four ports.
    void choosingAPortReadsItsFields_data()
    {
        QTest::addColumn<int>("position");
        QTest::newRow("port 4") << 3;
        QTest::newRow("port 2") << 1;
    }

    void choosingAPortReadsItsFields()
    {
        QFETCH(int, position);
        SimWindow sim(QuickSimArguments());
        QVERIFY(Connect(sim));
        Xrn5816UtilDlg &dlg = sim.Window();

        ChooseFromList(dlg.Combo(PORT_BOX), position);
        QCOMPARE(dlg.SelectedPort(), position);
        QStringList expected;
        for (const auto &[field, setting] : ASI_FIELDS)
            expected << AsiRead(setting, position);
        QCOMPARE(NewRequests(sim), expected);
        QCOMPARE(dlg.Edit(1081)->text(), QString::number(position)); // physical port
        QCOMPARE(dlg.Edit(1085)->text(), QString::fromLatin1(SIM_RATES[position]));
        for (const auto &[field, setting] : ASI_FIELDS)
            QVERIFY2(!dlg.Edit(field)->text().isEmpty(), qPrintable(QString::number(field)));
        for (int port = 0; port < 4; ++port) {
            QCOMPARE(dlg.Edit(RATE_FIELDS[port])->text(), QString::fromLatin1(SIM_RATES[port]));
            QVERIFY(!dlg.Edit(DROPPED_FIELDS[port])->text().isEmpty());
        }
        QVERIFY(sim.MessageBoxes().isEmpty());
        QVERIFY(!dlg.IsBusy());
    }

    // Typing into the port box's text changes neither the port nor anything
    // shown.
    void typingIntoThePortBoxChangesNothing()
    {
        SimWindow sim(QuickSimArguments());
        QVERIFY(Connect(sim));
        Xrn5816UtilDlg &dlg = sim.Window();
        QvCombo *box = dlg.Combo(PORT_BOX);
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), QStringLiteral("3"));
        sim.App().PumpPendingMessages();
        QCOMPARE(dlg.SelectedPort(), 0);
        QVERIFY(NewRequests(sim).isEmpty());
    }

    // The refresh button of the device status reads the TS rates, then the
    // dropped counts, of ports 1 to 4 and shows them in their rows.
    void deviceStatusShowsAllFourPorts()
    {
        SimWindow sim(QuickSimArguments());
        QVERIFY(Connect(sim));
        Xrn5816UtilDlg &dlg = sim.Window();
        dlg.Button(1032)->click();
        QStringList expected;
        for (int setting : {4, 14})
            for (int port = 0; port < 4; ++port)
                expected << AsiRead(setting, port);
        QCOMPARE(NewRequests(sim), expected);
        for (int port = 0; port < 4; ++port)
            QCOMPARE(dlg.Edit(RATE_FIELDS[port])->text(), QString::fromLatin1(SIM_RATES[port]));
        QCOMPARE(dlg.Edit(DROPPED_FIELDS[0])->text(), QStringLiteral("0"));
        QVERIFY(dlg.Edit(DROPPED_FIELDS[1])->text().toLongLong() > 0);
        QVERIFY(!dlg.IsBusy());
    }

    // A set button writes the typed value to the chosen port, reads it back
    // and shows it; Enable and the maximum bitrate then have the network
    // panel and the device status read again.
    void setButtonWritesReadsBackAndShows_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("setting");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("digits");
        QTest::addColumn<bool>("refreshesOthers");
        QTest::newRow("packet size") << 1084 << 1082 << 1 << "1"
                                     << "01" << false;
        QTest::newRow("enable") << 1127 << 1128 << 8 << "2"
                                << "02" << true;
        QTest::newRow("polarity") << 1125 << 1124 << 9 << "0x2"
                                  << "02" << false;
        QTest::newRow("max bitrate") << 1123 << 1126 << 10 << "255"
                                     << "FF" << true;
        QTest::newRow("blanks around") << 1125 << 1124 << 9 << " 1 "
                                       << "01" << false;
    }

    void setButtonWritesReadsBackAndShows()
    {
        QFETCH(int, button);
        QFETCH(int, field);
        QFETCH(int, setting);
        QFETCH(QString, typed);
        QFETCH(QString, digits);
        QFETCH(bool, refreshesOthers);
        SimWindow sim(QuickSimArguments());
        QVERIFY(Connect(sim));
        Xrn5816UtilDlg &dlg = sim.Window();
        auto *network = new RecordingPanel(dlg);
        dlg.SetPanel(PanelId::Network, std::unique_ptr<WindowPanel>(network));
        dlg.Panel(PanelId::DeviceStatus)->Clear();
        dlg.SetSelectedPort(2);

        QvEdit *edit = dlg.Edit(field);
        edit->clear();
        QTest::keyClicks(edit, typed);
        QVERIFY(edit->IsChanged());
        dlg.Button(button)->click();

        QStringList expected{QString::asprintf("4083%02Xw0002", setting) + digits, AsiRead(setting, 2)};
        if (refreshesOthers) {
            for (int s : {4, 14})
                for (int port = 0; port < 4; ++port)
                    expected << AsiRead(s, port);
        }
        QCOMPARE(NewRequests(sim), expected);
        QCOMPARE(edit->text(), QString::number(digits.toInt(nullptr, 16)));
        QVERIFY(!edit->IsChanged());
        QCOMPARE(network->busyAtRefresh, refreshesOthers ? QList<bool>{true} : QList<bool>{});
        QCOMPARE(dlg.Edit(RATE_FIELDS[0])->text().isEmpty(), !refreshesOthers);
        QVERIFY(sim.MessageBoxes().isEmpty());
        QVERIFY(!dlg.IsBusy());
    }

    // 300 does not fit the 1-byte maximum bitrate: nothing is sent, the
    // field turns red, no box, and the window takes commands again.
    void valueTooLargeIsRefused()
    {
        SimWindow sim(QuickSimArguments());
        QVERIFY(Connect(sim));
        Xrn5816UtilDlg &dlg = sim.Window();
        QTest::keyClicks(dlg.Edit(1126), QStringLiteral("300"));
        dlg.Button(1123)->click();
        QVERIFY(NewRequests(sim).isEmpty());
        QVERIFY(sim.MessageBoxes().isEmpty());
        QCOMPARE(dlg.Edit(1126)->CurrentColour(), QV_COLOUR_ERROR);
        QVERIFY(!dlg.IsBusy());
    }

    // A reset button writes zero to the chosen port's counter, all sixteen
    // digits of it, reads the counter back and shows it; the device status
    // is not read.
    void resetWritesZeroAndShowsTheCount_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("setting");
        QTest::newRow("#Valid of port 2") << 1142 << 1086 << 5;
        QTest::newRow("#Violations of port 2") << 1143 << 1087 << 6;
        QTest::newRow("#Dropped of port 2") << 1144 << 1131 << 14;
    }

    void resetWritesZeroAndShowsTheCount()
    {
        QFETCH(int, button);
        QFETCH(int, field);
        QFETCH(int, setting);
        SimWindow sim(QuickSimArguments());
        QVERIFY(Connect(sim));
        Xrn5816UtilDlg &dlg = sim.Window();
        QCOMPARE(WriteCounter(setting, 1, 5000000000ULL), XRN_OK);
        ChooseFromList(dlg.Combo(PORT_BOX), 1);
        QVERIFY(dlg.Edit(field)->text().toLongLong() >= 5000000000LL);
        NewRequests(sim);

        dlg.Button(button)->click();
        QCOMPARE(NewRequests(sim),
                 (QStringList{QString::asprintf("4083%02Xw0001", setting) + QString(16, u'0'), AsiRead(setting, 1)}));
        bool number = false;
        const qlonglong shown = dlg.Edit(field)->text().toLongLong(&number);
        QVERIFY(number);
        QVERIFY(shown >= 0 && shown < 5000000000LL);
        QVERIFY(sim.MessageBoxes().isEmpty());
        QVERIFY(!dlg.IsBusy());
    }

    // Counters above 32 bits are shown in full in both groups.
    void largeCountersShownInFull_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("field");
        QTest::newRow("#Violations") << 6 << 1087;
        QTest::newRow("#Dropped") << 14 << 1131;
        QTest::newRow("device status #Dropped") << 14 << 1089;
    }

    void largeCountersShownInFull()
    {
        QFETCH(int, setting);
        QFETCH(int, field);
        SimWindow sim(QuickSimArguments());
        QVERIFY(Connect(sim));
        Xrn5816UtilDlg &dlg = sim.Window();
        QCOMPARE(WriteCounter(setting, 0, 0x123456789ABCULL), XRN_OK);
        RefreshAsiGroups(dlg);
        // Port 1 counts neither violations nor drops: the value stays.
        QCOMPARE(dlg.Edit(field)->text(), QStringLiteral("20015998343868"));
    }

    // A failed read stops its group with one box, the fields not yet read
    // blank; the refresh button of the ASI input group still has the network
    // panel and the device status read, each under the busy flag.
    void failedReadStopsTheGroup()
    {
        SimWindow sim(QuickSimArguments({"--error", "0x83:4"}));
        QVERIFY(Connect(sim));
        Xrn5816UtilDlg &dlg = sim.Window();
        auto *network = new RecordingPanel(dlg);
        dlg.SetPanel(PanelId::Network, std::unique_ptr<WindowPanel>(network));

        dlg.Button(1013)->click();
        QCOMPARE(NewRequests(sim),
                 (QStringList{AsiRead(1, 0), AsiRead(2, 0), AsiRead(3, 0), AsiRead(4, 0), AsiRead(4, 0)}));
        for (int id : {1082, 1081, 1083})
            QVERIFY(!dlg.Edit(id)->text().isEmpty());
        for (int id : {1085, 1086, 1131, 1088, 1089})
            QVERIFY(dlg.Edit(id)->text().isEmpty());
        QCOMPARE(sim.MessageBoxes().size(), 2);
        for (const QString &box : sim.MessageBoxes())
            QVERIFY(box.endsWith(QStringLiteral("XRN_E_ERROR_REPLY")));
        QCOMPARE(network->busyAtRefresh, QList<bool>{true});
        QVERIFY(!dlg.IsBusy());
    }

    // Commands that arrive while the busy flag is set are dropped.
    void clicksWhileBusyDoNothing_data()
    {
        QTest::addColumn<int>("button");
        for (int id : {1032, 1013, 1084, 1127, 1125, 1123, 1142, 1143, 1144})
            QTest::newRow(qPrintable(QString::number(id))) << id;
        QTest::newRow("port box") << PORT_BOX;
    }

    void clicksWhileBusyDoNothing()
    {
        QFETCH(int, button);
        SimWindow sim(QuickSimArguments());
        QVERIFY(Connect(sim));
        Xrn5816UtilDlg &dlg = sim.Window();
        dlg.SetBusy(true);
        if (button == PORT_BOX)
            ChooseFromList(dlg.Combo(PORT_BOX), 2);
        else
            dlg.Button(button)->click();
        QVERIFY(NewRequests(sim).isEmpty());
        QCOMPARE(dlg.SelectedPort(), 0);
        QVERIFY(dlg.IsBusy());
    }

    // What the two groups show and allow by the module's operational mode
    // and application.
    void groupsByModeAndApplication_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("asiEnabled");
        QTest::addColumn<bool>("filled");
        QTest::newRow("mode 0, normal application") << QStringList{} << true << true;
        QTest::newRow("mode 1") << QStringList{"--mode", "1"} << false << false;
        QTest::newRow("failsafe application") << QStringList{"--application", "0"} << true << false;
    }

    void groupsByModeAndApplication()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, asiEnabled);
        QFETCH(bool, filled);
        SimWindow sim(QuickSimArguments(arguments));
        QVERIFY(Connect(sim));
        Xrn5816UtilDlg &dlg = sim.Window();

        for (const auto &[field, setting] : ASI_FIELDS) {
            QCOMPARE(dlg.Edit(field)->isEnabled(), asiEnabled);
            QCOMPARE(dlg.Edit(field)->text().isEmpty(), !filled);
        }
        for (int id : {1013, 1084, 1127, 1125, 1123, 1142, 1143, 1144})
            QCOMPARE(dlg.Button(id)->isEnabled(), asiEnabled);
        QCOMPARE(dlg.Combo(PORT_BOX)->isEnabled(), asiEnabled);
        // The device status is enabled whenever a module is connected.
        for (int port = 0; port < 4; ++port) {
            for (int id : {RATE_FIELDS[port], DROPPED_FIELDS[port]}) {
                QVERIFY(dlg.Edit(id)->isEnabled());
                QCOMPARE(dlg.Edit(id)->text().isEmpty(), !filled);
            }
        }
        QVERIFY(dlg.Button(1032)->isEnabled());
        const bool readsAsi = sim.Requests().join(' ').contains(QStringLiteral("4083"));
        QCOMPARE(readsAsi, filled);

        // Set and reset buttons do nothing unless the normal application runs.
        if (asiEnabled && !filled) {
            dlg.Button(1084)->click();
            dlg.Button(1142)->click();
            QVERIFY(NewRequests(sim).isEmpty());
        }

        // Without a module both groups are blank and disabled.
        dlg.SetOperationalMode(Xrn5816UtilDlg::MODE_NO_MODULE);
        dlg.ClearAllPanels();
        QVERIFY(!dlg.Edit(1082)->isEnabled());
        QVERIFY(!dlg.Edit(1088)->isEnabled());
        QVERIFY(!dlg.Button(1032)->isEnabled());
        QVERIFY(dlg.Edit(1088)->text().isEmpty());
    }

  private:
    // Connects the window to a new simulator; the requests and boxes of the
    // start-up are passed over.
    bool Connect(SimWindow &sim)
    {
        if (!sim.WaitConnected())
            return false;
        m_seen = sim.Requests().size();
        sim.MessageBoxes().clear();
        return true;
    }

    QStringList NewRequests(const SimWindow &sim) { return ::NewRequests(sim, m_seen); }

    qsizetype m_seen = 0;
};

SIM_WINDOW_TEST_MAIN(AsiPanelsTest)

#include "test_asi_panels.moc"
