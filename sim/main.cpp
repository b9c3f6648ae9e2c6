// xrn5816-sim: a simulated module on a pseudo-terminal.
//
// The simulator keeps its own descriptor of the slave side open for its
// whole life: the raw line settings it gives the slave then stay in place
// between the host's opens, and the master never reports a hang-up while
// the host has the port closed. Bytes are only ever written in answer to a
// request, or as start-up noise at the end of a reboot.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "sim_module.h"
#include "sim_options.h"
#include "sim_output_file.h"

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_statsWanted = 0;

void OnStop(int)
{
    g_stop = 1;
}

void OnStats(int)
{
    g_statsWanted = 1;
}

void InstallSignals()
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = OnStats;
    sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

class Clock {
public:
    double NowMs() const
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class Log {
public:
    bool Open(const std::string &path)
    {
        file_ = std::fopen(path.c_str(), "w");
        return file_ != nullptr;
    }
    void Line(double atMs, const char *kind, const uint8_t *bytes, size_t length)
    {
        if (!file_)
            return;
        const std::string line = SimLogLine(atMs, kind, bytes, length);
        std::fprintf(file_, "%s\n", line.c_str());
        std::fflush(file_);
    }
    ~Log()
    {
        if (file_)
            std::fclose(file_);
    }

private:
    std::FILE *file_ = nullptr;
};

void WriteStats(const SimModule &module, const SimLatency &latency, const SimFrontOptions &options, double elapsedMs)
{
    if (options.statsPath.empty())
        return;
    const std::string text = SimStatsText(module.Stats(), latency, options, elapsedMs);
    SimWriteOutputFile(options.statsPath, text);
}

struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
};

bool OpenPty(Pty *pty, std::string *error)
{
    pty->master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (pty->master < 0 || grantpt(pty->master) != 0 || unlockpt(pty->master) != 0) {
        *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char *name = ptsname(pty->master);
    if (!name) {
        *error = "cannot name the pseudo-terminal";
        return false;
    }
    pty->path = name;
    pty->slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (pty->slave < 0) {
        *error = "cannot open " + pty->path + ": " + std::strerror(errno);
        return false;
    }
    // Raw: no byte translated, no echo, no flow-control characters.
    termios tio {};
    tcgetattr(pty->slave, &tio);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(pty->slave, TCSANOW, &tio);
    return true;
}

// Removes the link when it still leads to `target`: another simulator
// started since with the same --link has made it its own.
void RemoveOwnLink(const std::string &link, const std::string &target)
{
    char leadsTo[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), leadsTo, sizeof leadsTo - 1);
    if (length > 0 && std::string(leadsTo, size_t(length)) == target)
        unlink(link.c_str());
}

bool MakeLink(const std::string &link, const std::string &target, std::string *error)
{
    struct stat info {};
    if (lstat(link.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            *error = link + " exists and is no symbolic link";
            return false;
        }
        unlink(link.c_str());  // left behind by an earlier run
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        *error = "cannot make " + link + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The line from the module to the host: emissions one after the other, each
// no earlier than its time, at the pace of the line when a baud rate is set:
// a byte is written once all its bits would have arrived, in chunks of up
// to a millisecond as a UART's FIFO or a USB adapter hands them over, and
// the last byte of an emission exactly at its time. (A wake-up per byte
// would cost the machine more than the exchanges it measures.)
class Sender {
public:
    explicit Sender(double byteMs)
        : byteMs_(byteMs),
          chunkBytes_(byteMs > 0 ? std::max<size_t>(1, static_cast<size_t>(kChunkMs / byteMs)) : 1)
    {
    }

    // The module answers in the order it took the requests in: a late
    // reply holds back the ones after it.
    void Add(SimEmission emission) { queue_.push_back(std::move(emission)); }

    // Writes what is due at nowMs; returns the time of the next byte due
    // (infinity when nothing is waiting). EndsEmission tells whether that
    // time ends an emission: the host waits for that byte.
    double Pump(int fd, double nowMs, Log &log)
    {
        endsEmission_ = false;
        while (!queue_.empty()) {
            SimEmission &e = queue_.front();
            if (sent_ == 0) {
                if (e.atMs > nowMs) {
                    endsEmission_ = byteMs_ <= 0;
                    return e.atMs;
                }
                startMs_ = std::max(e.atMs, lineFreeMs_);
            }
            size_t due = e.bytes.size();
            if (byteMs_ > 0) {
                // A byte is on the host's side once all its ten bits have been.
                const double done = std::floor((nowMs - startMs_) / byteMs_ + 1e-9);
                due = static_cast<size_t>(std::clamp(done, 0.0, static_cast<double>(e.bytes.size())));
            }
            if (due > sent_) {
                const ssize_t n = write(fd, e.bytes.data() + sent_, due - sent_);
                if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
                    return nowMs + 50;
                if (n > 0)
                    sent_ += static_cast<size_t>(n);
                if (n <= 0)
                    return nowMs + 5;  // the slave's input is full: try again shortly
            }
            if (sent_ < e.bytes.size()) {
                // The next wake-up: the next chunk or the emission's end.
                const size_t next = std::min(e.bytes.size(), sent_ + chunkBytes_);
                endsEmission_ = next == e.bytes.size();
                return startMs_ + static_cast<double>(next) * byteMs_;
            }
            lineFreeMs_ = startMs_ + static_cast<double>(e.bytes.size()) * byteMs_;
            if (e.kind == SimEmission::Reply)
                latency.Add(nowMs - e.requestMs);
            log.Line(nowMs, e.kind == SimEmission::Noise ? "NOISE" : "REP", e.bytes.data(), e.bytes.size());
            queue_.pop_front();
            sent_ = 0;
        }
        return INFINITY;
    }

    bool EndsEmission() const { return endsEmission_; }

    SimLatency latency;

private:
    static constexpr double kChunkMs = 1.0;

    double byteMs_;
    size_t chunkBytes_;
    std::deque<SimEmission> queue_;
    size_t sent_ = 0;
    double startMs_ = 0;
    double lineFreeMs_ = 0;
    bool endsEmission_ = false;
};

// A timed wake-up comes this much late on a busy or virtual machine even
// without timer slack; the last stretch before an emission's end is waited
// out awake instead, so that replies end when the line says and the host
// is not charged for the simulator's wake-up.
constexpr double kAwakeMs = 0.1;

int Serve(const SimFrontOptions &options, const Pty &pty, Log &log)
{
    Clock clock;
    SimModule module(options.module, clock.NowMs());
    module.observer = [&log](double atMs, const char *what, const uint8_t *bytes, size_t length) {
        log.Line(atMs, what, bytes, length);
    };
    const double byteMs = options.baud > 0 ? 10.0 * 1000.0 / options.baud : 0.0;
    Sender sender(byteMs);
    std::deque<std::pair<double, uint8_t>> arriving;  // host bytes still on the (paced) line
    double rxLineFreeMs = 0;

    while (!g_stop) {
        double now = clock.NowMs();
        while (!arriving.empty() && arriving.front().first <= now) {
            const auto [at, byte] = arriving.front();
            arriving.pop_front();
            for (auto &e : module.Feed(&byte, 1, at))
                sender.Add(std::move(e));
        }
        double next = sender.Pump(pty.master, now, log);
        bool exact = sender.EndsEmission();
        if (!arriving.empty() && arriving.front().first < next) {
            next = arriving.front().first;
            exact = false;
        }
        if (g_statsWanted) {
            g_statsWanted = 0;
            WriteStats(module, sender.latency, options, now);
        }

        if (exact && next - now <= kAwakeMs) {
            while (clock.NowMs() < next && !g_stop) {
            }
            continue;
        }
        const double waitMs = std::clamp(next - now - (exact ? kAwakeMs : 0.0), 0.0, 200.0);
        timespec timeout {};
        timeout.tv_sec = static_cast<time_t>(waitMs / 1000.0);
        timeout.tv_nsec = static_cast<long>(std::fmod(waitMs, 1000.0) * 1e6);
        pollfd fds {pty.master, POLLIN, 0};
        const int ready = ppoll(&fds, 1, &timeout, nullptr);
        if (ready <= 0)
            continue;
        if (fds.revents & POLLIN) {
            uint8_t buffer[4096];
            const ssize_t n = read(pty.master, buffer, sizeof buffer);
            now = clock.NowMs();
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i) {
                    // Unpaced, a byte arrives when read; paced, one byte time
                    // after the one before it at the earliest.
                    const double at = byteMs > 0 ? std::max(now, rxLineFreeMs) + byteMs : now;
                    rxLineFreeMs = at;
                    arriving.emplace_back(at, buffer[i]);
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
        }
        // Hang-up (nobody holds the slave side): reads fail until someone
        // opens it again, so wait instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    WriteStats(module, sender.latency, options, clock.NowMs());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    SimFrontOptions options;
    std::string error;
    if (!SimParseCommandLine(argc, argv, &options, &error)) {
        std::fprintf(stderr, "xrn5816-sim: %s\nTry 'xrn5816-sim --help' for the list of options.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(SimHelpText().c_str(), stdout);
        return 0;
    }
    InstallSignals();
    // Timed wake-ups on time: the default slack of 50 us would make every
    // reply that much later than the line allows.
    prctl(PR_SET_TIMERSLACK, 1UL);
    if (options.exitWithParent) {
        const pid_t parent = getppid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            return 0;  // the parent ended before the request took hold
    }

    Pty pty;
    if (!OpenPty(&pty, &error)) {
        std::fprintf(stderr, "xrn5816-sim: %s\n", error.c_str());
        return 1;
    }
    if (!options.linkPath.empty() && !MakeLink(options.linkPath, pty.path, &error)) {
        std::fprintf(stderr, "xrn5816-sim: %s\n", error.c_str());
        return 1;
    }
    Log log;
    if (!options.logPath.empty() && !log.Open(options.logPath)) {
        std::fprintf(stderr, "xrn5816-sim: cannot write %s: %s\n", options.logPath.c_str(), std::strerror(errno));
        if (!options.linkPath.empty())
            RemoveOwnLink(options.linkPath, pty.path);
        return 1;
    }

    std::printf("%s\n", pty.path.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "xrn5816-sim: XRN-%u module on %s%s%s; stop with Ctrl+C\n", options.module.deviceType,
                 pty.path.c_str(), options.linkPath.empty() ? "" : ", also ", options.linkPath.c_str());

    const int result = Serve(options, pty, log);

    if (!options.linkPath.empty())
        RemoveOwnLink(options.linkPath, pty.path);
    close(pty.slave);
    close(pty.master);
    return result;
}
