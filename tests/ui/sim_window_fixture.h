// The real main window on the real application object, talking through the
// real serial code to xrn5816-sim on a pseudo-terminal.
//
// A test program that uses it:
//   - links ui, app, sim_process and Qt6::Test, runs with
//     QT_QPA_PLATFORM=offscreen, and ends with SIM_WINDOW_TEST_MAIN(MyTest)
//     instead of QTEST_MAIN: that main gives the profile a temporary
//     XDG_CONFIG_HOME and makes the Xrn5816UtilApp;
//   - makes one SimWindow per test function:
//
//       SimWindow sim({"--turnaround-ms", "1"});
//       QVERIFY(sim.WaitConnected());
//       sim.Window().Button(1007)->click();
//       QCOMPARE(sim.Window().Edit(1002)->text(), QStringLiteral("XRN-5816"));
//       QVERIFY(sim.Requests().contains(QStringLiteral("400105r")));
//       QVERIFY(sim.MessageBoxes().isEmpty());
//
// A SimWindow starts the simulator (with --log added to the options given),
// stores its port path as the profile's "ComPort", builds and shows the
// window, and captures every message box. Its destructor closes the window
// and the port and stops the simulator, also when the test fails.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "message_box.h"
#include "qv_edit.h"
#include "sim_process.h"
#include "xrn5816_util_app.h"
#include "xrn5816_util_dlg.h"

struct SimWindowOptions {
    // Options for xrn5816-sim besides --log.
    QStringList simArguments;
    // True: the profile's "ComPort" is the simulator's port path. False: it
    // is `storedPort` (an empty text leaves the entry empty).
    bool storeSimPort = true;
    QString storedPort;
    // False: no simulator is started (a test of a port that does not exist).
    bool startSim = true;
};

class SimWindow
{
  public:
    // Generous bound for anything the tests wait for: a loaded machine, a
    // paced line and three confirmation time-outs all fit in it.
    static constexpr int WAIT_MS = 30000;

    explicit SimWindow(const QStringList &simArguments = {}) : SimWindow(WithArguments(simArguments)) {}

    explicit SimWindow(const SimWindowOptions &options) : m_app(*static_cast<Xrn5816UtilApp *>(qApp))
    {
        m_previousBox = SetMessageBoxFunction([this](const QString &text) { m_boxes << text; });
        if (options.startSim) {
            m_logPath = m_logDir.filePath(QStringLiteral("sim.log"));
            QStringList arguments = options.simArguments;
            arguments << QStringLiteral("--log") << m_logPath;
            m_sim = std::make_unique<SimProcess>(arguments);
        }
        m_app.StoreComPort(options.storeSimPort ? PortPath() : options.storedPort);
        m_window = std::make_unique<Xrn5816UtilDlg>(m_app);
        QObject::connect(m_window->StatusLine(), &QLineEdit::textChanged, [this](const QString &text) {
            if (!text.isEmpty())
                m_statusTexts << text;
        });
        m_window->show();
    }

    ~SimWindow()
    {
        m_window.reset();
        m_app.CloseComPort();
        m_app.SetCurrentPortName(QString());
        if (m_sim)
            m_sim->Stop();
        SetMessageBoxFunction(m_previousBox);
    }

    SimWindow(const SimWindow &) = delete;
    SimWindow &operator=(const SimWindow &) = delete;

    Xrn5816UtilDlg &Window() { return *m_window; }
    Xrn5816UtilApp &App() { return m_app; }

    // The simulator (nullptr when none was started) and its port path
    // (empty then, or when it did not start).
    SimProcess *Sim() { return m_sim.get(); }
    QString PortPath() const { return m_sim ? m_sim->Path() : QString(); }

    // Waits until the start-up step has run to its end: the start-up timer
    // has stopped and the busy flag is clear (the confirmation and the
    // refresh of the panels run inside that step).
    bool WaitForStartUp(int timeoutMs = WAIT_MS)
    {
        return QTest::qWaitFor([this] { return !m_window->StartUpTimer().isActive() && !m_window->IsBusy(); },
                               timeoutMs);
    }

    // WaitForStartUp, and the module was confirmed (operational mode 0 or
    // more).
    bool WaitConnected(int timeoutMs = WAIT_MS)
    {
        return WaitForStartUp(timeoutMs) && m_window->OperationalMode() >= 0;
    }

    // Waits until the busy flag is clear (a command handler has ended).
    bool WaitIdle(int timeoutMs = WAIT_MS)
    {
        return QTest::qWaitFor([this] { return !m_window->IsBusy(); }, timeoutMs);
    }

    // The texts of the message boxes shown so far, in order; each box
    // returned at once as if OK was clicked.
    QStringList &MessageBoxes() { return m_boxes; }

    // Every text the status line (1001) was given since the window was
    // built, in order, empty texts left out (a text given twice in a row
    // counts once).
    QStringList &StatusTexts() { return m_statusTexts; }

    // The requests the simulator took in, in order, each as the text between
    // STX and the checksum: address, category, setting, r or w, the index
    // for indexed categories, the data; a read of category 1 setting 5 is
    // "400105r", a write of 66 to category 1 setting 9 is "400109w42".
    QStringList Requests() const
    {
        QStringList texts;
        QFile log(m_logPath);
        if (m_logPath.isEmpty() || !log.open(QIODevice::ReadOnly | QIODevice::Text))
            return texts;
        // "<seconds> REQ <length> <hex bytes> <STX>...<checksum><ETX>"
        const QLatin1String stx("<STX>"), etx("<ETX>");
        while (!log.atEnd()) {
            const QStringList fields = QString::fromLatin1(log.readLine()).trimmed().split(QLatin1Char(' '));
            if (fields.size() < 5 || fields[1] != QLatin1String("REQ"))
                continue;
            QString text = fields[4];
            if (text.startsWith(stx) && text.endsWith(etx) && text.size() >= stx.size() + etx.size() + 2)
                text = text.mid(stx.size(), text.size() - stx.size() - etx.size() - 2);
            texts << text;
        }
        return texts;
    }

    // The simulator's log file (empty when no simulator was started).
    QString LogPath() const { return m_logPath; }

  private:
    static SimWindowOptions WithArguments(const QStringList &simArguments)
    {
        SimWindowOptions options;
        options.simArguments = simArguments;
        return options;
    }

    Xrn5816UtilApp &m_app;
    QTemporaryDir m_logDir;
    QString m_logPath;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<Xrn5816UtilDlg> m_window;
    QStringList m_boxes;
    QStringList m_statusTexts;
    MessageBoxFunction m_previousBox;
};

// Chooses item `position` of a drop-down box the way a user does: opens its
// list and clicks the item.
inline void ChooseFromList(QComboBox *box, int position)
{
    box->showPopup();
    QAbstractItemView *view = box->view();
    const QRect rect = view->visualRect(view->model()->index(position, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

// The test program's main: a temporary profile directory, the program's own
// application object, then the test object's functions.
#define SIM_WINDOW_TEST_MAIN(TestClass)                                                                                \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        QTemporaryDir profile;                                                                                         \
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(profile.path()));                                                 \
        Xrn5816UtilApp app(argc, argv);                                                                                \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
