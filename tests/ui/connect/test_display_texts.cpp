// The display rules of the device properties group, value by value, as the
// group shows them.
#include <QTest>

#include "device_property_text.h"

// Passes raw setting numbers to DevicePropertyText and compares the strings it returns, with no
// window or simulator. Qt Test runs the check once per row of the _data slot, pairing the two by
// name.
class DisplayTextsTest : public QObject
{
    Q_OBJECT

  private slots:
    void devicePropertyText_data()
    {
        QTest::addColumn<int>("setting");
        // Row values must have exactly the column's type, hence the u suffixes below.
        QTest::addColumn<uint>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("FPGA") << 1 << 12u << "v12";
        QTest::newRow("firmware 23") << 3 << 23u << "v2.3";
        QTest::newRow("firmware 7") << 3 << 7u << "v0.7";
        QTest::newRow("serial number") << 4 << 12345678u << "12.345.678";
        // Padded with zeros to seven digits before grouping.
        QTest::newRow("serial number 7") << 4 << 7u << "0.000.007";
        QTest::newRow("largest serial number") << 4 << 4294967295u << "4294.967.295";
        QTest::newRow("type") << 5 << 5816u << "XRN-5816";
        // Split at 100, the remainder unpadded: 105 gives 1 and 5, 1203 gives 12 and 3.
        QTest::newRow("hardware 105") << 6 << 105u << "v1.5";
        QTest::newRow("hardware 150") << 6 << 150u << "v1.50";
        QTest::newRow("hardware 1203") << 6 << 1203u << "v12.3";
        // Year in bits 8 to 23, month in the low byte.
        QTest::newRow("production date 2017.11") << 8 << ((2017u << 8) | 11u) << "2017.11";
        QTest::newRow("production date 2017.1") << 8 << ((2017u << 8) | 1u) << "2017.1";
        QTest::newRow("production date, high byte ignored") << 8 << ((0x5Au << 24) | (2019u << 8) | 6u) << "2019.6";
        QTest::newRow("I2C address") << 9 << 66u << "0x42";
        QTest::newRow("baud rate") << 10 << 115200u << "115200";
        QTest::newRow("baud rate, unsigned") << 10 << 4294967295u << "4294967295";
        QTest::newRow("subtype") << 11 << 1u << "1";
        // All 32 bits set, read as a signed int.
        QTest::newRow("subtype, signed") << 11 << 4294967295u << "-1";
    }

    void devicePropertyText()
    {
        QFETCH(int, setting);
        QFETCH(uint, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(DevicePropertyText(setting, value)), text);
    }
};

// No application object is created, so tests added here cannot use widgets.
QTEST_APPLESS_MAIN(DisplayTextsTest)

#include "test_display_texts.moc"
