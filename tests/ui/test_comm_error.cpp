// The error box for failed exchanges: its exact text for named and unnamed
// result codes, and the program's one message box function.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <climits>

#include "comm_error.h"
#include "message_box.h"

// Checks the wording and the delivery of communication error messages. The text tests put a
// recording function in place of the message box, so nothing appears on screen, while the box
// tests leave the real one in and look at it from a timer that fires inside its modal loop. The
// replacement is shared by the whole program, so it is taken out after each test.
class CommErrorTest : public QObject
{
    Q_OBJECT

  private slots:
    // Qt Test calls this after each test function and data row, also a failed one. The lambdas set
    // by the tests refer to their local variables, so they must not stay installed once the test
    // has returned.
    void cleanup() { SetMessageBoxFunction({}); }

    void reportedText_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("name");
        QTest::newRow("ok") << 0 << "XRN_OK";
        QTest::newRow("error reply") << 1 << "XRN_E_ERROR_REPLY";
        QTest::newRow("time-out") << 13 << "XRN_E_TIME_OUT";
        QTest::newRow("verify failed") << 20 << "XRN_E_UPG_VERIFY_FAILED";
        // Code 21 lies between named codes and still gives the unnamed text, so the names are not
        // one unbroken range.
        QTest::newRow("busy reply") << 21 << "UNKOWN";
        QTest::newRow("less data") << 22 << "XRN_GOT_LESS_DATA";
        QTest::newRow("out of range") << 26 << "XRN_OUT_OF_RANGE";
        QTest::newRow("above the last") << 27 << "UNKOWN";
        QTest::newRow("minus one") << -1 << "UNKOWN";
        QTest::newRow("most negative") << INT_MIN << "UNKOWN";
        QTest::newRow("largest") << INT_MAX << "UNKOWN";
    }

    void reportedText()
    {
        QFETCH(int, result);
        QFETCH(QString, name);
        QStringList shown;
        SetMessageBoxFunction([&shown](const QString &text) { shown << text; });
        ReportCommError(result);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0], "An error occurred during communication with the XRN-58xx device.\n"
                           "XrnHandler error code: " +
                               name);
        QCOMPARE(shown[0].count(QLatin1Char('\n')), 1);
    }

    void replacementIsHandedBack()
    {
        int first = 0;
        SetMessageBoxFunction([&first](const QString &) { ++first; });
        // Setting a function returns the one it displaces. The next box goes to the new function,
        // so first stays 0 until previous is called directly.
        MessageBoxFunction previous = SetMessageBoxFunction([](const QString &) {});
        ShowMessageBox(QStringLiteral("x"));
        QCOMPARE(first, 0);
        previous(QStringLiteral("x"));
        QCOMPARE(first, 1);
    }

    // Without a replacement the real box comes up: the application's name as
    // title, a warning icon, one OK button, the text.
    void realBox()
    {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QList<QAbstractButton *> buttons;
        bool seen = false;
        // The timer must be armed before the report, because the box blocks the caller until it is
        // closed. The click on OK ends that wait.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box) {
                seen = true;
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
                buttons = box->buttons();
                box->button(QMessageBox::Ok)->click();
            }
        });
        ReportCommError(13);
        QVERIFY(seen);
        QCOMPARE(title, QCoreApplication::applicationName());
        QCOMPARE(text, CommErrorText(13));
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(buttons.size(), 1);
    }

    // A file's name in a box is shown as it is written, never as markup.
    void realBoxShowsPlainText()
    {
        Qt::TextFormat format = Qt::AutoText;
        bool seen = false;
        QTimer::singleShot(0, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                seen = true;
                format = box->textFormat();
                box->button(QMessageBox::Ok)->click();
            }
        });
        ShowMessageBox(QStringLiteral("Error opening '/tmp/<b>new</b>.bin'"));
        QVERIFY(seen);
        QCOMPARE(format, Qt::PlainText);
    }
};

QTEST_MAIN(CommErrorTest)
#include "test_comm_error.moc"
