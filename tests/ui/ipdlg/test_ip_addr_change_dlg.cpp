// The Change IP Address dialog against xrn5816-sim on a pseudo-terminal,
// through the application's real serial port: what it reads when it opens,
// what its radio buttons and OK write (in the order the simulator logs
// them), the fields it refuses, and what it does when an exchange fails.
#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "address_text.h"
#include "comm_error.h"
#include "ip_addr_change_dlg.h"
#include "qv_edit.h"
#include "sim_window_fixture.h"
#include "xrn_setting_access.h"

namespace {

constexpr int STATIC_FIELD_IDS[] = {1102, 1103, 1104, 1138, 1139, 1140};

// The category 3 settings of `requests` ("400307r", "400307w02"): reads
// when `op` is 'r', writes when it is 'w'.
QList<int> Settings(const QStringList &requests, char op)
{
    QList<int> settings;
    for (const QString &request : requests) {
        if (request.size() >= 7 && request.mid(2, 2) == QLatin1String("03") && request[6] == QLatin1Char(op))
            settings << request.mid(4, 2).toInt(nullptr, 16);
    }
    return settings;
}

// The module's category 3 setting as the dialog shows it.
QString ModuleText(int setting)
{
    constexpr int32_t category = IpAddrChangeDlg::CATEGORY;
    if (setting == 8 || setting == 10) {
        Ipv6Address address;
        uint8_t bytes[Ipv6Address::BYTE_COUNT] = {};
        if (XrnGetBytes16(category, setting, 0, bytes) != XRN_OK)
            return QStringLiteral("read failed");
        address.FromBytes(bytes);
        return QString::fromStdString(address.Format());
    }
    uint32_t value = 0;
    if (XrnGetValue(category, setting, 0, &value) != XRN_OK)
        return QStringLiteral("read failed");
    if (setting >= 1 && setting <= 3)
        return QString::fromStdString(Ipv4Octets::Format(value));
    return QString::number(value);
}

// The dialog's text that says which field OK refused.
QString StatusText(IpAddrChangeDlg &dialog)
{
    const QLabel *status = dialog.findChild<QLabel *>(QStringLiteral("1146"));
    return status != nullptr ? status->text() : QStringLiteral("no status text");
}

// That text for a refused field.
QString RefusedText(int field)
{
    const QMap<int, QString> names = {{1102, "IPv4 address"}, {1103, "Subnet mask"}, {1104, "Gateway"},
                                      {1138, "IPv6 address"}, {1139, "IPv6 prefix"}, {1140, "IPv6 gateway"}};
    return QStringLiteral("Nothing written: %1 is not valid").arg(names.value(field));
}

// What a run of the dialog left behind.
struct Outcome {
    int result = -1;
    bool shown = false;
    bool stayedOpen = false; // still open after the last action
    QList<int> reads;
    QList<int> writes;
};

} // namespace

class IpAddrChangeDlgTest : public QObject
{
    Q_OBJECT

  private:
    QTemporaryDir m_dir;
    std::unique_ptr<SimWindow> m_sim;
    qsizetype m_base = 0; // requests logged before the dialog

    Xrn5816UtilDlg &Window() { return m_sim->Window(); }
    QStringList &Boxes() { return m_sim->MessageBoxes(); }
    QStringList NewRequests() const { return m_sim->Requests().mid(m_base); }

    // The simulator's settings file: DHCP on or off, the rest as it leaves
    // the factory.
    QString StateFile(bool dhcp)
    {
        const QString path = m_dir.filePath(QStringLiteral("state"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(dhcp ? "setting 03 04 0000 01\n" : "setting 03 04 0000 00\n");
        return path;
    }

    // The window connected to the simulator, start-up done: for the Change
    // button, which acts only with a module in its normal application.
    bool StartConnected(bool dhcp, const QStringList &options = {})
    {
        m_sim = std::make_unique<SimWindow>(QStringList{"--state", StateFile(dhcp)} + options);
        if (!m_sim->WaitConnected()) {
            qWarning() << "not connected:" << m_sim->PortPath() << m_sim->StatusTexts() << m_sim->MessageBoxes();
            return false;
        }
        m_base = m_sim->Requests().size();
        return true;
    }

    // The window left without a port at start-up; the simulator's port is
    // then opened directly, so that the dialog's requests count from 1 (the
    // faults of the simulator are given by request number) and no start-up
    // refresh stands between the test and the dialog.
    bool StartModule(bool dhcp, const QStringList &options = {})
    {
        SimWindowOptions windowOptions;
        windowOptions.simArguments = QStringList{"--state", StateFile(dhcp)} + options;
        windowOptions.storeSimPort = false;
        m_sim = std::make_unique<SimWindow>(windowOptions);
        if (!m_sim->WaitForStartUp() || m_sim->App().OpenComPort(m_sim->PortPath()) != 0)
            return false;
        m_base = m_sim->Requests().size();
        return true;
    }

    // Runs the dialog modally; `drive` acts on it once it is shown. A dialog
    // still open after `drive` is cancelled.
    Outcome Run(IpAddrChangeDlg &dialog, const std::function<void(IpAddrChangeDlg &)> &drive)
    {
        Outcome outcome;
        QTimer poll;
        poll.setInterval(0);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (!dialog.isVisible())
                return;
            poll.stop();
            outcome.shown = true;
            drive(dialog);
            outcome.stayedOpen = dialog.isVisible();
            if (outcome.stayedOpen)
                QTest::mouseClick(dialog.Button(2), Qt::LeftButton);
        });
        poll.start();
        // As the Change button does, the dialog runs under the busy flag.
        Window().SetBusy(true);
        outcome.result = dialog.exec();
        Window().SetBusy(false);
        poll.stop();
        outcome.reads = Settings(NewRequests(), 'r');
        outcome.writes = Settings(NewRequests(), 'w');
        return outcome;
    }

    // The user's actions, one a text: "click <id>" (a radio button, OK 1 or
    // Cancel 2), "type <id> <text>" (replaces the field's text) or
    // "key <id> Return|Space|Escape" (the control tabbed to, then the key).
    static void Act(IpAddrChangeDlg &dialog, const QStringList &actions)
    {
        for (const QString &action : actions) {
            const QStringList words = action.split(QLatin1Char(' '));
            const int id = words.value(1).toInt();
            if (words[0] == QLatin1String("key")) {
                QWidget *control = dialog.findChild<QWidget *>(QString::number(id));
                QVERIFY2(control && control->isEnabled(), qPrintable(action));
                const QMap<QString, Qt::Key> keys = {
                    {"Return", Qt::Key_Return}, {"Space", Qt::Key_Space}, {"Escape", Qt::Key_Escape}};
                QVERIFY2(keys.contains(words.value(2)), qPrintable(action));
                control->setFocus(Qt::TabFocusReason);
                QTest::keyClick(control, keys.value(words.value(2)));
            } else if (words[0] == QLatin1String("click")) {
                QAbstractButton *button = dialog.Button(id);
                QVERIFY2(button && button->isEnabled(), qPrintable(action));
                // Radio buttons take clicks on their circle and their text.
                QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, button->height() / 2));
            } else {
                QvEdit *edit = dialog.Edit(id);
                QVERIFY2(edit && edit->isEnabled(), qPrintable(action));
                edit->setFocus();
                edit->selectAll();
                QTest::keyClick(edit, Qt::Key_Backspace);
                QTest::keyClicks(edit, words.mid(2).join(QLatin1Char(' ')));
            }
        }
    }

  private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void cleanup() { m_sim.reset(); }

    // Opening reads the IP version and DHCP, then (static only) the values
    // kept for comparison and the values shown.
    void opening_data()
    {
        QTest::addColumn<bool>("dhcp");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<int>("dhcpRadio");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<int>>("reads");
        QTest::addColumn<QList<int>>("writes");

        const QStringList moduleTexts = {"192.168.10.5", "255.255.255.0", "192.168.10.1", "fd00:10::5",
                                         "64",           "fd00:10::1"};
        const QList<int> showReads = {1, 2, 3, 8, 9, 10};
        QTest::newRow("DHCP on") << true << QStringList() << 1109 << QStringList(6, QString()) << QList<int>{7, 4}
                                 << QList<int>{};
        QTest::newRow("static") << false << QStringList() << 1110 << moduleTexts
                                << QList<int>{7, 4} + showReads + showReads << QList<int>{};
        QTest::newRow("DHCP on, then static clicked") << true << QStringList{"click 1110"} << 1110 << moduleTexts
                                                      << QList<int>{7, 4} + showReads << QList<int>{4};
    }

    void opening()
    {
        QFETCH(bool, dhcp);
        QFETCH(QStringList, actions);
        QFETCH(int, dhcpRadio);
        QFETCH(QStringList, texts);
        QFETCH(QList<int>, reads);
        QFETCH(QList<int>, writes);
        QVERIFY(StartModule(dhcp));

        IpAddrChangeDlg dialog(Window());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Change IP Address"));
        QStringList shownTexts;
        QList<bool> enabled;
        QList<int> checked;
        const Outcome outcome = Run(dialog, [&](IpAddrChangeDlg &d) {
            Act(d, actions);
            for (int id : STATIC_FIELD_IDS) {
                shownTexts << d.Edit(id)->text();
                enabled << d.Edit(id)->isEnabled();
                // Editable colours; no change marking (the texts came from the module).
                QVERIFY(d.Edit(id)->CurrentColour() != QV_COLOUR_ERROR);
            }
            enabled << d.findChild<QWidget *>(QStringLiteral("1108"))->isEnabled();
            for (int id : {1105, 1106, 1107, 1135, 1136, 1137})
                enabled << d.findChild<QLabel *>(QString::number(id))->isEnabled();
            for (int id : {1109, 1110, 1117, 1118, 1119}) {
                if (d.Button(id)->isChecked())
                    checked << id;
            }
        });
        QVERIFY(outcome.shown);
        QCOMPARE(outcome.result, int(QDialog::Rejected));
        QCOMPARE(shownTexts, texts);
        QCOMPARE(enabled, QList<bool>(13, dhcpRadio == 1110));
        // The module starts with IP version 2, "IPv4 + IPv6".
        QCOMPARE(checked, (QList<int>{dhcpRadio, 1119}));
        QCOMPARE(outcome.reads, reads);
        QCOMPARE(outcome.writes, writes);
        QCOMPARE(Boxes(), QStringList());
    }

    // Through the window's Change button: Cancel after "Use DHCP" leaves
    // DHCP on, and the network group is re-read after the dialog closes.
    void changeButtonCancelAfterUseDhcp()
    {
        QVERIFY(StartConnected(false));
        QCOMPARE(Window().Edit(1014)->text(), QStringLiteral("0"));
        bool shown = false;
        QTimer poll;
        poll.setInterval(0);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *dialog = Window().findChild<IpAddrChangeDlg *>();
            if (dialog == nullptr || !dialog->isVisible())
                return;
            poll.stop();
            shown = true;
            Act(*dialog, {"click 1109", "click 2"});
        });
        poll.start();
        QTest::mouseClick(Window().Button(1021), Qt::LeftButton);
        poll.stop();
        QVERIFY(shown);
        QVERIFY(m_sim->WaitIdle());
        QCOMPARE(Settings(NewRequests(), 'w'), QList<int>{4});
        const QList<int> opening = {7, 4, 1, 2, 3, 8, 9, 10, 1, 2, 3, 8, 9, 10};
        const QList<int> group = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12};
        QCOMPARE(Settings(NewRequests(), 'r'), opening + group);
        QCOMPARE(Window().Edit(1014)->text(), QStringLiteral("1"));
        QCOMPARE(Boxes(), QStringList());
    }

    // The writes of OK (and of the DHCP radio buttons, at their click), the
    // fields refused in red with the dialog left open, and what the module
    // holds afterwards.
    void writes_data()
    {
        QTest::addColumn<bool>("dhcp");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QList<int>>("writes");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("refused");        // id of the red field, 0 for none
        QTest::addColumn<QStringList>("module"); // "<setting> <text>" held afterwards

        const int accepted = QDialog::Accepted;
        const int open = -1; // refused: the dialog stays open (and is then cancelled)
        const int cancelled = QDialog::Rejected;
        const QStringList toStaticIpv4 = {"click 1110", "click 1117", "type 1102 10.0.0.5", "type 1103 255.0.0.0",
                                          "type 1104 10.0.0.1"};
        const QStringList toStaticIpv6 = {"click 1110", "click 1118", "type 1138 fd00:20::7", "type 1139 48",
                                          "type 1140 fd00:20::1"};

        QTest::newRow("DHCP to static, IPv4")
            << true << toStaticIpv4 + QStringList{"click 1"} << QList<int>{4, 7, 1, 2, 3} << accepted << 0
            << QStringList{"4 0", "7 0", "1 10.0.0.5", "2 255.0.0.0", "3 10.0.0.1", "8 fd00:10::5"};
        QTest::newRow("DHCP to static, IPv6")
            << true << toStaticIpv6 + QStringList{"click 1"} << QList<int>{4, 7, 8, 9, 10} << accepted << 0
            << QStringList{"4 0", "7 1", "8 fd00:20::7", "9 48", "10 fd00:20::1", "1 192.168.10.5"};
        QTest::newRow("DHCP to static, both")
            << true << QStringList{"click 1110", "click 1119", "type 1103 255.255.0.0", "click 1"}
            << QList<int>{4, 7, 1, 2, 3, 8, 9, 10} << accepted << 0 << QStringList{"2 255.255.0.0", "9 64"};
        QTest::newRow("static, only the mask changed")
            << false << QStringList{"type 1103 255.255.0.0", "click 1"} << QList<int>{7, 2} << accepted << 0
            << QStringList{"2 255.255.0.0", "1 192.168.10.5"};
        QTest::newRow("static, IPv6 prefix and gateway changed")
            << false << QStringList{"type 1139 56", "type 1140 fd00:10::fe", "click 1"} << QList<int>{7, 9, 10}
            << accepted << 0 << QStringList{"9 56", "10 fd00:10::fe"};
        QTest::newRow("static, nothing changed")
            << false << QStringList{"click 1"} << QList<int>{7} << accepted << 0 << QStringList{"4 0", "7 2"};
        QTest::newRow("static to DHCP, OK") << false << QStringList{"click 1109", "click 1117", "click 1"}
                                            << QList<int>{4, 7} << accepted << 0 << QStringList{"4 1", "7 0"};
        QTest::newRow("Cancel after Use DHCP") << false << QStringList{"click 1109", "click 2"} << QList<int>{4}
                                               << cancelled << 0 << QStringList{"4 1", "2 255.255.255.0"};
        // Keys: a focused button takes Enter itself; in a field Enter is OK
        // and Esc is Cancel.
        const QStringList gatewayTyped = {"type 1104 192.168.10.99"};
        QTest::newRow("Enter on a focused Cancel writes nothing")
            << false << gatewayTyped + QStringList{"key 2 Return"} << QList<int>{} << cancelled << 0
            << QStringList{"3 192.168.10.1"};
        QTest::newRow("Space on a focused Cancel writes nothing")
            << false << gatewayTyped + QStringList{"key 2 Space"} << QList<int>{} << cancelled << 0
            << QStringList{"3 192.168.10.1"};
        QTest::newRow("Esc in a field writes nothing")
            << false << gatewayTyped + QStringList{"key 1104 Escape"} << QList<int>{} << cancelled << 0
            << QStringList{"3 192.168.10.1"};
        QTest::newRow("Enter in a field is OK") << false << gatewayTyped + QStringList{"key 1104 Return"}
                                                << QList<int>{7, 3} << accepted << 0 << QStringList{"3 192.168.10.99"};
        QTest::newRow("Enter on a focused OK") << false << gatewayTyped + QStringList{"key 1 Return"}
                                               << QList<int>{7, 3} << accepted << 0 << QStringList{"3 192.168.10.99"};
        QTest::newRow("Cancel writes nothing")
            << false << QStringList{"click 1117", "type 1102 10.1.1.1", "click 2"} << QList<int>{} << cancelled << 0
            << QStringList{"1 192.168.10.5", "7 2"};

        // Refused fields: every field OK would write is checked before the
        // first write, so nothing is written (the DHCP click wrote setting 4
        // at once); only the refused field is red and the dialog stays open.
        QTest::newRow("IPv4 address 300.1.1.1")
            << true << QStringList{"click 1110", "click 1117", "type 1102 300.1.1.1", "click 1"} << QList<int>{4}
            << open << 1102 << QStringList{"1 192.168.10.5", "7 2"};
        QTest::newRow("IPv4 address 255.255.255.255")
            << true << QStringList{"click 1110", "click 1117", "type 1102 255.255.255.255", "click 1"} << QList<int>{4}
            << open << 1102 << QStringList{"1 192.168.10.5"};
        QTest::newRow("subnet mask 10.0.0")
            << true << QStringList{"click 1110", "click 1117", "type 1102 10.0.0.5", "type 1103 10.0.0", "click 1"}
            << QList<int>{4} << open << 1103 << QStringList{"1 192.168.10.5", "2 255.255.255.0", "7 2"};
        QTest::newRow("changed IPv4 gateway 10.0.0") << false << QStringList{"type 1104 10.0.0", "click 1"}
                                                     << QList<int>{} << open << 1104 << QStringList{"3 192.168.10.1"};
        QTest::newRow("IPv6 gateway 1::g")
            << true << toStaticIpv6.mid(0, 4) + QStringList{"type 1140 1::g", "click 1"} << QList<int>{4} << open
            << 1140 << QStringList{"7 2", "8 fd00:10::5", "9 64", "10 fd00:10::1"};
        QTest::newRow("static, IPv4 only, IPv6 address emptied")
            << false << QStringList{"click 1117", "type 1102 192.168.10.9", "type 1138", "click 1"} << QList<int>{}
            << open << 1138 << QStringList{"1 192.168.10.5", "7 2", "8 fd00:10::5"};
        QTest::newRow("IPv4 address 1.2.3.4.5") << false << QStringList{"type 1102 1.2.3.4.5", "click 1"}
                                                << QList<int>{} << open << 1102 << QStringList{"1 192.168.10.5"};
        QTest::newRow("IPv4 address 1.2.3.4xyz, DHCP to static")
            << true << QStringList{"click 1110", "click 1117", "type 1102 1.2.3.4xyz", "click 1"} << QList<int>{4}
            << open << 1102 << QStringList{"1 192.168.10.5"};
        QTest::newRow("unchanged subnet mask with text after it")
            << false << QStringList{"type 1103 255.255.255.0 x", "click 1"} << QList<int>{} << open << 1103
            << QStringList{"2 255.255.255.0"};
        QTest::newRow("IPv6 prefix abc") << false << QStringList{"type 1102 10.9.9.9", "type 1139 abc", "click 1"}
                                         << QList<int>{} << open << 1139 << QStringList{"1 192.168.10.5", "9 64"};
        QTest::newRow("IPv6 prefix -1") << false << QStringList{"type 1139 -1", "click 1"} << QList<int>{} << open
                                        << 1139 << QStringList{"9 64"};
        QTest::newRow("IPv6 prefix 256, DHCP to static")
            << true << toStaticIpv6.mid(0, 3) + QStringList{"type 1139 256", "click 1"} << QList<int>{4} << open << 1139
            << QStringList{"8 fd00:10::5", "9 64"};
        QTest::newRow("two fields refused: the first is named")
            << false << QStringList{"type 1103 255.0.0", "type 1140 1::g", "click 1"} << QList<int>{} << open << 1103
            << QStringList{"2 255.255.255.0", "10 fd00:10::1"};
        QTest::newRow("IPv6 prefix with blanks and hexadecimal")
            << false << QStringList{"type 1139  0x30 ", "click 1"} << QList<int>{7, 9} << accepted << 0
            << QStringList{"9 48"};
    }

    void writes()
    {
        QFETCH(bool, dhcp);
        QFETCH(QStringList, actions);
        QFETCH(QList<int>, writes);
        QFETCH(int, result);
        QFETCH(int, refused);
        QFETCH(QStringList, module);
        QVERIFY(StartModule(dhcp));

        IpAddrChangeDlg dialog(Window());
        const Outcome outcome = Run(dialog, [&](IpAddrChangeDlg &d) { Act(d, actions); });
        QVERIFY(outcome.shown);
        QCOMPARE(outcome.writes, writes);
        if (result < 0) {
            QVERIFY(outcome.stayedOpen);
            QCOMPARE(outcome.result, int(QDialog::Rejected));
        } else {
            QVERIFY(!outcome.stayedOpen);
            QCOMPARE(outcome.result, result);
        }
        for (int id : STATIC_FIELD_IDS) {
            const bool red = dialog.Edit(id)->CurrentColour() == QV_COLOUR_ERROR;
            QVERIFY2(red == (id == refused), qPrintable(QString::number(id)));
        }
        QCOMPARE(StatusText(dialog), refused != 0 ? RefusedText(refused) : QString());
        QCOMPARE(Boxes(), QStringList());
        for (const QString &expected : module) {
            const int setting = expected.section(QLatin1Char(' '), 0, 0).toInt();
            QCOMPARE(QString::number(setting) + ' ' + ModuleText(setting), expected);
        }
    }

    // A refused field stays red after its text is corrected, while OK then
    // writes the corrected value.
    void refusedFieldStaysRed()
    {
        QVERIFY(StartModule(false));
        IpAddrChangeDlg dialog(Window());
        uint32_t colourAfterCorrection = 0;
        const Outcome outcome = Run(dialog, [&](IpAddrChangeDlg &d) {
            Act(d, {"type 1103 255.0.0", "click 1"});
            Act(d, {"type 1103 255.0.0.0"});
            colourAfterCorrection = d.Edit(1103)->CurrentColour();
            Act(d, {"click 1"});
        });
        QCOMPARE(colourAfterCorrection, QV_COLOUR_ERROR);
        QCOMPARE(outcome.result, int(QDialog::Accepted));
        QCOMPARE(outcome.writes, (QList<int>{7, 2}));
        QCOMPARE(ModuleText(2), QStringLiteral("255.0.0.0"));
    }

    // Each OK names the field it refuses and makes it the only red one; a
    // Cancel after refusals leaves the module as it was.
    void eachOkNamesTheFieldItRefuses()
    {
        QVERIFY(StartModule(false));
        IpAddrChangeDlg dialog(Window());
        QStringList texts;
        QList<QList<int>> red;
        const auto note = [&](IpAddrChangeDlg &d) {
            texts << StatusText(d);
            QList<int> ids;
            for (int id : STATIC_FIELD_IDS) {
                if (d.Edit(id)->CurrentColour() == QV_COLOUR_ERROR)
                    ids << id;
            }
            red << ids;
        };
        const Outcome outcome = Run(dialog, [&](IpAddrChangeDlg &d) {
            Act(d, {"click 1117", "type 1102 10.0.0.9", "type 1103 255.255.0", "click 1"});
            note(d);
            Act(d, {"type 1103 255.255.0.0", "type 1104 10.0.0.1.1", "click 1"});
            note(d);
            Act(d, {"click 2"});
        });
        QCOMPARE(texts, (QStringList{RefusedText(1103), RefusedText(1104)}));
        QCOMPARE(red, (QList<QList<int>>{{1103}, {1104}}));
        QCOMPARE(outcome.result, int(QDialog::Rejected));
        QCOMPARE(outcome.writes, QList<int>{});
        for (const char *expected : {"1 192.168.10.5", "2 255.255.255.0", "3 192.168.10.1", "7 2"}) {
            const int setting = QString(expected).section(QLatin1Char(' '), 0, 0).toInt();
            QCOMPARE(QString::number(setting) + ' ' + ModuleText(setting), QString(expected));
        }
    }

    // A read that fails while the dialog opens is reported once; the dialog
    // does not open and nothing is written.
    void openingReadFails_data()
    {
        QTest::addColumn<bool>("dhcp");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QList<int>>("reads");

        const int error = XRN_E_ERROR_REPLY;
        QTest::newRow("IP version") << false << QStringList{"--error", "3:7"} << error << QList<int>{7};
        QTest::newRow("DHCP") << true << QStringList{"--error", "3:4"} << error << QList<int>{7, 4};
        QTest::newRow("IPv6 gateway kept for comparison")
            << false << QStringList{"--error", "3:10"} << error << QList<int>{7, 4, 1, 2, 3, 8, 9, 10};
        // The 13th request is the second read of the prefix, for showing it.
        QTest::newRow("prefix shown") << false << QStringList{"--drop", "13"} << int(XRN_E_RX_FAILED)
                                      << QList<int>{7, 4, 1, 2, 3, 8, 9, 10, 1, 2, 3, 8, 9};
    }

    void openingReadFails()
    {
        QFETCH(bool, dhcp);
        QFETCH(QStringList, options);
        QFETCH(int, failure);
        QFETCH(QList<int>, reads);
        QVERIFY(StartModule(dhcp, options));

        IpAddrChangeDlg dialog(Window());
        const Outcome outcome = Run(dialog, [](IpAddrChangeDlg &) {});
        QVERIFY(!outcome.shown);
        QCOMPARE(outcome.result, int(QDialog::Rejected));
        QCOMPARE(Boxes(), QStringList{CommErrorText(failure)});
        QCOMPARE(outcome.reads, reads);
        QCOMPARE(outcome.writes, QList<int>{});
    }

    // A prefix whose read failed after "Use static IP address" was clicked
    // leaves its field empty; OK refuses it instead of writing 0.
    void prefixNeverReadIsNotWritten()
    {
        // Requests 1 and 2 open the dialog, 3 writes DHCP off, 4 to 8 read
        // 1, 2, 3, 8 and 9 for showing.
        QVERIFY(StartModule(true, {"--drop", "8"}));
        IpAddrChangeDlg dialog(Window());
        QString prefixText = QStringLiteral("not shown");
        const Outcome outcome = Run(dialog, [&](IpAddrChangeDlg &d) {
            Act(d, {"click 1110"});
            prefixText = d.Edit(1139)->text();
            Act(d, {"click 1118", "click 1"});
        });
        QCOMPARE(Boxes(), QStringList{CommErrorText(XRN_E_RX_FAILED)});
        QCOMPARE(prefixText, QString());
        QVERIFY(outcome.stayedOpen);
        QCOMPARE(outcome.writes, (QList<int>{4}));
        QCOMPARE(dialog.Edit(1139)->CurrentColour(), QV_COLOUR_ERROR);
        QCOMPARE(ModuleText(9), QStringLiteral("64"));
        QCOMPARE(ModuleText(8), QStringLiteral("fd00:10::5"));
    }

    // A write of OK that fails is reported and leaves the dialog open; OK
    // again writes from the start.
    void failedWriteKeepsTheDialogOpen()
    {
        // Requests 1 to 14 open the dialog, 15 writes the IP version, 16 the mask.
        QVERIFY(StartModule(false, {"--drop", "16"}));
        IpAddrChangeDlg dialog(Window());
        bool openAfterFailure = false;
        QStringList boxesAfterFailure;
        const Outcome outcome = Run(dialog, [&](IpAddrChangeDlg &d) {
            Act(d, {"type 1103 255.255.0.0", "click 1"});
            openAfterFailure = d.isVisible();
            boxesAfterFailure = Boxes();
            Act(d, {"click 1"});
        });
        QVERIFY(openAfterFailure);
        QCOMPARE(boxesAfterFailure, QStringList{CommErrorText(XRN_E_RX_FAILED)});
        QCOMPARE(outcome.result, int(QDialog::Accepted));
        QCOMPARE(outcome.writes, (QList<int>{7, 2, 7, 2}));
        QCOMPARE(ModuleText(2), QStringLiteral("255.255.0.0"));
    }

    // OK whose second field write fails: the first was taken, and OK again
    // compares with what the module now holds. The address typed back to
    // its old value is written too (it was left out: the module kept the
    // first OK's address while the dialog showed the old one).
    void okAgainComparesWithWhatTheModuleTook()
    {
        // Requests 1 to 14 open the dialog, 15 writes the IP version, 16 the
        // address, 17 the mask.
        QVERIFY(StartModule(false, {"--drop", "17"}));
        IpAddrChangeDlg dialog(Window());
        const Outcome outcome = Run(dialog, [&](IpAddrChangeDlg &d) {
            Act(d, {"type 1102 192.168.10.6", "type 1103 255.255.0.0", "click 1"});
            Act(d, {"type 1102 192.168.10.5", "click 1"});
        });
        QCOMPARE(Boxes(), QStringList{CommErrorText(XRN_E_RX_FAILED)});
        QCOMPARE(outcome.result, int(QDialog::Accepted));
        QCOMPARE(outcome.writes, (QList<int>{7, 1, 2, 7, 1, 2}));
        QCOMPARE(ModuleText(1), QStringLiteral("192.168.10.5"));
        QCOMPARE(ModuleText(2), QStringLiteral("255.255.0.0"));
    }

    // A DHCP choice whose reply comes too late was taken all the same: the
    // buttons and fields show what the module holds, read after the failure,
    // and OK writes no static address.
    void lateDhcpReplyShowsWhatTheModuleHolds()
    {
        // Requests 1 to 14 open the dialog, 15 writes DHCP on.
        QVERIFY(StartModule(false, {"--late", "15"}));
        IpAddrChangeDlg dialog(Window());
        bool dhcpShown = false;
        bool fieldsEnabled = true;
        const Outcome outcome = Run(dialog, [&](IpAddrChangeDlg &d) {
            Act(d, {"click 1109"});
            dhcpShown = d.Button(1109)->isChecked() && !d.Button(1110)->isChecked();
            fieldsEnabled = d.Edit(1103)->isEnabled();
            Act(d, {"click 1"});
        });
        QCOMPARE(Boxes(), QStringList{CommErrorText(XRN_E_RX_FAILED)});
        QVERIFY(dhcpShown);
        QVERIFY(!fieldsEnabled);
        QCOMPARE(outcome.result, int(QDialog::Accepted));
        QCOMPARE(outcome.writes, (QList<int>{4, 7}));
        QCOMPARE(ModuleText(4), QStringLiteral("1"));
    }

    // A DHCP choice whose write fails is reported and leaves the fields as
    // they were, and the buttons show the static address the module still
    // uses: OK then writes the address typed (with "Use DHCP" left selected
    // it would write none and close).
    void failedDhcpWriteLeavesTheFields()
    {
        // Requests 1 to 14 open the dialog, 15 writes DHCP on.
        QVERIFY(StartModule(false, {"--drop", "15"}));
        IpAddrChangeDlg dialog(Window());
        bool fieldsEnabled = false;
        bool staticShown = false;
        QString mask;
        const Outcome outcome = Run(dialog, [&](IpAddrChangeDlg &d) {
            Act(d, {"click 1109"});
            fieldsEnabled = d.Edit(1103)->isEnabled() && d.Edit(1139)->isEnabled();
            staticShown = d.Button(1110)->isChecked() && !d.Button(1109)->isChecked();
            mask = d.Edit(1103)->text();
            Act(d, {"type 1103 255.255.0.0", "click 1"});
        });
        QCOMPARE(Boxes(), QStringList{CommErrorText(XRN_E_RX_FAILED)});
        QVERIFY(fieldsEnabled);
        QVERIFY(staticShown);
        QCOMPARE(mask, QStringLiteral("255.255.255.0"));
        QCOMPARE(outcome.result, int(QDialog::Accepted));
        QCOMPARE(outcome.writes, (QList<int>{4, 7, 2}));
        QCOMPARE(ModuleText(4), QStringLiteral("0"));
        QCOMPARE(ModuleText(2), QStringLiteral("255.255.0.0"));
    }

    // The serial code lets window events run while it waits for the module:
    // clicks on Cancel, a radio button and OK that arrive then are ignored,
    // so no exchange starts inside another and the sequence ends as begun.
    void clicksDuringAnExchangeAreIgnored()
    {
        QVERIFY(StartModule(false, {"--turnaround-ms", "50"}));
        IpAddrChangeDlg dialog(Window());
        bool clickedMeanwhile = false;
        const Outcome outcome = Run(dialog, [&](IpAddrChangeDlg &d) {
            Act(d, {"type 1103 255.255.0.0"});
            // Runs at the first moment the serial code lets events run.
            QTimer::singleShot(0, &d, [&] {
                clickedMeanwhile = true;
                QTest::mouseClick(d.Button(2), Qt::LeftButton);
                QTest::mouseClick(d.Button(1109), Qt::LeftButton, {}, QPoint(5, d.Button(1109)->height() / 2));
                QTest::mouseClick(d.Button(1), Qt::LeftButton);
            });
            Act(d, {"click 1"});
        });
        QVERIFY(clickedMeanwhile);
        QCOMPARE(outcome.result, int(QDialog::Accepted));
        QCOMPARE(outcome.writes, (QList<int>{7, 2}));
        QVERIFY(dialog.Button(1110)->isChecked());
        QCOMPARE(ModuleText(4), QStringLiteral("0"));
        QCOMPARE(ModuleText(2), QStringLiteral("255.255.0.0"));
    }
};

SIM_WINDOW_TEST_MAIN(IpAddrChangeDlgTest)

#include "test_ip_addr_change_dlg.moc"
