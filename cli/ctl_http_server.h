// The exporter's HTTP server. cpp-httplib reads, routes and answers each
// request; the connections are this class's own. One thread reads the
// requests' heads of every connection at once, and a request goes to a
// worker only once its head is whole. A client that sends its request
// slowly, or never ends it, so holds no worker and is cut off at a deadline;
// a head larger than any request needs is refused before it is kept; and the
// connections held are bounded, the one idle longest giving way to a new one.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CtlHttpLimits {
    size_t workers = 32;
    // Connections held at once, waiting, queued or served.
    size_t connections = 512;
    // From a request's first byte to its whole head.
    std::chrono::milliseconds headTime{10000};
    size_t headBytes = 64 * 1024;
    // A connection waiting for its (next) request.
    std::chrono::milliseconds idleTime{5000};
    // Each wait of a worker for a body's bytes or for room for its reply.
    std::chrono::milliseconds ioTime{5000};
    size_t requestsPerConnection = 1000;
};

class CtlHttpServer : public httplib::Server
{
  public:
    explicit CtlHttpServer(const CtlHttpLimits &limits);
    ~CtlHttpServer() override;
    CtlHttpServer(const CtlHttpServer &) = delete;
    CtlHttpServer &operator=(const CtlHttpServer &) = delete;

    // Serves on the address bound with bind_to_port or bind_to_any_port;
    // returns when the listening socket fails (false) or at Stop (true).
    bool Serve();
    // Ends Serve from another thread.
    void Stop();

  private:
    using Clock = std::chrono::steady_clock;

    struct Connection {
        int fd = -1;
        std::string bytes;       // received, not yet handed on
        size_t scanned = 0;      // how much of it was searched for the head's end
        Clock::time_point since; // idle since, or the head's first byte
        bool headBegun = false;
        size_t served = 0;
        // Answered for the last time: what it still sends is read and
        // dropped until it closes, so that its end does not reset the
        // connection before the client has read the reply.
        bool closing = false;
    };

    void ReadHeads();
    void Work();
    void Accept();
    // Reads what `connection` has sent; false when it is to be closed.
    bool Receive(Connection &connection);
    // Drops what a closing connection sends; false once it has closed.
    static bool Drain(Connection &connection);
    void Hand(Connection connection);
    void TakeBack();
    void Close(Connection &connection) const;
    void Wake() const;
    size_t Held() const;

    const CtlHttpLimits limits_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    bool listenFailed_ = false;
    Clock::time_point acceptPausedUntil_{};

    std::list<Connection> waiting_; // the reading thread's own

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Connection> queued_;    // heads whole, for the workers
    std::vector<Connection> returned_; // served, for their next request
    size_t serving_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
