/*
 * Runs and measures child processes, and reads the files a simulator writes. Start forks the child
 * and opens its pidfd and, on request, an output pipe; ReadLine takes lines from that pipe, and
 * Wait reaps the child, also on behalf of Stop and the destructor. A pid_ above 0 stands for a
 * child not yet reaped. SimChild wraps one Child: the first output line gives it the path, and
 * signals make the simulator's statistics available in a file that is then parsed.
 */
#include "bench_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

double NowSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double CpuSeconds(const rusage &usage)
{
    auto seconds = [](const timeval &tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Child::~Child()
{
    if (pid_ > 0)
        Stop(SIGKILL, 5.0);
    if (outFd_ >= 0)
        close(outFd_);
    if (pidFd_ >= 0)
        close(pidFd_);
}

bool Child::Start(const std::vector<std::string> &argv, const std::map<std::string, std::string> &environment,
                  bool pipeOutput, const std::string &outputPath, const std::string &errorPath)
{
    // Everything the child needs is prepared before the fork: between fork
    // and exec only async-signal-safe calls are made.
    std::vector<std::string> envText;
    // An inherited entry whose name is also in `environment` is dropped here, so the child never
    // sees two values for that name.
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!environment.count(name))
            envText.push_back(entry);
    }
    for (const auto &[name, value] : environment)
        envText.push_back(name + "=" + value);
    // These pointers lead into the strings of argv and envText, so neither vector may change
    // before the fork. execve finds the end of each list by its null pointer.
    std::vector<char *> args, envs;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : envText)
        envs.push_back(const_cast<char *>(e.c_str()));
    envs.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (pipeOutput && pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    const int nullIn = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = pipeOutput ? pipeFds[1]
                               : open(outputPath.empty() ? "/dev/null" : outputPath.c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err =
        open(errorPath.empty() ? "/dev/null" : errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t parent = getpid();

    startedAt_ = NowSeconds();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl took effect, the death signal would never come; a
        // changed parent pid reveals that case.
        if (getppid() != parent)
            _exit(127);
        dup2(nullIn, 0);
        dup2(out, 1);
        dup2(err, 2);
        // No PATH search takes place, so argv[0] has to be a usable path. A failed exec appears as
        // exit code 127 from Wait, since Start has its pid by then.
        execve(args[0], args.data(), envs.data());
        _exit(127);
    }
    close(nullIn);
    if (!pipeOutput)
        close(out);
    close(err);
    // While the parent held this write end open, reading the pipe would never reach end of file
    // after the child's exit.
    if (pipeOutput)
        close(pipeFds[1]);
    if (pid < 0) {
        if (pipeOutput)
            close(pipeFds[0]);
        return false;
    }
    pid_ = pid;
    outFd_ = pipeOutput ? pipeFds[0] : -1;
    // On a kernel without this call the result is -1, and Wait falls back to checking every
    // millisecond.
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

// Bytes read past the line end stay in pending_ for the next call: after "ab\ncd" arrives, this
// returns "ab" and keeps "cd". Text without a line end is not returned, even at end of file.
bool Child::ReadLine(std::string *line, double timeoutSeconds)
{
    const double deadline = NowSeconds() + timeoutSeconds;
    for (;;) {
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            *line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        const double left = deadline - NowSeconds();
        if (outFd_ < 0 || left <= 0)
            return false;
        pollfd fd{outFd_, POLLIN, 0};
        // The added millisecond rounds up; otherwise the last fraction of a millisecond would
        // become a zero timeout and a busy loop.
        if (poll(&fd, 1, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = read(outFd_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

ChildEnd Child::Wait(double timeoutSeconds)
{
    ChildEnd end;
    if (pid_ <= 0)
        return end;
    if (pidFd_ >= 0) {
        // The pid file descriptor turns readable the moment the child ends:
        // no polling interval enters the measured time.
        pollfd fd{pidFd_, POLLIN, 0};
        const double deadline = NowSeconds() + timeoutSeconds;
        // The time left is worked out again after each interrupted poll. It is held at 0 or more
        // because a negative timeout makes poll wait forever.
        while (poll(&fd, 1, std::max(0, static_cast<int>((deadline - NowSeconds()) * 1000))) < 0 && errno == EINTR) {
        }
    }
    // With a pidfd the waiting is already done, so wait4 gets a single try unless a signal
    // interrupts it.
    const double deadline = NowSeconds() + (pidFd_ >= 0 ? 0.0 : timeoutSeconds);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t r = wait4(pid_, &status, WNOHANG, &usage);
        if (r == pid_)
            break;
        if (r < 0 && errno != EINTR)
            return end;
        if (NowSeconds() >= deadline)
            return end;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Once reaped, the pid may be given to another process; clearing it keeps later calls from
    // signalling that one.
    pid_ = -1;
    end.ended = true;
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    end.cpuSeconds = CpuSeconds(usage);
    end.maxRssKiB = usage.ru_maxrss;
    return end;
}

ChildEnd Child::Stop(int signal, double timeoutSeconds)
{
    if (pid_ <= 0)
        return {};
    kill(pid_, signal);
    ChildEnd end = Wait(timeoutSeconds);
    // A child that outlasts the first signal is killed, so a call can take up to 5 seconds beyond
    // timeoutSeconds.
    if (!end.ended && signal != SIGKILL) {
        kill(pid_, SIGKILL);
        end = Wait(5.0);
    }
    return end;
}

long Child::PeakRssKiB() const
{
    if (pid_ <= 0)
        return 0;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The offset 6 skips "VmHWM:"; atol passes over the blanks and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

double SimStatsFile::WireLimitSeconds() const
{
    const double rate = baud > 0 ? baud : 115200.0;
    // For 11 request bytes, 19 reply bytes, one reply, 115200 baud and 1 ms turnaround: 300 /
    // 115200 s is about 2.6 ms, plus 1 ms gives 3.6 ms.
    return static_cast<double>(requestBytes + replyBytes) * 10.0 / rate +
           static_cast<double>(replies) * turnaroundMs / 1000.0;
}

SimStatsFile SimStatsFile::operator-(const SimStatsFile &b) const
{
    // The copy keeps this side's valid, baud and turnaroundMs, so WireLimitSeconds also works on a
    // difference.
    SimStatsFile d = *this;
    d.requests -= b.requests;
    d.replies -= b.replies;
    d.requestBytes -= b.requestBytes;
    d.replyBytes -= b.replyBytes;
    d.unanswered -= b.unanswered;
    d.elapsedMs -= b.elapsedMs;
    return d;
}

SimStatsFile ReadSimStats(const std::string &path)
{
    SimStatsFile s;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const double v = std::atof(line.c_str() + eq + 1);
        const long long n = std::atoll(line.c_str() + eq + 1);
        if (key == "requests")
            s.requests = n;
        else if (key == "replies")
            s.replies = n;
        else if (key == "request_bytes")
            s.requestBytes = n;
        else if (key == "reply_bytes")
            s.replyBytes = n;
        else if (key == "unanswered")
            s.unanswered = n;
        else if (key == "baud")
            s.baud = v;
        else if (key == "turnaround_ms")
            s.turnaroundMs = v;
        else if (key == "elapsed_ms") {
            s.elapsedMs = v;
            // Only an elapsed_ms line makes the result valid; a missing file or one without that
            // line leaves valid false.
            s.valid = true;
        }
    }
    return s;
}

std::vector<SimLogFrame> ReadSimLog(const std::string &path)
{
    std::vector<SimLogFrame> frames;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        SimLogFrame f;
        // A line with fewer than five readable fields is skipped. Fields end at white space, so
        // text stops at its first blank.
        if (fields >> f.atSeconds >> f.kind >> f.length >> f.hex >> f.text)
            frames.push_back(std::move(f));
    }
    return frames;
}

SimChild::SimChild(const std::string &program, const std::string &directory, const std::vector<std::string> &extra)
{
    // Numbering the instances within this process gives each its own log, stats and error files,
    // even in a shared directory.
    static int counter = 0;
    const std::string stem = directory + "/sim" + std::to_string(++counter);
    logPath_ = stem + ".log";
    statsPath_ = stem + ".stats";
    std::vector<std::string> argv = {program, "--baud", "115200",  "--turnaround-ms", "1", "--exit-with-parent",
                                     "--log", logPath_, "--stats", statsPath_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!child_.Start(argv, {}, true, {}, stem + ".err"))
        return;
    std::string line;
    // Without a non-empty line within 30 seconds path_ stays empty, which is how Ok reports
    // failure.
    if (child_.ReadLine(&line, 30.0) && !line.empty())
        path_ = line;
}

SimChild::~SimChild()
{
    // After Finish has reaped the simulator this does nothing.
    child_.Stop(SIGTERM, 5.0);
}

SimStatsFile SimChild::Snapshot()
{
    // The old statistics are read before the signal, because a new file is recognised by an
    // elapsedMs that differs from theirs.
    const SimStatsFile before = ReadSimStats(statsPath_);
    kill(child_.Pid(), SIGUSR1);
    const double deadline = NowSeconds() + 10.0;
    while (NowSeconds() < deadline) {
        const SimStatsFile now = ReadSimStats(statsPath_);
        if (now.valid && (!before.valid || now.elapsedMs != before.elapsedMs))
            return now;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return {};
}

SimStatsFile SimChild::Finish()
{
    const ChildEnd end = child_.Stop(SIGTERM, 10.0);
    if (!end.ended)
        return {};
    // The child has been reaped by now, so it can no longer be writing the file.
    return ReadSimStats(statsPath_);
}

std::string CpuCount()
{
    return std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
}

std::string LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string a, b, c;
    // The first three fields are the load averages over 1, 5 and 15 minutes.
    file >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::string KernelText()
{
    utsname u{};
    uname(&u);
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}
