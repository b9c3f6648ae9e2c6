// xrn5816ctl exporter under load: twenty clients, each on its own kept-alive
// connection, scrape /metrics for thirty seconds. Every scrape is answered
// with the module's values, the exporter's memory stays flat, and the module
// sees at most one poll cycle per minimum interval. The figures are printed.
#include <QFile>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "exporter_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 20;
constexpr auto kLoadTime = std::chrono::seconds(30);
// The resident set is taken as the base once the clients have all been
// served for a while (threads, connections and buffers in place).
constexpr auto kSettleTime = std::chrono::seconds(3);
// Bounds each client's loop in count as well as in time.
constexpr long kMostScrapesPerClient = 200000;
// A guard against a leak, not a measurement.
constexpr long kRssMarginKiB = 8 * 1024;
constexpr double kMinIntervalSeconds = 1.0;

struct TimedRequest {
    double seconds = 0;
    QString frame;
};

// The requests in the simulator's log with the time each was taken in.
std::vector<TimedRequest> TimedRequests(const QString &logPath)
{
    std::vector<TimedRequest> requests;
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text))
        return requests;
    // "<seconds> <kind> <length> <hex bytes> <text>"
    while (!log.atEnd()) {
        const QStringList fields = QString::fromLatin1(log.readLine()).split(QLatin1Char(' '));
        if (fields.size() >= 4 && fields[1] == QLatin1String("REQ"))
            requests.push_back({fields[0].toDouble(), fields[3]});
    }
    return requests;
}

struct ClientTally {
    long scrapes = 0;
    long failures = 0;
    std::string firstFailure;
    std::vector<double> latenciesMs;
};

// One client: its own connection, kept alive, scraping until the deadline.
void ScrapeUntil(int port, Clock::time_point deadline, ClientTally *tally)
{
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_connection_timeout(kHttpTimeoutMs / 1000, 0);
    client.set_read_timeout(kHttpTimeoutMs / 1000, 0);
    client.set_write_timeout(kHttpTimeoutMs / 1000, 0);
    while (Clock::now() < deadline && tally->scrapes < kMostScrapesPerClient) {
        const auto start = Clock::now();
        const httplib::Result result = client.Get("/metrics");
        tally->latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ++tally->scrapes;
        const bool up = result && result->status == 200 && result->body.find("\nxrn5816_up 1\n") != std::string::npos;
        if (!up) {
            if (tally->failures++ == 0) {
                tally->firstFailure = result ? "status " + std::to_string(result->status) + ": " + result->body
                                             : "no answer: " + httplib::to_string(result.error());
            }
        }
    }
}

double Quantile(const std::vector<double> &sorted, double q)
{
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
}

} // namespace

TEST_F(ExporterTest, TwentyClientsScrapingForThirtySeconds)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_NO_FATAL_FAILURE(StartExporter(sim->Path()));
    const int port = QUrl(base).port();

    // The first poll reads the identity and the status, the next one (past
    // the minimum interval) the status only: the size of a cycle and the
    // request that begins one.
    ASSERT_EQ(Fetch("/metrics").status, 200);
    const int firstCycle = int(LoggedRequests(LogPath()).size());
    QThread::msleep(int(kMinIntervalSeconds * 1000) + 100);
    ASSERT_EQ(Fetch("/metrics").status, 200);
    const QStringList warmUp = LoggedRequests(LogPath());
    const int cycleSize = int(warmUp.size()) - firstCycle;
    const int identityReads = firstCycle - cycleSize;
    ASSERT_GT(cycleSize, 0);
    ASSERT_GE(identityReads, 0);
    const QString cycleStart = warmUp[firstCycle];

    const auto loadStart = Clock::now();
    const auto deadline = loadStart + kLoadTime;
    std::vector<ClientTally> tallies(kClients);
    std::vector<std::thread> clients;
    for (ClientTally &tally : tallies)
        clients.emplace_back(ScrapeUntil, port, deadline, &tally);
    std::this_thread::sleep_for(kSettleTime);
    const long rssStart = ResidentKiB(exporter.processId());
    for (std::thread &client : clients)
        client.join();
    const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
    const long rssEnd = ResidentKiB(exporter.processId());

    long scrapes = 0;
    long failures = 0;
    std::string firstFailure;
    std::vector<double> latencies;
    double slowestFirst = 0; // each client's first scrape opens its connection
    for (const ClientTally &tally : tallies) {
        if (!tally.latenciesMs.empty())
            slowestFirst = std::max(slowestFirst, tally.latenciesMs.front());
        scrapes += tally.scrapes;
        failures += tally.failures;
        if (firstFailure.empty())
            firstFailure = tally.firstFailure;
        latencies.insert(latencies.end(), tally.latenciesMs.begin(), tally.latenciesMs.end());
    }
    std::sort(latencies.begin(), latencies.end());
    const long overHalfSecond = long(latencies.end() - std::upper_bound(latencies.begin(), latencies.end(), 500.0));

    // The module's side: the requests the load brought, the cycles among
    // them, and the most requests taken in within any one second.
    std::vector<TimedRequest> requests = TimedRequests(LogPath());
    ASSERT_GE(requests.size(), size_t(warmUp.size()));
    requests.erase(requests.begin(), requests.begin() + warmUp.size());
    const long cycles = std::count_if(requests.begin(), requests.end(),
                                      [&](const TimedRequest &request) { return request.frame == cycleStart; });
    size_t busiestSecond = 0;
    for (size_t first = 0, last = 0; first < requests.size(); ++first) {
        while (last < requests.size() && requests[last].seconds < requests[first].seconds + kMinIntervalSeconds)
            ++last;
        busiestSecond = std::max(busiestSecond, last - first);
    }

    std::printf("  %d clients for %.1f s: %ld scrapes, %ld failed\n", kClients, loadSeconds, scrapes, failures);
    std::printf("  latency: median %.2f ms, p99 %.2f ms, max %.2f ms\n", Quantile(latencies, 0.5),
                Quantile(latencies, 0.99), latencies.empty() ? 0.0 : latencies.back());
    std::printf("  scrapes that took over 0.5 s: %ld\n", overHalfSecond);
    std::printf("  slowest first scrape of a client (its connection opened): %.2f ms\n", slowestFirst);
    std::printf("  exporter resident set: %ld KiB after %lld s, %ld KiB at the end\n", rssStart,
                static_cast<long long>(kSettleTime.count()), rssEnd);
    std::printf("  module: %ld poll cycles of %d requests (%d more for the identity), %zu requests in all, "
                "at most %zu in any second\n",
                cycles, cycleSize, identityReads, requests.size(), busiestSecond);
    std::fflush(stdout);

    EXPECT_GT(scrapes, 0);
    EXPECT_EQ(failures, 0) << "first failure: " << firstFailure;

    ASSERT_GT(rssStart, 0);
    ASSERT_GT(rssEnd, 0);
#if defined(XRN_ASAN_RUNTIME)
    // The sanitizer holds freed blocks back by design, so the resident set
    // grows with every allocation; its leak checker covers leaks here.
    std::printf("  (sanitizer build: the resident set is shown, not checked)\n");
#else
    EXPECT_LE(rssEnd, rssStart + kRssMarginKiB) << "the exporter grew under load";
#endif

    // A cycle starts at least the minimum interval after the one before and
    // only once that one was answered, so no second holds requests of more
    // than two cycles; nor do the cycles outnumber the seconds of the load
    // plus one.
    EXPECT_LE(cycles, long(loadSeconds / kMinIntervalSeconds) + 1);
    EXPECT_LE(busiestSecond, size_t(2 * cycleSize + identityReads));
    // Kept polling: twenty clients ask for a fresh cycle about every interval
    // (a quarter of that leaves room for a busy machine).
    EXPECT_GE(cycles, long(loadSeconds / kMinIntervalSeconds / 4));
    EXPECT_EQ(requests.size(), size_t(cycles * cycleSize)) << "a cycle read the identity again or stopped short";
}
