// Every set button of the main window against the module simulator: a
// field is written only when its whole text is a value of its setting (a
// number in the field's forms that fits the setting, or the address and
// nothing else); anything else turns the field red, sends nothing and shows
// no box. Written values are read back and shown.
#include <QAbstractButton>
#include <QLocale>
#include <QTest>

#include <memory>

#include "qv_colours.h"
#include "qv_edit.h"
#include "sim_window_fixture.h"

namespace {

struct SetButton {
    const char *name;
    int button;
    int field;
    const char *write; // the request of a write, without its data
};

const SetButton I2C_ADDRESS = {"I2C address", 1029, 1011, "400109w"};
const SetButton BAUD_RATE = {"baud rate", 1030, 1025, "40010Aw"};
const SetButton APPLICATION = {"Application", 1012, 1009, "400202w"};
const SetButton VOLATILE_STORAGE = {"volatile storage", 1023, 1022, "400203w"};
const SetButton PORT_ENABLE = {"port enable", 1116, 1112, "40030Bw"};
const SetButton FEC_ENABLE = {"FEC enable", 1063, 1059, "408203w0000"};
const SetButton FEC_COLUMNS = {"FEC #cols", 1064, 1061, "408204w0000"};
const SetButton FEC_ROWS = {"FEC #rows", 1066, 1065, "408205w0000"};
const SetButton IPV4 = {"IPv4", 1068, 1067, "408206w0000"};
const SetButton UDP_PORT = {"UDP port", 1071, 1070, "408208w0000"};
const SetButton TP_PER_IP = {"#TP per IP", 1073, 1072, "408209w0000"};
const SetButton PROTOCOL = {"Protocol", 1075, 1074, "40820Aw0000"};
const SetButton TIME_TO_LIVE = {"Time to live", 1079, 1078, "40820Dw0000"};
const SetButton IPV6 = {"IPv6", 1062, 1060, "40820Ew0000"};
const SetButton FEC_DIMENSION = {"FEC dimension", 1122, 1121, "40820Fw0000"};
const SetButton PACKET_SIZE = {"packet size", 1084, 1082, "408301w0000"};
const SetButton ASI_ENABLE = {"ASI enable", 1127, 1128, "408308w0000"};
const SetButton POLARITY = {"polarity", 1125, 1124, "408309w0000"};
const SetButton MAX_BITRATE = {"max. bitrate", 1123, 1126, "40830Aw0000"};

} // namespace

class SetButtonsTest : public QObject
{
    Q_OBJECT

  private:
    // One window and module for all rows: a refused row changes nothing,
    // and each written row writes its own value.
    std::unique_ptr<SimWindow> m_sim;

    void AddRow(const SetButton &set, const QString &typed, const QString &data, const QString &shown)
    {
        const QString name = QStringLiteral("%1, \"%2\"").arg(QLatin1String(set.name), typed);
        QTest::newRow(qPrintable(name)) << set.button << set.field << typed
                                        << (data.isNull() ? QString() : QLatin1String(set.write) + data) << shown;
    }
    void Refused(const SetButton &set, const QString &typed) { AddRow(set, typed, QString(), QString()); }
    void Written(const SetButton &set, const QString &typed, const QString &data, const QString &shown)
    {
        AddRow(set, typed, data, shown);
    }

  private slots:
    void initTestCase()
    {
        m_sim = std::make_unique<SimWindow>(QStringList{"--turnaround-ms", "0"});
        QVERIFY(m_sim->WaitConnected());
        QCOMPARE(m_sim->Window().ApplicationValue(), 1);
        m_sim->MessageBoxes().clear();
    }

    void cleanupTestCase() { m_sim.reset(); }

    void setButton_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("write"); // null: refused, nothing sent
        QTest::addColumn<QString>("shown");

        // Not numbers, or not whole ones.
        for (const char *typed : {"abc", "", "0x", "12abc", "4.5", "0x1G"})
            Refused(I2C_ADDRESS, typed);
        Refused(UDP_PORT, "abc");
        Refused(FEC_COLUMNS, "1e3");
        Refused(BAUD_RATE, "1 2");
        Refused(APPLICATION, "one");
        Refused(VOLATILE_STORAGE, "1x");
        Refused(FEC_ENABLE, "+");
        Refused(FEC_DIMENSION, "1.0");
        Refused(POLARITY, "1e1");
        Refused(ASI_ENABLE, "two");
        // Negative, for settings that hold unsigned values.
        Refused(I2C_ADDRESS, "-1");
        Refused(UDP_PORT, "-1");
        Refused(FEC_COLUMNS, "-5");
        Refused(BAUD_RATE, "-1");
        Refused(PACKET_SIZE, "-1");
        // Beyond the setting's size.
        Refused(BAUD_RATE, "4294967296");
        Refused(FEC_ROWS, "0x10000");
        Refused(PORT_ENABLE, "256");
        Refused(TIME_TO_LIVE, "256");
        Refused(PROTOCOL, "0x100");
        Refused(MAX_BITRATE, "0x100");
        Refused(TP_PER_IP, "99999999999999999999");
        // Addresses with something after them.
        Refused(IPV4, "1.2.3.4.5");
        Refused(IPV4, "1.2.3.4xyz");
        Refused(IPV6, "fd00::1 x");

        // The forms the fields take: decimal with blanks around and the
        // thousands separator, 0x hexadecimal, the largest value that fits.
        const QString separator = QLocale().groupSeparator();
        Written(I2C_ADDRESS, "0x50", "50", "0x50");
        Written(I2C_ADDRESS, " 81 ", "51", "0x51");
        Written(BAUD_RATE, "57" + separator + "600", "0000E100", "57600");
        Written(BAUD_RATE, "4294967295", "FFFFFFFF", "4294967295");
        Written(UDP_PORT, "0xFFFF", "FFFF", "65535");
        Written(FEC_COLUMNS, "0x14", "0014", "20");
        Written(VOLATILE_STORAGE, "1", "01", "1");
        Written(PORT_ENABLE, "0", "00", "0");
        Written(TIME_TO_LIVE, "255", "FF", "255");
        Written(MAX_BITRATE, "0xFF", "FF", "255");
        Written(IPV4, " 10.1.2.3 ", "0A010203", "10.1.2.3");
        Written(IPV6, " fd00::1", "FD000000000000000000000000000001", "fd00::1");
    }

    void setButton()
    {
        QFETCH(int, button);
        QFETCH(int, field);
        QFETCH(QString, typed);
        QFETCH(QString, write);
        QFETCH(QString, shown);
        Xrn5816UtilDlg &dlg = m_sim->Window();
        QvEdit *edit = dlg.Edit(field);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, typed);
        const qsizetype from = m_sim->Requests().size();

        dlg.Button(button)->click();
        QVERIFY(!dlg.IsBusy());
        const QStringList sent = m_sim->Requests().mid(from);
        QCOMPARE(m_sim->MessageBoxes(), QStringList());
        if (write.isNull()) {
            QCOMPARE(sent, QStringList());
            QCOMPARE(edit->text(), typed);
            QCOMPARE(edit->CurrentColour(), QV_COLOUR_ERROR);
            return;
        }
        QVERIFY2(sent.size() >= 2, qPrintable(sent.join(' ')));
        QCOMPARE(sent.first(), write);
        // Read back: the setting itself, or the whole group after an address.
        const QString readBack =
            QString(write).replace(QLatin1Char('w'), QLatin1Char('r')).left(write.indexOf('w') + 1);
        QVERIFY2(sent.mid(1).join(' ').contains(readBack), qPrintable(sent.join(' ')));
        QCOMPARE(edit->text(), shown);
        QCOMPARE(edit->CurrentColour(), QV_COLOUR_EDITABLE);
    }
};

SIM_WINDOW_TEST_MAIN(SetButtonsTest)

#include "test_set_buttons.moc"
