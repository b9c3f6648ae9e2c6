// Test helpers for the xrn5816-sim program: start it, learn its port from
// the first line it prints, stop it by its process id; and a small termios
// client for the port that also serves as the protocol's transport hooks.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim_module.h"
#include "xrn_handler.h"

extern char **environ;

namespace simtest {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The simulator program next to this test program.
inline std::string SimProgram()
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + "xrn5816-sim";
}

// One running simulator. The destructor stops it, so no test leaves one behind.
class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;
    ~SimProcess() { Stop(); }

    // Starts the program with `args` and waits (up to 15 s) for the port path.
    bool Start(const std::vector<std::string> &args)
    {
        Stop();
        path.clear();
        int out[2];
        if (pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        const std::string program = SimProgram();
        // A test that dies takes its simulator with it.
        std::vector<std::string> all{program, "--exit-with-parent"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        stdout_ = out[0];
        if (spawned != 0) {
            pid = -1;
            return false;
        }
        const auto start = Clock::now();
        char c;
        while (MsSince(start) < 15000) {
            pollfd fd{stdout_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0)
                continue;
            if (read(stdout_, &c, 1) != 1)
                return false;
            if (c == '\n')
                return !path.empty();
            path += c;
        }
        return false;
    }

    void Signal(int signal) const
    {
        if (pid > 0)
            kill(pid, signal);
    }

    // Ends the program with `signal` and reaps it; SIGKILL if it has not
    // ended within 10 s. Returns the wait status (-1 when not running).
    int Stop(int signal = SIGTERM)
    {
        int status = -1;
        if (pid > 0) {
            kill(pid, signal);
            const auto start = Clock::now();
            while (waitpid(pid, &status, WNOHANG) == 0) {
                if (MsSince(start) > 10000) {
                    kill(pid, SIGKILL);
                    waitpid(pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            pid = -1;
        }
        if (stdout_ >= 0) {
            close(stdout_);
            stdout_ = -1;
        }
        return status;
    }

    pid_t pid = -1;
    std::string path;

private:
    int stdout_ = -1;
};

// A raw 8N1 client of the port, as a host's serial code would open it.
class PtyClient {
public:
    ~PtyClient() { Close(); }

    bool Open(const std::string &path)
    {
        Close();
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return false;
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tcsetattr(fd_, TCSANOW, &tio);
        tcflush(fd_, TCIOFLUSH);
        return true;
    }

    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

    bool Write(const SimBytes &bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Reads until `wanted` bytes are in or `timeoutMs` has passed.
    SimBytes Read(size_t wanted, int timeoutMs)
    {
        SimBytes got;
        const auto start = Clock::now();
        while (got.size() < wanted) {
            const int left = timeoutMs - static_cast<int>(MsSince(start));
            if (left <= 0)
                break;
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, left) <= 0)
                continue;
            uint8_t buffer[4096];
            const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, wanted - got.size()));
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    SimBytes Ask(const SimBytes &request, size_t wanted, int timeoutMs = 3000)
    {
        return Write(request) ? Read(wanted, timeoutMs) : SimBytes{};
    }

    // The protocol's hooks over this client.
    void Install() { XrnInstallHooks(this, &Rx, &Tx, &Sleep, nullptr); }

    static XrnResult Tx(void *context, int32_t, const uint8_t *buffer, int32_t length)
    {
        return static_cast<PtyClient *>(context)->Write(SimBytes(buffer, buffer + length)) ? XRN_OK : XRN_E_TX_FAILED;
    }

    static XrnResult Rx(void *context, int32_t, uint8_t *buffer, int32_t wanted, int32_t *received, int32_t timeoutMs)
    {
        const SimBytes got = static_cast<PtyClient *>(context)->Read(static_cast<size_t>(wanted), timeoutMs);
        if (!got.empty())
            std::memcpy(buffer, got.data(), got.size());
        *received = static_cast<int32_t>(got.size());
        return *received == wanted ? XRN_OK : *received > 0 ? XRN_E_TIME_OUT : XRN_E_RX_FAILED;
    }

    static int32_t Sleep(void *, int32_t milliseconds)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return 0;
    }

private:
    int fd_ = -1;
};

// A simulator and a client on its port, whose hooks the protocol uses.
struct SimSession {
    bool Start(const std::vector<std::string> &args)
    {
        if (!sim.Start(args) || !client.Open(sim.path))
            return false;
        client.Install();
        return true;
    }
    ~SimSession()
    {
        XrnResetHandler();
        client.Close();
        sim.Stop();
    }

    SimProcess sim;
    PtyClient client;
};

} // namespace simtest
