// The firmware upgrade row: Select with its file dialog, the path and parts
// fields, and Upgrade against the module simulator.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <sys/stat.h>

#include <cstring>
#include <optional>

#include "asi_test_support.h"
#include "comm_error.h"
#include "firmware_row.h"
#include "path_compaction.h"
#include "xrn_handler.h"

namespace {

constexpr int SELECT_BUTTON = 1095;
constexpr int PATH_FIELD = 1096;
constexpr int UPGRADE_BUTTON = 1097;
constexpr int PARTS_FIELD = 1098;

// Makes `path` a file of `size` random bytes and returns them.
QByteArray WriteFirmwareFile(const QString &path, int size)
{
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    return bytes;
}

// Select answers the file dialog with a path of the test's choosing while it
// lives.
class ChosenFile
{
  public:
    explicit ChosenFile(const QString &path)
    {
        m_previous = SetFirmwareFileDialogFunction([path](QWidget *) { return path; });
    }
    ~ChosenFile() { SetFirmwareFileDialogFunction(m_previous); }

  private:
    FirmwareFileDialogFunction m_previous;
};

// The requests that upload a part ("Transmit", category 0x86 setting 7) with
// part number `part`.
int TransmitsOfPart(const QStringList &requests, int part)
{
    const QString prefix = QString::asprintf("408607w%04X", part);
    return int(std::count_if(requests.begin(), requests.end(), [&](const QString &r) { return r.startsWith(prefix); }));
}

// While it lives, the Reboot write fails to go out, as on a port that has
// vanished (adapter pulled) just before it; every other frame goes out.
class RebootWriteUnsent
{
  public:
    RebootWriteUnsent() : m_previous(XrnHandler.TxFunc)
    {
        s_transmit = m_previous;
        XrnHandler.TxFunc = [](void *context, int32_t address, const uint8_t *buffer, int32_t length) -> XrnResult {
            // STX, address, category, setting, letter.
            if (length > 8 && std::memcmp(buffer + 3, "0305w", 5) == 0)
                return XRN_E_TX_FAILED;
            return s_transmit(context, address, buffer, length);
        };
    }
    ~RebootWriteUnsent() { XrnHandler.TxFunc = m_previous; }
    RebootWriteUnsent(const RebootWriteUnsent &) = delete;
    RebootWriteUnsent &operator=(const RebootWriteUnsent &) = delete;

  private:
    static inline XrnTxFunc s_transmit = nullptr;
    XrnTxFunc m_previous;
};

} // namespace

class FirmwareRowTest : public QObject
{
    Q_OBJECT

  private slots:
    // Select shows the open-file dialog with its title and filters; a
    // cancelled dialog forgets the file chosen before.
    void selectShowsTheFileDialog()
    {
        SimWindow sim(QuickSimArguments());
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        sim.App().SetFirmwarePath(QStringLiteral("/tmp/old.xrn"));
        dlg.Edit(PATH_FIELD)->SetValueText(QStringLiteral("/tmp/old.xrn"));

        QString title;
        QStringList filters;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            poll.stop();
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            mode = dialog->fileMode();
            dialog->reject();
        });
        poll.start(20);
        dlg.Button(SELECT_BUTTON)->click();

        QCOMPARE(title, QStringLiteral("Open firmware file"));
        QCOMPARE(filters, (QStringList{"Firmware files (*.xrn)", "All files (*)"}));
        QCOMPARE(mode, QFileDialog::ExistingFile);
        QVERIFY(sim.App().FirmwarePath().isEmpty());
        QVERIFY(dlg.Edit(PATH_FIELD)->text().isEmpty());
    }

    // The chosen path is kept in full and shown shortened; the parts field
    // counts 1024-byte parts.
    void selectShowsPathAndParts_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("size"); // -1: no file, -2: a pipe
        QTest::addColumn<QString>("parts");
        QTest::newRow("2049 bytes") << "" << 2049 << "3";
        QTest::newRow("1024 bytes") << "" << 1024 << "1";
        QTest::newRow("empty") << "" << 0 << "0";
        QTest::newRow("missing") << "" << -1 << "0";
        QTest::newRow("a pipe, never opened") << "" << -2 << "0";
        QTest::newRow("long path") << "a-folder-with-a-rather-long-name/and-another-one-below-it/releases" << 3000
                                   << "3";
    }

    void selectShowsPathAndParts()
    {
        QFETCH(QString, folder);
        QFETCH(int, size);
        QFETCH(QString, parts);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(folder.isEmpty() ? QStringLiteral(".") : folder));
        const QString path = QDir(dir.filePath(folder)).filePath(QStringLiteral("image.xrn"));
        if (size >= 0)
            WriteFirmwareFile(path, size);
        if (size == -2)
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        SimWindow sim(QuickSimArguments());
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        ChosenFile chosen(path);

        dlg.Button(SELECT_BUTTON)->click();
        QCOMPARE(sim.App().FirmwarePath(), path);
        QCOMPARE(dlg.Edit(PATH_FIELD)->text(), CompactPath(path));
        QVERIFY(dlg.Edit(PATH_FIELD)->text().endsWith(QStringLiteral("/image.xrn")));
        QVERIFY(dlg.Edit(PATH_FIELD)->text().size() <= 72);
        QCOMPARE(dlg.Edit(PARTS_FIELD)->text(), parts);
    }

    // Select while an upload runs opens the file dialog without holding the
    // upload: blocks go on while it is open, and the path chosen in it
    // replaces the one shown; the upload goes on with the file it opened.
    void selectDuringAnUploadHoldsNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.xrn"));
        const QString other = dir.filePath(QStringLiteral("other.xrn"));
        const QString saved = dir.filePath(QStringLiteral("saved.bin"));
        // Long enough (200 blocks, each answered 2 ms late) that the dialog
        // opens and a choice is made in it well before the upload ends, also
        // on a loaded machine.
        const QByteArray image = WriteFirmwareFile(path, 200 * 1024);
        WriteFirmwareFile(other, 2049);
        SimWindow sim(
            QStringList{"--turnaround-ms", "2", "--reboot-ms", "300", "--program-ms", "100", "--save-firmware", saved});
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        {
            ChosenFile chosen(path);
            dlg.Button(SELECT_BUTTON)->click();
        }

        int uploading = 0;
        int openedAt = 0;
        QPointer<QFileDialog> opened;
        qsizetype requestsWhenOpened = 0;
        qsizetype requestsWhenChosen = 0;
        QObject::connect(dlg.StatusLine(), &QLineEdit::textChanged, &dlg, [&](const QString &text) {
            if (!text.contains(QStringLiteral("Uploading")))
                return;
            ++uploading;
            if (uploading == 2) {
                QTimer::singleShot(0, &dlg, [&] {
                    dlg.Button(SELECT_BUTTON)->click(); // returns at once
                    opened = dlg.findChild<QFileDialog *>();
                    openedAt = uploading;
                    requestsWhenOpened = sim.Requests().size();
                });
            } else if (opened && openedAt > 0 && uploading == openedAt + 10) {
                requestsWhenChosen = sim.Requests().size();
                // As the user types it into the dialog's name field.
                if (auto *name = opened->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name->setText(other);
                QMetaObject::invokeMethod(opened.data(), "accept", Qt::DirectConnection);
            }
        });
        dlg.Button(UPGRADE_BUTTON)->click();

        QVERIFY(requestsWhenOpened > 0);
        QVERIFY2(requestsWhenChosen > requestsWhenOpened + 5, "the upload stood still while the dialog was open");
        QCOMPARE(sim.App().FirmwarePath(), other);
        QCOMPARE(dlg.Edit(PARTS_FIELD)->text(), QStringLiteral("3"));
        QFile savedFile(saved);
        QVERIFY(savedFile.open(QIODevice::ReadOnly));
        QCOMPARE(savedFile.readAll(), image);
        QVERIFY(sim.MessageBoxes().isEmpty());
        QTRY_VERIFY(opened.isNull());
    }

    // An upload of a 3000-byte file whose path is too long to be shown whole:
    // the status line follows the phases, a second click on Upgrade
    // meanwhile does nothing, the module receives the file unchanged, and the
    // window re-establishes contact and reads the panels again.
    void upgradeUploadsTheFileAndReconnects()
    {
        QTemporaryDir dir;
        const QString folder = QStringLiteral("firmware-images-for-the-xrn-5816/release-candidates");
        QVERIFY(QDir(dir.path()).mkpath(folder));
        const QString path = dir.filePath(folder + QStringLiteral("/image.xrn"));
        QVERIFY(path.size() > 72);
        const QString saved = dir.filePath(QStringLiteral("saved.bin"));
        const QByteArray image = WriteFirmwareFile(path, 3000);
        SimWindow sim(QuickSimArguments({"--save-firmware", saved}));
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        ChosenFile chosen(path);
        dlg.Button(SELECT_BUTTON)->click();
        QVERIFY(dlg.Edit(PATH_FIELD)->text().contains(QStringLiteral("...")));
        dlg.Edit(1088)->SetValueText(QString()); // filled again by the reconnection
        const qsizetype requestsBefore = sim.Requests().size();

        // While the upload runs, waiting events are dispatched: a click on
        // Upgrade arrives then.
        bool secondClickDone = false;
        QString statusAtSecondClick;
        QObject::connect(dlg.StatusLine(), &QLineEdit::textChanged, &dlg, [&](const QString &text) {
            if (!secondClickDone && text.contains(QStringLiteral("Uploading"))) {
                secondClickDone = true;
                QTimer::singleShot(0, &dlg, [&] {
                    statusAtSecondClick = dlg.StatusLine()->text();
                    dlg.Button(UPGRADE_BUTTON)->click();
                });
            }
        });
        dlg.Button(UPGRADE_BUTTON)->click();

        QVERIFY(statusAtSecondClick.startsWith(QStringLiteral("Firmware upgrade current phase: ")));
        const QStringList expected = {
            "Firmware upgrade current phase: Init, current progress: 0",
            "Firmware upgrade current phase: Init, current progress: 100",
            "Firmware upgrade current phase: Uploading, current progress: 0",
            "Firmware upgrade current phase: Uploading, current progress: 33",
            "Firmware upgrade current phase: Uploading, current progress: 66",
            "Firmware upgrade current phase: Programming, current progress: 0",
            "Firmware upgrade current phase: Finished, current progress: 100",
            "Firmware uploaded",
            "XRN-5816 starts rebooting",
            "OK",
        };
        const QStringList &statuses = sim.StatusTexts();
        qsizetype at = 0;
        for (const QString &text : expected) {
            at = statuses.indexOf(text, at);
            QVERIFY2(at >= 0, qPrintable(text + " not in order in: " + statuses.join(" | ")));
        }
        QCOMPARE(statuses.last(), QStringLiteral("OK"));

        QFile savedFile(saved);
        QVERIFY(savedFile.open(QIODevice::ReadOnly));
        QCOMPARE(savedFile.readAll(), image);
        const QStringList requests = sim.Requests().mid(requestsBefore);
        QCOMPARE(TransmitsOfPart(requests, 1), 1);
        QCOMPARE(TransmitsOfPart(requests, 3), 1);
        QVERIFY(sim.MessageBoxes().isEmpty());
        QCOMPARE(dlg.OperationalMode(), 0);
        QVERIFY(!dlg.Edit(1088)->text().isEmpty());
        QVERIFY(!dlg.IsBusy());
        QVERIFY(!sim.App().FirmwareStream().is_open());
        QCOMPARE(sim.App().FirmwarePath(), path); // kept for another upload
    }

    // A file rewritten while its upload runs (a copy or a build still
    // writing it): the module gets the file as it was when the upgrade
    // started, not the first parts of one image and the rest of another.
    void fileRewrittenDuringTheUploadArrivesAsItWas()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.xrn"));
        const QString saved = dir.filePath(QStringLiteral("saved.bin"));
        const QByteArray image = WriteFirmwareFile(path, 100 * 1024);
        SimWindow sim(QuickSimArguments({"--turnaround-ms", "2", "--save-firmware", saved}));
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        ChosenFile chosen(path);
        dlg.Button(SELECT_BUTTON)->click();
        bool rewritten = false;
        QObject::connect(dlg.StatusLine(), &QLineEdit::textChanged, &dlg, [&](const QString &text) {
            if (!rewritten && text.contains(QStringLiteral("Uploading, current progress: 1"))) {
                rewritten = true;
                WriteFirmwareFile(path, 100 * 1024);
            }
        });
        dlg.Button(UPGRADE_BUTTON)->click();
        QVERIFY(rewritten);
        QCOMPARE(sim.StatusTexts().last(), QStringLiteral("OK"));
        QVERIFY(sim.MessageBoxes().isEmpty());
        QFile savedFile(saved);
        QVERIFY(savedFile.open(QIODevice::ReadOnly));
        QVERIFY(savedFile.readAll() == image);
    }

    void uploadThenSlowRestart_data()
    {
        QTest::addColumn<QString>("rebootMs");
        QTest::newRow("back after 5 s") << "5000";
        QTest::newRow("back after 20 s") << "20000";
    }

    // After a good upload the module takes many seconds to answer again: the
    // window waits for it, then it is confirmed and the groups are filled,
    // so that the upgrade does not read as a failed one.
    void uploadThenSlowRestart()
    {
        QFETCH(QString, rebootMs);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.xrn"));
        WriteFirmwareFile(path, 3000);
        SimWindow sim(QStringList{"--turnaround-ms", "0", "--program-ms", "100", "--reboot-ms", rebootMs});
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        sim.App().SetFirmwarePath(path);
        const qsizetype statusesBefore = sim.StatusTexts().size();
        dlg.Button(UPGRADE_BUTTON)->click();

        const QStringList statuses = sim.StatusTexts().mid(statusesBefore);
        QVERIFY2(statuses.contains(QStringLiteral("Firmware uploaded")), qPrintable(statuses.join(" | ")));
        QVERIFY(statuses.contains(QStringLiteral("Rebooting, trying to establish contact - 3")));
        QCOMPARE(statuses.last(), QStringLiteral("OK"));
        QCOMPARE(dlg.OperationalMode(), 0);
        QCOMPARE(dlg.Edit(1002)->text(), QStringLiteral("XRN-5816"));
        QVERIFY(!dlg.Edit(1088)->text().isEmpty());
        QVERIFY(!dlg.Edit(1082)->text().isEmpty());
        QVERIFY(dlg.Button(UPGRADE_BUTTON)->isEnabled());
        QVERIFY(sim.MessageBoxes().isEmpty());
        QVERIFY(!dlg.IsBusy());
    }

    // The closing Reboot write is lost on the line: the module answers at
    // once and runs its old firmware. The upload does not end with OK; the
    // box says that the module did not restart.
    void uploadWhoseRebootWriteIsLost()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.xrn"));
        WriteFirmwareFile(path, 3000);
        SimWindow sim(QStringList{"--turnaround-ms", "0", "--program-ms", "100", "--lose-reboots", "1"});
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        sim.App().SetFirmwarePath(path);
        sim.MessageBoxes().clear();
        dlg.Button(UPGRADE_BUTTON)->click();

        const QString text = QStringLiteral("Firmware uploaded; the module did not restart");
        QCOMPARE(sim.StatusTexts().last(), text);
        QCOMPARE(sim.MessageBoxes().size(), 1);
        QVERIFY(sim.MessageBoxes().first().startsWith(text));
        QCOMPARE(dlg.OperationalMode(), 0);
        QCOMPARE(dlg.Edit(1002)->text(), QStringLiteral("XRN-5816"));
        QVERIFY(!dlg.IsBusy());
    }

    // Every way an upgrade can end without an upload: its texts in the box
    // and the status line, no restart, the stream closed, the window free.
    void upgradeFailures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<qint64>("size");    // -1: no file
        QTest::addColumn<QString>("action"); // before and during the upgrade
        QTest::addColumn<QString>("box");    // "%1" stands for the path
        QTest::addColumn<QString>("status"); // "": untouched
        QTest::addColumn<bool>("transmits"); // parts were sent
        const QString specify = QStringLiteral("Please specify a new firmware file first");
        const QString failed = QStringLiteral("Error while upgrading firmware");
        QTest::newRow("no file chosen") << QStringList{} << qint64(-1) << "none" << specify << "" << false;
        QTest::newRow("Select cancelled") << QStringList{} << qint64(3000) << "cancel" << specify << "" << false;
        QTest::newRow("file deleted after Select") << QStringList{} << qint64(3000) << "delete"
                                                   << "Error opening '%1'"
                                                   << "Error opening '%1'" << false;
        // Replaced after Select by what holds no image: a pipe would keep
        // the window waiting for a writer.
        for (const char *kind : {"pipe", "folder"})
            QTest::newRow(kind) << QStringList{} << qint64(3000) << kind << "Error opening '%1'"
                                << "Error opening '%1'" << false;
        QTest::newRow("empty file") << QStringList{} << qint64(0) << "select" << CommErrorText(XRN_E_INVALID_PARAMETER)
                                    << failed << false;
        QTest::newRow("programming fails") << QStringList{"--fail-programming"} << qint64(3000) << "select"
                                           << CommErrorText(XRN_E_UPG_FAILED) << failed << true;
        // A module that refuses the closing Reboot write does not restart.
        const QString refused = QStringLiteral("Firmware uploaded; the module refused the Reboot write");
        QTest::newRow("Reboot write refused") << QStringList{"--error", "3:5"} << qint64(3000) << "select"
                                              << CommErrorText(XRN_E_ERROR_REPLY) << refused << true;
        QTest::newRow("Reboot write answered busy") << QStringList{"--busy", "3:5"} << qint64(3000) << "select"
                                                    << CommErrorText(XRN_E_BUSY_REPLY) << refused << true;
        // Nothing restarts a module whose Reboot write did not go out.
        QTest::newRow("Reboot write not sent")
            << QStringList{} << qint64(3000) << "unsent" << CommErrorText(XRN_E_TX_FAILED)
            << "Firmware uploaded; the Reboot write could not be sent" << true;
        // Its size does not fit 32 bits; it must not pass for a small image.
        QTest::newRow("4 GiB and more") << QStringList{} << qint64(0x100000000LL + 3000) << "select"
                                        << CommErrorText(XRN_E_INVALID_PARAMETER) << failed << false;
    }

    void upgradeFailures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(qint64, size);
        QFETCH(QString, action);
        QFETCH(QString, box);
        QFETCH(QString, status);
        QFETCH(bool, transmits);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.xrn"));
        if (size > 0x10000000LL) {
            QFile file(path); // sparse: takes no room
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size));
        } else if (size >= 0) {
            WriteFirmwareFile(path, int(size));
        }
        SimWindow sim(QuickSimArguments(arguments));
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &dlg = sim.Window();
        sim.MessageBoxes().clear();
        const qsizetype statusesBefore = sim.StatusTexts().size();
        const qsizetype requestsBefore = sim.Requests().size();
        // The chosen file belongs to the application, which outlives the window.
        sim.App().SetFirmwarePath(QString());
        const auto withPath = [&path](const QString &text) {
            return text.contains(QLatin1String("%1")) ? text.arg(path) : text;
        };

        if (action != QLatin1String("none")) {
            ChosenFile chosen(path);
            dlg.Button(SELECT_BUTTON)->click();
        }
        if (action == QLatin1String("cancel")) {
            ChosenFile cancelled{QString()};
            dlg.Button(SELECT_BUTTON)->click();
            QVERIFY(dlg.Edit(PATH_FIELD)->text().isEmpty());
            QVERIFY(dlg.Edit(PARTS_FIELD)->text().isEmpty());
        }
        if (action == QLatin1String("delete"))
            QVERIFY(QFile::remove(path));
        if (action == QLatin1String("pipe")) {
            QVERIFY(QFile::remove(path));
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        if (action == QLatin1String("folder")) {
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkdir(path));
        }
        std::optional<RebootWriteUnsent> unsent;
        if (action == QLatin1String("unsent"))
            unsent.emplace();
        dlg.Button(UPGRADE_BUTTON)->click();
        unsent.reset();

        QCOMPARE(sim.MessageBoxes(), QStringList{withPath(box)});
        const QStringList statuses = sim.StatusTexts().mid(statusesBefore);
        if (status.isEmpty())
            QVERIFY2(statuses.isEmpty(), qPrintable(statuses.join(" | ")));
        else
            QCOMPARE(statuses.last(), withPath(status));
        QVERIFY(!statuses.contains(QStringLiteral("XRN-5816 starts rebooting")));
        QCOMPARE(TransmitsOfPart(sim.Requests().mid(requestsBefore), 1), transmits ? 1 : 0);
        QVERIFY(!sim.App().FirmwareStream().is_open());
        QVERIFY(!dlg.IsBusy());
    }
};

SIM_WINDOW_TEST_MAIN(FirmwareRowTest)

#include "test_firmware_row.moc"
