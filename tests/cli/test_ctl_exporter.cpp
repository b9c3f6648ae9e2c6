// xrn5816ctl exporter against the simulated module, fetched with a real HTTP
// client on loopback: the metrics and their values, the HTTP rules, one poll
// per scrape at most, and xrn5816_up following the module.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exporter_fixture.h"

// Every metric with the values the module reports: the counters and the
// steady values equal what 'get' and 'info' read once the exporter is gone.
TEST_F(ExporterTest, MetricsCarryTheModulesValues)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(StartExporter(sim->Path()));
    const HttpReply reply = Fetch("/metrics");
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.contentType.startsWith("text/plain; version=0.0.4")) << reply.contentType.constData();
    const auto samples = Samples(reply.body);
    EXPECT_EQ(StopExporter(), 143);

    EXPECT_EQ(samples.at("xrn5816_up"), "1");
    EXPECT_EQ(samples.at("xrn5816_channel_settings_valid"), "1");
    EXPECT_TRUE(samples.count("xrn5816_scrape_duration_seconds"));
    const CtlRun info = RunOnSim({"info"});
    ASSERT_EQ(info.exitCode, kOk) << qPrintable(info.err);
    const auto shown = [&info](int setting) {
        const QRegularExpression line(QString("^0x01\t%1\t0\t[^\t]*\t(.*)$").arg(setting),
                                      QRegularExpression::MultilineOption);
        return line.match(info.out).captured(1);
    };
    EXPECT_EQ(samples.count(
                  QString("xrn5816_info{type=\"%1\",serial=\"%2\",firmware=\"%3\"}").arg(shown(5), shown(4), shown(3))),
              1u)
        << reply.body.constData();

    const struct {
        const char *metric;
        int setting;
        bool counter;
    } perInput[] = {
        {"xrn5816_asi_ts_rate_bits_per_second", 4, false},
        {"xrn5816_asi_status", 3, false},
        {"xrn5816_asi_active", 11, false},
        {"xrn5816_asi_valid_packets_total", 5, true},
        {"xrn5816_asi_violations_total", 6, true},
        {"xrn5816_asi_dropped_packets_total", 14, true},
    };
    for (int input = 1; input <= 4; ++input) {
        for (const auto &m : perInput) {
            const CtlRun get = RunOnSim({"get", "0x83", QString::number(m.setting), "-i", QString::number(input - 1)});
            ASSERT_EQ(get.exitCode, kOk) << qPrintable(get.err);
            const QString exported = samples.at(InputSample(m.metric, input));
            // Counters exact, in full decimal; they only grew since.
            EXPECT_TRUE(exported.contains(QRegularExpression("^\\d+$"))) << qPrintable(exported);
            if (m.counter) {
                EXPECT_GE(get.out.trimmed().toULongLong(), exported.toULongLong()) << m.metric << " " << input;
            } else {
                EXPECT_EQ(get.out.trimmed(), exported) << m.metric << " " << input;
            }
        }
    }
    EXPECT_GT(samples.at(InputSample("xrn5816_asi_dropped_packets_total", 2)).toULongLong(), 0u);
}

// promtool (Debian's prometheus package) reads the text; its only complaint
// is the unit of the TS rate, whose name is fixed as bits per second.
TEST_F(ExporterTest, PromtoolAcceptsTheText)
{
    const QString promtool = QStandardPaths::findExecutable("promtool");
    if (promtool.isEmpty())
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus): the text is not linted";
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(StartExporter(sim->Path()));
    for (bool up : {true, false}) {
        if (!up)
            sim->Signal(SIGSTOP);
        const HttpReply reply = Fetch("/metrics");
        ASSERT_EQ(reply.status, 200);
        ASSERT_EQ(Samples(reply.body).at("xrn5816_up"), up ? "1" : "0");
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(promtool, {"check", "metrics"});
        check.write(reply.body);
        check.closeWriteChannel();
        ASSERT_TRUE(check.waitForFinished(kRunTimeoutMs));
        const QString said = QString::fromUtf8(check.readAll()).trimmed();
        if (up)
            EXPECT_EQ(said, "xrn5816_asi_ts_rate_bits_per_second use base unit \"bytes\" instead of \"bits\"");
        else
            EXPECT_EQ(check.exitCode(), 0) << qPrintable(said);
        QThread::msleep(1100); // past the minimum interval
    }
}

// A German locale compiled into `folder` (glibc reads it through LOCPATH),
// or an empty text where the machine lacks localedef or the locale's sources
// (Debian package locales).
QString CompiledGermanLocale(const QString &folder)
{
    const QString localedef = QStandardPaths::findExecutable("localedef");
    if (localedef.isEmpty() || !QFile::exists("/usr/share/i18n/locales/de_DE"))
        return {};
    QProcess compile;
    compile.start(localedef, {"-i", "de_DE", "-f", "UTF-8", folder + "/de_DE.UTF-8"});
    if (!compile.waitForFinished(kRunTimeoutMs) || !QFile::exists(folder + "/de_DE.UTF-8/LC_NUMERIC"))
        return {};
    return folder;
}

// Prometheus reads a decimal point only: a user's German locale (decimal
// comma) must not reach the text, or every scrape of it fails.
TEST_F(ExporterTest, ValuesKeepADecimalPointInAnyLocale)
{
    const QString locales = CompiledGermanLocale(config.path());
    if (locales.isEmpty())
        GTEST_SKIP() << "no German locale can be made here (localedef, Debian package locales)";
    extraEnvironment.insert("LOCPATH", locales);
    extraEnvironment.insert("LC_ALL", "de_DE.UTF-8");
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(StartExporter(sim->Path()));
    const HttpReply reply = Fetch("/metrics");
    ASSERT_EQ(reply.status, 200);
    const QRegularExpression number("^-?[0-9]+(\\.[0-9]+)?$");
    for (const auto &[name, value] : Samples(reply.body))
        EXPECT_TRUE(number.match(value).hasMatch()) << qPrintable(name) << " " << qPrintable(value);
    EXPECT_TRUE(Samples(reply.body).at("xrn5816_scrape_duration_seconds").contains('.'));
}

// GET /metrics and / only; other paths 404, other methods 405; a body, an
// oversized header and a malformed request refused, and the exporter goes on.
TEST_F(ExporterTest, AnswersOnlyWhatItServes)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(StartExporter(sim->Path()));
    const HttpReply index = Fetch("/");
    EXPECT_EQ(index.status, 200);
    EXPECT_TRUE(index.body.contains("href=\"/metrics\""));
    EXPECT_EQ(Fetch("/metrics", "HEAD").status, 200);

    const struct {
        const char *path;
        QByteArray verb;
        QByteArray body;
        int status;
    } refused[] = {
        {"/other", "GET", {}, 404},       {"/metrics/", "GET", {}, 404},
        {"/metrics", "POST", "x=1", 405}, {"/", "PUT", "x", 405},
        {"/metrics", "DELETE", {}, 405},  {"/other", "POST", QByteArray(64 * 1024, 'x'), 413},
        // A body with the methods served.
        {"/metrics", "GET", "x", 413},    {"/", "GET", QByteArray(5000, 'x'), 413},
    };
    for (const auto &r : refused) {
        const HttpReply reply = Fetch(r.path, r.verb, r.body);
        EXPECT_EQ(reply.status, r.status) << r.verb.constData() << " " << r.path;
        if (r.status == 405) {
            EXPECT_EQ(reply.allow, "GET, HEAD");
        }
    }
    EXPECT_TRUE(RawExchange("GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(64 * 1024, 'a') + "\r\n\r\n")
                    .startsWith("HTTP/1.1 400"));
    EXPECT_TRUE(RawExchange("NONSENSE\r\n\r\n").startsWith("HTTP/1.1 400"));

    const HttpReply after = Fetch("/metrics");
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(Samples(after.body).at("xrn5816_up"), "1");
}

// Clients that send their requests a byte at a time, for ever, hold up no
// scrape; a request whose head never ends (header after header) is cut off
// before the exporter keeps much of it.
TEST_F(ExporterTest, SlowAndEndlessHeadsHoldNoOneUp)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(StartExporter(sim->Path()));
    // A head that goes on, one whose line ends in a bare LF (no end of a
    // head for the library), and a body without a length, read to its end.
    const QByteArray starts[] = {"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: a",
                                 "GET /metrics HTTP/1.1\r\n\nX-Slow: a", "POST /x HTTP/1.1\r\nHost: x\r\n\r\na"};
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 99; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost("127.0.0.1", QUrl(base).port());
        ASSERT_TRUE(socket->waitForConnected(kHttpTimeoutMs));
        socket->write(starts[i % 3]);
        slow.push_back(std::move(socket));
    }
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&slow] {
        for (const auto &socket : slow)
            socket->write("a");
    });
    trickle.start(200);
    const HttpReply reply = Fetch("/metrics");
    EXPECT_EQ(reply.status, 200);
    trickle.stop();

    const long before = ResidentKiB(exporter.processId());
    std::vector<std::thread> senders;
    for (int i = 0; i < 6; ++i) {
        senders.emplace_back([port = QUrl(base).port(), start = std::string(starts[i % 3].constData())] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(quint16(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
                std::string lines;
                while (lines.size() < 64 * 1024)
                    lines += "X: y\r\n";
                ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
                for (size_t sent = 0; sent < 8u * 1024 * 1024;) {
                    const ssize_t n = ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += size_t(n);
                }
            }
            ::close(fd);
        });
    }
    for (std::thread &sender : senders)
        sender.join();
    const long after = ResidentKiB(exporter.processId());
    EXPECT_LT(after - before, 32 * 1024) << before << " KiB before, " << after << " KiB after";
    EXPECT_EQ(Fetch("/metrics").status, 200);
}

// Scrapes closer together than the minimum interval are answered from the
// last poll; scrapes that come at once share one poll; the module never sees
// a request before the last one was answered; a client that sends half a
// request holds up nobody.
TEST_F(ExporterTest, OnePollServesScrapesThatComeTogether)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(StartExporter(sim->Path(), {"--min-interval", "3"}));
    const HttpReply first = Fetch("/metrics");
    ASSERT_EQ(first.status, 200);
    const int firstCycle = int(LoggedRequests(LogPath()).size());
    EXPECT_GT(firstCycle, 0);
    const HttpReply second = Fetch("/metrics");
    EXPECT_EQ(second.body, first.body) << "not answered from the last poll";
    EXPECT_EQ(LoggedRequests(LogPath()).size(), firstCycle);

    // A client that never finishes its request.
    QTcpSocket slow;
    slow.connectToHost("127.0.0.1", QUrl(base).port());
    ASSERT_TRUE(slow.waitForConnected(kHttpTimeoutMs));
    slow.write("GET /metrics HTTP/1.1\r\nHost: x\r\n");
    ASSERT_TRUE(slow.waitForBytesWritten(kHttpTimeoutMs));

    QThread::msleep(3100); // past the minimum interval
    QList<QNetworkReply *> together;
    for (int i = 0; i < 6; ++i)
        together.append(Send("/metrics"));
    QByteArray shared;
    for (QNetworkReply *reply : together) {
        const HttpReply answer = Finish(reply);
        EXPECT_EQ(answer.status, 200);
        EXPECT_NE(answer.body, first.body);
        if (shared.isEmpty())
            shared = answer.body;
        EXPECT_EQ(answer.body, shared) << "scrapes that came together saw different polls";
    }
    const int afterTwoCycles = int(LoggedRequests(LogPath()).size());
    // The identity is read once; the second poll reads the status only.
    EXPECT_GT(afterTwoCycles, firstCycle);
    EXPECT_LT(afterTwoCycles, 2 * firstCycle);
    EXPECT_EQ(slow.state(), QAbstractSocket::ConnectedState) << "the slow client was dropped before the others";

    // One exchange at a time: requests and replies alternate in the log.
    QFile log(LogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly | QIODevice::Text));
    QString expected = "REQ";
    for (const QString &line : QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QString kind = line.section(' ', 1, 1);
        ASSERT_EQ(kind, expected) << qPrintable(line);
        expected = expected == "REQ" ? "REP" : "REQ";
    }
}

// xrn5816_up is 0 while the module does not answer (stopped) or is gone
// (its port vanished) and 1 again once it is back; the exporter serves
// throughout and counts the failed polls by result code.
TEST_F(ExporterTest, UpFollowsTheModule)
{
    const QString link = config.filePath("module");
    ASSERT_NO_FATAL_FAILURE(StartSim({"--link", link}));
    ASSERT_NO_FATAL_FAILURE(StartExporter(link, {"--min-interval", "0.2"}));
    const auto scrape = [this] {
        QThread::msleep(250); // past the minimum interval
        const HttpReply reply = Fetch("/metrics");
        EXPECT_EQ(reply.status, 200);
        return Samples(reply.body);
    };
    EXPECT_EQ(scrape().at("xrn5816_up"), "1");

    sim->Signal(SIGSTOP);
    auto away = scrape();
    sim->Signal(SIGCONT);
    EXPECT_EQ(away.at("xrn5816_up"), "0");
    EXPECT_EQ(away.count(InputSample("xrn5816_asi_valid_packets_total", 1)), 0u);
    EXPECT_EQ(away.count("xrn5816_exchange_failures_total{result=\"XRN_E_RX_FAILED\"}"), 1u);
    EXPECT_EQ(scrape().at("xrn5816_up"), "1");

    // The adapter is pulled: its name goes with it (a link left behind would
    // lead to whatever pseudo-terminal takes the number next).
    QFile::remove(link);
    sim->Kill();
    away = scrape();
    EXPECT_EQ(away.at("xrn5816_up"), "0");
    EXPECT_EQ(scrape().at("xrn5816_up"), "0");
    ASSERT_NO_FATAL_FAILURE(RestartSim({"--link", link}));
    const auto back = scrape();
    EXPECT_EQ(back.at("xrn5816_up"), "1");
    EXPECT_EQ(back.count(InputSample("xrn5816_asi_valid_packets_total", 1)), 1u);
    EXPECT_EQ(back.at("xrn5816_exchange_failures_total{result=\"XRN_E_RX_FAILED\"}"), "1");
}

// A device that goes away between scrapes (an adapter pulled) is let go at
// once, not at the next scrape: held open, its name stays taken, and the
// adapter plugged in again comes back under another name, which the
// exporter never opens.
TEST_F(ExporterTest, AVanishedPortIsLetGoBetweenScrapes)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const QString device = sim->Path();
    ASSERT_NO_FATAL_FAILURE(StartExporter(device));
    EXPECT_EQ(Samples(Fetch("/metrics").body).at("xrn5816_up"), "1");
    ASSERT_TRUE(HoldsOpen(exporter.processId(), device));
    sim->Kill();
    EXPECT_TRUE(WaitUntilLetGo(exporter.processId(), device));
    EXPECT_EQ(exporter.state(), QProcess::Running);
}

// A scraper whose period is the minimum interval (Prometheus at 1 s against
// the default) gets a poll of its own at every scrape: the poll its last
// scrape asked for began a little after that scrape came, so every other
// scrape came a hair too early and repeated the values before.
TEST_F(ExporterTest, AScraperAtTheMinimumIntervalGetsAPollEachTime)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    // At 2 s the last tenth is 200 ms: a scrape held up longer than that
    // on a loaded machine would be answered from the poll before all the same.
    ASSERT_NO_FATAL_FAILURE(StartExporter(sim->Path(), {"--min-interval", "2"}));
    QStringList durations;
    QElapsedTimer clock;
    clock.start();
    for (int scrape = 0; scrape < 5; ++scrape) {
        // Each scrape sent one period after the one before, as a scheduler does.
        while (clock.elapsed() < scrape * 2000)
            QThread::msleep(1);
        const auto samples = Samples(Fetch("/metrics").body);
        ASSERT_EQ(samples.at("xrn5816_up"), "1");
        durations << samples.at("xrn5816_scrape_duration_seconds");
    }
    // A scrape answered from the poll before repeats its duration.
    EXPECT_EQ(QSet<QString>(durations.begin(), durations.end()).size(), durations.size())
        << qPrintable(durations.join(' '));
}

TEST_F(ExporterTest, ListenAddressIsChecked)
{
    for (const char *listen : {"9816", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:x", ":9816", "[::1:9816"}) {
        const CtlRun run = Run({"-p", "/dev/null-no-port", "exporter", "--listen", listen});
        EXPECT_EQ(run.exitCode, kUsage) << listen << qPrintable(run.err);
    }
    const CtlRun other = Run({"-p", "/dev/null-no-port", "get", "3", "12", "--listen", "127.0.0.1:1"});
    EXPECT_EQ(other.exitCode, kUsage);
}

// A second exporter on the address of a running one cannot listen (exit
// 3): it must not serve beside it, with scrapes reaching either module.
TEST_F(ExporterTest, AnAddressInUseIsNotShared)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(StartExporter(sim->Path()));
    SimProcess other({QStringLiteral("--serial-number"), QStringLiteral("99000111")});
    ASSERT_FALSE(other.Path().isEmpty());
    const QString address = QString(base).remove(QStringLiteral("http://"));
    const CtlRun second = Run({"-p", other.Path(), "exporter", "--listen", address});
    EXPECT_EQ(second.exitCode, kPortFailed) << qPrintable(second.err);
    EXPECT_TRUE(second.err.contains("cannot listen on " + address)) << qPrintable(second.err);
    EXPECT_TRUE(Fetch("/metrics").body.contains("serial=\"16.001.234\""));
}

// The exporter's HTTP server is a module the tool loads for this command
// alone. A tool without it beside it says so and ends as for a server that
// cannot listen; the other commands do not need it.
TEST_F(ExporterTest, AMissingModuleIsReported)
{
    StartSim();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString lonely = dir.filePath(QStringLiteral("xrn5816ctl"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(XRN_CTL_PROGRAM), lonely));
    ASSERT_TRUE(QFile::setPermissions(lonely, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const CtlRun exporter = RunAs(lonely, {"-p", sim->Path(), "exporter", "--listen", "127.0.0.1:0"});
    EXPECT_EQ(exporter.exitCode, kPortFailed) << qPrintable(exporter.err);
    EXPECT_TRUE(exporter.err.contains("cannot load the exporter")) << qPrintable(exporter.err);
    EXPECT_TRUE(exporter.err.contains("xrn5816ctl-exporter.so")) << qPrintable(exporter.err);

    const CtlRun get = RunAs(lonely, {"-p", sim->Path(), "get", "1", "5"});
    EXPECT_EQ(get.exitCode, 0) << qPrintable(get.err);
}
