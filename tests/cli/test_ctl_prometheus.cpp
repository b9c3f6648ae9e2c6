// A real Prometheus server (Debian's prometheus package) on loopback scrapes
// the exporter; the value it stores for input 2's dropped count is the
// module's counter. Skipped, with a message, where the server is not
// installed.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QUrl>

#include "exporter_fixture.h"

namespace {

// A bound on how long the server may take to start and store a scrape.
constexpr int kPrometheusWaitMs = 90000;

// A loopback port nobody listens on now.
quint16 FreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

TEST_F(ExporterTest, PrometheusStoresTheModulesDroppedCount)
{
    const QString prometheus = QStandardPaths::findExecutable("prometheus");
    if (prometheus.isEmpty())
        GTEST_SKIP() << "the Prometheus server is not installed (Debian package prometheus)";

    ASSERT_NO_FATAL_FAILURE(StartSim());
    // Input 2 drops packets while it is enabled; disabled, its counters keep
    // what they counted, so the value stored can be compared exactly.
    QThread::msleep(300);
    ASSERT_EQ(RunOnSim({"set", "0x83", "8", "0", "-i", "1"}).exitCode, kOk);
    const CtlRun counted = RunOnSim({"get", "0x83", "14", "-i", "1"});
    ASSERT_EQ(counted.exitCode, kOk) << qPrintable(counted.err);
    const QString dropped = counted.out.trimmed();
    ASSERT_GT(dropped.toULongLong(), 0u);

    ASSERT_NO_FATAL_FAILURE(StartExporter(sim->Path()));
    const quint16 webPort = FreePort();
    ASSERT_NE(webPort, 0);
    QFile configuration(config.filePath("prometheus.yml"));
    ASSERT_TRUE(configuration.open(QIODevice::WriteOnly | QIODevice::Text));
    configuration.write("global:\n  scrape_interval: 1s\n"
                        "scrape_configs:\n  - job_name: xrn5816\n    static_configs:\n"
                        "      - targets: ['" +
                        QUrl(base).authority().toUtf8() + "']\n");
    configuration.close();

    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(prometheus,
                 {"--config.file=" + configuration.fileName(), "--storage.tsdb.path=" + config.filePath("data"),
                  QString("--web.listen-address=127.0.0.1:%1").arg(webPort)});
    ASSERT_TRUE(server.waitForStarted(kRunTimeoutMs));

    const QString query =
        QString("http://127.0.0.1:%1/api/v1/query?query=%2")
            .arg(webPort)
            .arg(QString(QUrl::toPercentEncoding("xrn5816_asi_dropped_packets_total{job=\"xrn5816\",input=\"2\"}")));
    QString stored;
    QElapsedTimer timer;
    timer.start();
    while (stored.isEmpty() && timer.elapsed() < kPrometheusWaitMs && server.state() == QProcess::Running) {
        QThread::msleep(500);
        const HttpReply reply = Finish(network.get(QNetworkRequest(QUrl(query))));
        if (reply.status != 200)
            continue;
        const QJsonArray result = QJsonDocument::fromJson(reply.body).object()["data"].toObject()["result"].toArray();
        if (!result.isEmpty())
            stored = result[0].toObject()["value"].toArray()[1].toString();
    }
    ::kill(pid_t(server.processId()), SIGTERM);
    EXPECT_TRUE(server.waitForFinished(kRunTimeoutMs));
    ASSERT_FALSE(stored.isEmpty()) << "Prometheus stored no sample: " << server.readAll().right(2000).constData();
    EXPECT_EQ(stored, dropped);
}
