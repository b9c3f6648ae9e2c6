// Child processes of the benchmark program: the simulator, the command-line
// tool and the window, each started by fork and exec so that the benchmark
// gets their exit status, CPU time and peak memory from wait4, and each
// asked to die with the benchmark (PR_SET_PDEATHSIG) so that none is left
// running when the benchmark ends, however it ends.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// Seconds on the monotonic clock.
double NowSeconds();

// User plus system CPU seconds in `usage`.
double CpuSeconds(const rusage &usage);

// What wait4 told about a child that ended.
struct ChildEnd {
    bool ended = false; // false: still running after the time given
    int exitCode = -1;  // -1 when it ended by a signal
    int signal = 0;
    double cpuSeconds = 0;
    long maxRssKiB = 0;
};

class Child
{
  public:
    Child() = default;
    ~Child(); // kills a child still running (SIGKILL) and reaps it
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Starts `argv[0]` with the arguments, the environment of this process
    // plus `environment` (name -> value), standard input from /dev/null,
    // standard output into a pipe (pipeOutput) or into `outputPath` (or
    // /dev/null when empty), standard error into `errorPath` (or /dev/null).
    // False when the program cannot be started.
    bool Start(const std::vector<std::string> &argv, const std::map<std::string, std::string> &environment,
               bool pipeOutput, const std::string &outputPath = {}, const std::string &errorPath = {});

    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }
    // The monotonic time just before the fork.
    double StartedAt() const { return startedAt_; }

    // Reads one line of the piped output (without its line end) within
    // `timeoutSeconds`; false when none came.
    bool ReadLine(std::string *line, double timeoutSeconds);

    // Waits up to `timeoutSeconds` for the child to end and reaps it.
    ChildEnd Wait(double timeoutSeconds);

    // Sends `signal`; then Wait.
    ChildEnd Stop(int signal, double timeoutSeconds);

    // The peak resident memory of the running child (VmHWM), KiB; 0 when unknown.
    long PeakRssKiB() const;

  private:
    pid_t pid_ = -1;
    int pidFd_ = -1;
    int outFd_ = -1;
    std::string pending_;
    double startedAt_ = 0;
};

// The simulator's --stats summary.
struct SimStatsFile {
    bool valid = false;
    long long requests = 0, replies = 0, requestBytes = 0, replyBytes = 0, unanswered = 0;
    double baud = 0, turnaroundMs = 0, elapsedMs = 0;

    // The line time of the request and reply bytes at 10 bits per byte plus
    // the module's turnaround before each reply, in seconds.
    double WireLimitSeconds() const;
    SimStatsFile operator-(const SimStatsFile &before) const;
};
SimStatsFile ReadSimStats(const std::string &path);

// One frame of the simulator's --log.
struct SimLogFrame {
    double atSeconds = 0; // REQ: its last byte arrived; REP: its last byte sent
    std::string kind;     // REQ, REP, NOISE, BAD, IGN
    long length = 0;
    std::string hex;  // the frame's bytes in hex
    std::string text; // printable form, e.g. <STX>400105r...<ETX>
};
std::vector<SimLogFrame> ReadSimLog(const std::string &path);

// xrn5816-sim on a pseudo-terminal, at 115200 baud with the given extra
// options, its --stats and --log in `directory`.
class SimChild
{
  public:
    SimChild(const std::string &program, const std::string &directory, const std::vector<std::string> &extra);
    ~SimChild();

    bool Ok() const { return !path_.empty(); }
    const std::string &Path() const { return path_; }
    const std::string &LogPath() const { return logPath_; }
    const std::string &StatsPath() const { return statsPath_; }
    pid_t Pid() const { return child_.Pid(); }

    // Asks for the statistics (SIGUSR1) and waits until the file is new.
    SimStatsFile Snapshot();
    // Stops the simulator (SIGTERM) and returns the statistics of its whole run.
    SimStatsFile Finish();

  private:
    Child child_;
    std::string path_, logPath_, statsPath_;
    int serial_ = 0;
};

// The benchmark's conditions: processors, load, kernel.
std::string CpuCount();
std::string LoadAverage();
std::string KernelText();
