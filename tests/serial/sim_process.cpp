/*
 * Runs the simulator as a child process and reads back the frames it logged. The constructor
 * blocks until the first output line gives the port path; the destructor goes through Stop, which
 * falls back to Kill. The log functions need only the file.
 */
#include "sim_process.h"

#include <QDeadlineTimer>
#include <QFile>

#include <signal.h>

#include <chrono>
#include <thread>

namespace {

// Generous: a sanitizer build on a loaded machine starts slowly.
constexpr int kStartTimeoutMs = 20000;
constexpr int kStopTimeoutMs = 5000;

} // namespace

QString SimProgramPath()
{
    return QStringLiteral(XRN_SIM_PROGRAM);
}

SimProcess::SimProcess(const QStringList &arguments)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(SimProgramPath(), QStringList{QStringLiteral("--exit-with-parent")} + arguments);
    if (!process_.waitForStarted(kStartTimeoutMs))
        return;
    pid_ = process_.processId();
    QDeadlineTimer deadline(kStartTimeoutMs);
    // One wait may bring only part of the line, so this repeats until a newline arrives, the
    // deadline passes or the child exits.
    while (!process_.canReadLine() && !deadline.hasExpired()
           && process_.state() == QProcess::Running)
        process_.waitForReadyRead(int(deadline.remainingTime()));
    if (process_.canReadLine())
        path_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
}

SimProcess::~SimProcess()
{
    Stop();
}

void SimProcess::Signal(int signal) const
{
    // Once the child has ended processId() is 0, and kill(0, ...) would signal the test's own
    // process group.
    if (process_.state() != QProcess::NotRunning)
        ::kill(pid_t(process_.processId()), signal);
}

void SimProcess::Kill()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    Signal(SIGKILL);
    process_.waitForFinished(kStopTimeoutMs);
}

int SimProcess::Stop(int signal)
{
    if (process_.state() == QProcess::NotRunning)
        return -1;
    Signal(signal);
    if (!process_.waitForFinished(kStopTimeoutMs)) {
        Kill();
        return -1;
    }
    // A child killed by the signal reports CrashExit; only one that handles it and exits yields a
    // code.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QStringList LoggedFrames(const QString &logPath, const char *kind)
{
    QStringList frames;
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text))
        return frames;
    // "<seconds> <kind> <length> <hex bytes> <text>"
    while (!log.atEnd()) {
        const QStringList fields = QString::fromLatin1(log.readLine()).split(QLatin1Char(' '));
        // "0.5 REQ 2 0A0B text" yields "0A0B"; spaces in the text only add later fields.
        if (fields.size() >= 4 && fields[1] == QLatin1String(kind))
            frames.append(fields[3]);
    }
    return frames;
}

bool WaitForLoggedFrame(const QString &logPath, const char *kind)
{
    QDeadlineTimer deadline(kStartTimeoutMs);
    // Each round rereads the whole log; one not yet created counts as empty.
    while (LoggedFrames(logPath, kind).isEmpty() && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !LoggedFrames(logPath, kind).isEmpty();
}
