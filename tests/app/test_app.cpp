// The application object and its resources, with the program's own
// application class: profile location and entry, version text, message
// pump, About box, icons, pictures, templates and string 101.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <set>

#include "about_dlg.h"
#include "app_resources.h"
#include "deferred_icon_engine.h"
#include "event_pump.h"
#include "xrn5816_util_app.h"
#include "xrn5816_util_dlg.h"

// Qt Test runs the slots in the order they are declared, all on one application object and one
// profile folder, so what a slot stores is still there for the next. The main window test, for
// instance, starts with the profile that the last row of the stored port test wrote, which has no
// port in the program's own group.
class AppTest : public QObject
{
    Q_OBJECT

  public:
    // `app` is kept by reference and must outlive the test. `profileDir` has to be the folder that
    // XDG_CONFIG_HOME named before the application was made, because the expected profile paths
    // are built from it.
    AppTest(Xrn5816UtilApp &app, const QString &profileDir) : m_app(app), m_profileDir(profileDir) {}

  private slots:
    // First: the main window run by a later test may reach its start-up step
    // (on a slow machine, or under the sanitizers) and open the first port
    // it finds.
    void portStateAtStart()
    {
        QVERIFY(m_app.CurrentPortName().isEmpty());
        QVERIFY(m_app.FirmwarePath().isEmpty());
        QVERIFY(!m_app.FirmwareStream().is_open());
        QVERIFY(!m_app.Port().IsOpen());
        // A failed open reports -1 and must leave the port closed, hence the same check before and
        // after it.
        QCOMPARE(m_app.OpenComPort(QStringLiteral("/nonexistent/xrn-port")), -1);
        QVERIFY(!m_app.Port().IsOpen());
    }

    void profileIsKeyedByMakerAndProgramName()
    {
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Quorvel"));
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("com.quorvel.Xrn5816Util"));
        // The application name follows the executable's file name, so a renamed program reads and
        // writes a profile of its own.
        QCOMPARE(QCoreApplication::applicationName(), QFileInfo(QCoreApplication::arguments().first()).fileName());
        m_app.StoreComPort(QStringLiteral("/tmp/xrn-port"));
        // QSettings may hold a new value in memory for a while; sync() writes it out, so that the
        // file can be looked for right after.
        QSettings().sync();
        // On Unix, QSettings puts the organization's folder under XDG_CONFIG_HOME and names the
        // file after the application: a program called test_app gets Quorvel/test_app.conf there.
        const QString file = m_profileDir + "/Quorvel/" + QCoreApplication::applicationName() + ".conf";
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QSettings written(file, QSettings::IniFormat);
        QCOMPARE(written.value("Xrn5816Util/ComPort").toString(), QStringLiteral("/tmp/xrn-port"));
    }

    void storedPortIsReadFromTheProfileFile_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("port");
        QTest::newRow("path") << "[Xrn5816Util]\nComPort=/work/build/run/xrn5816-port\n"
                              << "/work/build/run/xrn5816-port";
        // A bare digit comes back as it stands; reading does not turn it into a port name or a
        // path.
        QTest::newRow("digit") << "[Xrn5816Util]\nComPort=5\n"
                               << "5";
        // The key is there but in another group, so it must not be found and the result is empty.
        QTest::newRow("absent") << "[Other]\nComPort=COM1\n"
                                << "";
    }

    void storedPortIsReadFromTheProfileFile()
    {
        QFETCH(QString, content);
        QFETCH(QString, port);
        const QString file = m_profileDir + "/Quorvel/" + QCoreApplication::applicationName() + ".conf";
        // Lets this test run alone, when no earlier one has made the folder by storing a port.
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content.toUtf8());
        // Closing flushes the text to the file; a sync() before that could read it empty or cut
        // short.
        out.close();
        QSettings().sync(); // drops what QSettings had cached
        QCOMPARE(m_app.StoredComPort(), port);
    }

    // Start-up runs the main window modally and returns false once it is
    // closed, so that the program ends.
    void initInstanceRunsTheMainWindow()
    {
        QString title;
        bool modal = false;
        // The window pumps events while it sets itself up, so look for it
        // until it runs modally.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *window = qobject_cast<Xrn5816UtilDlg *>(QApplication::activeModalWidget());
            // No modal widget yet, or one of another class: the timer goes on and looks again 10
            // ms later.
            if (!window)
                return;
            poll.stop();
            // Title and modality are read before close(), because the window belongs to
            // InitInstance() and cannot be counted on once that has returned.
            title = window->windowTitle();
            modal = window->isModal();
            // Closing ends the modal run, which lets the InitInstance() call below return.
            window->close();
        });
        poll.start();
        // Blocks until the timer has closed the window, so the locals that the timer's function
        // holds by reference are still alive whenever it runs.
        QCOMPARE(m_app.InitInstance(), false);
        QVERIFY(modal);
        QCOMPARE(title, QStringLiteral("XRN-5816 Utility - View Status and Control Parameters v1.0.0.1"));
    }

    void versionText() { QCOMPARE(m_app.GetFileVersionText(), QStringLiteral("1.0.0.1")); }

    void pumpRunsWaitingEvents()
    {
        int ran = 0;
        // A queued call only posts an event, even from the same thread, so neither function has
        // run before the pump is called.
        QMetaObject::invokeMethod(
            &m_app, [&ran] { ++ran; }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            &m_app, [&ran] { ++ran; }, Qt::QueuedConnection);
        // Two frames after the last pass the pump runs at once.
        QThread::msleep(2 * EVENT_PASS_PERIOD_MS + 2);
        m_app.PumpPendingMessages();
        // One call of the pump runs both waiting events, not just the first.
        QCOMPARE(ran, 2);
        m_app.PumpPendingMessages(); // nothing waiting: returns
        QCOMPARE(ran, 2);
    }

    void aboutBoxText_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("shown");
        QTest::newRow("program") << m_app.GetFileVersionText() << "Xrn5816Util v1.0.0.1";
        // The box puts the given text after "v" without checking it, so an unknown version still
        // gives a readable label and an empty one leaves the bare "v".
        QTest::newRow("unknown") << "?"
                                 << "Xrn5816Util v?";
        QTest::newRow("empty") << ""
                               << "Xrn5816Util v";
    }

    void aboutBoxText()
    {
        QFETCH(QString, version);
        QFETCH(QString, shown);
        AboutDlg about(version);
        QCOMPARE(about.windowTitle(), QStringLiteral("About Xrn5816Util"));
        QVERIFY(about.VersionLabel());
        // Controls carry their number as object name; the About box test below finds the OK button
        // as "1" in the same way.
        QCOMPARE(about.VersionLabel()->objectName(), QStringLiteral("1111"));
        QCOMPARE(about.VersionLabel()->text(), shown);
    }

    // The application opens the About box modally; OK closes it.
    void runAboutBox()
    {
        QString shown;
        bool closed = false;
        // Set before the box opens, the zero timer can fire only once events are processed, which
        // is inside the box's own modal loop.
        QTimer::singleShot(0, [&] {
            auto *about = qobject_cast<AboutDlg *>(QApplication::activeModalWidget());
            if (!about)
                return;
            // Read before the click, since the click ends the box.
            shown = about->VersionLabel()->text();
            about->findChild<QPushButton *>(QStringLiteral("1"))->click();
            closed = true;
        });
        m_app.RunAboutBox(nullptr);
        QVERIFY(closed);
        QCOMPARE(shown, QStringLiteral("Xrn5816Util v1.0.0.1"));
    }

    void icons_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QList<int>>("sizes");
        // The application icon comes in seven sizes, the others in 16 only. Sizes are listed in
        // ascending order, as the test sorts what it finds before comparing.
        QTest::newRow("128 application") << 128 << QList<int>{16, 24, 32, 48, 64, 128, 256};
        QTest::newRow("129 refresh") << 129 << QList<int>{16};
        QTest::newRow("130 write") << 130 << QList<int>{16};
        QTest::newRow("134 folder") << 134 << QList<int>{16};
        QTest::newRow("1145 reset") << 1145 << QList<int>{16};
    }

    void icons()
    {
        QFETCH(int, id);
        QFETCH(QList<int>, sizes);
        const QIcon icon = m_app.Icon(id);
        QVERIFY(!icon.isNull());
        QList<int> available;
        for (const QSize &size : icon.availableSizes())
            available << size.width();
        std::sort(available.begin(), available.end());
        QCOMPARE(available, sizes);
        // Drawn, not blank: some pixels are opaque, some transparent.
        const QImage image = icon.pixmap(sizes.first()).toImage();
        int opaque = 0;
        // Each pixel with an alpha above 128 adds one. For a 16 by 16 picture the count must end
        // between 1 and 255: 0 would be a blank picture, 256 a filled square.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 128;
        QVERIFY(opaque > 0);
        QVERIFY(opaque < image.width() * image.height());
    }

    // An unknown number gives a null icon, not some default picture.
    void noIconForOtherIds() { QVERIFY(m_app.Icon(131).isNull()); }

    // The icons read their files when first drawn: until then the sizes are
    // known without a read, and what is drawn then, in every mode, is what
    // an icon made of the same files at once draws.
    void deferredIconDrawsAsTheFilesDo_data()
    {
        QTest::addColumn<QIcon::Mode>("mode");
        QTest::addColumn<int>("size");
        QTest::newRow("normal 16") << QIcon::Normal << 16;
        // Icon 128 has files of 32 and 48 but none of 40, so both icons must also agree on which
        // file to take and how to fit it.
        QTest::newRow("normal 40, between two files") << QIcon::Normal << 40;
        QTest::newRow("disabled 16") << QIcon::Disabled << 16;
        QTest::newRow("active 256") << QIcon::Active << 256;
        QTest::newRow("selected 24") << QIcon::Selected << 24;
    }

    void deferredIconDrawsAsTheFilesDo()
    {
        QFETCH(QIcon::Mode, mode);
        QFETCH(int, size);
        QList<DeferredIconEngine::File> files;
        QIcon eager;
        // Both icons get the same paths and sizes in the same order, so any difference found later
        // comes from the engine.
        for (int fileSize : APP_ICON_SIZES) {
            const QString path = QStringLiteral(":/icon/128/%1.png").arg(fileSize);
            files.append({path, QSize(fileSize, fileSize)});
            eager.addFile(path, QSize(fileSize, fileSize));
        }
        // The QIcon takes ownership of the engine. The plain pointer is kept only to ask
        // IsLoaded() and is valid as long as `deferred` lives.
        auto *engine = new DeferredIconEngine(files);
        const QIcon deferred(engine);
        QVERIFY(!deferred.isNull());
        QCOMPARE(deferred.availableSizes(), eager.availableSizes());
        // The files are registered for the normal mode only; the look of the other modes is
        // derived from them when drawing.
        QVERIFY(deferred.availableSizes(QIcon::Disabled).isEmpty());
        // Has to stand before the pixmap() call below, which loads the files. The questions asked
        // so far were answered from the sizes given with the paths.
        QVERIFY(!engine->IsLoaded());

        QCOMPARE(deferred.actualSize(QSize(size, size), mode), eager.actualSize(QSize(size, size), mode));
        QCOMPARE(deferred.pixmap(size, mode).toImage(), eager.pixmap(size, mode).toImage());
        QVERIFY(engine->IsLoaded());
        QImage drawnDeferred(size, size, QImage::Format_ARGB32_Premultiplied);
        QImage drawnEager = drawnDeferred;
        // A new QImage has undefined pixels, and the icon leaves some of them untouched, so
        // without both fills the comparison could fail by chance.
        drawnDeferred.fill(Qt::transparent);
        drawnEager.fill(Qt::transparent);
        {
            // The inner block ends the painter before its image is compared; the same goes for the
            // second one.
            QPainter painter(&drawnDeferred);
            deferred.paint(&painter, drawnDeferred.rect(), Qt::AlignCenter, mode);
        }
        {
            QPainter painter(&drawnEager);
            eager.paint(&painter, drawnEager.rect(), Qt::AlignCenter, mode);
        }
        QCOMPARE(drawnDeferred, drawnEager);
    }

    // A copy that gets another file is a clone: the original keeps its sizes.
    void deferredIconCopiesAreIndependent()
    {
        const QIcon first(new DeferredIconEngine({{QStringLiteral(":/icon/129.png"), QSize(16, 16)}}));
        // The copy shares the engine of `first` until addFile() changes it; only then does QIcon
        // clone the engine, which is the step under test.
        QIcon second = first;
        second.addFile(QStringLiteral(":/icon/128/32.png"), QSize(32, 32));
        QCOMPARE(first.availableSizes(), QList<QSize>{QSize(16, 16)});
        QCOMPARE(second.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32)}));
        QVERIFY(!second.pixmap(32).isNull());
        // An engine without files must make the icon null, so that callers can test for it with
        // isNull().
        QVERIFY(QIcon(new DeferredIconEngine({})).isNull());
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("133 module") << ":/png/133.png" << QSize(180, 136);
        QTest::newRow("134 logo") << ":/png/134.png" << QSize(156, 54);
    }

    void pictures()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        const QImage image(path, "PNG");
        // A missing or unreadable picture gives a null image of size 0 by 0, so this comparison
        // catches that too.
        QCOMPARE(image.size(), size);
    }

    void strings()
    {
        QCOMPARE(m_app.LoadString(101), QStringLiteral("&About Xrn5816Util..."));
        // An unknown number gives an empty string.
        QCOMPARE(m_app.LoadString(102), QString());
    }

    void templates_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QSize>("size");
        // The main window's title, checked further up, is this caption followed by " v" and the
        // version.
        QTest::newRow("102") << 102 << "XRN-5816 Utility - View Status and Control Parameters" << QSize(659, 449);
        QTest::newRow("135") << 135 << "Change IP Address" << QSize(315, 128);
        QTest::newRow("100") << 100 << "About Xrn5816Util" << QSize(227, 98);
    }

    // Each template: its caption and size; ids unique; every control inside
    // the dialog.
    void templates()
    {
        QFETCH(int, id);
        QFETCH(QString, caption);
        QFETCH(QSize, size);
        const DlgTemplate *dlgTemplate = m_app.DialogTemplate(id);
        QVERIFY(dlgTemplate);
        QCOMPARE(QString::fromUtf8(dlgTemplate->caption), caption);
        QCOMPARE(QSize(dlgTemplate->w, dlgTemplate->h), size);
        std::set<int> ids;
        for (const DlgControl &control : dlgTemplate->controls) {
            // Controls without a number of their own share DLG_NO_ID, so they are left out of the
            // uniqueness check. For the rest, insert() reports false in `second` when the number
            // was already there.
            if (control.id != DLG_NO_ID)
                QVERIFY2(ids.insert(control.id).second, qPrintable(QString::number(control.id)));
            QVERIFY(control.x >= 0 && control.y >= 0);
            QVERIFY(control.x + control.w <= dlgTemplate->w);
            // A combo box counts as 12 high whatever its `h` says, so that `h` may reach past the
            // bottom edge: at y 100 in a dialog 128 high it passes with 112.
            QVERIFY(control.y + (control.kind == DlgKind::Combo ? 12 : control.h) <= dlgTemplate->h);
        }
        // 101 is the number of a string, not of a dialog; the lookup gives null for it.
        QVERIFY(!m_app.DialogTemplate(101));
    }

  private:
    Xrn5816UtilApp &m_app;
    QString m_profileDir;
};

// The program's own application object takes the place of the one
// QTEST_MAIN would make; the profile goes to a directory of the test's own.
int main(int argc, char **argv)
{
    // Declared first and so destroyed last: the folder is removed only after the application
    // object that uses it is gone.
    QTemporaryDir profile;
    // Must come before the application object is made, because QSettings takes its folder from
    // this variable when it is first used.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(profile.path()));
    Xrn5816UtilApp app(argc, argv);
    AppTest test(app, profile.path());
    // Returns the number of failed tests, so the process ends with 0 only when all passed. The
    // arguments can name single test functions to run.
    return QTest::qExec(&test, argc, argv);
}

#include "test_app.moc"
