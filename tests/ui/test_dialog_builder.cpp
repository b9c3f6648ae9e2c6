// The builder on the other templates: the Change IP Address dialog's two
// radio groups stay apart, labels with ids are found, buttons 1 and 2 exist;
// the dialog unit rule on a known font.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app_resources.h"
#include "dialog_template.h"

// Builds the dialog of template 135 into a plain QDialog and checks the resulting child widgets,
// then checks the dialog unit conversion by itself. Controls are found by object name, which is
// the control id in decimal digits. Each test function makes its own dialog, so no state passes
// between them.
class DialogBuilderTest : public QObject
{
    Q_OBJECT

  private slots:
    // 1109 and 1110 exclude each other, and so do 1118 and 1119. A click in one group must leave
    // the choice in the other alone, which would fail if all the buttons shared a single exclusive
    // group. 1117 is only checked for being there.
    void radioGroupsAreSeparate()
    {
        QDialog dialog;
        BuildDialog(dialog, *FindDialogTemplate(135), LoadAppIcon);
        auto radio = [&dialog](int id) { return dialog.findChild<QRadioButton *>(QString::number(id)); };
        for (int id : {1109, 1110, 1117, 1118, 1119})
            QVERIFY(radio(id));
        radio(1109)->click();
        radio(1118)->click();
        QVERIFY(radio(1109)->isChecked());
        QVERIFY(radio(1118)->isChecked());
        radio(1110)->click();
        QVERIFY(!radio(1109)->isChecked());
        QVERIFY(radio(1118)->isChecked());
        radio(1119)->click();
        QVERIFY(!radio(1118)->isChecked());
        QVERIFY(radio(1110)->isChecked());
    }

    void changeIpAddressControls_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::newRow("1105") << 1105 << "IPv4 address:";
        QTest::newRow("1137") << 1137 << "IPv6 gateway:";
        QTest::newRow("OK") << 1 << "OK";
        QTest::newRow("Cancel") << 2 << "Cancel";
    }

    void changeIpAddressControls()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        QDialog dialog;
        BuildDialog(dialog, *FindDialogTemplate(135), LoadAppIcon);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Change IP Address"));
        QWidget *control = dialog.findChild<QWidget *>(QString::number(id));
        QVERIFY(control);
        // An id can belong to a label or to a push button; 1 and 2 take the second branch.
        if (auto *label = qobject_cast<QLabel *>(control))
            QCOMPARE(label->text(), text);
        else
            QCOMPARE(qobject_cast<QPushButton *>(control)->text(), text);
    }

    void dialogUnits_data()
    {
        QTest::addColumn<int>("baseX");
        QTest::addColumn<int>("baseY");
        QTest::addColumn<QRect>("units");
        QTest::addColumn<QRect>("pixels");
        // The original's font had base units 6 x 13; 659 x 449 units gave a
        // client area of 989 x 730 pixels.
        QTest::newRow("6x13 window") << 6 << 13 << QRect(0, 0, 659, 449) << QRect(0, 0, 989, 730);
        // x is scaled by baseX / 4 and y by baseY / 8, to the nearest pixel with halves going up:
        // 73 * 6 / 4 = 109.5 gives 110, 63 * 13 / 8 = 102.375 gives 102, and 12 * 13 / 8 = 19.5
        // gives 20.
        QTest::newRow("6x13 field") << 6 << 13 << QRect(73, 63, 30, 12) << QRect(110, 102, 45, 20);
        QTest::newRow("7x13 field") << 7 << 13 << QRect(73, 63, 30, 12) << QRect(128, 102, 53, 20);
        QTest::newRow("7x14 frame") << 7 << 14 << QRect(7, 10, 645, 30) << QRect(12, 18, 1129, 53);
    }

    void dialogUnits()
    {
        QFETCH(int, baseX);
        QFETCH(int, baseY);
        QFETCH(QRect, units);
        QFETCH(QRect, pixels);
        const DialogUnits rule{baseX, baseY};
        QCOMPARE(rule.ToPixels(units.x(), units.y(), units.width(), units.height()), pixels);
    }
};

QTEST_MAIN(DialogBuilderTest)
#include "test_dialog_builder.moc"
