// The window ended by a signal (Ctrl+C in its terminal, a logout, a closed
// terminal) gives its port back as a close does: the line settings from
// before, the exclusive use ended. A simulated module's port, which the
// simulator holds open, stayed held otherwise, and every other user found
// it "in use by another program".
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "sim_process.h"

namespace {

constexpr int kWaitMs = 30000;

bool Exclusive(int fd)
{
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

bool SameLine(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(WindowExit, SignalGivesThePortBack)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QString log = config.filePath(QStringLiteral("sim.log"));
    SimProcess sim({QStringLiteral("--log"), log});
    ASSERT_FALSE(sim.Path().isEmpty());
    ASSERT_TRUE(QDir(config.path()).mkpath(QStringLiteral("Quorvel")));
    QFile profile(config.filePath(QStringLiteral("Quorvel/Xrn5816Util.conf")));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("[Xrn5816Util]\nComPort=" + sim.Path().toUtf8() + "\n");
    profile.close();

    // Held open from before, so that the port can be looked at throughout.
    const int line = ::open(QFile::encodeName(sim.Path()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(line, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(line, &before), 0);

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const qsizetype requestsBefore = LoggedRequests(log).size();
        QProcess window;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        window.setProcessEnvironment(environment);
        window.start(QStringLiteral(XRN_WINDOW_PROGRAM), {});
        ASSERT_TRUE(window.waitForStarted(kWaitMs));
        // Its first request is out: the port is open and set up.
        QDeadlineTimer deadline(kWaitMs);
        while (LoggedRequests(log).size() == requestsBefore && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(Exclusive(line)) << "the window did not open its port";

        ASSERT_EQ(::kill(pid_t(window.processId()), signal), 0);
        ASSERT_TRUE(window.waitForFinished(kWaitMs));
        EXPECT_EQ(window.exitStatus(), QProcess::CrashExit) << "it ends on the signal, as before";
        EXPECT_FALSE(Exclusive(line));
        termios after{};
        ASSERT_EQ(::tcgetattr(line, &after), 0);
        EXPECT_TRUE(SameLine(after, before)) << "the line settings were not restored";
    }
    ::close(line);
}

} // namespace
