// The module simulator as a child process for end-to-end tests: started on
// a pseudo-terminal, its port path taken from the first line it prints,
// stopped by its process id when the test ends (also when it fails). Every
// test that needs the xrn5816-sim program starts it through this class.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>

class SimProcess {
public:
    // Starts xrn5816-sim with `arguments` and waits for its port path. It is
    // always given --exit-with-parent: a test that dies takes it along.
    explicit SimProcess(const QStringList &arguments = {});
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // The pseudo-terminal to open; empty when the simulator did not start.
    QString Path() const { return path_; }

    // The simulator's process id, for a signal sent from another thread
    // (this object itself belongs to the thread that made it).
    qint64 Pid() const { return pid_; }

    // Sends `signal` to the running simulator by its process id.
    void Signal(int signal) const;

    // Ends the simulator abruptly (SIGKILL by its process id), as a pulled
    // adapter would vanish, and waits for it.
    void Kill();

    // Ends it with `signal` by its process id, waiting for it (SIGKILL if it
    // does not end in time). Returns its exit code when it ended by itself
    // on the signal; -1 when it was not running, crashed or had to be killed.
    int Stop(int signal = SIGTERM);

private:
    QProcess process_;
    QString path_;
    qint64 pid_ = 0;
};

// Where the built simulator is.
QString SimProgramPath();

// The frames of one kind ("REQ" requests taken in, "REP" replies sent) that
// the simulator's --log recorded, as hex text, in order.
QStringList LoggedFrames(const QString &logPath, const char *kind);
inline QStringList LoggedRequests(const QString &logPath) { return LoggedFrames(logPath, "REQ"); }

// Waits (up to a generous bound) until the log holds a frame of that kind.
bool WaitForLoggedFrame(const QString &logPath, const char *kind);
