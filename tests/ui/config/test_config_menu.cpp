// "Save configuration…" and "Load configuration…" of the window's menu
// against the module simulator: a saved file brings back changed values
// after the user agrees, the panels show them, and the window is busy
// throughout.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "comm_error.h"
#include "config_menu.h"
#include "qv_edit.h"
#include "sim_window_fixture.h"
#include "xrn_setting_access.h"

namespace {

constexpr int UDP_PORT_FIELD = 1070; // channel 1, shown by the transmit group

// Triggers the menu entry whose text starts with `text`; false when it is
// missing or disabled.
bool Trigger(Xrn5816UtilDlg &window, const QString &text)
{
    std::unique_ptr<QMenu> menu(window.CreateWindowMenu(&window));
    for (QAction *action : menu->actions()) {
        if (action->text().startsWith(text)) {
            if (!action->isEnabled())
                return false;
            action->trigger();
            // The command starts once the menu's click is over.
            QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
            return true;
        }
    }
    return false;
}

uint32_t Read(int32_t category, int32_t setting, int32_t index)
{
    uint32_t value = 0;
    return XrnGetValue(category, setting, index, &value) == XRN_OK ? value : 0xFFFFFFFFu;
}

} // namespace

class ConfigMenuTest : public QObject
{
    Q_OBJECT

  private:
    QTemporaryDir m_files;
    QString m_path;
    QStringList m_questions;
    bool m_answer = true;
    bool m_busyWhileAsked = false;
    Xrn5816UtilDlg *m_window = nullptr;

  private slots:
    void initTestCase()
    {
        m_path = m_files.filePath(QStringLiteral("site.ini"));
        SetConfigFileDialogFunction([this](QWidget *, bool) { return m_path; });
        SetConfigQuestionFunction([this](QWidget *, const QString &text) {
            m_questions << text;
            m_busyWhileAsked = m_window && m_window->IsBusy();
            return m_answer;
        });
    }

    void cleanupTestCase()
    {
        SetConfigFileDialogFunction({});
        SetConfigQuestionFunction({});
    }

    void saveChangeLoadRestores()
    {
        SimWindow sim({"--turnaround-ms", "0"});
        QVERIFY(sim.WaitConnected());
        m_window = &sim.Window();
        QVERIFY(Trigger(sim.Window(), QStringLiteral("&Save configuration")));
        QVERIFY(sim.WaitIdle());
        QVERIFY(sim.MessageBoxes().isEmpty());
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("[Cat0x82_IP_transmit_channel_1]\n03_FEC_enable=0\n"));

        QCOMPARE(XrnSetValue(0x82, 8, 0, 5000), XRN_OK);
        QCOMPARE(XrnSetValue(0x83, 10, 2, 55), XRN_OK);
        QVERIFY(Trigger(sim.Window(), QStringLiteral("&Load configuration")));
        QVERIFY(sim.WaitIdle());
        QCOMPARE(m_questions.size(), 1);
        QVERIFY2(m_questions[0].contains("Cat0x82_IP_transmit_channel_1/08_UDP_port: module 5000, file 1234\n"
                                         "Cat0x83_ASI_input_port_3/10_Max_bitrate: module 55, file 80\n"),
                 qPrintable(m_questions[0]));
        QVERIFY(m_busyWhileAsked);
        QCOMPARE(Read(0x82, 8, 0), 1234u);
        QCOMPARE(Read(0x83, 10, 2), 80u);
        // The panels were read again.
        QCOMPARE(sim.Window().Edit(UDP_PORT_FIELD)->text(), QStringLiteral("1234"));
        QVERIFY2(sim.MessageBoxes().isEmpty(), qPrintable(sim.MessageBoxes().join('\n')));

        // Nothing differs now: no question, a box says so.
        QVERIFY(Trigger(sim.Window(), QStringLiteral("&Load configuration")));
        QVERIFY(sim.WaitIdle());
        QCOMPARE(m_questions.size(), 1);
        QCOMPARE(sim.MessageBoxes().size(), 1);
        QVERIFY(sim.MessageBoxes()[0].startsWith("The module already has the configuration"));
        m_window = nullptr;
    }

    // No to the question: nothing is written.
    void loadAnsweredNoWritesNothing()
    {
        SimWindow sim({"--turnaround-ms", "0"});
        QVERIFY(sim.WaitConnected());
        m_window = &sim.Window();
        QVERIFY(Trigger(sim.Window(), QStringLiteral("&Save configuration")));
        QVERIFY(sim.WaitIdle());
        QCOMPARE(XrnSetValue(0x82, 8, 0, 5000), XRN_OK);
        const qsizetype before = sim.Requests().size();
        m_answer = false;
        QVERIFY(Trigger(sim.Window(), QStringLiteral("&Load configuration")));
        QVERIFY(sim.WaitIdle());
        m_answer = true;
        for (const QString &request : sim.Requests().mid(before))
            QVERIFY2(request.at(6) == 'r', qPrintable(request));
        QCOMPARE(Read(0x82, 8, 0), 5000u);
        m_window = nullptr;
    }

    // Chosen from the menu the user opens: the command starts once the
    // menu's click has been handled (exchanging inside it, the window's
    // events would delete the menu under the click), and the menu can be
    // opened and used again afterwards.
    void commandsStartAfterTheMenusClick()
    {
        SimWindow sim({"--turnaround-ms", "0"});
        QVERIFY(sim.WaitConnected());
        Xrn5816UtilDlg &window = sim.Window();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (const QString &entry : {QStringLiteral("&Save configuration"), QStringLiteral("&Load configuration"),
                                     QStringLiteral("&Save configuration")}) {
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 440), window.mapToGlobal(QPoint(5, 440)));
            QApplication::sendEvent(&window, &event);
            QPointer<QMenu> menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            QAction *chosen = nullptr;
            for (QAction *action : menu->actions()) {
                if (action->text().startsWith(entry))
                    chosen = action;
            }
            QVERIFY(chosen && chosen->isEnabled());
            const qsizetype before = sim.Requests().size();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
            QCOMPARE(sim.Requests().size(), before);
            QTRY_VERIFY_WITH_TIMEOUT(sim.Requests().size() > before, SimWindow::WAIT_MS);
            QVERIFY(sim.WaitIdle());
            QTRY_VERIFY(menu.isNull());
        }
        QVERIFY2(sim.MessageBoxes().size() <= 1, qPrintable(sim.MessageBoxes().join('\n')));
    }

    // With Volatile storage on, the question says that every setting is
    // then stored to flash; a load that stops part-way says which settings
    // it wrote before, and that they were not stored.
    void loadTellsOfPersistAndOfWhatItWrote()
    {
        qsizetype secondWrite = 0; // its number among the module's requests, from 1
        for (const bool failing : {false, true}) {
            QStringList arguments{"--turnaround-ms", "0"};
            if (failing)
                arguments << "--drop" << QString::number(secondWrite);
            SimWindow sim(arguments);
            QVERIFY(sim.WaitConnected());
            m_window = &sim.Window();
            QCOMPARE(XrnSetValue(2, 3, 0, 1), XRN_OK); // Volatile storage on
            QVERIFY(Trigger(sim.Window(), QStringLiteral("&Save configuration")));
            QVERIFY(sim.WaitIdle());
            QCOMPARE(XrnSetValue(0x82, 8, 0, 5000), XRN_OK);
            QCOMPARE(XrnSetValue(0x83, 10, 2, 55), XRN_OK);
            m_questions.clear();
            sim.MessageBoxes().clear();
            const qsizetype before = sim.Requests().size();
            QVERIFY(Trigger(sim.Window(), QStringLiteral("&Load configuration")));
            QVERIFY(sim.WaitIdle());
            QCOMPARE(m_questions.size(), 1);
            QVERIFY2(m_questions[0].contains("stored to flash (Persist all settings)"), qPrintable(m_questions[0]));
            if (!failing) {
                const QStringList requests = sim.Requests();
                int writes = 0;
                for (qsizetype i = before; i < requests.size() && secondWrite == 0; ++i) {
                    if (requests[i].at(6) == QLatin1Char('w') && ++writes == 2)
                        secondWrite = i + 1;
                }
                QVERIFY(secondWrite > 0);
                QVERIFY2(sim.MessageBoxes().isEmpty(), qPrintable(sim.MessageBoxes().join('\n')));
                continue;
            }
            QCOMPARE(sim.MessageBoxes().size(), 2);
            QVERIFY2(sim.MessageBoxes()[0].contains("stopped at") &&
                         sim.MessageBoxes()[0].contains("written before:\nCat0x82_IP_transmit_channel_1/08_UDP_port") &&
                         sim.MessageBoxes()[0].contains("not stored to flash"),
                     qPrintable(sim.MessageBoxes()[0]));
            QCOMPARE(sim.MessageBoxes()[1], CommErrorText(XRN_E_RX_FAILED));
        }
        m_window = nullptr;
    }

    // A file with a problem is shown and nothing is sent; while a command
    // runs the entries are disabled.
    void badFileAndBusyWindow()
    {
        SimWindow sim({"--turnaround-ms", "0"});
        QVERIFY(sim.WaitConnected());
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Cat0x02_Configuration]\n02_Application=1\n");
        file.close();
        const qsizetype before = sim.Requests().size();
        QVERIFY(Trigger(sim.Window(), QStringLiteral("&Load configuration")));
        QCOMPARE(sim.MessageBoxes().size(), 1);
        QVERIFY(sim.MessageBoxes()[0].contains("cannot be loaded; nothing was written"));
        QVERIFY(sim.MessageBoxes()[0].contains("Cat0x02_Configuration/03_Volatile_Storage: missing"));
        QCOMPARE(sim.Requests().size(), before);

        sim.Window().SetBusy(true);
        QVERIFY(!Trigger(sim.Window(), QStringLiteral("&Save configuration")));
        QVERIFY(!Trigger(sim.Window(), QStringLiteral("&Load configuration")));
        sim.Window().SetBusy(false);
    }
};

SIM_WINDOW_TEST_MAIN(ConfigMenuTest)
#include "test_config_menu.moc"
