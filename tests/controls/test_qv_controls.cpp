// The value field, the selector box and the picture control as real widgets
// on the offscreen platform.
#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "address_text.h"
#include "png_image_ctrl.h"
#include "qv_combo.h"
#include "qv_edit.h"
#include "temp_string.h"

namespace {

// The palette's button colour, which disabled fields show.
uint32_t ButtonColour(const QWidget &widget)
{
    // The Active group is named explicitly, so the answer is the same whether or not the widget is
    // disabled at the moment.
    return QvColourRef(widget.palette().color(QPalette::Active, QPalette::Button));
}

// The colour painted in the middle of the widget.
uint32_t PaintedCentre(QWidget &widget)
{
    // grab() renders the widget, so this sees what was really painted, not what the palette
    // promises. The middle is taken from the image's own size, which can exceed the widget's on a
    // scaled display.
    const QImage image = widget.grab().toImage();
    return QvColourRef(image.pixelColor(image.width() / 2, image.height() / 2));
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data only fills a table; its
// partner then runs once for each row and fetches the columns by name with QFETCH, so the names in
// both must match. The class has no fields, so widgets made in one test do not carry over into
// another.
class ControlsTest : public QObject
{
    Q_OBJECT

  private slots:
    void editColourStates_data();
    void editColourStates();
    void editPaintsItsColour_data();
    void editPaintsItsColour();
    void editGetNumberUsesTheLocaleSeparator_data();
    void editGetNumberUsesTheLocaleSeparator();
    void editSetValueTextForms();
    void editPutsTextsOffWhileAScopeLives();
    void editShowsTheStartOfALongValue();
    void editClosesItsMenuWhenDisabled();
    void comboColours();
    void comboKeepsItemsInTextOrder();
    void comboReportsOnlyTheUsersEdits();
    void comboKeepsWhatIsTyped();
    void comboTurnsOnlyWithTheFocus();
    void pictureLoadsAndPaintsUnscaled();
    void pictureFailuresLeaveItEmpty_data();
    void pictureFailuresLeaveItEmpty();
    void pictureReplacesTheFirst();
};

// Steps, applied in order to a new field:
//   ro      SetReadOnly(true)          rw   SetReadOnly(false), SetChangeMarking()
//   plain   SetReadOnly(false) only    type the user types "5"
//   set     SetValueText("123")        red/green  SetBackColour(error/highlight)
//   off/on  EnableEdit(false/true)     update     UpdateColour()
void ControlsTest::editColourStates_data()
{
    // Words separated by blanks, which RunSteps splits and ApplyStep turns into calls.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<uint>("colour"); // current colour; 0xFFFFFFFF: the disabled (button) colour
    // Expected IsChanged() after the last step. It is separate from the colour: after "rw type
    // red" the field shows red but still counts as changed.
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("text");

    // The button colour depends on the palette and is known only at run time, so the table holds
    // this marker and the test replaces it.
    const uint disabled = 0xFFFFFFFF;
    // QTest checks the type of each value against its column when the row is filled, so a colour
    // has to arrive as uint.
    QTest::newRow("construction") << "" << uint(QV_COLOUR_EDITABLE) << false << "";
    QTest::newRow("read-only") << "ro" << uint(QV_COLOUR_READ_ONLY) << false << "";
    QTest::newRow("editable") << "rw" << uint(QV_COLOUR_EDITABLE) << false << "";
    QTest::newRow("program text leaves editable light blue") << "rw set" << uint(QV_COLOUR_EDITABLE) << false << "123";
    QTest::newRow("typing marks changed") << "rw type" << uint(QV_COLOUR_CHANGED) << true << "5";
    QTest::newRow("typing again stays changed") << "rw type type" << uint(QV_COLOUR_CHANGED) << true << "55";
    QTest::newRow("program text clears changed") << "rw type set" << uint(QV_COLOUR_EDITABLE) << false << "123";
    QTest::newRow("typing cannot change read-only") << "ro type" << uint(QV_COLOUR_READ_ONLY) << false << "";
    // Program text resets the colour only on a field that marks changes. A read-only field keeps a
    // given green through two texts, while "rw red set" below goes back to the editable colour.
    QTest::newRow("read-only keeps a given colour through text")
        << "ro green set set" << uint(QV_COLOUR_HIGHLIGHT) << false << "123";
    QTest::newRow("no marking: typing changes nothing") << "plain type" << uint(QV_COLOUR_EDITABLE) << false << "5";
    // A new field can be typed in but does not mark changes until SetChangeMarking is called, so
    // neither typing nor program text touches the red.
    QTest::newRow("no marking: red stays through typing and text")
        << "red type set" << uint(QV_COLOUR_ERROR) << false << "123";
    QTest::newRow("disable") << "rw off" << disabled << false << "";
    // Disabling hides the state without dropping it: both the mark and its colour are back after
    // "on".
    QTest::newRow("disable keeps changed, enable shows it")
        << "rw type off on" << uint(QV_COLOUR_CHANGED) << true << "5";
    QTest::newRow("changed while disabled") << "rw type off" << disabled << true << "5";
    QTest::newRow("enable not changed: base colour") << "rw off on" << uint(QV_COLOUR_EDITABLE) << false << "";
    QTest::newRow("read-only enable: base colour") << "ro off on" << uint(QV_COLOUR_READ_ONLY) << false << "";
    QTest::newRow("red comes back on enable") << "rw red off on" << uint(QV_COLOUR_ERROR) << false << "";
    // Enabling a field that is already enabled must not reset its colour.
    QTest::newRow("red is the base without disabling") << "rw red on" << uint(QV_COLOUR_ERROR) << false << "";
    QTest::newRow("green comes back on enable") << "ro green off on" << uint(QV_COLOUR_HIGHLIGHT) << false << "";
    QTest::newRow("program text on editable ends red") << "rw red set" << uint(QV_COLOUR_EDITABLE) << false << "123";
    QTest::newRow("UpdateColour ends red") << "rw red update" << uint(QV_COLOUR_EDITABLE) << false << "";
    QTest::newRow("UpdateColour ends green on read-only")
        << "ro green update" << uint(QV_COLOUR_READ_ONLY) << false << "";
    QTest::newRow("red over changed keeps the flag") << "rw type red" << uint(QV_COLOUR_ERROR) << true << "5";
    QTest::newRow("typing after red shows changed") << "rw type red type" << uint(QV_COLOUR_CHANGED) << true << "55";
    QTest::newRow("red given while disabled shows on enable")
        << "rw off red on" << uint(QV_COLOUR_ERROR) << false << "";
    // CurrentColour() already reports the red while the style still paints the button colour; the
    // test checks the two separately.
    QTest::newRow("red given while disabled") << "rw off red" << uint(QV_COLOUR_ERROR) << false << "";
    // Turning read-only replaces the colour, but the changed mark stays until a program text
    // clears it.
    QTest::newRow("read-only after typing: read-only colour")
        << "rw type ro" << uint(QV_COLOUR_READ_ONLY) << true << "5";
}

namespace {

// An unknown word fails the row, so a typing error in the table cannot pass as a step that does
// nothing.
void ApplyStep(QvEdit &edit, const QString &step)
{
    if (step == "ro") {
        edit.SetReadOnly(true);
    } else if (step == "rw") {
        edit.SetReadOnly(false);
        edit.SetChangeMarking();
    } else if (step == "plain") {
        edit.SetReadOnly(false);
    } else if (step == "type") {
        // Sends real key events, so the text arrives as a user's edit; on a read-only field they
        // leave the text empty.
        QTest::keyClicks(&edit, "5");
    } else if (step == "set") {
        edit.SetValueText(QStringLiteral("123"));
    } else if (step == "red") {
        edit.SetBackColour(QV_COLOUR_ERROR);
    } else if (step == "green") {
        edit.SetBackColour(QV_COLOUR_HIGHLIGHT);
    } else if (step == "off") {
        edit.EnableEdit(false);
    } else if (step == "on") {
        edit.EnableEdit(true);
    } else if (step == "update") {
        edit.UpdateColour();
    } else {
        // QFAIL returns only from this function: the row is marked as failed, but RunSteps goes on
        // with the next word.
        QFAIL(qPrintable("unknown step " + step));
    }
}

// A new, shown field after the steps of `steps`.
void RunSteps(QvEdit &edit, const QString &steps)
{
    edit.show();
    // In a helper, QVERIFY leaves only the helper. If the window never appears, no step runs, and
    // the failure is already recorded for the calling test.
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    // Skipping empty parts matters for the "construction" row: splitting "" would otherwise give
    // one empty word, which ApplyStep reports as unknown.
    for (const QString &step : steps.split(' ', Qt::SkipEmptyParts))
        ApplyStep(edit, step);
}

} // namespace

void ControlsTest::editColourStates()
{
    QFETCH(QString, steps);
    QFETCH(uint, colour);
    QFETCH(bool, changed);
    QFETCH(QString, text);

    QvEdit edit;
    RunSteps(edit, steps);
    const uint expected = colour == 0xFFFFFFFF ? edit.DisabledColour() : colour;
    QCOMPARE(edit.CurrentColour(), expected);
    QCOMPARE(edit.IsChanged(), changed);
    QCOMPARE(edit.text(), text);
    QCOMPARE(edit.TextColour(), QV_COLOUR_TEXT);

    // What the style paints from: the current colour while enabled, the
    // button colour while disabled; dark navy text.
    const QPalette::ColorGroup group = edit.isEnabled() ? QPalette::Active : QPalette::Disabled;
    // Differs from the expected current colour in the row "rw off red", where red is stored but
    // the button colour is painted.
    const uint painted = edit.isEnabled() ? expected : ButtonColour(edit);
    QCOMPARE(QvColourRef(edit.palette().color(group, QPalette::Base)), painted);
    QCOMPARE(QvColourRef(edit.palette().color(QPalette::Active, QPalette::Text)), QV_COLOUR_TEXT);
    // The field's own read-only state and that of QLineEdit must not drift apart.
    QCOMPARE(edit.isReadOnly(), edit.IsReadOnlyField());
}

// Looks at a painted pixel, because the palette checks in editColourStates do not show that the
// style really uses those colours.
void ControlsTest::editPaintsItsColour_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<uint>("colour"); // 0xFFFFFFFF: the button colour
    QTest::newRow("editable") << "rw" << uint(QV_COLOUR_EDITABLE);
    QTest::newRow("read-only") << "ro" << uint(QV_COLOUR_READ_ONLY);
    QTest::newRow("changed") << "rw type" << uint(QV_COLOUR_CHANGED);
    QTest::newRow("red") << "rw red" << uint(QV_COLOUR_ERROR);
    QTest::newRow("disabled") << "rw red off" << 0xFFFFFFFFu;
}

void ControlsTest::editPaintsItsColour()
{
    QFETCH(QString, steps);
    QFETCH(uint, colour);
    QvEdit edit;
    edit.resize(120, 24);
    RunSteps(edit, steps);
    // This is QLineEdit's own setText, which leaves the colour alone. SetValueText would clear the
    // changed mark and spoil the "changed" row.
    edit.setText(QString()); // nothing drawn over the middle
    const uint expected = colour == 0xFFFFFFFF ? ButtonColour(edit) : colour;
    QCOMPARE(PaintedCentre(edit), expected);
}

// Texts given while a PutOffTexts lives reach the fields when applied, the
// last one of each field, in the order the fields got their first; the
// changed mark and the colour change at once; only the outermost scope's end
// applies the rest; a field deleted meanwhile is left out.
void ControlsTest::editPutsTextsOffWhileAScopeLives()
{
    QvEdit first;
    QvEdit second;
    // Starts with typed text and the changed mark, so the checks below can tell what happens at
    // once (the mark goes) from what waits (the text stays "1235").
    RunSteps(first, "rw set type");
    QCOMPARE(first.text(), QStringLiteral("1235"));
    QStringList shown;
    // Connected only after RunSteps, so the list holds just the texts that reach the fields from
    // here on, in their order of arrival.
    connect(&first, &QLineEdit::textChanged, this, [&shown](const QString &text) { shown << "first " + text; });
    connect(&second, &QLineEdit::textChanged, this, [&shown](const QString &text) { shown << "second " + text; });
    {
        QvEdit::PutOffTexts putOff;
        first.SetValueText(QStringLiteral("2"));
        QCOMPARE(first.text(), QStringLiteral("1235"));
        QVERIFY(!first.IsChanged());
        QCOMPARE(first.CurrentColour(), uint(QV_COLOUR_EDITABLE));
        second.SetValueText(QStringLiteral("a"));
        // Replaces the waiting "2" but keeps the first field's place in the queue, ahead of the
        // second field. That is why "first 3" comes before "second a" although "3" was given last.
        first.SetValueText(QStringLiteral("3"));
        // Deleted while its text is still waiting; applying the texts must not reach for the dead
        // field.
        auto *gone = new QvEdit;
        gone->SetValueText(QStringLiteral("x"));
        delete gone;
        QVERIFY(shown.isEmpty());
        // Empties the queue but does not end the scope: the "b" given below has to wait again.
        QvEdit::ApplyPutOffTexts();
        QCOMPARE(shown, QStringList({"first 3", "second a"}));
        {
            // When this inner scope ends, the outer one still lives, so the second field must go
            // on showing "a".
            QvEdit::PutOffTexts inner;
            second.SetValueText(QStringLiteral("b"));
        }
        QCOMPARE(second.text(), QStringLiteral("a"));
    }
    QCOMPARE(second.text(), QStringLiteral("b"));
    QCOMPARE(shown, QStringList({"first 3", "second a", "second b"}));
    // With no scope left, a text reaches its field at once again.
    first.SetValueText(QStringLiteral("4"));
    QCOMPARE(first.text(), QStringLiteral("4"));
}

// A value wider than its field shows its leading digits, given at once or
// put off; a field the user is typing in keeps its cursor where it is.
void ControlsTest::editShowsTheStartOfALongValue()
{
    const QString value = QStringLiteral("65432246592471040");
    QvEdit now;
    QvEdit later;
    for (QvEdit *field : {&now, &later}) {
        // Half the width of the value's text, so it cannot fit. With the cursor at the end, the
        // field would scroll and hide the leading digits.
        field->resize(field->fontMetrics().horizontalAdvance(value) / 2, 24);
        field->SetValueText(QStringLiteral("1"));
    }
    now.SetValueText(value);
    {
        QvEdit::PutOffTexts putOff;
        later.SetValueText(value);
    }
    for (QvEdit *field : {&now, &later}) {
        QCOMPARE(field->text(), value);
        QCOMPARE(field->cursorPosition(), 0);
        // Cursor position 0 alone does not prove that the start is visible; the cursor must also
        // be drawn in the left quarter of the field.
        QVERIFY(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() < field->width() / 4);
    }
}

// A field's context menu open when its group is disabled (the port was
// lost meanwhile) is closed, not left open and deaf to the keyboard.
void ControlsTest::editClosesItsMenuWhenDisabled()
{
    QWidget group;
    auto *field = new QvEdit(&group);
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    // sendEvent returns only when the field has handled the event, so the menu must open without
    // waiting for a choice; otherwise the next line would not be reached. It is looked up as a
    // child of the field.
    QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(field, &open);
    QMenu *menu = field->findChild<QMenu *>();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    // Becomes null if the menu is deleted on closing, so the check below accepts a hidden menu as
    // well as a deleted one.
    const QPointer<QMenu> watched(menu);
    // Disables the parent and not the field, so the field has to react to a state it inherits,
    // without a call to EnableEdit.
    group.setEnabled(false);
    QTRY_VERIFY(!watched || !watched->isVisible());
}

void ControlsTest::editGetNumberUsesTheLocaleSeparator_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("English: comma") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("German: dot") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("French: narrow no-break space") << QLocale(QLocale::French, QLocale::France);
    QTest::newRow("Swiss German: apostrophe") << QLocale(QLocale::German, QLocale::Switzerland);
}

void ControlsTest::editGetNumberUsesTheLocaleSeparator()
{
    QFETCH(QLocale, locale);
    const QLocale saved;
    // The default locale counts for the whole process. It is set only while the field is
    // constructed and put back before the first check, since a failing check leaves the function
    // at once. The field must therefore keep the separator it found at construction.
    QLocale::setDefault(locale);
    QvEdit edit;
    QLocale::setDefault(saved);

    // Taken from the locale and not written out in the table, since Qt's locale data decides which
    // character it is.
    const QString separator = locale.groupSeparator();
    QVERIFY(!separator.isEmpty());
    QCOMPARE(edit.ThousandsSeparator(), separator);
    edit.SetValueText("1" + separator + "234" + separator + "567");
    QCOMPARE(edit.GetNumber(), int64_t(1234567));
    // Hexadecimal reads as unsigned, so this is 4294967295 and not -1; the empty text after it
    // reads as 0.
    edit.SetValueText(QStringLiteral("0xFFFFFFFF"));
    QCOMPARE(edit.GetNumber(), int64_t(4294967295));
    edit.SetValueText(QString());
    QCOMPARE(edit.GetNumber(), int64_t(0));
}

void ControlsTest::editSetValueTextForms()
{
    QvEdit edit;
    edit.SetReadOnly(false);
    edit.SetChangeMarking();
    // Typing first sets the changed mark, so the check after the first SetValueText shows that
    // this form clears it too.
    QTest::keyClicks(&edit, "9");
    QVERIFY(edit.IsChanged());
    edit.SetValueText(TempString("v%d.%d", 1, 2));
    QCOMPARE(edit.text(), QStringLiteral("v1.2"));
    QVERIFY(!edit.IsChanged());
    // The two bytes C2 B5 must come out as the single character U+00B5; read byte by byte they
    // would give two characters.
    edit.SetValueText("\xC2\xB5s"); // UTF-8
    QCOMPARE(edit.text(), QString::fromUtf8("\xC2\xB5s"));
    edit.SetValueText(FormatMacAddress(0x123456789ABC));
    QCOMPARE(edit.text(), QStringLiteral("12.34.56.78.9A.BC"));
}

// BackColour() is the colour that was set and PaintedColour() the one that shows; they part while
// the box is disabled. The line edit and the list are widgets with palettes of their own, so the
// colour has to reach each of them.
void ControlsTest::comboColours()
{
    QvCombo combo;
    combo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&combo));
    QVERIFY(combo.isEditable());
    QCOMPARE(combo.BackColour(), QV_COLOUR_EDITABLE);
    QCOMPARE(QvColourRef(combo.lineEdit()->palette().color(QPalette::Active, QPalette::Base)), QV_COLOUR_EDITABLE);
    QCOMPARE(QvColourRef(combo.lineEdit()->palette().color(QPalette::Active, QPalette::Text)), QV_COLOUR_TEXT);

    combo.SetBackColour(QV_COLOUR_READ_ONLY);
    QCOMPARE(combo.PaintedColour(), QV_COLOUR_READ_ONLY);
    QCOMPARE(QvColourRef(combo.lineEdit()->palette().color(QPalette::Active, QPalette::Base)), QV_COLOUR_READ_ONLY);
    QCOMPARE(QvColourRef(combo.view()->palette().color(QPalette::Active, QPalette::Base)), QV_COLOUR_READ_ONLY);

    combo.EnableCombo(false);
    QVERIFY(!combo.isEnabled());
    QCOMPARE(combo.PaintedColour(), ButtonColour(combo));
    // The set colour outlives the disabling, which lets EnableCombo(true) bring it back without
    // another SetBackColour.
    QCOMPARE(combo.BackColour(), QV_COLOUR_READ_ONLY);
    QCOMPARE(QvColourRef(combo.lineEdit()->palette().color(QPalette::Disabled, QPalette::Base)), ButtonColour(combo));

    combo.EnableCombo(true);
    QVERIFY(combo.isEnabled());
    QCOMPARE(combo.PaintedColour(), QV_COLOUR_READ_ONLY);
    QCOMPARE(QvColourRef(combo.lineEdit()->palette().color(QPalette::Active, QPalette::Base)), QV_COLOUR_READ_ONLY);
}

// The order ignores case and compares digits as characters, not as numbers: "COM10" comes before
// "com2", and "com2" before "COM3".
void ControlsTest::comboKeepsItemsInTextOrder()
{
    QvCombo combo;
    for (const char *text : {"COM3", "COM10", "ttyUSB0", "com2", "COM1", "ttyS0"})
        combo.AddString(QString::fromLatin1(text));
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items << combo.itemText(i);
    QCOMPARE(items, QStringList({"COM1", "COM10", "com2", "COM3", "ttyS0", "ttyUSB0"}));

    QvCombo numbers;
    for (const char *text : {"1", "2", "3", "4"}) {
        // AddString returns the place where the item went in. These texts arrive already in order,
        // so each lands at the end.
        const int index = numbers.AddString(QString::fromLatin1(text));
        QCOMPARE(index, numbers.count() - 1);
    }
}

void ControlsTest::comboReportsOnlyTheUsersEdits()
{
    QvCombo combo;
    combo.AddString(QStringLiteral("ttyS0"));
    combo.AddString(QStringLiteral("ttyS1"));
    QSignalSpy edits(&combo, &QvCombo::UserEditedText);
    // Choosing an item and setting the text from code must both stay silent; only typing may raise
    // the signal.
    combo.setCurrentIndex(1);
    combo.setEditText(QStringLiteral("set by the program"));
    QCOMPARE(edits.count(), 0);
    // Clearing is a program change as well: the count of 2 below comes from the two keys alone.
    combo.lineEdit()->clear();
    QTest::keyClicks(combo.lineEdit(), "ab");
    QCOMPARE(edits.count(), 2);
    QCOMPARE(edits.last().at(0).toString(), QStringLiteral("ab"));
    QCOMPARE(combo.count(), 2); // typed text does not become an item
}

// The beginning of a listed name stays as typed; it is not completed to the
// listed name.
void ControlsTest::comboKeepsWhatIsTyped()
{
    QvCombo combo;
    combo.AddString(QStringLiteral("COM10"));
    combo.show();
    combo.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&combo));
    // The box has the keyboard focus in an active window, as with a real user, so a completer
    // would get its chance to act.
    combo.lineEdit()->setFocus();
    combo.lineEdit()->clear();
    QTest::keyClicks(combo.lineEdit(), "COM1");
    QCOMPARE(combo.currentText(), QStringLiteral("COM1"));
    // Return is a second moment at which an editable box could take over a listed item, so the
    // text is checked again after it.
    QTest::keyClick(combo.lineEdit(), Qt::Key_Return);
    QCOMPARE(combo.currentText(), QStringLiteral("COM1"));
}

// The mouse wheel passing over a box on its way through the window does not
// choose another item (another port, channel or input, which the window would
// then open or read); once the user has clicked into the box, it does.
void ControlsTest::comboTurnsOnlyWithTheFocus()
{
    QWidget window;
    // Something else that can hold the focus, so that the box starts without it.
    auto *field = new QLineEdit(&window);
    auto *combo = new QvCombo(&window);
    combo->move(0, 40);
    for (const char *text : {"1", "2", "3", "4"})
        combo->AddString(QString::fromLatin1(text));
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // activated is emitted for a user's choice and not for setCurrentIndex, so it counts what the
    // window would act on.
    const QSignalSpy chosen(combo, &QComboBox::activated);
    // A turn of the wheel as the system delivers it, over the box's middle.
    const auto turn = [&](QWidget *over) {
        const QPointF at = over->rect().center();
        // An angle of -120 is one notch of a common wheel, turned towards the user, which moves on
        // to the next item.
        QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::sendEvent(over, &wheel);
    };

    field->setFocus();
    // The pointer may be over the box or over the line edit inside it. An event that the line edit
    // does not take goes on to the box, so both ways are tried.
    for (QWidget *over : {static_cast<QWidget *>(combo), static_cast<QWidget *>(combo->lineEdit())}) {
        turn(over);
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(chosen.count(), 0);
        QVERIFY(field->hasFocus());
    }

    // Stands in for the user's click. From here the same notch moves from item 0 to item 1 and
    // counts as one choice.
    combo->setFocus(Qt::MouseFocusReason);
    turn(combo);
    QCOMPARE(combo->currentIndex(), 1);
    QCOMPARE(chosen.count(), 1);
}

void ControlsTest::pictureLoadsAndPaintsUnscaled()
{
    const uint pictureColour = QvColourRef(QColor(10, 200, 30)); // png/900.png: 6 x 4
    PngImageCtrl picture;
    QVERIFY(picture.LoadFromResource(900));
    QCOMPARE(PngImageCtrl::ResourcePath(133), QStringLiteral(":/png/133.png"));
    QVERIFY(picture.HasImage());
    QCOMPARE(picture.Image().size(), QSize(6, 4));

    // Larger than the picture: background right of and below it.
    picture.resize(20, 12);
    QImage shot = picture.grab().toImage();
    const uint button = ButtonColour(picture);
    // The picture covers columns 0 to 5 and rows 0 to 3. So (5, 3) is its last pixel, (6, 0) the
    // first to the right of it and (0, 4) the first below.
    QCOMPARE(QvColourRef(shot.pixelColor(0, 0)), pictureColour);
    QCOMPARE(QvColourRef(shot.pixelColor(5, 3)), pictureColour);
    QCOMPARE(QvColourRef(shot.pixelColor(6, 0)), button);
    QCOMPARE(QvColourRef(shot.pixelColor(0, 4)), button);
    QCOMPARE(QvColourRef(shot.pixelColor(19, 11)), button);

    // Smaller: cut off at the right and bottom, not scaled down.
    picture.resize(3, 2);
    shot = picture.grab().toImage();
    QCOMPARE(QvColourRef(shot.pixelColor(2, 1)), pictureColour);
    // Resizing the control leaves the loaded image whole; only the painting is cut off.
    QCOMPARE(picture.Image().size(), QSize(6, 4));
}

// Two ways to fail: 999 has no resource at all, while 901 exists but cannot be read as a PNG.
void ControlsTest::pictureFailuresLeaveItEmpty_data()
{
    QTest::addColumn<int>("id");
    QTest::newRow("no such resource") << 999;
    QTest::newRow("not a PNG") << 901;
}

void ControlsTest::pictureFailuresLeaveItEmpty()
{
    QFETCH(int, id);
    PngImageCtrl picture;
    QVERIFY(picture.LoadFromResource(900));
    QVERIFY(!picture.LoadFromResource(id)); // also drops the picture loaded before
    QVERIFY(!picture.HasImage());
    // Larger than the 6 x 4 picture loaded first: the corner (0, 0) would still show its colour if
    // the old image had stayed.
    picture.resize(10, 8);
    const QImage shot = picture.grab().toImage();
    const uint button = ButtonColour(picture);
    QCOMPARE(QvColourRef(shot.pixelColor(0, 0)), button);
    QCOMPARE(QvColourRef(shot.pixelColor(9, 7)), button);
}

// The second picture is narrower and taller than the first, 3 x 5 against 6 x 4. So (0, 4) lies
// only in the new one and (4, 0) only in the old one, and leftovers of the first would show there.
void ControlsTest::pictureReplacesTheFirst()
{
    PngImageCtrl picture;
    QVERIFY(picture.LoadFromResource(900));
    QVERIFY(picture.LoadFromResource(902)); // 3 x 5
    QCOMPARE(picture.Image().size(), QSize(3, 5));
    picture.resize(8, 8);
    const QImage shot = picture.grab().toImage();
    QCOMPARE(QvColourRef(shot.pixelColor(0, 4)), QvColourRef(QColor(200, 20, 220)));
    QCOMPARE(QvColourRef(shot.pixelColor(4, 0)), ButtonColour(picture));
}

// Supplies main(), which creates the QApplication that widgets need before it runs the slots. The
// moc file is included after it because the class with Q_OBJECT is defined in a source file and
// not in a header.
QTEST_MAIN(ControlsTest)
#include "test_qv_controls.moc"
