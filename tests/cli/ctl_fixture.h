// The fixture of the end-to-end tests of xrn5816ctl: the tool run as a
// process, with its profile in the test's own folder, against the module
// simulator on a pseudo-terminal.
#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <memory>

#include "sim_process.h"

// Generous: a sanitizer build on a loaded machine is slow, and a successful
// upgrade may wait up to 60 s for the module to answer again.
constexpr int kRunTimeoutMs = 120000;

// Whether process `pid` has `device` open (also once the device is gone:
// the system then names it "DEVICE (deleted)").
inline bool HoldsOpen(qint64 pid, const QString &device)
{
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096] = {};
        const ssize_t length =
            ::readlink(QFile::encodeName(descriptors.filePath(fd)).constData(), target, sizeof target - 1);
        const QString opened = QFile::decodeName(QByteArray(target, length > 0 ? int(length) : 0));
        if (opened == device || opened == device + QStringLiteral(" (deleted)"))
            return true;
    }
    return false;
}

// Waits until process `pid` no longer has `device` open; false when it still
// has after 20 s.
inline bool WaitUntilLetGo(qint64 pid, const QString &device)
{
    for (int tries = 0; tries < 200 && HoldsOpen(pid, device); ++tries)
        ::usleep(100 * 1000);
    return !HoldsOpen(pid, device);
}

struct CtlRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Exit codes of the tool.
constexpr int kOk = 0;
constexpr int kExchangeFailed = 1;
constexpr int kUsage = 2;
constexpr int kPortFailed = 3;
constexpr int kDifferent = 4; // config diff found differences
constexpr int kOutputFailed = 5;

class CtlTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(config.isValid()); }

    // Starts the simulator with a request log and `arguments`.
    void StartSim(QStringList arguments = {})
    {
        arguments << QStringLiteral("--log") << LogPath();
        sim = std::make_unique<SimProcess>(arguments);
        ASSERT_FALSE(sim->Path().isEmpty()) << "the simulator did not start";
    }

    QString LogPath() const { return config.filePath(QStringLiteral("sim.log")); }

    // Waits until the simulator has taken in a request.
    bool WaitForRequest() const { return WaitForLoggedFrame(LogPath(), "REQ"); }

    // Runs the tool with -p and the simulator's port in front of `arguments`.
    CtlRun RunOnSim(const QStringList &arguments) { return Run(QStringList{"-p", sim->Path()} + arguments); }

    // Runs the tool with its profile in this test's own directory.
    CtlRun Run(const QStringList &arguments) { return RunAs(QStringLiteral(XRN_CTL_PROGRAM), arguments); }

    // Runs `program` (the tool, or a wrapper that runs it) like Run.
    CtlRun RunAs(const QString &program, const QStringList &arguments)
    {
        QProcess ctl;
        StartCtl(ctl, arguments, program);
        CtlRun run;
        EXPECT_TRUE(ctl.waitForFinished(kRunTimeoutMs)) << qPrintable(arguments.join(' '));
        run.exitCode = ctl.exitStatus() == QProcess::NormalExit ? ctl.exitCode() : -1;
        run.out = QString::fromUtf8(ctl.readAllStandardOutput());
        run.err = QString::fromUtf8(ctl.readAllStandardError());
        return run;
    }

    void StartCtl(QProcess &ctl, const QStringList &arguments, const QString &program = XRN_CTL_PROGRAM)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        for (const QString &name : extraEnvironment.keys())
            environment.insert(name, extraEnvironment.value(name));
        ctl.setProcessEnvironment(environment);
        ctl.start(program, arguments);
    }

    // Writes the port as the window stores it.
    void StorePort(const QString &port)
    {
        ASSERT_TRUE(QDir(config.path()).mkpath(QStringLiteral("Quorvel")));
        QFile profile(config.filePath(QStringLiteral("Quorvel/Xrn5816Util.conf")));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly | QIODevice::Text));
        profile.write("[Xrn5816Util]\nComPort=" + port.toUtf8() + "\n");
    }

    // A link to the simulator's port under a name that is not valid UTF-8
    // (`port\xff` in this test's folder), and beside it a plain file under the
    // name the link's lossy text form gives, which a port opener that went
    // through that text would open instead. Returns the link's name.
    QByteArray LinkWithInvalidName()
    {
        const QByteArray link = QFile::encodeName(config.path()) + "/port\xff";
        EXPECT_EQ(::symlink(QFile::encodeName(sim->Path()).constData(), link.constData()), 0);
        invalidLink = link;
        QFile twin(QFile::decodeName(link));
        EXPECT_TRUE(twin.open(QIODevice::WriteOnly));
        return link;
    }

    // Stops the running simulator and forgets its log, for a fresh start.
    void RestartSim(const QStringList &arguments)
    {
        sim.reset();
        QFile::remove(LogPath());
        StartSim(arguments);
    }

    // QTemporaryDir cannot remove a name that is not valid in the local
    // encoding: the link goes by its bytes.
    ~CtlTest() override
    {
        if (!invalidLink.isEmpty())
            ::unlink(invalidLink.constData());
    }

    QTemporaryDir config;
    // Variables the tool gets on top of the test's own environment.
    QProcessEnvironment extraEnvironment;
    std::unique_ptr<SimProcess> sim;
    QByteArray invalidLink;
};

inline QJsonObject ParseJson(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << qPrintable(text);
    return document.object();
}

// The line settings of a terminal that a test keeps open.
struct LineSettings {
    termios line{};
    bool operator==(const LineSettings &other) const
    {
        return line.c_iflag == other.line.c_iflag && line.c_oflag == other.line.c_oflag &&
               line.c_cflag == other.line.c_cflag && line.c_lflag == other.line.c_lflag &&
               cfgetispeed(&line) == cfgetispeed(&other.line) && cfgetospeed(&line) == cfgetospeed(&other.line);
    }
};

inline LineSettings LineOf(int fd)
{
    LineSettings settings;
    EXPECT_EQ(tcgetattr(fd, &settings.line), 0);
    return settings;
}
