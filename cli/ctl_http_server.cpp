#include "ctl_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kChunk = 4096;
// How often the reading thread looks at its deadlines while nothing comes.
constexpr int kLongestPollMs = 1000;
// How long a connection answered for the last time may go on sending.
constexpr auto kLingerTime = std::chrono::milliseconds(2000);
// How long accepting rests when the program is out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// A listen queue long enough for many clients connecting at once; the
// library's own is 5.
constexpr int kListenQueue = 128;

constexpr char kHeadTooLarge[] = "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n"
                                 "Content-Length: 36\r\n"
                                 "Connection: close\r\n\r\n"
                                 "431 Request header fields too large\n";

int PollMs(std::chrono::milliseconds time)
{
    return int(std::clamp<std::chrono::milliseconds::rep>(time.count(), 0, 60000));
}

bool WaitFor(int fd, short events, std::chrono::milliseconds time)
{
    pollfd entry{fd, events, 0};
    int ready = 0;
    do
        ready = ::poll(&entry, 1, PollMs(time));
    while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

// Where a request's head ends (after its empty line), or npos while it goes
// on; `from` is where to look, a little before the bytes last added. Only
// CR LF ends a line for the library, which reads a bare LF as part of one.
size_t HeadEnd(const std::string &bytes, size_t from = 0)
{
    const size_t end = bytes.find("\r\n\r\n", from > 3 ? from - 3 : 0);
    return end == std::string::npos ? end : end + 4;
}

// Whether the head in front of `bytes` announces a body. The exporter takes
// none (it answers such a request without reading it), so the connection
// ends after the reply: its next request would start somewhere in the body.
bool AnnouncesBody(const std::string &bytes)
{
    const std::string head = bytes.substr(0, HeadEnd(bytes));
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find('\n', start);
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(start, end - start);
        start = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r") + 1);
        if (name == "transfer-encoding" ||
            (name == "content-length" && value.find_first_not_of('0') != std::string::npos))
            return true;
    }
    return false;
}

void AddressText(const sockaddr_storage &address, std::string &ip, int &port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// A connection as the library reads and writes it: the request is what the
// reading thread took in, and nothing more is read from the socket (the
// exporter takes no body: one the library would read ends there, and the
// request fails); a reply goes out with each wait bounded.
class ConnectionStream : public httplib::Stream
{
  public:
    ConnectionStream(int fd, std::string bytes, std::chrono::milliseconds ioTime)
        : fd_(fd), bytes_(std::move(bytes)), ioTime_(ioTime)
    {
    }

    bool is_readable() const override { return offset_ < bytes_.size(); }
    bool is_writable() const override { return WaitFor(fd_, POLLOUT, ioTime_); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (offset_ == bytes_.size())
            return -1;
        const size_t taken = std::min(size, bytes_.size() - offset_);
        std::memcpy(ptr, bytes_.data() + offset_, taken);
        offset_ += taken;
        return ssize_t(taken);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (!WaitFor(fd_, POLLOUT, ioTime_))
            return -1;
        ssize_t sent = 0;
        do
            sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent < 0 ? -1 : sent;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            AddressText(address, ip, port);
    }

    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            AddressText(address, ip, port);
    }

    socket_t socket() const override { return fd_; }

    // What was received and not read: the start of the next request.
    std::string Unread() const { return bytes_.substr(offset_); }

  private:
    const int fd_;
    std::string bytes_;
    size_t offset_ = 0;
    const std::chrono::milliseconds ioTime_;
};

} // namespace

CtlHttpServer::CtlHttpServer(const CtlHttpLimits &limits) : limits_(limits)
{
    // What the replies' Keep-Alive header tells the clients.
    set_keep_alive_max_count(limits.requestsPerConnection);
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idleTime).count());
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = ends[0];
        wakeWrite_ = ends[1];
    }
}

CtlHttpServer::~CtlHttpServer()
{
    Stop();
    for (std::thread &worker : workers_) {
        if (worker.joinable())
            worker.join();
    }
    for (Connection &connection : waiting_)
        Close(connection);
    for (Connection &connection : queued_)
        Close(connection);
    for (Connection &connection : returned_)
        Close(connection);
    if (wakeRead_ >= 0)
        ::close(wakeRead_);
    if (wakeWrite_ >= 0)
        ::close(wakeWrite_);
}

bool CtlHttpServer::Serve()
{
    if (svr_sock_ == INVALID_SOCKET || wakeRead_ < 0)
        return false;
    ::listen(svr_sock_, kListenQueue);
    const int flags = ::fcntl(svr_sock_, F_GETFL);
    ::fcntl(svr_sock_, F_SETFL, flags | O_NONBLOCK);
    for (size_t i = 0; i < limits_.workers; ++i)
        workers_.emplace_back([this] { Work(); });
    ReadHeads();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    return !listenFailed_;
}

void CtlHttpServer::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    Wake();
}

void CtlHttpServer::ReadHeads()
{
    std::vector<pollfd> entries;
    std::vector<std::list<Connection>::iterator> polled;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
        }
        TakeBack();
        // Deadlines: an idle connection waits so long for a request, a head
        // once begun is whole within its time.
        const Clock::time_point now = Clock::now();
        auto nextDeadline = now + std::chrono::milliseconds(kLongestPollMs);
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            const auto deadline = it->since + (it->closing     ? std::chrono::milliseconds(kLingerTime)
                                               : it->headBegun ? limits_.headTime
                                                               : limits_.idleTime);
            if (deadline <= now) {
                Close(*it);
                it = waiting_.erase(it);
                continue;
            }
            nextDeadline = std::min(nextDeadline, deadline);
            ++it;
        }

        entries.clear();
        polled.clear();
        entries.push_back({wakeRead_, POLLIN, 0});
        // While out of descriptors the listening socket stays readable:
        // it is left alone for a moment instead of being polled in a loop.
        entries.push_back({svr_sock_, short(now < acceptPausedUntil_ ? 0 : POLLIN), 0});
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            entries.push_back({it->fd, POLLIN, 0});
            polled.push_back(it);
        }
        if (now < acceptPausedUntil_)
            nextDeadline = std::min(nextDeadline, acceptPausedUntil_);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextDeadline - now);
        const int ready = ::poll(entries.data(), entries.size(), PollMs(wait) + 1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            listenFailed_ = true;
            return;
        }
        if (entries[0].revents != 0) {
            char drained[64];
            while (::read(wakeRead_, drained, sizeof drained) > 0) {
            }
        }
        for (size_t i = 0; i < polled.size(); ++i) {
            if (entries[i + 2].revents == 0)
                continue;
            const auto it = polled[i];
            if (it->closing) {
                if (!Drain(*it)) {
                    Close(*it);
                    waiting_.erase(it);
                }
                continue;
            }
            if (!Receive(*it)) {
                Close(*it);
                waiting_.erase(it);
                continue;
            }
            // Only the bytes new since the last look are searched.
            const size_t end = HeadEnd(it->bytes, it->scanned);
            it->scanned = it->bytes.size();
            if (end != std::string::npos) {
                Hand(std::move(*it));
                waiting_.erase(it);
            } else if (it->bytes.size() > limits_.headBytes) {
                // Refused, and drained until the client has read why.
                ::send(it->fd, kHeadTooLarge, sizeof kHeadTooLarge - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                ::shutdown(it->fd, SHUT_WR);
                it->closing = true;
                it->bytes.clear();
                it->since = Clock::now();
            }
        }
        if (entries[1].revents & (POLLERR | POLLNVAL)) {
            listenFailed_ = true;
            return;
        }
        if (entries[1].revents & POLLIN)
            Accept();
    }
}

void CtlHttpServer::Accept()
{
    for (;;) {
        const int fd = ::accept4(svr_sock_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: the connections already held are
            // served first; the listen queue keeps the new ones meanwhile.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptPausedUntil_ = Clock::now() + kAcceptPause;
            return;
        }
        if (Held() >= limits_.connections) {
            // The connection idle longest, or slowest with its head, gives
            // way: a client that sends its request at once never waits long.
            auto oldest = std::min_element(waiting_.begin(), waiting_.end(),
                                           [](const Connection &a, const Connection &b) { return a.since < b.since; });
            if (oldest == waiting_.end()) {
                ::close(fd);
                continue;
            }
            Close(*oldest);
            waiting_.erase(oldest);
        }
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        Connection connection;
        connection.fd = fd;
        connection.since = Clock::now();
        waiting_.push_back(std::move(connection));
    }
}

bool CtlHttpServer::Receive(Connection &connection)
{
    char chunk[kChunk];
    for (;;) {
        const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            if (!connection.headBegun) {
                connection.headBegun = true;
                connection.since = Clock::now();
            }
            connection.bytes.append(chunk, size_t(got));
            // More than a head may hold is not kept.
            if (connection.bytes.size() > limits_.headBytes)
                return true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

bool CtlHttpServer::Drain(Connection &connection)
{
    char chunk[kChunk];
    for (;;) {
        const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, 0);
        if (got > 0)
            continue;
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void CtlHttpServer::Hand(Connection connection)
{
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(connection));
    }
    ready_.notify_one();
}

void CtlHttpServer::TakeBack()
{
    std::vector<Connection> back;
    {
        std::lock_guard lock(mutex_);
        back.swap(returned_);
    }
    for (Connection &connection : back) {
        connection.headBegun = !connection.bytes.empty();
        connection.since = Clock::now();
        connection.scanned = 0;
        if (!connection.closing && HeadEnd(connection.bytes) != std::string::npos)
            Hand(std::move(connection));
        else
            waiting_.push_back(std::move(connection));
    }
}

void CtlHttpServer::Work()
{
    for (;;) {
        Connection connection;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
            if (stopping_)
                return;
            connection = std::move(queued_.front());
            queued_.pop_front();
            ++serving_;
        }
        ++connection.served;
        const bool last = connection.served >= limits_.requestsPerConnection || AnnouncesBody(connection.bytes);
        ConnectionStream stream(connection.fd, std::move(connection.bytes), limits_.ioTime);
        bool closed = false;
        const bool kept = process_request(stream, last, closed, nullptr) && !closed && !last;
        connection.bytes = stream.Unread();
        std::lock_guard lock(mutex_);
        --serving_;
        if (stopping_) {
            Close(connection);
            continue;
        }
        if (!kept) {
            ::shutdown(connection.fd, SHUT_WR);
            connection.closing = true;
            connection.bytes.clear();
        }
        returned_.push_back(std::move(connection));
        Wake();
    }
}

void CtlHttpServer::Close(Connection &connection) const
{
    if (connection.fd >= 0) {
        ::shutdown(connection.fd, SHUT_RDWR);
        ::close(connection.fd);
        connection.fd = -1;
    }
}

void CtlHttpServer::Wake() const
{
    if (wakeWrite_ >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite_, &byte, 1);
    }
}

size_t CtlHttpServer::Held() const
{
    std::lock_guard lock(mutex_);
    return waiting_.size() + queued_.size() + returned_.size() + serving_;
}
