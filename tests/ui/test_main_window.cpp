// The main window on the offscreen platform: every control of template 102
// in place with its kind, text, geometry, state, colour and icon; the title;
// the About entry and F1; Esc and Enter; the fixed size; the start-up timer;
// the order in which the panels are cleared and refreshed.
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <set>
#include <vector>

#include "png_image_ctrl.h"
#include "qv_combo.h"
#include "qv_edit.h"
#include "window_fixture.h"
#include "xrn5816_util_dlg.h"

namespace {

// Holds a table of the controls the main window must have and checks the window against it, then
// checks its title, menu, keys, timer and panel order. Short constexpr makers fill in most table
// rows, and a data-driven test turns each row into a case that compares the geometry, converted
// from dialog units, and then what belongs to the control's kind. Each test gets a new window
// built on a FixtureServices object, through which it sets inputs and reads back what the window
// asked for. For the order tests the window's panels are swapped for ones that log their calls.
enum Kind { EDIT, COMBO, BUTTON, PICTURE, FRAME };
enum State { NONE, READ_ONLY, EDITABLE };

// One row of the table; its kind decides which fields are compared. The state is read for edits
// only, and the text for buttons and frames only: an edit is expected to be empty whatever its row
// says.
struct Expected {
    int id;
    Kind kind;
    const char *text;
    int x, y, w, h; // dialog units
    State state;
    uint32_t colour; // 0x00BBGGRR; edits and boxes
    int icon;        // buttons: icon resource, 0 for none
    bool right;      // edits: right-aligned text
};

// Blue is the high byte: 0xE6FFFF is blue E6, green FF, red FF.
constexpr uint32_t LIGHT_YELLOW = 0xE6FFFF;
constexpr uint32_t LIGHT_BLUE = 0xFFF5E6;
constexpr uint32_t GREEN = 0x96FF32;

// A read-only field, one edit line (12 units) high. It is right-aligned unless the last argument
// is false, as for 1001 and 1096.
constexpr Expected RO(int id, int x, int y, int w, bool right = true)
{
    return {id, EDIT, "", x, y, w, 12, READ_ONLY, LIGHT_YELLOW, 0, right};
}
// An editable field; EDITABLE also makes controls() expect change marking on it.
constexpr Expected RW(int id, int x, int y, int w)
{
    return {id, EDIT, "", x, y, w, 12, EDITABLE, LIGHT_BLUE, 0, true};
}
constexpr Expected REFRESH(int id, int x, int y)
{
    return {id, BUTTON, "", x, y, 14, 12, NONE, 0, 129, false};
}
// Write buttons are 16 by 13 units, a little larger than the 14 by 12 of the refresh and reset
// buttons.
constexpr Expected WRITE(int id, int x, int y)
{
    return {id, BUTTON, "", x, y, 16, 13, NONE, 0, 130, false};
}
constexpr Expected RESET(int id, int x, int y)
{
    return {id, BUTTON, "", x, y, 14, 12, NONE, 0, 1145, false};
}
// Text buttons differ in size, so it is passed in: Store is 30 by 12 units, Change 39 by 72. An
// icon of 0 makes the test demand that the button has none.
constexpr Expected PUSH(int id, const char *text, int x, int y, int w, int h, int icon = 0)
{
    return {id, BUTTON, text, x, y, w, h, NONE, 0, icon, false};
}
constexpr Expected BOX(int id, int x, int y, int w, uint32_t colour)
{
    // A closed drop-down box is one edit line (12 units) high.
    return {id, COMBO, "", x, y, w, 12, NONE, colour, 0, false};
}
constexpr Expected PICTURE_AT(int id, int x, int y, int w, int h)
{
    return {id, PICTURE, "", x, y, w, h, NONE, 0, 0, false};
}

// The table is compared in both directions: controls() looks up each row in the window, and
// noOtherControlHasAnId() rejects a named child that has no row. A control added to or removed
// from the window therefore needs the same change here. Rows that fit no maker, such as the green
// field 1006, are written out in full.
const Expected CONTROLS[] = {
    // Communication port
    REFRESH(1099, 11, 8),
    BOX(1100, 53, 23, 47, LIGHT_BLUE),
    RO(1001, 143, 23, 250, false),
    // Cat 1
    {1031, FRAME, "       Cat 1 - Device properties", 7, 50, 225, 105, NONE, 0, 0, false},
    REFRESH(1007, 11, 48),
    RO(1005, 73, 63, 30),
    {1006, EDIT, "", 73, 78, 30, 12, READ_ONLY, GREEN, 0, true},
    RO(1003, 43, 92, 60),
    RO(1002, 43, 108, 60),
    RO(1004, 73, 123, 30),
    RO(1008, 165, 63, 45),
    RW(1011, 180, 78, 30),
    WRITE(1029, 211, 78),
    RW(1025, 165, 92, 45),
    WRITE(1030, 211, 92),
    RO(1026, 180, 107, 30),
    // Cat 2
    REFRESH(1010, 243, 48),
    RW(1009, 308, 63, 29),
    WRITE(1012, 337, 62),
    RW(1022, 308, 85, 29),
    WRITE(1023, 337, 84),
    PUSH(1020, "Store", 308, 110, 30, 12),
    RO(1028, 308, 125, 29),
    // Device status
    REFRESH(1032, 370, 48),
    PICTURE_AT(1093, 381, 64, 135, 85),
    RO(1088, 516, 75, 60),
    RO(1091, 516, 90, 60),
    RO(1090, 516, 104, 60),
    RO(1092, 516, 119, 60),
    RO(1089, 584, 75, 59),
    RO(1102, 584, 90, 59),
    RO(1103, 584, 104, 59),
    RO(1104, 584, 119, 59),
    // Cat 3
    REFRESH(1018, 11, 158),
    RO(1016, 68, 170, 65),
    RO(1015, 68, 186, 65),
    RO(1017, 68, 202, 65),
    RO(1014, 103, 218, 30),
    PUSH(1027, "Reboot", 66, 237, 68, 12),
    RO(1019, 66, 253, 67),
    RO(1024, 277, 170, 30),
    RO(1113, 210, 197, 97),
    RO(1114, 210, 212, 97),
    RO(1115, 217, 228, 90),
    RW(1112, 279, 246, 28),
    WRITE(1116, 308, 246),
    RO(1141, 279, 271, 28),
    PUSH(1021, "Change", 308, 169, 39, 72),
    // Cat 0x83
    REFRESH(1013, 369, 158),
    BOX(1132, 454, 157, 20, LIGHT_YELLOW),
    RW(1082, 440, 174, 30),
    WRITE(1084, 470, 174),
    RO(1081, 440, 197, 30),
    RO(1083, 440, 213, 30),
    RO(1085, 418, 237, 52),
    RO(1086, 418, 252, 52),
    RESET(1142, 471, 252),
    RO(1087, 418, 268, 52),
    RESET(1143, 471, 268),
    RW(1128, 440, 284, 30),
    WRITE(1127, 470, 283),
    RW(1124, 582, 174, 30),
    WRITE(1125, 612, 173),
    RW(1126, 582, 197, 30),
    WRITE(1123, 612, 196),
    RO(1129, 582, 213, 30),
    RO(1101, 582, 235, 30),
    RO(1130, 582, 261, 30),
    RO(1131, 550, 284, 61),
    RESET(1144, 612, 284),
    // Cat 0x82
    REFRESH(1080, 12, 314),
    BOX(1134, 131, 314, 22, LIGHT_YELLOW),
    RW(1059, 73, 329, 30),
    WRITE(1063, 103, 329),
    RW(1061, 73, 344, 30),
    WRITE(1064, 103, 344),
    RW(1065, 73, 359, 30),
    WRITE(1066, 103, 359),
    RW(1067, 157, 329, 68),
    WRITE(1068, 226, 329),
    RO(1069, 195, 344, 30),
    RW(1070, 308, 329, 30),
    WRITE(1071, 338, 329),
    RW(1072, 308, 344, 30),
    WRITE(1073, 338, 344),
    RW(1074, 308, 359, 30),
    WRITE(1075, 338, 359),
    RO(1076, 440, 328, 30),
    RO(1077, 440, 344, 30),
    RW(1078, 440, 359, 30),
    WRITE(1079, 470, 359),
    RW(1060, 512, 330, 119),
    WRITE(1062, 632, 330),
    RW(1121, 582, 346, 49),
    WRITE(1122, 632, 346),
    // Firmware row and logo
    PUSH(1095, "Select", 131, 412, 38, 12, 134),
    RO(1096, 173, 413, 280, false),
    RO(1098, 493, 412, 30),
    PUSH(1097, "Upgrade", 543, 412, 50, 12),
    PICTURE_AT(1094, 15, 399, 104, 37),
};

// Dialog units to pixels for `font`, worked out here by the Windows rule:
// average width of A..Z a..z, rounded; the line height; x·bx/4, y·by/8
// rounded to the nearest pixel.
QRect ExpectedGeometry(const QFont &font, int x, int y, int w, int h)
{
    const QFontMetrics metrics(font);
    const int widthOfLetters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Integer arithmetic does the rounding: width / 26 is twice the average of the 52 letters, and
    // adding 1 before halving rounds it. A width of 338 gives 13, then 14 / 2 = 7, for an average
    // of 6.5.
    const double baseX = ((widthOfLetters / 26) + 1) / 2;
    const double baseY = metrics.height();
    // Adding 0.5 before floor sends halves up: 659 units at base 6 are 988.5 and give 989.
    auto px = [](int units, double base, int divisor) { return int(std::floor(units * base / divisor + 0.5)); };
    return QRect(px(x, baseX, 4), px(y, baseY, 8), px(w, baseX, 4), px(h, baseY, 8));
}

// QIcon has no comparison of its own, so icons are compared as images, brought to one size and one
// pixel format first.
QImage IconImage(const QIcon &icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A panel that writes its calls into a shared log.
class RecordingPanel : public WindowPanel
{
  public:
    // The log is held by reference, so the panels installed by one test all write into the same
    // vector and their relative order is kept.
    RecordingPanel(const Xrn5816UtilDlg &window, char name, std::vector<std::string> &log)
        : m_window(window), m_name(name), m_log(log)
    {
    }
    void Clear() override { m_log.push_back(std::string("clear ") + m_name); }
    void Refresh() override
    {
        // The busy flag is read at the moment of the call, which lets a test see its state during
        // the refresh and not only before and after it.
        m_log.push_back(std::string("refresh ") + m_name + (m_window.IsBusy() ? " busy" : " idle"));
    }

  private:
    const Xrn5816UtilDlg &m_window;
    char m_name;
    std::vector<std::string> &m_log;
};

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

  private slots:
    // Qt Test runs this before each test function and each data row, so no row sees a window
    // changed by an earlier one.
    void init()
    {
        m_services = std::make_unique<FixtureServices>();
        m_window = std::make_unique<Xrn5816UtilDlg>(*m_services);
    }
    void cleanup()
    {
        // The window was built on a reference to the services, so it has to go first.
        m_window.reset();
        m_services.reset();
    }

    void controls_data()
    {
        QTest::addColumn<int>("row");
        // The row carries only an index into CONTROLS, and its name is the control id, so a
        // failure report names the control.
        for (size_t row = 0; row < std::size(CONTROLS); ++row)
            QTest::addRow("%d", CONTROLS[row].id) << int(row);
    }

    void controls()
    {
        QFETCH(int, row);
        const Expected &expected = CONTROLS[row];
        const QString name = QString::number(expected.id);
        // Only direct children count, which keeps out the inner widgets of composite controls,
        // such as the line edit inside an editable drop-down box. Exactly one match also catches
        // two controls with the same id.
        const auto matches = m_window->findChildren<QWidget *>(name, Qt::FindDirectChildrenOnly);
        QCOMPARE(matches.size(), 1);
        QWidget *widget = matches.front();
        QCOMPARE(widget->geometry(),
                 ExpectedGeometry(m_window->font(), expected.x, expected.y, expected.w, expected.h));

        switch (expected.kind) {
        case EDIT: {
            auto *edit = qobject_cast<QvEdit *>(widget);
            QVERIFY(edit);
            QCOMPARE(edit->text(), QString());
            QCOMPARE(edit->isReadOnly(), expected.state == READ_ONLY);
            // Qt's own read-only property and the control's own flag are checked separately, since
            // both have to agree with the table.
            QCOMPARE(edit->IsReadOnlyField(), expected.state == READ_ONLY);
            QCOMPARE(edit->HasChangeMarking(), expected.state == EDITABLE);
            // The panels' clear operations disable their fields until a module
            // is confirmed; the colour given at set-up shows once enabled.
            QCOMPARE(edit->BaseColour(), expected.colour);
            // The base colour is compared whatever the state; what is on show depends on whether
            // the field is enabled at this moment, so the expected value follows the widget.
            const uint32_t shown = edit->isEnabled() ? expected.colour : edit->DisabledColour();
            QCOMPARE(edit->CurrentColour(), shown);
            // The palette must agree with the colour the control reports, because the palette is
            // what Qt paints with.
            QCOMPARE(edit->palette().color(QPalette::Active, QPalette::Base), QvColour(shown));
            QCOMPARE(bool(edit->alignment() & Qt::AlignRight), expected.right);
            break;
        }
        case COMBO: {
            auto *box = qobject_cast<QvCombo *>(widget);
            QVERIFY(box);
            QVERIFY(box->isEditable());
            QCOMPARE(box->BackColour(), expected.colour);
            // Disabled, a box shows the button colour like every disabled field.
            if (box->isEnabled())
                QCOMPARE(box->PaintedColour(), expected.colour);
            else
                QCOMPARE(QvColour(box->PaintedColour()), box->palette().color(QPalette::Button));
            QStringList items;
            for (int i = 0; i < box->count(); ++i)
                items << box->itemText(i);
            // The port box has no entries yet, while the other two boxes offer 1 to 4 with the
            // first one chosen.
            if (expected.id == 1100) {
                QCOMPARE(items, QStringList()); // filled by the start-up step
            } else {
                QCOMPARE(items, (QStringList{"1", "2", "3", "4"}));
                QCOMPARE(box->currentIndex(), 0);
                QCOMPARE(box->currentText(), QStringLiteral("1"));
            }
            break;
        }
        case BUTTON: {
            auto *button = qobject_cast<QPushButton *>(widget);
            QVERIFY(button);
            QCOMPARE(button->text(), QString::fromUtf8(expected.text));
            if (expected.icon == 0) {
                QVERIFY(button->icon().isNull());
            } else {
                QVERIFY(!button->icon().isNull());
                QCOMPARE(IconImage(button->icon()), IconImage(m_services->Icon(expected.icon)));
            }
            // Before a module is confirmed the panels' own buttons are
            // disabled; the port's refresh button, Store, Reboot, Change,
            // Select and Upgrade stay usable.
            static const std::set<int> usableAtStart = {1099, 1020, 1027, 1021, 1095, 1097};
            // The set lists the exceptions, so a button added to the table is expected to be
            // disabled at the start unless its id is put in the set too.
            const bool usable = usableAtStart.count(expected.id) == 1;
            QCOMPARE(button->isEnabled(), usable);
            break;
        }
        case PICTURE: {
            auto *picture = qobject_cast<PngImageCtrl *>(widget);
            QVERIFY(picture);
            QVERIFY(picture->HasImage());
            // This is the size of the loaded image in its own pixels, not that of the control,
            // which the geometry check has covered: at base units 6 x 13 the 135 by 85 units of
            // 1093 make 203 by 138 pixels, while its image is 180 by 136.
            QCOMPARE(picture->Image().size(), expected.id == 1093 ? QSize(180, 136) : QSize(156, 54));
            break;
        }
        case FRAME: {
            auto *frame = qobject_cast<QGroupBox *>(widget);
            QVERIFY(frame);
            QCOMPARE(frame->title(), QString::fromUtf8(expected.text));
            break;
        }
        }
    }

    void noOtherControlHasAnId()
    {
        std::set<QString> expected;
        for (const Expected &control : CONTROLS)
            expected.insert(QString::number(control.id));
        // A set hides duplicates, but controls() already insists on one match per id. Children
        // without an object name are skipped, so unnamed helper widgets are allowed.
        std::set<QString> found;
        for (QWidget *child : m_window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!child->objectName().isEmpty())
                found.insert(child->objectName());
        }
        QCOMPARE(found, expected);
    }

    void sizeIsFixed()
    {
        // The position is irrelevant here, so 0, 0 is passed and only the size is used. Equal
        // minimum and maximum sizes are what keep the user from resizing the window.
        const QSize size = ExpectedGeometry(m_window->font(), 0, 0, 659, 449).size();
        QCOMPARE(m_window->minimumSize(), size);
        QCOMPARE(m_window->maximumSize(), size);
        QVERIFY(!(m_window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(m_window->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(m_window->windowFlags() & Qt::WindowCloseButtonHint);
        QCOMPARE(m_window->font().pointSize(), 8);
    }

    void title_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("title");
        const QString caption = QStringLiteral("XRN-5816 Utility - View Status and Control Parameters");
        QTest::newRow("program") << ProgramVersionText() << caption + " v1.0.0.1";
        QTest::newRow("unknown") << QStringLiteral("?") << caption + " v?";
        QTest::newRow("empty") << QString() << caption + " v";
    }

    void title()
    {
        QFETCH(QString, version);
        QFETCH(QString, title);
        // The window made by init() already has its title, so it is dropped and a new one is built
        // after the version text is set.
        m_window.reset();
        m_services->versionText = version;
        m_window = std::make_unique<Xrn5816UtilDlg>(*m_services);
        QCOMPARE(m_window->windowTitle(), title);
        QCOMPARE(ProgramVersionText(), QStringLiteral("1.0.0.1"));
    }

    // Nothing here runs the event loop, so these are the values the constructor leaves, before any
    // start-up tick. The empty list of opened ports shows that building the window does not open
    // one.
    void stateAtStart()
    {
        QCOMPARE(m_window->OperationalMode(), Xrn5816UtilDlg::MODE_NOT_KNOWN);
        QVERIFY(!m_window->IsBusy());
        QCOMPARE(m_window->SelectedChannel(), 0);
        QCOMPARE(m_window->SelectedPort(), 0);
        QCOMPARE(m_window->ApplicationValue(), 0);
        QVERIFY(!m_window->windowIcon().isNull());
        QVERIFY(m_services->openedPorts.isEmpty());
    }

    void windowMenu_data()
    {
        QTest::addColumn<bool>("stringMissing");
        QTest::newRow("with string 101") << false;
        QTest::newRow("without string 101") << true;
    }

    void windowMenu()
    {
        QFETCH(bool, stringMissing);
        // Set after init() has built the window and before the menu is made, so the test relies on
        // the string being looked up when the menu is created.
        m_services->aboutStringMissing = stringMissing;
        // The menu is made without a parent, so the test owns it and the unique_ptr deletes it.
        std::unique_ptr<QMenu> menu(m_window->CreateWindowMenu(nullptr));
        const QList<QAction *> actions = menu->actions();
        QVERIFY(actions.size() >= 2);
        if (stringMissing) {
            // Without the string both the entry and its separator must be left out, so that the
            // menu does not end in a lone line.
            for (QAction *action : actions) {
                QVERIFY(!action->isSeparator());
                QVERIFY(!action->text().contains(QStringLiteral("About")));
            }
            return;
        }
        QCOMPARE(actions.last()->text(), QStringLiteral("&About Xrn5816Util..."));
        QVERIFY(actions[actions.size() - 2]->isSeparator());
        // Triggering the action stands in for the user's click; the services count the request for
        // the About box.
        actions.last()->trigger();
        QCOMPARE(m_services->aboutBoxes, 1);
    }

    void rightClickShowsWindowMenu()
    {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 440), m_window->mapToGlobal(QPoint(5, 440)));
        // sendEvent returns only when the handler has finished, yet the menu must still be open on
        // the next line. The handler therefore has to show it without waiting for a choice; a
        // blocking menu would hang the test here.
        QApplication::sendEvent(m_window.get(), &event);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(menu->actions().last()->text(), QStringLiteral("&About Xrn5816Util..."));
        menu->close();
    }

    void f1OpensAboutBox()
    {
        m_window->show();
        // Keyboard shortcuts in Qt depend on the active window, so the test asks for activation
        // and waits for it before it sends the key.
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTest::keyClick(m_window.get(), Qt::Key_F1);
        QCOMPARE(m_services->aboutBoxes, 1);
    }

    void escapeAndEnterDoNothing_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("focus"); // control id, 0 for the window itself
        // The targets cover different handling of the keys: the window itself, an editable field,
        // a read-only field, a push button and a drop-down box. With three keys each they make 15
        // rows.
        for (int focus : {0, 1011, 1001, 1020, 1100}) {
            QTest::addRow("Esc at %d", focus) << int(Qt::Key_Escape) << focus;
            QTest::addRow("Return at %d", focus) << int(Qt::Key_Return) << focus;
            QTest::addRow("Enter at %d", focus) << int(Qt::Key_Enter) << focus;
        }
    }

    void escapeAndEnterDoNothing()
    {
        QFETCH(int, key);
        QFETCH(int, focus);
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QWidget *target = focus == 0 ? static_cast<QWidget *>(m_window.get())
                                     : m_window->findChild<QWidget *>(QString::number(focus));
        QVERIFY(target);
        target->setFocus();
        // QDialog by default rejects on Esc and clicks a default button on Enter. The spies catch
        // both, and the third one catches a field that reports Return to its listeners.
        QSignalSpy finished(m_window.get(), &QDialog::finished);
        QSignalSpy storeClicked(m_window->Button(1020), &QAbstractButton::clicked);
        QSignalSpy returnPressed(m_window->Edit(1011), &QLineEdit::returnPressed);
        m_window->Edit(1011)->EnableEdit(true); // as with a module connected
        // Typed into 1011 whichever control is the target, so the last check can show that the key
        // neither undid nor cleared a pending entry.
        QTest::keyClicks(m_window->Edit(1011), QStringLiteral("42"));
        QTest::keyClick(target, Qt::Key(key));
        QVERIFY(m_window->isVisible());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(storeClicked.count(), 0);
        QCOMPARE(returnPressed.count(), 0);
        QCOMPARE(m_window->Edit(1011)->text(), QStringLiteral("42"));
    }

    void closeButtonStillCloses()
    {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Complements the Esc test: blocking that key must not block the ordinary close, which has
        // to end the dialog once, with the result Rejected.
        QSignalSpy finished(m_window.get(), &QDialog::finished);
        m_window->close();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
    }

    void startUpTimer()
    {
        // A reference to the window's own timer, so each isActive() below reads its present state.
        const QTimer &timer = m_window->StartUpTimer();
        QVERIFY(timer.isActive());
        QCOMPARE(timer.interval(), 100);

        // A tick while a command runs waits for the next one.
        m_window->SetBusy(true);
        // The tick handler is called directly, which spares the test the 100 ms wait and makes the
        // order certain. A tick while busy must leave the timer running, or the start-up step
        // would never take place.
        m_window->OnStartUpTimer();
        QVERIFY(timer.isActive());

        m_window->SetBusy(false);
        // With the flag clear the same call does the start-up step, stops the timer so that it
        // runs once, and leaves the window idle.
        m_window->OnStartUpTimer();
        QVERIFY(!timer.isActive());
        QVERIFY(!m_window->IsBusy());
    }

    void clearAllPanelsOrder()
    {
        std::vector<std::string> log;
        InstallRecordingPanels(log);
        m_window->ClearAllPanels();
        // Clearing takes S before C, while refreshing takes C before S, so the two orders are
        // tested separately.
        QCOMPARE(log, (std::vector<std::string>{"clear P", "clear S", "clear C", "clear N", "clear T", "clear A"}));
    }

    void refreshAllPanels_data()
    {
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("busyBefore");
        QTest::addColumn<QString>("during"); // "" when nothing runs
        QTest::addColumn<bool>("busyAfter");
        // A refresh that is not forced is refused while the window is busy; otherwise it sets the
        // flag for its duration and clears it afterwards. A forced one always runs and leaves the
        // flag as it found it, which is why the last row sees the panels called while idle.
        QTest::newRow("button, idle") << false << false << "busy" << false;
        QTest::newRow("button, busy") << false << true << "" << true;
        QTest::newRow("forced, busy") << true << true << "busy" << true;
        QTest::newRow("forced, idle") << true << false << "idle" << false;
    }

    void refreshAllPanels()
    {
        QFETCH(bool, forced);
        QFETCH(bool, busyBefore);
        QFETCH(QString, during);
        QFETCH(bool, busyAfter);
        std::vector<std::string> log;
        InstallRecordingPanels(log);
        m_window->SetBusy(busyBefore);
        m_window->RefreshAllPanels(forced);
        std::vector<std::string> expected;
        // An empty text means that no panel may be called, so the expected log stays empty.
        if (!during.isEmpty()) {
            for (char panel : std::string("PCSNTA"))
                expected.push_back(std::string("refresh ") + panel + " " + during.toStdString());
        }
        QCOMPARE(log, expected);
        QCOMPARE(m_window->IsBusy(), busyAfter);
    }

  private:
    void InstallRecordingPanels(std::vector<std::string> &log)
    {
        // The letters are the names used in the logs. The order of this list does not decide the
        // order of calls: C is installed before S, and clearing still has to reach S first.
        const std::pair<PanelId, char> panels[] = {{PanelId::DeviceProperties, 'P'}, {PanelId::Configuration, 'C'},
                                                   {PanelId::DeviceStatus, 'S'},     {PanelId::Network, 'N'},
                                                   {PanelId::IpTransmit, 'T'},       {PanelId::AsiInput, 'A'}};
        // The window takes ownership of each panel, which replaces the one that the constructor
        // put under this id.
        for (const auto &[id, name] : panels)
            m_window->SetPanel(id, std::make_unique<RecordingPanel>(*m_window, name, log));
    }

    // Declared before the window, so that even without cleanup() the services would be destroyed
    // after it.
    std::unique_ptr<FixtureServices> m_services;
    std::unique_ptr<Xrn5816UtilDlg> m_window;
};

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
