// Closing the window and opening the About box while a command runs: a
// refresh of all groups, the wait for a restarting module, and a firmware
// upload. Closing ends the command at its next step and closes the window
// (during an upload only once the user agrees); About opens at once and the
// command goes on under it.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include "about_dlg.h"
#include "sim_window_fixture.h"

namespace {

enum class Step { Refresh, RebootWait, Upload };

// The simulator for each step: a refresh slow enough to be caught midway, a
// module that stays away long after its restart, quick uploads.
QStringList SimArguments(Step step)
{
    switch (step) {
    case Step::Refresh:
        return {"--turnaround-ms", "15"};
    case Step::RebootWait:
        return {"--turnaround-ms", "1", "--reboot-ms", "20000"};
    case Step::Upload:
        return {"--turnaround-ms", "1", "--reboot-ms", "300", "--program-ms", "100"};
    }
    return {};
}

// Starts `step` in `sim`'s window and runs `during` once the step is under
// way (from the window's own event passes); returns when the step's command
// has ended.
void RunStep(SimWindow &sim, Step step, const QString &firmwarePath, const std::function<void()> &during)
{
    Xrn5816UtilDlg &window = sim.Window();
    bool done = false;
    auto once = [&done, &window, during, step] {
        if (done)
            return;
        done = true;
        QTimer::singleShot(step == Step::RebootWait ? 300 : 0, &window, during);
    };
    QMetaObject::Connection trigger;
    int button = 1099;
    if (step == Step::Refresh) {
        trigger = QObject::connect(window.Edit(1003), &QLineEdit::textChanged, &window, [once](const QString &text) {
            if (!text.isEmpty())
                once();
        });
    } else {
        const QString start = step == Step::RebootWait ? QString::fromLatin1(Xrn5816UtilDlg::REBOOT_STARTS_TEXT)
                                                       : QStringLiteral("Uploading");
        trigger =
            QObject::connect(window.StatusLine(), &QLineEdit::textChanged, &window, [once, start](const QString &text) {
                if (text.contains(start))
                    once();
            });
        button = step == Step::RebootWait ? 1027 : 1097;
        sim.App().SetFirmwarePath(firmwarePath);
    }
    window.Button(button)->click();
    QObject::disconnect(trigger);
}

// The simulator's requests after the first `from`.
int RequestsSince(const SimWindow &sim, qsizetype from)
{
    return int(sim.Requests().size() - from);
}

} // namespace

class ClosingTest : public QObject
{
    Q_OBJECT

  private:
    QTemporaryDir m_dir;
    QString m_firmware;

  private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_firmware = m_dir.filePath(QStringLiteral("image.xrn"));
        QByteArray bytes(40 * 1024, '\0');
        for (char &byte : bytes)
            byte = char(QRandomGenerator::global()->bounded(256));
        QFile file(m_firmware);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    void closeWhileBusy_data()
    {
        QTest::addColumn<int>("stepNumber");
        QTest::newRow("refresh") << int(Step::Refresh);
        QTest::newRow("reboot wait") << int(Step::RebootWait);
        QTest::newRow("upload") << int(Step::Upload);
    }

    // The window closes; the running command ends at its next step: at most
    // the exchange under way is finished, no box is shown, nothing waits
    // for the module (the restart's 20 s are not sat out). During an upload
    // the user is asked first and agrees.
    void closeWhileBusy()
    {
        QFETCH(int, stepNumber);
        const auto step = Step(stepNumber);
        SimWindow sim(SimArguments(step));
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();

        qsizetype requestsAtClose = -1;
        bool asked = false;
        QElapsedTimer elapsed;
        elapsed.start();
        RunStep(sim, step, m_firmware, [&] {
            window.close();
            if (QMessageBox *question = window.CloseQuestion()) {
                asked = question->isVisible();
                QVERIFY(window.isVisible());
                QVERIFY(window.IsBusy());
                requestsAtClose = sim.Requests().size();
                question->button(QMessageBox::Yes)->click();
            } else {
                requestsAtClose = sim.Requests().size();
            }
        });
        QVERIFY(requestsAtClose >= 0);
        QCOMPARE(asked, step == Step::Upload);
        QVERIFY(!window.isVisible());
        QVERIFY(!window.IsBusy());
        QVERIFY(window.IsClosing());
        QVERIFY(RequestsSince(sim, requestsAtClose) <= 1);
        QVERIFY(sim.MessageBoxes().isEmpty());
        QVERIFY(!sim.App().FirmwareStream().is_open());
        // Generous: well before the module's 20 s restart or a whole upload.
        QVERIFY2(elapsed.elapsed() < 15000, qPrintable(QString::number(elapsed.elapsed())));
    }

    // Closing during an upload and answering No: the upload goes on to its
    // end and the module is back; the window stays open.
    void closeDuringAnUploadRefused()
    {
        SimWindow sim(SimArguments(Step::Upload));
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        bool asked = false;
        RunStep(sim, Step::Upload, m_firmware, [&] {
            window.close();
            QMessageBox *question = window.CloseQuestion();
            QVERIFY(question);
            asked = true;
            QVERIFY(question->text().contains(QStringLiteral("without working firmware")));
            question->button(QMessageBox::No)->click();
        });
        QVERIFY(asked);
        QVERIFY(window.isVisible());
        QVERIFY(!window.IsClosing());
        QCOMPARE(sim.StatusTexts().last(), QStringLiteral("OK"));
        QVERIFY(sim.StatusTexts().contains(QStringLiteral("Firmware uploaded")));
        QCOMPARE(window.OperationalMode(), 0);
        QVERIFY(sim.MessageBoxes().isEmpty());
    }

    // Closing during an upload and leaving the question unanswered: once
    // the upload has ended the question, which says that an upload runs, is
    // withdrawn; the window stays open, and closing it now asks nothing.
    void closeQuestionWithdrawnWhenTheUploadEnds()
    {
        SimWindow sim(SimArguments(Step::Upload));
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        QPointer<QMessageBox> question;
        bool asked = false;
        RunStep(sim, Step::Upload, m_firmware, [&] {
            window.close();
            question = window.CloseQuestion();
            asked = question && question->isVisible();
        });
        QVERIFY(asked);
        QVERIFY(!question || !question->isVisible());
        QVERIFY(window.isVisible());
        QVERIFY(!window.IsClosing());
        QCOMPARE(sim.StatusTexts().last(), QStringLiteral("OK"));
        QVERIFY(sim.MessageBoxes().isEmpty());
        window.close();
        QVERIFY(!window.isVisible());
    }

    // Closing while a large image is still being read from its file (a slow
    // share): the read stops, nothing is sent, no box is shown.
    void closeWhileTheImageIsRead()
    {
        const QString path = m_dir.filePath(QStringLiteral("large.xrn"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(QByteArray(3 * 256 * 1024 + 5, 'x')) > 0);
        }
        SimWindow sim(SimArguments(Step::Upload));
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        const qsizetype requestsBefore = sim.Requests().size();
        bool closed = false;
        QObject::connect(window.StatusLine(), &QLineEdit::textChanged, &window, [&](const QString &text) {
            if (!closed && text.startsWith(QStringLiteral("Reading the firmware file"))) {
                closed = true;
                window.close();
            }
        });
        sim.App().SetFirmwarePath(path);
        window.Button(1097)->click();
        QVERIFY(closed);
        QCOMPARE(RequestsSince(sim, requestsBefore), 0);
        QVERIFY(sim.MessageBoxes().isEmpty());
        QVERIFY(!window.isVisible());
        QVERIFY(!window.IsBusy());
        QVERIFY(!sim.App().FirmwareStream().is_open());
    }

    void aboutWhileBusy_data() { closeWhileBusy_data(); }

    // F1 opens the About box at once, over the window; the command goes on
    // under it to its normal end.
    void aboutWhileBusy()
    {
        QFETCH(int, stepNumber);
        const auto step = Step(stepNumber);
        QStringList arguments = SimArguments(step);
        if (step == Step::RebootWait)
            arguments << "--reboot-ms"
                      << "300";
        SimWindow sim(arguments);
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QPointer<AboutDlg> about;
        RunStep(sim, step, m_firmware, [&] {
            QTest::keyClick(&window, Qt::Key_F1);
            about = window.findChild<AboutDlg *>();
        });
        QVERIFY(about);
        QVERIFY(about->isVisible());
        QVERIFY(window.isVisible());
        QVERIFY(!window.IsBusy());
        QCOMPARE(sim.StatusTexts().last(), QStringLiteral("OK"));
        QCOMPARE(window.OperationalMode(), 0);
        QCOMPARE(window.Edit(1002)->text(), QStringLiteral("XRN-5816"));
        QVERIFY(!window.Edit(1082)->text().isEmpty()); // the last group read
        QVERIFY(sim.MessageBoxes().isEmpty());

        about->findChild<QAbstractButton *>(QStringLiteral("1"))->click();
        QTRY_VERIFY(!about);
        QVERIFY(window.isVisible());
    }
};

SIM_WINDOW_TEST_MAIN(ClosingTest)

#include "test_closing.moc"
