// xrn5816ctl watch against the simulated module: the JSON lines a pipe gets,
// the table a terminal gets, polls that fail and a module that comes back.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <map>

#include "ctl_fixture.h"
#include "test_terminal.h"

namespace {

constexpr int kInputs = 4;
const char *const kCounters[] = {"valid", "violations", "dropped"};
// The settings of category 0x83 behind the fields that stay as they are
// while the simulator runs, and behind the counters.
const std::map<QString, int> kSteadySettings = {{"status", 3}, {"state", 11}, {"ts_rate", 4}};
const std::map<QString, int> kCounterSettings = {{"valid", 5}, {"violations", 6}, {"dropped", 14}};

QList<QJsonObject> JsonLines(const QString &out)
{
    QList<QJsonObject> lines;
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts))
        lines.append(ParseJson(line));
    return lines;
}

// Reads standard output of a running tool until a whole line is in; the
// line's JSON object, or an empty one when none came in time.
QJsonObject NextJsonLine(QProcess &ctl)
{
    QElapsedTimer timer;
    timer.start();
    while (!ctl.canReadLine() && timer.elapsed() < kRunTimeoutMs)
        ctl.waitForReadyRead(200);
    if (!ctl.canReadLine())
        return {};
    return ParseJson(QString::fromUtf8(ctl.readLine()).trimmed());
}

// Reads lines until one with `result` (XRN_OK or not) comes; false when none
// came in time.
bool WaitForPoll(QProcess &ctl, bool ok)
{
    for (int line = 0; line < 200; ++line) {
        const QJsonObject poll = NextJsonLine(ctl);
        if (poll.isEmpty())
            return false;
        if ((poll["result"].toString() == "XRN_OK") == ok)
            return true;
    }
    return false;
}

// Gives the terminal a size, as a window of that many columns and rows does.
bool Resize(const TestTerminal &terminal, int columns, int rows)
{
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    return ioctl(terminal.Fd(), TIOCSWINSZ, &size) == 0;
}

// Runs `watch` for two polls with its standard output on `user`'s terminal
// (NO_COLOR set to `noColor`, unset for nullptr); what the terminal showed.
QString WatchTwiceOn(const TestTerminal &user, const QString &configPath, const QString &port, const char *noColor)
{
    QProcess ctl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", configPath);
    environment.remove("NO_COLOR");
    environment.remove("COLUMNS");
    if (noColor)
        environment.insert("NO_COLOR", noColor);
    ctl.setProcessEnvironment(environment);
    ctl.setStandardOutputFile(user.Path());
    ctl.start(XRN_CTL_PROGRAM, {"-p", port, "watch", "--count", "2", "--interval", "0.2"});
    EXPECT_TRUE(ctl.waitForFinished(kRunTimeoutMs));
    EXPECT_EQ(ctl.exitCode(), kOk) << ctl.readAllStandardError().constData();
    return QString::fromUtf8(user.ReadAvailable());
}

} // namespace

// Standard output is a pipe here, so the tool prints JSON lines without
// --json as well; each poll's values agree with what 'get' reads and the
// counters only grow, by the increases the lines give.
TEST_F(CtlTest, WatchPrintsOneJsonLinePerPollWithTheModulesValues)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    for (const QStringList &options : {QStringList{"--json"}, QStringList{}}) {
        const CtlRun run = RunOnSim(options + QStringList{"watch", "--count", "3", "--interval", "0.2"});
        ASSERT_EQ(run.exitCode, kOk) << qPrintable(run.err);
        const QList<QJsonObject> polls = JsonLines(run.out);
        ASSERT_EQ(polls.size(), 3) << qPrintable(run.out);

        for (int p = 0; p < polls.size(); ++p) {
            const QJsonObject &poll = polls[p];
            EXPECT_EQ(poll["poll"].toInt(), p + 1);
            EXPECT_EQ(poll["result"].toString(), "XRN_OK");
            EXPECT_TRUE(poll["time"].toString().endsWith('Z')) << qPrintable(poll["time"].toString());
            EXPECT_EQ(poll["channel_status"].toInt(), 0);
            const QJsonArray inputs = poll["inputs"].toArray();
            ASSERT_EQ(inputs.size(), kInputs);
            for (int i = 0; i < kInputs; ++i) {
                const QJsonObject input = inputs[i].toObject();
                EXPECT_EQ(input["input"].toInt(), i + 1);
                EXPECT_EQ(input.contains("increase"), p > 0);
                for (const char *counter : kCounters) {
                    // The 64-bit counters travel as strings, in full.
                    ASSERT_TRUE(input[counter].isString()) << counter;
                    if (p == 0)
                        continue;
                    const qulonglong before =
                        polls[p - 1]["inputs"].toArray()[i].toObject()[counter].toString().toULongLong();
                    const qulonglong now = input[counter].toString().toULongLong();
                    EXPECT_GE(now, before) << counter << " of input " << i + 1;
                    EXPECT_EQ(input["increase"].toObject()[counter].toString().toULongLong(), now - before);
                }
            }
        }
        // Input 2 receives more than its limit: its dropped count grows and
        // it stands out; inputs 3 and 4 have no carrier.
        const QJsonObject second = polls[1]["inputs"].toArray()[1].toObject();
        EXPECT_GT(second["increase"].toObject()["dropped"].toString().toULongLong(), 0u);
        EXPECT_TRUE(second["trouble"].toString().contains("DROPPING"));
        EXPECT_EQ(polls[1]["inputs"].toArray()[2].toObject()["trouble"].toString(), "NO CARRIER");
        EXPECT_FALSE(polls[1]["inputs"].toArray()[0].toObject().contains("trouble"));

        const QJsonObject last = polls.back();
        for (int i = 0; i < kInputs; ++i) {
            const QJsonObject input = last["inputs"].toArray()[i].toObject();
            for (const auto &[key, setting] : kSteadySettings) {
                const CtlRun get = RunOnSim({"get", "0x83", QString::number(setting), "-i", QString::number(i)});
                ASSERT_EQ(get.exitCode, kOk) << qPrintable(get.err);
                EXPECT_EQ(QString::number(input[key].toInteger()), get.out.trimmed())
                    << qPrintable(key) << " of input " << i + 1;
            }
            for (const auto &[key, setting] : kCounterSettings) {
                const CtlRun get = RunOnSim({"get", "0x83", QString::number(setting), "-i", QString::number(i)});
                ASSERT_EQ(get.exitCode, kOk) << qPrintable(get.err);
                EXPECT_GE(get.out.trimmed().toULongLong(), input[key].toString().toULongLong())
                    << qPrintable(key) << " of input " << i + 1;
            }
        }
        const CtlRun channel = RunOnSim({"get", "3", "12"});
        EXPECT_EQ(channel.out.trimmed(), QString::number(last["channel_status"].toInt()));
    }
}

// A poll the module does not answer prints a line with the result code and
// polling goes on; once the module answers again so do the polls.
TEST_F(CtlTest, WatchGoesOnAfterAFailedPoll)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    sim->Signal(SIGSTOP);
    QProcess ctl;
    StartCtl(ctl, {"-p", sim->Path(), "watch", "--count", "3", "--interval", "0.2"});
    const QJsonObject failed = NextJsonLine(ctl);
    sim->Signal(SIGCONT);
    EXPECT_EQ(failed["poll"].toInt(), 1);
    EXPECT_EQ(failed["result"].toString(), "XRN_E_RX_FAILED");
    EXPECT_TRUE(failed["error"].toString().contains("XRN_E_RX_FAILED")) << qPrintable(failed["error"].toString());
    ASSERT_TRUE(ctl.waitForFinished(kRunTimeoutMs));
    const QList<QJsonObject> rest = JsonLines(QString::fromUtf8(ctl.readAllStandardOutput()));
    ASSERT_EQ(rest.size(), 2);
    EXPECT_EQ(rest[0]["result"].toString(), "XRN_OK");
    EXPECT_EQ(rest[1]["result"].toString(), "XRN_OK");
    EXPECT_EQ(ctl.exitCode(), kOk);
}

// The module's port vanishes (adapter pulled) and comes back under the same
// name: the tool opens it again; Ctrl+C ends the run with the port given
// back.
TEST_F(CtlTest, WatchSurvivesTheModuleGoingAwayAndComingBack)
{
    const QString link = config.filePath("module");
    ASSERT_NO_FATAL_FAILURE(StartSim({"--link", link}));
    QProcess ctl;
    StartCtl(ctl, {"-p", link, "watch", "--interval", "0.2"});
    ASSERT_TRUE(WaitForPoll(ctl, true));
    // The adapter is pulled: its name goes with it. A link left behind would
    // lead to whatever pseudo-terminal takes the number next, perhaps another
    // test's module.
    QFile::remove(link);
    sim->Kill();
    ASSERT_TRUE(WaitForPoll(ctl, false)) << "no failed poll while the module was away";
    ASSERT_NO_FATAL_FAILURE(RestartSim({"--link", link}));
    ASSERT_TRUE(WaitForPoll(ctl, true)) << "the polls did not come back with the module";

    ASSERT_EQ(::kill(pid_t(ctl.processId()), SIGINT), 0);
    ASSERT_TRUE(ctl.waitForFinished(kRunTimeoutMs));
    EXPECT_EQ(ctl.exitCode(), 130);
    EXPECT_TRUE(QString::fromUtf8(ctl.readAllStandardError()).endsWith("xrn5816ctl: interrupted\n"));
    // The port is free again.
    EXPECT_EQ(RunOnSim({"get", "3", "12"}).exitCode, kOk);
}

// A device that goes away between polls (an adapter pulled) is let go at
// once, not at the next poll a minute later: held open, its name stays
// taken, and the adapter plugged in again comes back under another name.
TEST_F(CtlTest, WatchLetsAVanishedPortGoBetweenPolls)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const QString device = sim->Path();
    QProcess ctl;
    StartCtl(ctl, {"-p", device, "watch", "--interval", "60"});
    ASSERT_TRUE(WaitForPoll(ctl, true));
    ASSERT_TRUE(HoldsOpen(ctl.processId(), device));
    sim->Kill();
    EXPECT_TRUE(WaitUntilLetGo(ctl.processId(), device));
    ::kill(pid_t(ctl.processId()), SIGINT);
    ASSERT_TRUE(ctl.waitForFinished(kRunTimeoutMs));
}

// On a terminal: a table redrawn in place; input 2 (dropping) and inputs 3
// and 4 (no carrier) in red, or marked with '!' when NO_COLOR is set.
TEST_F(CtlTest, WatchDrawsATableOnATerminal)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const struct {
        const char *noColor; // nullptr: not set
        bool colour;
    } cases[] = {{nullptr, true}, {"", true}, {"1", false}};
    for (const auto &c : cases) {
        TestTerminal user;
        ASSERT_TRUE(user.IsValid());
        // Wide enough for an input's line.
        ASSERT_TRUE(Resize(user, 200, 24));
        const QString screen = WatchTwiceOn(user, config.path(), sim->Path(), c.noColor);
        const QString noColor = c.noColor ? c.noColor : "(unset)";

        EXPECT_FALSE(screen.contains('{')) << qPrintable(screen);
        EXPECT_EQ(screen.count("#Dropped"), 2) << qPrintable(screen);
        // The second table is drawn over the first.
        EXPECT_TRUE(screen.contains(QRegularExpression("\r\x1b\\[\\d+A"))) << qPrintable(screen);
        EXPECT_TRUE(screen.contains("poll 2 at "));
        const QStringList lines = screen.split('\n');
        const auto rowOf = [&lines](int input, int table) {
            int seen = 0;
            for (const QString &line : lines) {
                if (line.contains(QRegularExpression(QString("^(\x1b\\[1;31m)? [ !] %1 ").arg(input))) &&
                    ++seen == table)
                    return line;
            }
            return QString();
        };
        const QString dropping = rowOf(2, 2);
        const QString noCarrier = rowOf(3, 2);
        const QString fine = rowOf(1, 2);
        ASSERT_FALSE(dropping.isEmpty()) << qPrintable(screen);
        EXPECT_TRUE(dropping.contains("DROPPING"));
        EXPECT_TRUE(noCarrier.contains("NO CARRIER"));
        EXPECT_TRUE(fine.contains(QRegularExpression("\\+\\d+ \\d+/s"))) << qPrintable(fine);
        for (const QString &marked : {dropping, noCarrier}) {
            EXPECT_EQ(marked.startsWith("\x1b[1;31m"), c.colour) << qPrintable(noColor);
            EXPECT_EQ(marked.contains(" ! "), !c.colour) << qPrintable(noColor);
        }
        EXPECT_FALSE(fine.contains("\x1b[1;31m") || fine.startsWith(" !"));
        EXPECT_EQ(screen.contains("\x1b[1;31m"), c.colour);
    }
}

// A failed poll leaves the last good table on the screen, and says whose it
// is: its rates and marks would otherwise read as the module's now.
TEST_F(CtlTest, WatchTableSaysWhichPollItShowsAfterAFailure)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    TestTerminal user;
    ASSERT_TRUE(user.IsValid());
    ASSERT_TRUE(Resize(user, 200, 24));
    QProcess ctl;
    ctl.setStandardOutputFile(user.Path());
    StartCtl(ctl, {"-p", sim->Path(), "watch", "--count", "2", "--interval", "1"});
    QString screen;
    QElapsedTimer waited;
    waited.start();
    while (!screen.contains("poll 1 at ") && waited.elapsed() < kRunTimeoutMs) {
        ctl.waitForFinished(50);
        screen += QString::fromUtf8(user.ReadAvailable());
    }
    ASSERT_TRUE(screen.contains("poll 1 at ")) << qPrintable(screen);
    sim->Signal(SIGSTOP);
    ASSERT_TRUE(ctl.waitForFinished(kRunTimeoutMs));
    sim->Signal(SIGCONT);
    EXPECT_EQ(ctl.exitCode(), kExchangeFailed);
    screen += QString::fromUtf8(user.ReadAvailable());
    const qsizetype failed = screen.indexOf("poll 2 at ");
    ASSERT_GE(failed, 0) << qPrintable(screen);
    EXPECT_TRUE(screen.indexOf(QRegularExpression("\\(the table is poll 1's, at \\d{4}-[^)]*Z\\)"), failed) > failed)
        << qPrintable(screen);
}

// On a terminal too narrow for an input's line, each input takes two, and a
// redraw goes back over exactly the rows the table took: a line that wrapped
// unseen left a copy of the table on the screen at every poll. A terminal
// that says no size (0 columns, as a serial console before stty) is taken
// as 80 columns wide.
TEST_F(CtlTest, WatchTableRedrawsInPlaceOnANarrowTerminal)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    for (const int said : {80, 40, 0}) {
        const int columns = said == 0 ? 80 : said;
        TestTerminal user;
        ASSERT_TRUE(user.IsValid());
        ASSERT_TRUE(Resize(user, said, said == 0 ? 0 : 24));
        const QString screen = WatchTwiceOn(user, config.path(), sim->Path(), nullptr);

        const QRegularExpressionMatch redraw = QRegularExpression("\r\x1b\\[(\\d+)A").match(screen);
        ASSERT_TRUE(redraw.hasMatch()) << qPrintable(screen);
        // The terminal turns the line ends into CR LF.
        QString first = screen.left(redraw.capturedStart());
        first.remove(QRegularExpression("\x1b\\[[0-9;]*[A-Za-z]")).remove('\r');
        QStringList lines = first.split('\n');
        ASSERT_EQ(lines.takeLast(), QString());
        int rows = 0;
        for (const QString &line : lines) {
            rows += std::max<int>(1, int((line.size() + columns - 1) / columns));
            if (columns == 80) {
                EXPECT_LT(line.size(), columns) << said << " columns said: " << qPrintable(line);
            }
        }
        EXPECT_EQ(redraw.captured(1).toInt(), rows) << columns << " columns:\n" << qPrintable(first);
        const QString second = screen.mid(redraw.capturedEnd());
        EXPECT_TRUE(second.contains("DROPPING") && second.contains("NO CARRIER")) << qPrintable(second);
        EXPECT_TRUE(second.contains("poll 2 at "));
    }
}

// A reply that comes late holds up the replies behind it, so a poll may read
// its counters long after it began; the rates are worked out over the time
// between the readings all the same. Input 1 receives 38.0 Mbit/s of 188-byte
// packets: about 25,300 a second.
TEST_F(CtlTest, WatchRatesHoldBehindALateReply)
{
    ASSERT_NO_FATAL_FAILURE(StartSim({"--late-by", "4:1500"}));
    const CtlRun run = RunOnSim({"watch", "--count", "5", "--interval", "0.2"});
    ASSERT_EQ(run.exitCode, kOk) << qPrintable(run.err);
    const double packetsPerSecond = 38.0e6 / (188 * 8);
    int rated = 0;
    for (const QJsonObject &poll : JsonLines(run.out)) {
        const QJsonArray inputs = poll["inputs"].toArray();
        const QJsonObject input = inputs.isEmpty() ? QJsonObject() : inputs[0].toObject();
        if (!input.contains("per_second"))
            continue;
        ++rated;
        const double valid = input["per_second"].toObject()["valid"].toDouble();
        EXPECT_GT(valid, packetsPerSecond / 2) << "poll " << poll["poll"].toInt();
        EXPECT_LT(valid, packetsPerSecond * 2) << "poll " << poll["poll"].toInt();
    }
    EXPECT_GE(rated, 2) << qPrintable(run.out);
}

TEST_F(CtlTest, WatchOptionsAreChecked)
{
    const QStringList refused[] = {
        {"watch", "--interval", "0.1"},
        {"watch", "--interval", "-1"},
        {"watch", "--interval", "1e3"},
        {"watch", "--interval", ""},
        {"watch", "--count", "0"},
        {"watch", "--count", "x"},
        {"watch", "extra"},
        {"get", "3", "12", "--count", "2"},
        {"watch", "--listen", "127.0.0.1:1"},
    };
    for (const QStringList &arguments : refused) {
        const CtlRun run = Run(QStringList{"-p", "/dev/null-no-port"} + arguments);
        EXPECT_EQ(run.exitCode, kUsage) << qPrintable(arguments.join(' ')) << qPrintable(run.err);
        EXPECT_TRUE(run.out.isEmpty());
    }
}
