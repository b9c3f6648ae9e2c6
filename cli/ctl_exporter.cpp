#include "ctl_exporter.h"

// HTTP comes from cpp-httplib (Debian's libcpp-httplib-dev), with the
// connections held by CtlHttpServer: its threads serve the clients, so that
// a slow client holds no one up while this program's main thread, the only
// one that touches the port, polls.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "ctl_http_server.h"
#include "ctl_values.h"
#include "ctl_watch.h"
#include "xrn_catalogue.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr char kDefaultListen[] = "127.0.0.1:9816";
constexpr double kDefaultMinInterval = 1.0;
// How long a scrape waits for the cycle it asked for; a cycle ends well
// within it, as every exchange has its reply time-out.
constexpr auto kLongestCycleWait = std::chrono::seconds(60);
// A request is a line and a few headers: anything with a body is refused.
constexpr size_t kLargestBody = 1024;

constexpr char kIndexPage[] = "<html><head><title>XRN-5816 exporter</title></head><body>\n"
                              "<h1>XRN-5816 exporter</h1>\n"
                              "<p><a href=\"/metrics\">Metrics</a></p>\n"
                              "</body></html>\n";

// The module's identity for xrn5816_info: category 1 settings 5, 4, 3.
struct IdentitySetting {
    int32_t setting;
    std::string CtlExporterCycle::*text;
};
constexpr int32_t kSerialNumberSetting = 4;
constexpr IdentitySetting kIdentity[] = {
    {5, &CtlExporterCycle::type},
    {kSerialNumberSetting, &CtlExporterCycle::serial},
    {3, &CtlExporterCycle::firmware},
};

// A label value with backslash, double quote and line feed escaped.
std::string LabelText(const std::string &text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return escaped;
}

void Family(std::string *text, const char *name, const char *type, const char *help)
{
    *text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void Sample(std::string *text, const char *name, const std::string &labels, const std::string &value)
{
    *text += name;
    if (!labels.empty())
        *text += "{" + labels + "}";
    *text += " " + value + "\n";
}

// One family with a sample per ASI input, the value taken from the snapshot
// (or made from it by `value`).
template <typename ValueOf>
void InputFamily(std::string *text, const CtlExporterCycle &cycle, const char *name, const char *type, const char *help,
                 ValueOf value)
{
    Family(text, name, type, help);
    for (int input = 0; input < XRN_ASI_INPUT_COUNT; ++input)
        Sample(text, name, "input=\"" + std::to_string(input + 1) + "\"",
               std::to_string(value(cycle.snapshot.inputs[input])));
}

// The body of an error response.
std::string ErrorText(int status)
{
    const char *words = status == 404   ? "Not found"
                        : status == 413 ? "Payload too large"
                        : status == 400 ? "Bad request"
                        : status == 414 ? "URI too long"
                                        : "Error";
    return std::to_string(status) + " " + words + "\n";
}

// Parses ADDR:PORT (an IPv6 address in brackets: [::1]:9816); port 0 takes
// any free port.
bool ParseListen(const std::string &text, std::string *host, int *port)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string address = text.substr(0, colon);
    if (address.front() == '[') {
        if (address.size() < 3 || address.back() != ']')
            return false;
        address = address.substr(1, address.size() - 2);
    }
    int64_t number = 0;
    if (!CtlParseInteger(text.substr(colon + 1), &number) || number < 0 || number > 65535)
        return false;
    *host = address;
    *port = int(number);
    return true;
}

class Exporter
{
  public:
    explicit Exporter(CtlSession &session) : session_(session)
    {
        const auto minimum = std::chrono::duration<double>(session.minInterval.value_or(kDefaultMinInterval));
        minInterval_ = std::chrono::duration_cast<SteadyClock::duration>(minimum);
    }

    int Run()
    {
        const std::string listen = session_.listen.value_or(kDefaultListen);
        std::string host;
        int port = 0;
        if (!ParseListen(listen, &host, &port))
            return session_.Usage("--listen '" + listen + "' is not ADDR:PORT");
        if (int status = session_.OpenPort())
            return status;
        SetUpServer();
        if (port == 0)
            port = server_.bind_to_any_port(host);
        else if (!server_.bind_to_port(host, port))
            port = -1;
        if (port < 0) {
            std::fprintf(stderr, "xrn5816ctl: cannot listen on %s\n", listen.c_str());
            return CTL_EXIT_PORT;
        }
        const bool v6 = host.find(':') != std::string::npos;
        std::fprintf(stderr, "xrn5816ctl: serving http://%s%s%s:%d/metrics for %s\n", v6 ? "[" : "", host.c_str(),
                     v6 ? "]" : "", port, session_.PortName().toStdString().c_str());
        std::thread serving([this] {
            server_.Serve();
            std::lock_guard lock(mutex_);
            serverEnded_ = true;
            changed_.notify_all();
        });
        // Ends on a signal, which ends the program, or when the server could
        // not go on.
        PollWhenAsked();
        serving.join();
        std::fprintf(stderr, "xrn5816ctl: the server on %s stopped\n", listen.c_str());
        return CTL_EXIT_PORT;
    }

  private:
    void SetUpServer()
    {
        server_.set_payload_max_length(kLargestBody);
        // The library's own options add SO_REUSEPORT: a second exporter on
        // the port of a running one would then listen beside it, and
        // scrapes would reach either module at random. SO_REUSEADDR alone
        // lets a restarted exporter take its port while connections of the
        // one before wait out their close.
        server_.set_socket_options([](socket_t socket) {
            int yes = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server_.set_pre_routing_handler([](const httplib::Request &request, httplib::Response &response) {
            if ((request.path == "/metrics" || request.path == "/") && request.method != "GET" &&
                request.method != "HEAD") {
                response.status = 405;
                response.set_header("Allow", "GET, HEAD");
                response.set_content("Method not allowed\n", "text/plain; charset=utf-8");
                return httplib::Server::HandlerResponse::Handled;
            }
            // The library sets no body limit for GET and HEAD: a request that
            // announces a body is refused by its headers.
            const std::string length = request.get_header_value("Content-Length");
            if (request.has_header("Transfer-Encoding") || (!length.empty() && length != "0")) {
                response.status = 413;
                response.set_header("Connection", "close");
                response.set_content(ErrorText(413), "text/plain; charset=utf-8");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server_.Get("/metrics", [this](const httplib::Request &, httplib::Response &response) {
            response.set_content(Scrape(), "text/plain; version=0.0.4; charset=utf-8");
        });
        server_.Get("/", [](const httplib::Request &, httplib::Response &response) {
            response.set_content(kIndexPage, "text/html; charset=utf-8");
        });
        server_.set_error_handler([](const httplib::Request &, httplib::Response &response) {
            if (response.body.empty())
                response.set_content(ErrorText(response.status), "text/plain; charset=utf-8");
        });
    }

    // On a client's thread: the text of the last cycle when it is younger
    // than the minimum interval, else of a cycle run for this scrape (or of
    // the one running when it came, which every scrape waiting then shares).
    std::string Scrape()
    {
        std::unique_lock lock(mutex_);
        // A scraper whose period is the minimum interval (Prometheus at 1 s
        // against the default) comes a hair before the interval is over,
        // since the poll its last scrape asked for began a little after that
        // scrape came; answered from that poll, every other scrape of it
        // repeated the values before. A scrape in the last tenth of the
        // interval (at most its last 250 ms) waits for the rest of it and
        // gets a poll of its own.
        const auto slack = std::min<SteadyClock::duration>(minInterval_ / 10, std::chrono::milliseconds(250));
        for (;;) {
            const auto since = SteadyClock::now() - lastCycleStart_;
            if (cycles_ == 0 || running_ || since < minInterval_ - slack || since >= minInterval_)
                break;
            changed_.wait_until(lock, lastCycleStart_ + minInterval_);
        }
        const bool fresh = cycles_ > 0 && SteadyClock::now() - lastCycleStart_ < minInterval_;
        if (!fresh || running_) {
            const uint64_t wanted = cycles_ + 1;
            if (!running_) {
                asked_ = true;
                changed_.notify_all();
            }
            changed_.wait_for(lock, kLongestCycleWait, [&] { return cycles_ >= wanted; });
        }
        return metrics_;
    }

    // On the main thread, which owns the port: one cycle each time a scrape
    // asks for one, until the server ends.
    void PollWhenAsked()
    {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                while (!changed_.wait_for(lock, CTL_PORT_CHECK_INTERVAL, [&] { return asked_ || serverEnded_; })) {
                    lock.unlock();
                    session_.Port().CloseIfGone();
                    lock.lock();
                }
                if (serverEnded_)
                    return;
                asked_ = false;
                running_ = true;
                lastCycleStart_ = SteadyClock::now();
            }
            const std::string text = Cycle();
            std::lock_guard lock(mutex_);
            metrics_ = text;
            ++cycles_;
            running_ = false;
            changed_.notify_all();
        }
    }

    // Polls the module once: the whole identity after the port was opened
    // or a cycle failed, else its serial number, and the whole identity when
    // that changed (another module on the same adapter, swapped between
    // two polls).
    std::string Cycle()
    {
        const auto start = SteadyClock::now();
        std::string why;
        XrnResult result = XRN_OK;
        if (!CtlReopenPort(session_, &why))
            result = XRN_E_PORT_CLOSED;
        if (result == XRN_OK)
            result = cycle_.up ? ReadIdentityIfSwapped() : ReadIdentity();
        if (result == XRN_OK)
            result = XrnReadStatusSnapshot(&cycle_.snapshot);
        cycle_.up = result == XRN_OK;
        if (!cycle_.up)
            ++cycle_.failures[CtlResultText(result)];
        cycle_.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        return CtlMetricsText(cycle_);
    }

    XrnResult ReadIdentityIfSwapped()
    {
        const XrnSettingRow &row = *XrnFindSetting(1, kSerialNumberSetting);
        CtlValue value;
        if (const XrnResult result = CtlReadSetting(row, 0, &value); result != XRN_OK)
            return result;
        return CtlFormatWindowValue(row, value) == cycle_.serial ? XRN_OK : ReadIdentity();
    }

    XrnResult ReadIdentity()
    {
        for (const IdentitySetting &identity : kIdentity) {
            const XrnSettingRow &row = *XrnFindSetting(1, identity.setting);
            CtlValue value;
            if (const XrnResult result = CtlReadSetting(row, 0, &value); result != XRN_OK)
                return result;
            cycle_.*identity.text = CtlFormatWindowValue(row, value);
        }
        return XRN_OK;
    }

    CtlSession &session_;
    CtlHttpServer server_{CtlHttpLimits{}};
    SteadyClock::duration minInterval_{};
    CtlExporterCycle cycle_; // the main thread's own

    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    bool running_ = false;
    bool serverEnded_ = false;
    uint64_t cycles_ = 0;
    SteadyClock::time_point lastCycleStart_;
    std::string metrics_;
};

} // namespace

std::string CtlMetricsText(const CtlExporterCycle &cycle)
{
    std::string text;
    Family(&text, "xrn5816_up", "gauge", "1 when the module answered every exchange of the last poll, else 0.");
    Sample(&text, "xrn5816_up", "", cycle.up ? "1" : "0");
    if (cycle.up) {
        Family(&text, "xrn5816_info", "gauge", "The module's device type, serial number and firmware version.");
        Sample(&text, "xrn5816_info",
               "type=\"" + LabelText(cycle.type) + "\",serial=\"" + LabelText(cycle.serial) + "\",firmware=\"" +
                   LabelText(cycle.firmware) + "\"",
               "1");
        InputFamily(&text, cycle, "xrn5816_asi_ts_rate_bits_per_second", "gauge",
                    "Transport-stream rate the ASI input receives.",
                    [](const uint64_t *v) { return v[XRN_INPUT_TS_RATE]; });
        InputFamily(&text, cycle, "xrn5816_asi_valid_packets_total", "counter",
                    "Valid packets the ASI input received (#Valid).",
                    [](const uint64_t *v) { return v[XRN_INPUT_VALID]; });
        InputFamily(&text, cycle, "xrn5816_asi_violations_total", "counter",
                    "Violations the ASI input saw (#Violations).",
                    [](const uint64_t *v) { return v[XRN_INPUT_VIOLATIONS]; });
        InputFamily(&text, cycle, "xrn5816_asi_dropped_packets_total", "counter",
                    "Packets the ASI input dropped because its input bitrate exceeded its maximum bitrate "
                    "(#Dropped).",
                    [](const uint64_t *v) { return v[XRN_INPUT_DROPPED]; });
        InputFamily(&text, cycle, "xrn5816_asi_status", "gauge",
                    "Status of the ASI input: 0 valid, 1 no carrier, 2 no lock.",
                    [](const uint64_t *v) { return v[XRN_INPUT_STATUS]; });
        InputFamily(&text, cycle, "xrn5816_asi_active", "gauge", "Current state of the ASI input: 1 active, 0 not.",
                    [](const uint64_t *v) { return v[XRN_INPUT_STATE]; });
        Family(&text, "xrn5816_channel_settings_valid", "gauge",
               "1 when the channel settings are valid, 0 when the total configured bitrate is exceeded.");
        Sample(&text, "xrn5816_channel_settings_valid", "", cycle.snapshot.channelStatus == 0 ? "1" : "0");
    }
    Family(&text, "xrn5816_scrape_duration_seconds", "gauge", "How long the last poll of the module took.");
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", cycle.seconds);
    Sample(&text, "xrn5816_scrape_duration_seconds", "", seconds);
    Family(&text, "xrn5816_exchange_failures_total", "counter",
           "Polls that ended on a failed exchange with the module, by result code.");
    for (const auto &[result, count] : cycle.failures)
        Sample(&text, "xrn5816_exchange_failures_total", "result=\"" + LabelText(result) + "\"", std::to_string(count));
    return text;
}

extern "C" int XrnCtlExporterRun(CtlSession *session)
{
    return Exporter(*session).Run();
}
