// The shortening of the chosen firmware file's path for its field.
#include <QTest>

#include "path_compaction.h"

// Runs CompactPath over a table of paths and checks both the exact text and the length limit; Qt
// Test calls the check once per row, pairing it with its table by the _data suffix.
class PathCompactionTest : public QObject
{
    Q_OBJECT

  private slots:
    void compactPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        const QString folder72 = "/" + QString(64, u'd') + "/fw.xrn"; // 72 characters
        QTest::newRow("short") << "/tmp/fw.xrn"
                               << "/tmp/fw.xrn";
        QTest::newRow("72 kept") << folder72 << folder72;
        // One over: the folder gives way and the name stays whole, 62 + 3 + 7 = 72.
        QTest::newRow("73 shortened") << "/" + QString(65, u'd') + "/fw.xrn"
                                      << "/" + QString(61, u'd') + ".../fw.xrn";
        QTest::newRow("deep folder") << "/home/technician/Downloads/firmware/releases/2024/xrn5816/candidate/final/"
                                        "XRN5816_v2_4.xrn"
                                     << "/home/technician/Downloads/firmware/releases/2024/xr.../XRN5816_v2_4.xrn";
        // 73 characters in; the 68 of the name, its slash and the dots make 72, leaving no room
        // for folder text.
        QTest::newRow("name fills all but the ellipsis") << "/ddd/" + QString(68, u'n') << ".../" + QString(68, u'n');
        // The 84-character name alone is too long, so the folder goes and the name loses its
        // middle: 35 + 3 + 34 = 72.
        QTest::newRow("name too long") << "/d/" + QString(40, u'a') + QString(40, u'b') + ".xrn"
                                       << QString(35, u'a') + "..." + QString(30, u'b') + ".xrn";
        QTest::newRow("no folder") << QString(80, u'n') << QString(35, u'n') + "..." + QString(34, u'n');
        // A character outside the basic plane is two units; it is never cut
        // in half.
        QTest::newRow("surrogate pair at the cut")
            << "/" + QString(60, u'd') + QString::fromUtf8("\xF0\x9F\x98\x80") + "dddd/fw.xrn"
            << "/" + QString(60, u'd') + ".../fw.xrn";
    }

    void compactPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        const QString compacted = CompactPath(path);
        QCOMPARE(compacted, shown);
        // Not equality: sparing the surrogate pair gives 61 + 3 + 7 = 71.
        QVERIFY(compacted.size() <= FIRMWARE_PATH_MAX_CHARS);
    }
};

QTEST_APPLESS_MAIN(PathCompactionTest)

#include "test_path_compaction.moc"
