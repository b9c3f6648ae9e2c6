#include "ctl_watch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

#include "ctl_terminal.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// The texts of an input's status and current state.
const char *StatusText(uint64_t status)
{
    switch (status) {
    case 0:
        return "valid";
    case 1:
        return "no carrier";
    case 2:
        return "no lock";
    default:
        return "unknown";
    }
}

const char *StateText(uint64_t state)
{
    return state == 0 ? "inactive" : state == 1 ? "active" : "unknown";
}

// A successful poll: when it was taken and what it read.
struct Poll {
    SteadyClock::time_point at;
    std::chrono::system_clock::time_point wallTime;
    XrnStatusSnapshot snapshot;
};

// How a counter moved between two polls: what it gained and the gain per
// second; `reset` when it went back (someone reset it), which has no gain.
struct CounterMove {
    bool known = false; // false on the first poll
    bool reset = false;
    uint64_t increase = 0;
    double perSecond = 0.0;
};

CounterMove MoveOf(const std::optional<Poll> &previous, const Poll &current, int input, int field)
{
    CounterMove move;
    if (!previous)
        return move;
    move.known = true;
    const uint64_t before = previous->snapshot.inputs[input][field];
    const uint64_t now = current.snapshot.inputs[input][field];
    if (now < before) {
        move.reset = true;
        return move;
    }
    move.increase = now - before;
    const double seconds = std::chrono::duration<double>(current.at - previous->at).count();
    move.perSecond = seconds > 0.0 ? double(move.increase) / seconds : 0.0;
    return move;
}

// What makes an input stand out: no valid signal, or packets being dropped.
std::string TroubleOf(const Poll &poll, const std::optional<Poll> &previous, int input)
{
    std::string trouble;
    const uint64_t status = poll.snapshot.inputs[input][XRN_INPUT_STATUS];
    if (status != 0)
        trouble = status == 1 ? "NO CARRIER" : status == 2 ? "NO LOCK" : "BAD STATUS";
    const CounterMove dropped = MoveOf(previous, poll, input, XRN_INPUT_DROPPED);
    if (dropped.known && !dropped.reset && dropped.increase > 0)
        trouble += trouble.empty() ? "DROPPING" : ", DROPPING";
    return trouble;
}

std::string CountText(uint64_t number)
{
    return std::to_string(number);
}

// The gain since the last poll and its rate, as the table shows them.
std::string MoveText(const CounterMove &move)
{
    if (!move.known)
        return "";
    if (move.reset)
        return " reset";
    char text[64];
    std::snprintf(text, sizeof text, " +%llu %.0f/s", static_cast<unsigned long long>(move.increase), move.perSecond);
    return text;
}

constexpr int kCounterFields[] = {XRN_INPUT_VALID, XRN_INPUT_VIOLATIONS, XRN_INPUT_DROPPED};

// The columns a line takes on the screen: its characters, without the
// colour sequences.
int VisibleWidth(const std::string &line)
{
    int width = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\033' && i + 1 < line.size() && line[i + 1] == '[') {
            i += 2;
            while (i < line.size() && (line[i] < 0x40 || line[i] > 0x7e))
                ++i;
            continue;
        }
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80)
            ++width;
    }
    return width;
}

// The screen rows a line takes on a terminal `columns` wide (0: unknown, one
// row); a line that fills the width exactly still takes one.
int ScreenRows(const std::string &line, int columns)
{
    const int width = VisibleWidth(line);
    return columns <= 0 || width <= columns ? 1 : (width + columns - 1) / columns;
}

std::string Coloured(const std::string &text, bool colour)
{
    return colour ? "\033[1;31m" + text + "\033[0m" : text;
}

class Watch
{
  public:
    explicit Watch(CtlSession &session) : session_(session)
    {
        terminal_ = !session.json && ::isatty(STDOUT_FILENO) == 1;
        const char *noColor = std::getenv("NO_COLOR");
        colour_ = terminal_ && (noColor == nullptr || noColor[0] == '\0');
    }

    int Run()
    {
        if (int status = session_.OpenPort())
            return status;
        const auto interval = std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(session_.interval.value_or(1.0)));
        const int64_t count = session_.count.value_or(0);
        auto due = SteadyClock::now();
        bool lastFailed = false;
        for (int64_t poll = 1; count == 0 || poll <= count; ++poll) {
            lastFailed = !PollOnce(poll);
            // Nobody reads the output any more: the lost output is reported
            // at the end.
            if (!CtlFlushOutput())
                return CTL_EXIT_OK;
            if (count != 0 && poll == count)
                break;
            due += interval;
            const auto now = SteadyClock::now();
            // A poll that took longer than the interval moves the next one
            // rather than running polls back to back: the rates of a poll
            // a few milliseconds after the one before swing widely.
            if (due < now)
                due = now + interval;
            while (SteadyClock::now() < due) {
                std::this_thread::sleep_until(std::min(due, SteadyClock::now() + CTL_PORT_CHECK_INTERVAL));
                session_.Port().CloseIfGone();
            }
        }
        return lastFailed ? CTL_EXIT_EXCHANGE : CTL_EXIT_OK;
    }

  private:
    // Polls once and prints the result; false when the poll failed.
    bool PollOnce(int64_t number)
    {
        Poll poll;
        std::string why;
        XrnResult result = XRN_OK;
        if (!CtlReopenPort(session_, &why)) {
            result = XRN_E_PORT_CLOSED;
        } else {
            result = XrnReadStatusSnapshot(&poll.snapshot);
            // Stamped once the counters are in: a poll whose replies came
            // late (behind a late reply, from a busy module) read them long
            // after it began, and the next poll follows at once.
            poll.at = SteadyClock::now();
            poll.wallTime = std::chrono::system_clock::now();
        }
        if (result != XRN_OK) {
            const std::string time = CtlUtcTimeText(std::chrono::system_clock::now());
            if (why.empty())
                why = "reading the status failed: " + CtlResultText(result);
            // The table stays, but says whose values it shows: an old poll's
            // rates and DROPPING would otherwise read as the module's now.
            if (terminal_)
                DrawTable("poll " + std::to_string(number) + " at " + time + ": " + why +
                          (last_ ? "\n(the table is poll " + std::to_string(lastNumber_) + "'s, at " +
                                       CtlUtcTimeText(last_->wallTime) + ")"
                                 : std::string()));
            else
                PrintJsonLine(QJsonObject{{QStringLiteral("time"), QString::fromStdString(time)},
                                          {QStringLiteral("poll"), double(number)},
                                          {QStringLiteral("result"), QString::fromStdString(CtlResultText(result))},
                                          {QStringLiteral("error"), QString::fromStdString(why)}});
            return false;
        }
        if (terminal_) {
            previous_ = last_;
            last_ = poll;
            lastNumber_ = number;
            DrawTable("poll " + std::to_string(number) + " at " + CtlUtcTimeText(poll.wallTime));
        } else {
            PrintJsonLine(JsonOf(poll, number));
            previous_ = last_;
            last_ = poll;
        }
        return true;
    }

    QJsonObject JsonOf(const Poll &poll, int64_t number) const
    {
        QJsonArray inputs;
        for (int input = 0; input < XRN_ASI_INPUT_COUNT; ++input) {
            QJsonObject object{{QStringLiteral("input"), input + 1}};
            for (int field = 0; field < XRN_INPUT_FIELD_COUNT; ++field) {
                const XrnStatusFieldRow &row = XrnInputFieldTable[field];
                const uint64_t value = poll.snapshot.inputs[input][field];
                object.insert(QString::fromLatin1(row.key),
                              row.counter ? QJsonValue(QString::fromStdString(CountText(value))) : double(value));
            }
            if (last_) {
                QJsonObject increase;
                QJsonObject perSecond;
                for (int field : kCounterFields) {
                    const CounterMove move = MoveOf(last_, poll, input, field);
                    const QString key = QString::fromLatin1(XrnInputFieldTable[field].key);
                    increase.insert(key, move.reset ? QJsonValue() : QString::fromStdString(CountText(move.increase)));
                    perSecond.insert(key, move.reset ? QJsonValue() : move.perSecond);
                }
                object.insert(QStringLiteral("increase"), increase);
                object.insert(QStringLiteral("per_second"), perSecond);
            }
            const std::string trouble = TroubleOf(poll, last_, input);
            if (!trouble.empty())
                object.insert(QStringLiteral("trouble"), QString::fromStdString(trouble));
            inputs.append(object);
        }
        QJsonObject json{{QStringLiteral("time"), QString::fromStdString(CtlUtcTimeText(poll.wallTime))},
                         {QStringLiteral("poll"), double(number)},
                         {QStringLiteral("result"), QString::fromStdString(CtlResultText(XRN_OK))},
                         {QStringLiteral("inputs"), inputs},
                         {QString::fromLatin1(XrnChannelStatusRow.key), double(poll.snapshot.channelStatus)}};
        if (last_)
            json.insert(QStringLiteral("seconds"), std::chrono::duration<double>(poll.at - last_->at).count());
        return json;
    }

    static void PrintJsonLine(const QJsonObject &object)
    {
        std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
        std::fputc('\n', stdout);
    }

    // The table of the last successful poll, with `footer` under it; the
    // lines drawn before are overwritten. An input takes one line, or two
    // where the terminal is too narrow for it: a line that wrapped would
    // take more rows than the redraw goes back over, and the screen would
    // fill with old tables.
    void DrawTable(const std::string &footer)
    {
        const int columns = CtlTerminalColumns(STDOUT_FILENO);
        // Each row in two halves: the input, its status and #Valid; then
        // #Violations, #Dropped and the trouble.
        struct Row {
            std::string first;
            std::string second;
            bool troubled;
        };
        std::vector<Row> rows;
        char left[256];
        char right[256];
        std::snprintf(left, sizeof left, "   %-2s %-10s %-8s %11s %14s %-17s", "In", "Status", "State", "TS rate bps",
                      "#Valid", " +since last /s");
        std::snprintf(right, sizeof right, "%12s %-12s %12s %-14s", "#Violations", "", "#Dropped", "");
        rows.push_back({left, right, false});
        if (last_) {
            for (int input = 0; input < XRN_ASI_INPUT_COUNT; ++input) {
                const uint64_t *values = last_->snapshot.inputs[input];
                const std::string trouble = TroubleOf(*last_, previous_, input);
                std::snprintf(left, sizeof left, "%s %-2d %-10s %-8s %11llu %14s %-17s",
                              trouble.empty() || colour_ ? "  " : " !", input + 1, StatusText(values[XRN_INPUT_STATUS]),
                              StateText(values[XRN_INPUT_STATE]),
                              static_cast<unsigned long long>(values[XRN_INPUT_TS_RATE]),
                              CountText(values[XRN_INPUT_VALID]).c_str(),
                              MoveText(MoveOf(previous_, *last_, input, XRN_INPUT_VALID)).c_str());
                std::snprintf(right, sizeof right, "%12s %-12s %12s %-14s %s",
                              CountText(values[XRN_INPUT_VIOLATIONS]).c_str(),
                              MoveText(MoveOf(previous_, *last_, input, XRN_INPUT_VIOLATIONS)).c_str(),
                              CountText(values[XRN_INPUT_DROPPED]).c_str(),
                              MoveText(MoveOf(previous_, *last_, input, XRN_INPUT_DROPPED)).c_str(), trouble.c_str());
                rows.push_back({left, right, !trouble.empty()});
            }
        }
        bool oneLineEach = true;
        if (columns > 0) {
            for (const Row &row : rows)
                oneLineEach = oneLineEach && VisibleWidth(row.first) + 1 + VisibleWidth(row.second) < columns;
        }

        std::vector<std::string> lines;
        lines.push_back("xrn5816ctl watch " + session_.PortName().toStdString() + ", every " + IntervalText() +
                        " s (Ctrl+C ends)");
        for (const Row &row : rows) {
            const bool red = row.troubled && colour_;
            if (oneLineEach) {
                lines.push_back(Coloured(row.first + " " + row.second, red));
            } else {
                lines.push_back(Coloured(row.first, red));
                lines.push_back(Coloured("      " + row.second, red));
            }
        }
        if (last_) {
            const bool exceeded = last_->snapshot.channelStatus != 0;
            std::string channel = std::string(exceeded && !colour_ ? " ! " : "   ") +
                                  "Channel settings: " + (exceeded ? "total configured bitrate exceeded" : "valid");
            lines.push_back(Coloured(channel, exceeded && colour_));
        }
        // The footer may take more than one line.
        for (size_t from = 0;;) {
            const size_t end = footer.find('\n', from);
            lines.push_back(footer.substr(from, end == std::string::npos ? std::string::npos : end - from));
            if (end == std::string::npos)
                break;
            from = end + 1;
        }
        // Back to the first row of the table drawn before, then each line
        // anew with the rest of the old one cleared.
        if (drawnRows_ > 0)
            std::printf("\r\033[%dA", drawnRows_);
        drawnRows_ = 0;
        for (const std::string &line : lines) {
            std::printf("%s\033[K\n", line.c_str());
            drawnRows_ += ScreenRows(line, columns);
        }
        // A shorter table than before (the first poll failed, the next did
        // not) leaves no old lines below it.
        std::printf("\033[J");
    }

    std::string IntervalText() const
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", session_.interval.value_or(1.0));
        return text;
    }

    CtlSession &session_;
    bool terminal_ = false;
    bool colour_ = false;
    int drawnRows_ = 0;            // the screen rows the last table took
    std::optional<Poll> last_;     // the last successful poll
    std::optional<Poll> previous_; // the one before it (terminal only)
    int64_t lastNumber_ = 0;       // the number of last_ (terminal only)
};

} // namespace

std::string CtlUtcTimeText(std::chrono::system_clock::time_point time)
{
    const auto sinceEpoch = time.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, int(milliseconds));
    return text;
}

bool CtlReopenPort(CtlSession &session, std::string *why)
{
    ComPort &port = session.Port();
    if (port.IsOpen())
        return true;
    if (port.OpenComPort(session.PortName()) == COM_PORT_OPENED)
        return true;
    *why = "cannot open port " + session.PortName().toStdString() + ": " + port.LastOpenErrorText().toStdString();
    return false;
}

int CtlRunWatch(CtlSession &session)
{
    return Watch(session).Run();
}
