// The fixture of the exporter's end-to-end tests: the simulator, the
// exporter run as a process on a free loopback port, and Qt's HTTP client.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

#include <map>

#include "ctl_fixture.h"

// A generous guard against a request that never ends.
constexpr int kHttpTimeoutMs = 30000;

struct HttpReply {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QByteArray allow;
};

inline HttpReply Finish(QNetworkReply *reply)
{
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(kHttpTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    HttpReply result;
    EXPECT_TRUE(reply->isFinished()) << qPrintable(reply->url().toString());
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.contentType = reply->rawHeader("Content-Type");
    result.allow = reply->rawHeader("Allow");
    reply->deleteLater();
    return result;
}

// The samples of an exposition text: "name{labels}" to the value's text.
inline std::map<QString, QString> Samples(const QByteArray &text)
{
    std::map<QString, QString> samples;
    for (const QString &line : QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith('#'))
            continue;
        const int space = line.lastIndexOf(' ');
        samples[line.left(space)] = line.mid(space + 1);
    }
    return samples;
}

// VmRSS of a process in KiB; -1 when it cannot be read.
inline long ResidentKiB(qint64 pid)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    // Read whole: a file under /proc shows no size, so atEnd() is true at once.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

inline QString InputSample(const char *name, int input)
{
    return QString("%1{input=\"%2\"}").arg(name).arg(input);
}

class ExporterTest : public CtlTest
{
  protected:
    void TearDown() override
    {
        if (sim)
            sim->Signal(SIGCONT);
        StopExporter();
    }

    // Starts the exporter on a free loopback port and takes the address it
    // reports.
    void StartExporter(const QString &port, const QStringList &options = {})
    {
        StartCtl(exporter, QStringList{"-p", port, "exporter", "--listen", "127.0.0.1:0"} + options);
        ASSERT_TRUE(exporter.waitForStarted(kRunTimeoutMs));
        QElapsedTimer timer;
        timer.start();
        QByteArray said;
        const QRegularExpression serving("serving (http://127\\.0\\.0\\.1:\\d+)/metrics");
        while (timer.elapsed() < kRunTimeoutMs) {
            exporter.waitForReadyRead(200);
            said += exporter.readAllStandardError();
            const QRegularExpressionMatch match = serving.match(QString::fromUtf8(said));
            if (match.hasMatch()) {
                base = match.captured(1);
                return;
            }
            ASSERT_EQ(exporter.state(), QProcess::Running) << said.constData();
        }
        FAIL() << "the exporter did not say where it serves: " << said.constData();
    }

    // Ends the exporter as systemd does; 143 when it ended on the signal.
    int StopExporter()
    {
        if (exporter.state() == QProcess::NotRunning)
            return -1;
        ::kill(pid_t(exporter.processId()), SIGTERM);
        EXPECT_TRUE(exporter.waitForFinished(kRunTimeoutMs));
        return exporter.exitStatus() == QProcess::NormalExit ? exporter.exitCode() : -1;
    }

    QNetworkReply *Send(const QString &path, const QByteArray &verb = "GET", const QByteArray &body = {})
    {
        QNetworkRequest request(QUrl(base + path));
        return network.sendCustomRequest(request, verb, body);
    }

    HttpReply Fetch(const QString &path, const QByteArray &verb = "GET", const QByteArray &body = {})
    {
        return Finish(Send(path, verb, body));
    }

    // What a raw TCP client gets back for `bytes`.
    QByteArray RawExchange(const QByteArray &bytes)
    {
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", QUrl(base).port());
        EXPECT_TRUE(socket.waitForConnected(kHttpTimeoutMs));
        socket.write(bytes);
        QByteArray answer;
        QElapsedTimer timer;
        timer.start();
        while (!answer.contains("\r\n\r\n") && timer.elapsed() < kHttpTimeoutMs) {
            socket.waitForReadyRead(200);
            answer += socket.readAll();
        }
        return answer;
    }

    QProcess exporter;
    QString base;
    QNetworkAccessManager network;
};
