// A small termios client for the port of the xrn5816-sim program (started
// through SimProcess) that also serves as the protocol's transport hooks.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim_module.h"
#include "sim_process.h"
#include "xrn_handler.h"

namespace simtest {

using Clock = std::chrono::steady_clock;

// Takes the difference on a steady clock, so a change of the system time cannot stretch or shorten
// a time-out; the result keeps fractions of a millisecond.
inline double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A raw 8N1 client of the port, as a host's serial code would open it.
class PtyClient {
public:
    ~PtyClient() { Close(); }

    // Closes an earlier port first, so it can be called again on the same client. When opening
    // fails, fd_ stays negative and Close has nothing to do.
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
        // Drops bytes queued before the settings took hold, so the first Read does not begin with
        // leftovers.
        tcflush(fd_, TCIOFLUSH);
        return true;
    }

    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

    // The descriptor is non-blocking, so one write may take only part of the bytes; `done` marks
    // where the next try goes on. A full queue or an interrupted call leads to a 1 ms pause and
    // another try, with no time limit. Another error returns false, possibly after part was sent.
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
            // The cast drops the fraction, so poll gets at least 1 ms while time is left: with 100
            // ms allowed and 99.6 gone, left is 100 - 99 = 1.
            const int left = timeoutMs - static_cast<int>(MsSince(start));
            if (left <= 0)
                break;
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, left) <= 0)
                continue;
            uint8_t buffer[4096];
            // Takes no more than is still wanted; surplus bytes stay in the port for the next
            // Read.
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

    // `context` is the client that Install registered, so that object must stay alive and in place
    // while the hooks are installed.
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
        // With 19 bytes wanted, 19 give XRN_OK, 5 give XRN_E_TIME_OUT and none gives
        // XRN_E_RX_FAILED.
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

// The simulator's command-line options as SimProcess takes them.
inline QStringList Arguments(const std::vector<std::string> &args)
{
    QStringList list;
    for (const std::string &a : args)
        list << QString::fromStdString(a);
    return list;
}

// A simulator and a client on its port, whose hooks the protocol uses.
struct SimSession {
    bool Start(const std::vector<std::string> &args)
    {
        sim.emplace(Arguments(args));
        if (sim->Path().isEmpty() || !client.Open(sim->Path().toStdString()))
            return false;
        client.Install();
        return true;
    }
    ~SimSession()
    {
        // The hooks hold a pointer to `client`, so the handler is reset before the client closes;
        // the program ends last.
        XrnResetHandler();
        client.Close();
        sim.reset();
    }

    std::optional<SimProcess> sim;
    PtyClient client;
};

} // namespace simtest
