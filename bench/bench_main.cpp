// xrn-bench: the program's speed against the serial line's physical limit.
//
// Every figure is measured against xrn5816-sim on a pseudo-terminal, paced
// at 115200 baud (10 bits per byte) with a 1 ms module turnaround. The
// limit of a group of exchanges is what the line itself needs for exactly
// those exchanges: request and reply bytes x 10 / 115200 plus the
// turnaround of every reply, as counted by the simulator (--stats, --log)
// from what it actually saw. Everything above the limit is the program's
// own overhead (waiting, polling, message pumping, parsing) or scheduling
// noise of the machine. Beside the dump and the refresh, a hand-written
// script replays their exact requests against the same simulator, as the
// simplest thing a technician could use instead of the program. The
// figures are printed, never judged: the program fails only when something
// breaks (a child that does not start, a failed exchange, a window that
// does not connect).
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_platform.h"
#include "bench_process.h"
#include "com_port.h"
#include "xrn_handler.h"
#include "xrn_setting_access.h"

#if XRN_BENCH_GUI
#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "message_box.h"
#include "qv_edit.h"
#include "xrn5816_util_app.h"
#include "xrn5816_util_dlg.h"
#endif

namespace {

constexpr double kBaud = 115200.0;
constexpr double kByteSeconds = 10.0 / kBaud;
constexpr double kTurnaroundSeconds = 0.001;

struct Options {
    int runs = 5;
    int uploadRuns = 3;
    int uploadKiB = 1024;
    int timeouts = 20;
    bool smoke = false;
    bool window = XRN_BENCH_GUI;
    bool keep = false;
    std::string micro;
    std::string sim = XRN_BENCH_SIM;
    std::string ctl = XRN_BENCH_CTL;
    std::string windowProgram = XRN_BENCH_WINDOW;
    std::string python = "/usr/bin/python3";
    std::string startUpPlatform = "offscreen";
    std::string script = XRN_BENCH_SCRIPT;
};

// Values of one figure over the runs.
struct Series {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    bool Empty() const { return values.empty(); }
    double Median() const
    {
        if (values.empty())
            return NAN;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double Min() const { return values.empty() ? NAN : *std::min_element(values.begin(), values.end()); }
    double Max() const { return values.empty() ? NAN : *std::max_element(values.begin(), values.end()); }
};

// One line of the table: the measured value, the limit it is held against
// (when it has one) and their ratio, run by run.
struct Row {
    std::string figure;
    std::string unit;
    Series value;
    Series limit;
    Series ratio;
    bool percent = false; // ratio shown as a percentage
    std::string goal;

    void Add(double v, double lim = NAN)
    {
        value.Add(v);
        if (!std::isnan(lim)) {
            limit.Add(lim);
            ratio.Add(lim > 0 ? v / lim : NAN);
        }
    }
};

class Report
{
  public:
    Row &Get(const std::string &figure, const std::string &unit, const std::string &goal = {}, bool percent = false)
    {
        for (Row &r : rows_)
            if (r.figure == figure)
                return r;
        rows_.push_back({figure, unit, {}, {}, {}, percent, goal});
        return rows_.back();
    }
    void Fail(const std::string &what)
    {
        failures_.push_back(what);
        std::fprintf(stderr, "xrn-bench: %s\n", what.c_str());
    }
    bool Failed() const { return !failures_.empty(); }
    void Print(const std::string &conditionsBefore) const;

  private:
    std::deque<Row> rows_; // references handed out stay valid as rows are added
    std::vector<std::string> failures_;
};

std::string Number(double v, int decimals = 3)
{
    if (std::isnan(v))
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

int DecimalsFor(double v)
{
    const double a = std::fabs(v);
    return a >= 1000 ? 0 : a >= 100 ? 1 : a >= 10 ? 2 : 3;
}

// A share as a percentage with two significant digits at least.
std::string Percent(double share)
{
    if (std::isnan(share))
        return "-";
    const double p = share * 100;
    const int decimals = p >= 10 ? 1 : p >= 1 ? 2 : p >= 0.1 ? 3 : p >= 0.01 ? 4 : 5;
    return Number(p, decimals) + "%";
}

std::string RangeText(const Series &s, bool percent = false)
{
    if (s.Empty())
        return "-";
    if (percent)
        return s.values.size() == 1 ? Percent(s.Min()) : Percent(s.Min()) + ".." + Percent(s.Max());
    const int d = DecimalsFor(s.Max());
    if (s.values.size() == 1)
        return Number(s.Min(), d);
    return Number(s.Min(), d) + ".." + Number(s.Max(), d);
}

void Report::Print(const std::string &conditions) const
{
    std::printf("\n%s\n", conditions.c_str());
    std::printf("%-58s %-4s %9s %17s %9s %9s %19s  %s\n", "figure", "unit", "median", "min..max", "limit", "ratio",
                "ratio min..max", "goal");
    std::printf("%s\n", std::string(148, '-').c_str());
    for (const Row &r : rows_) {
        const double m = r.value.Median();
        const double lim = r.limit.Median();
        const double ratio = r.ratio.Median();
        const std::string ratioText = r.percent ? Percent(ratio) : Number(ratio, 3);
        std::printf("%-58s %-4s %9s %17s %9s %9s %19s  %s\n", r.figure.c_str(), r.unit.c_str(),
                    Number(m, DecimalsFor(m)).c_str(), RangeText(r.value).c_str(),
                    Number(lim, DecimalsFor(lim)).c_str(), ratioText.c_str(), RangeText(r.ratio, r.percent).c_str(),
                    r.goal.c_str());
    }
    if (!failures_.empty()) {
        std::printf("\nBroken (%zu):\n", failures_.size());
        for (const std::string &f : failures_)
            std::printf("  %s\n", f.c_str());
    }
    std::fflush(stdout);
}

std::string MakeTempDirectory()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/xrn-bench-XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    return mkdtemp(text.data()) ? std::string(text.data()) : std::string();
}

double CpuSelf()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// Time on the line from the first byte of the first request that `match`
// selects to the last byte of the last reply it selects, as the simulator
// logged them.
struct LineSpan {
    double seconds = NAN;
    double limit = 0; // line time of the selected frames plus their turnarounds
    long exchanges = 0;
    // Host gap: from the last byte of a reply to the first byte of the next
    // request (the program's own time, plus the simulator's wake-up to read
    // it). Median over the exchanges, seconds.
    double hostGap = NAN;
    // Simulator lateness: how much later than turnaround + reply bytes its
    // reply's last byte left after the request's last byte. Median, seconds.
    double simLate = NAN;
};

double MedianOf(std::vector<double> v)
{
    Series s;
    s.values = std::move(v);
    return s.Median();
}
LineSpan SpanOf(const std::vector<SimLogFrame> &frames, const std::function<bool(const SimLogFrame &)> &request,
                const std::function<bool(const SimLogFrame &)> &reply)
{
    LineSpan span;
    double first = NAN, last = NAN, requestEnd = NAN;
    long bytes = 0;
    std::vector<double> gaps, late;
    for (const SimLogFrame &f : frames) {
        if (f.kind == "REQ" && request(f)) {
            const double start = f.atSeconds - static_cast<double>(f.length) * kByteSeconds;
            if (std::isnan(first))
                first = start;
            else if (!std::isnan(last))
                gaps.push_back(start - last);
            requestEnd = f.atSeconds;
            bytes += f.length;
        } else if (f.kind == "REP" && reply(f)) {
            last = f.atSeconds;
            if (!std::isnan(requestEnd))
                late.push_back(last - requestEnd - kTurnaroundSeconds - static_cast<double>(f.length) * kByteSeconds);
            bytes += f.length;
            ++span.exchanges;
        }
    }
    span.seconds = last - first;
    span.hostGap = MedianOf(gaps);
    span.simLate = MedianOf(late);
    span.limit = static_cast<double>(bytes) * kByteSeconds + static_cast<double>(span.exchanges) * kTurnaroundSeconds;
    return span;
}

bool Any(const SimLogFrame &)
{
    return true;
}

// The hand-written script: the same requests as the program, each written
// whole and its reply read byte by byte until the ETX (replay_requests.py,
// Python 3 with pyserial). The request list is taken from the simulator's
// log of the program's own run, so both send exactly the same frames.
bool WriteRequests(const std::vector<SimLogFrame> &frames, const std::string &path)
{
    std::ofstream file(path);
    for (const SimLogFrame &f : frames) {
        if (f.kind == "REQ")
            file << f.hex << '\n';
    }
    return static_cast<bool>(file);
}

// The frames the simulator has logged since `from` (a count of frames).
// Its statistics are asked for first: once they are written, every frame
// before the request for them is in the log.
std::vector<SimLogFrame> FramesSince(SimChild &sim, size_t from)
{
    sim.Snapshot();
    std::vector<SimLogFrame> frames = ReadSimLog(sim.LogPath());
    frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(std::min(from, frames.size())));
    return frames;
}

size_t FramesLogged(SimChild &sim)
{
    sim.Snapshot();
    return ReadSimLog(sim.LogPath()).size();
}

// Runs the script against the simulator's port (which nobody else holds
// now); its exchanges on the line go to *span. False (reported) when it
// broke.
bool RunScript(const Options &o, SimChild &sim, const std::string &requests, const std::string &dir, Report &report,
               LineSpan *span)
{
    const size_t before = FramesLogged(sim);
    Child script;
    if (!script.Start({o.python, o.script, sim.Path(), requests}, {}, false, dir + "/script.out",
                      dir + "/script.err")) {
        report.Fail("the script did not start (" + o.python + " " + o.script + ")");
        return false;
    }
    const ChildEnd end = script.Wait(120);
    if (!end.ended || end.exitCode != 0) {
        report.Fail("the script failed (exit " + std::to_string(end.exitCode) + "; it needs Python 3 with pyserial, " +
                    "Debian's python3-serial); see " + dir + "/script.err");
        return false;
    }
    *span = SpanOf(FramesSince(sim, before), Any, Any);
    return true;
}

// The script's rows beside the program's: its time on the line against the
// line's limit, the program's against the script's, and the host gaps.
struct ScriptRows {
    Row &time, &versus, &gap;
    ScriptRows(Report &report, const std::string &what, const std::string &program)
        : time(report.Get("script (" + what + "): first request to last reply", "ms")),
          versus(report.Get(program + " / script, first request to last reply", "ms", "<= 1.00")),
          gap(report.Get("script (" + what + "): host gap (median)", "us"))
    {
    }
    void Add(const LineSpan &program, const LineSpan &script)
    {
        time.Add(script.seconds * 1000, script.limit * 1000);
        versus.Add(program.seconds * 1000, script.seconds * 1000);
        gap.Add(script.hostGap * 1e6);
    }
};

// (1) xrn5816ctl dump: every setting the window shows; beside it, the
// script replaying the dump's requests against the same simulator, the two
// taking turns at going first.
void MeasureDump(const Options &o, const std::string &dir, Report &report)
{
    Row &wall = report.Get("dump (xrn5816ctl): process start to exit", "ms", "<= 1.05", false);
    Row &line = report.Get("dump: first request to last reply, on the line", "ms", "<= 1.05");
    Row &cpu = report.Get("dump: CPU per exchange (whole process) / wire", "us", "", true);
    Row &over = report.Get("dump: on the line, overhead per exchange (mean)", "us");
    Row &gap = report.Get("dump: host gap, reply end to next request (median)", "us");
    Row &late = report.Get("dump: simulator lateness per reply (median)", "us");
    Row &rss = report.Get("peak RSS: xrn5816ctl dump", "MiB");
    ScriptRows script(report, "dump's requests", "dump");
    const std::string requests = dir + "/dump.requests";
    for (int run = 0; run < o.runs; ++run) {
        SimChild sim(o.sim, dir, {});
        if (!sim.Ok()) {
            report.Fail("the simulator did not start (" + o.sim + ")");
            return;
        }
        // The first run has to go first: its log gives the script its list.
        const bool scriptFirst = run % 2 == 1;
        LineSpan scriptSpan;
        if (scriptFirst && !RunScript(o, sim, requests, dir, report, &scriptSpan))
            return;
        const size_t framesBefore = FramesLogged(sim);
        const SimStatsFile before = sim.Snapshot();
        Child ctl;
        if (!ctl.Start({o.ctl, "-p", sim.Path(), "dump"}, {{"XDG_CONFIG_HOME", dir}}, false, dir + "/dump.out",
                       dir + "/dump.err")) {
            report.Fail("xrn5816ctl did not start (" + o.ctl + ")");
            return;
        }
        const ChildEnd end = ctl.Wait(120);
        const double seconds = NowSeconds() - ctl.StartedAt();
        const SimStatsFile s = sim.Snapshot() - before;
        if (!end.ended || end.exitCode != 0 || !before.valid || s.replies <= 0) {
            report.Fail("xrn5816ctl dump failed (exit " + std::to_string(end.exitCode) + "); see " + dir + "/dump.err");
            return;
        }
        const std::vector<SimLogFrame> frames = FramesSince(sim, framesBefore);
        if (run == 0)
            WriteRequests(frames, requests);
        if (!scriptFirst && !RunScript(o, sim, requests, dir, report, &scriptSpan))
            return;
        sim.Finish();
        wall.Add(seconds * 1000, s.WireLimitSeconds() * 1000);
        const LineSpan span = SpanOf(frames, Any, Any);
        line.Add(span.seconds * 1000, span.limit * 1000);
        over.Add((span.seconds - span.limit) / static_cast<double>(span.exchanges) * 1e6);
        gap.Add(span.hostGap * 1e6);
        late.Add(span.simLate * 1e6);
        const double wirePerExchange =
            static_cast<double>(s.requestBytes + s.replyBytes) * kByteSeconds / static_cast<double>(s.replies);
        cpu.Add(end.cpuSeconds / static_cast<double>(s.replies) * 1e6, wirePerExchange * 1e6);
        rss.Add(static_cast<double>(end.maxRssKiB) / 1024.0);
        script.Add(span, scriptSpan);
        if (run == 0)
            std::fprintf(stderr, "xrn-bench: dump: %lld exchanges, %lld request and %lld reply bytes\n", s.replies,
                         s.requestBytes, s.replyBytes);
    }
}

#if XRN_BENCH_GUI
// Runs the event loop until `done` holds or `seconds` have passed.
bool WaitFor(const std::function<bool()> &done, double seconds)
{
    const double deadline = NowSeconds() + seconds;
    QTimer wake;
    wake.start(10);
    while (!done() && NowSeconds() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// (1) The window's refresh of all panels, driven in-process. Returns the
// number of exchanges of one refresh (0 when it was not measured).
long long MeasureWindowRefresh(const Options &o, const std::string &dir, Xrn5816UtilApp &app, Report &report)
{
    Row &time = report.Get("window: RefreshAllPanels", "ms", "<= 1.05");
    Row &cpu = report.Get("window: CPU per exchange during refresh / wire", "us", "", true);
    Row &over = report.Get("window: overhead per exchange (mean)", "us");
    Row &gap = report.Get("window: host gap, reply end to next request (median)", "us");
    ScriptRows script(report, "refresh's requests", "window refresh");
    SimChild sim(o.sim, dir, {});
    if (!sim.Ok()) {
        report.Fail("the simulator did not start (" + o.sim + ")");
        return 0;
    }
    QStringList boxes;
    const MessageBoxFunction previous = SetMessageBoxFunction([&boxes](const QString &text) { boxes << text; });
    long long exchanges = 0;
    {
        app.StoreComPort(QString::fromStdString(sim.Path()));
        app.SetCurrentPortName(QString());
        Xrn5816UtilDlg window(app);
        window.show();
        const bool connected =
            WaitFor([&window] { return !window.StartUpTimer().isActive() && !window.IsBusy(); }, 60.0);
        if (!connected || window.OperationalMode() < 0) {
            report.Fail("the window did not confirm the module (status line: " +
                        window.StatusLine()->text().toStdString() + ")");
        } else {
            // The script takes the window's port while it runs; the window
            // gets it back before its next refresh.
            const std::string requests = dir + "/refresh.requests";
            const auto runScript = [&](LineSpan *span) {
                app.CloseComPort();
                const bool ran = RunScript(o, sim, requests, dir, report, span);
                if (app.OpenComPort(QString::fromStdString(sim.Path())) != COM_PORT_OPENED) {
                    report.Fail("the window's port did not open again after the script");
                    return false;
                }
                return ran;
            };
            for (int run = 0; run < o.runs; ++run) {
                // The first run has to go first: its log gives the script its list.
                const bool scriptFirst = run % 2 == 1;
                LineSpan scriptSpan;
                if (scriptFirst && !runScript(&scriptSpan))
                    break;
                const size_t framesBefore = FramesLogged(sim);
                const SimStatsFile before = sim.Snapshot();
                const double cpu0 = CpuSelf();
                const double t0 = NowSeconds();
                window.RefreshAllPanels(false);
                const double t1 = NowSeconds();
                const double cpu1 = CpuSelf();
                const SimStatsFile d = sim.Snapshot() - before;
                if (!before.valid || d.replies <= 0) {
                    report.Fail("RefreshAllPanels made no exchange");
                    break;
                }
                exchanges = d.replies;
                const std::vector<SimLogFrame> frames = FramesSince(sim, framesBefore);
                if (run == 0)
                    WriteRequests(frames, requests);
                if (!scriptFirst && !runScript(&scriptSpan))
                    break;
                const LineSpan span = SpanOf(frames, Any, Any);
                gap.Add(span.hostGap * 1e6);
                time.Add((t1 - t0) * 1000, d.WireLimitSeconds() * 1000);
                over.Add(((t1 - t0) - d.WireLimitSeconds()) / static_cast<double>(d.replies) * 1e6);
                const double wirePerExchange =
                    static_cast<double>(d.requestBytes + d.replyBytes) * kByteSeconds / static_cast<double>(d.replies);
                cpu.Add((cpu1 - cpu0) / static_cast<double>(d.replies) * 1e6, wirePerExchange * 1e6);
                script.Add(span, scriptSpan);
                if (run == 0)
                    std::fprintf(stderr,
                                 "xrn-bench: RefreshAllPanels: %lld exchanges, %lld request and %lld reply bytes\n",
                                 d.replies, d.requestBytes, d.replyBytes);
            }
        }
        // What one pass of the window's events costs between two exchanges:
        // after a field got a new text (the window repaints it) and with
        // nothing to do. The program runs at most one per frame (16 ms).
        if (connected) {
            Row &changed = report.Get("window: event pass after a field changed", "us");
            Row &idle = report.Get("window: event pass with nothing waiting", "us");
            QvEdit *field = window.StatusLine();
            const QString text = field->text();
            for (int i = 0; i < 50; ++i) {
                field->setText(QString::number(i));
                const double t0 = NowSeconds();
                QCoreApplication::processEvents();
                const double t1 = NowSeconds();
                QCoreApplication::processEvents();
                const double t2 = NowSeconds();
                changed.Add((t1 - t0) * 1e6);
                idle.Add((t2 - t1) * 1e6);
            }
            field->setText(text);
        }
        if (!boxes.isEmpty())
            report.Fail("the window reported: " + boxes.join(QStringLiteral(" | ")).toStdString());
    }
    app.CloseComPort();
    app.SetCurrentPortName(QString());
    SetMessageBoxFunction(previous);
    sim.Finish();
    return exchanges;
}
#endif

// The window program's own timestamps of its start-up steps, in order
// (XRN5816UTIL_TRACE: "Xrn5816Util trace: <seconds> <step>" on standard
// error, the seconds on the monotonic clock).
std::vector<std::pair<std::string, double>> ReadStartUpTrace(const std::string &path)
{
    static const std::string mark = "Xrn5816Util trace: ";
    std::vector<std::pair<std::string, double>> steps;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind(mark, 0) != 0)
            continue;
        char *end = nullptr;
        const double at = std::strtod(line.c_str() + mark.size(), &end);
        if (end != nullptr && *end == ' ')
            steps.emplace_back(std::string(end + 1), at);
    }
    return steps;
}

// Rows "start-up: <step> to <next step>" up to the first request, and the
// program's own work before it: from the application object made (Qt's
// own start is over) to the window built (the start-up timer starts), and
// from the timer's end to the first request. The first request is the
// program's own step "confirmation request" (the request goes out right
// after it); without that step, the moment the simulator's log showed the
// request, which adds the request's own time on the line and the poll of
// the log.
void AddStartUpSplit(const std::vector<std::pair<std::string, double>> &steps, double startedAt, double firstRequestAt,
                     Report &report)
{
    std::string previous = "process start";
    double previousAt = startedAt;
    std::map<std::string, double> at;
    for (const auto &[step, seconds] : steps) {
        if (std::isnan(firstRequestAt) || seconds > firstRequestAt)
            break;
        report.Get("start-up: " + previous + " to " + step, "ms").Add((seconds - previousAt) * 1000);
        at[step] = seconds;
        previous = step;
        previousAt = seconds;
    }
    report.Get("start-up: " + previous + " to first request", "ms").Add((firstRequestAt - previousAt) * 1000);
    const double requestAt = at.count("confirmation request") ? at["confirmation request"] : firstRequestAt;
    if (at.count("application made") && at.count("window built") && at.count("start-up timer"))
        report.Get("start-up: own work before first request", "ms")
            .Add((at["window built"] - at["application made"] + requestAt - at["start-up timer"]) * 1000);
}

// (4) and (5): the real window program, from process start to a window
// that has confirmed the module and filled its panels: the simulator has
// sent the reply of the last read of the start-up (2 confirmation reads and
// one refresh of all panels).
void MeasureStartUp(const Options &o, const std::string &dir, long long refreshExchanges, Report &report)
{
    Row &startUp = report.Get("start-up: process start to panels filled", "ms");
    Row &firstRequest = report.Get("start-up: process start to first request", "ms");
    // The goal for a filled window: the line time of the start-up's
    // exchanges plus 150 ms, from process start.
    Row &filledAgainstLine = report.Get("start-up: panels filled against line time + 150 ms", "ms", "<= 1.00");
    Row &rss = report.Get("peak RSS: window after start-up", "MiB");
    const long long expected = refreshExchanges > 0 ? 2 + refreshExchanges : 0;
    for (int run = 0; run < o.runs; ++run) {
        SimChild sim(o.sim, dir, {});
        if (!sim.Ok()) {
            report.Fail("the simulator did not start (" + o.sim + ")");
            return;
        }
        const std::string config = dir + "/profile" + std::to_string(run);
        mkdir(config.c_str(), 0700);
        mkdir((config + "/Quorvel").c_str(), 0700);
        std::ofstream(config + "/Quorvel/Xrn5816Util.conf") << "[Xrn5816Util]\nComPort=" << sim.Path() << "\n";
        Child window;
        if (!window.Start(
                {o.windowProgram},
                {{"QT_QPA_PLATFORM", o.startUpPlatform}, {"XDG_CONFIG_HOME", config}, {"XRN5816UTIL_TRACE", "1"}},
                false, dir + "/window.out", dir + "/window.err")) {
            report.Fail("the window program did not start (" + o.windowProgram + ")");
            return;
        }
        // Watch the log grow; a reply is on the host's side when its line is
        // written, which the simulator does right after its last byte.
        std::ifstream log;
        std::string partial;
        long replies = 0;
        double firstRequestAt = NAN, lastReplyAt = NAN;
        bool ready = false;
        const double deadline = NowSeconds() + 60.0;
        while (NowSeconds() < deadline && !ready) {
            if (!log.is_open())
                log.open(sim.LogPath());
            if (log.is_open()) {
                char buffer[65536];
                log.clear();
                while (log.read(buffer, sizeof buffer), log.gcount() > 0) {
                    partial.append(buffer, static_cast<size_t>(log.gcount()));
                    if (log.eof())
                        break;
                }
                log.clear();
                size_t end;
                while ((end = partial.find('\n')) != std::string::npos) {
                    const std::string line = partial.substr(0, end);
                    partial.erase(0, end + 1);
                    if (line.find(" REQ ") != std::string::npos && std::isnan(firstRequestAt))
                        firstRequestAt = NowSeconds();
                    if (line.find(" REP ") != std::string::npos) {
                        ++replies;
                        lastReplyAt = NowSeconds();
                    }
                }
            }
            if (expected > 0 && replies >= expected)
                ready = true;
            // Without a count to wait for: a second of silence after the
            // confirmation counts as the end of the start-up.
            if (expected == 0 && replies >= 3 && NowSeconds() - lastReplyAt > 1.0)
                ready = true;
            if (!ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!ready || !window.Running()) {
            report.Fail("the window program did not fill its panels within 60 s (" + std::to_string(replies) +
                        " replies seen); see " + dir + "/window.err");
            return;
        }
        const long peak = window.PeakRssKiB();
        window.Stop(SIGTERM, 10.0);
        const SimStatsFile stats = sim.Finish();
        startUp.Add((lastReplyAt - window.StartedAt()) * 1000);
        if (stats.valid)
            filledAgainstLine.Add((lastReplyAt - window.StartedAt()) * 1000, stats.WireLimitSeconds() * 1000 + 150);
        firstRequest.Add((firstRequestAt - window.StartedAt()) * 1000);
        rss.Add(static_cast<double>(peak) / 1024.0);
        AddStartUpSplit(ReadStartUpTrace(dir + "/window.err"), window.StartedAt(), firstRequestAt, report);
    }
}

// (2) A firmware upload through procedure 3 with xrn5816ctl upgrade.
void MeasureUpload(const Options &o, const std::string &dir, Report &report)
{
    const std::string size =
        o.uploadKiB % 1024 == 0 ? std::to_string(o.uploadKiB / 1024) + " MiB" : std::to_string(o.uploadKiB) + " KiB";
    Row &transfer = report.Get("upload " + size + ": transfer phase, on the line", "s", "<= 1.03");
    Row &whole = report.Get("upload " + size + ": whole run (xrn5816ctl upgrade)", "s");
    Row &gap = report.Get("upload: host gap between blocks (median)", "us");
    Row &cpu = report.Get("upload: CPU of the whole run / transfer wire time", "s", "", true);
    Row &rss = report.Get("peak RSS: xrn5816ctl upgrade", "MiB");
    const std::string image = dir + "/image.xrn";
    {
        std::mt19937 random(5816);
        std::vector<char> bytes(static_cast<size_t>(o.uploadKiB) * 1024);
        for (char &b : bytes)
            b = static_cast<char>(random());
        std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const std::vector<std::string> simOptions =
        o.smoke ? std::vector<std::string>{"--program-ms", "100", "--reboot-ms", "300"} : std::vector<std::string>{};
    const double estimate = o.uploadKiB * 1.2 * 1024 * kByteSeconds;
    for (int run = 0; run < o.uploadRuns; ++run) {
        SimChild sim(o.sim, dir, simOptions);
        if (!sim.Ok()) {
            report.Fail("the simulator did not start (" + o.sim + ")");
            return;
        }
        Child ctl;
        if (!ctl.Start({o.ctl, "-p", sim.Path(), "upgrade", image}, {{"XDG_CONFIG_HOME", dir}}, false,
                       dir + "/upgrade.out", dir + "/upgrade.err")) {
            report.Fail("xrn5816ctl did not start (" + o.ctl + ")");
            return;
        }
        const ChildEnd end = ctl.Wait(estimate * 3 + 180);
        const double seconds = NowSeconds() - ctl.StartedAt();
        sim.Finish();
        if (!end.ended || end.exitCode != 0) {
            report.Fail("xrn5816ctl upgrade failed (exit " + std::to_string(end.exitCode) + "); see " + dir +
                        "/upgrade.err");
            return;
        }
        const auto block = [](const SimLogFrame &f) { return f.text.rfind("<STX>408607w", 0) == 0; };
        const auto blockReply = [](const SimLogFrame &f) { return f.text.rfind("<STX>408607W", 0) == 0; };
        const LineSpan span = SpanOf(ReadSimLog(sim.LogPath()), block, blockReply);
        if (span.exchanges != (o.uploadKiB + 0L)) {
            report.Fail("the simulator logged " + std::to_string(span.exchanges) + " upload blocks, not " +
                        std::to_string(o.uploadKiB));
            return;
        }
        transfer.Add(span.seconds, span.limit);
        gap.Add(span.hostGap * 1e6);
        whole.Add(seconds);
        cpu.Add(end.cpuSeconds, span.limit);
        rss.Add(static_cast<double>(end.maxRssKiB) / 1024.0);
    }
}

// Opens `port` on the simulator's pseudo-terminal; false (reported) when
// the simulator did not start or the port does not open.
bool OpenSimPort(const Options &o, const SimChild &sim, ComPort &port, Report &report)
{
    if (!sim.Ok()) {
        report.Fail("the simulator did not start (" + o.sim + ")");
        return false;
    }
    if (port.OpenComPort(QString::fromStdString(sim.Path())) != COM_PORT_OPENED) {
        report.Fail("cannot open " + sim.Path() + ": " + port.LastOpenErrorText().toStdString());
        return false;
    }
    return true;
}

// The serial link alone: reads in this process over ComPort, with neither
// a window nor a process start around them.
void MeasureLink(const Options &o, const std::string &dir, Report &report)
{
    constexpr int kReads = 128;
    Row &time = report.Get("link: 128 reads in-process over ComPort", "ms", "<= 1.05");
    Row &cpu = report.Get("link: CPU per exchange (process, system included) / wire", "us", "", true);
    Row &over = report.Get("link: overhead per exchange (mean)", "us");
    Row &gap = report.Get("link: host gap, reply end to next request (median)", "us");
    SimChild sim(o.sim, dir, {});
    ComPort port;
    if (!OpenSimPort(o, sim, port, report))
        return;
    const auto measure = [&](Row &time, Row &cpu, Row &gap, Row &over) {
        for (int run = 0; run < o.runs; ++run) {
            const SimStatsFile before = sim.Snapshot();
            const double cpu0 = CpuSelf();
            const double t0 = NowSeconds();
            for (int i = 0; i < kReads; ++i) {
                uint32_t value = 0;
                if (XrnGetValue(1, 5, 0, &value) != XRN_OK) {
                    report.Fail("a read over the link failed");
                    return false;
                }
            }
            const double t1 = NowSeconds();
            const double cpu1 = CpuSelf();
            const SimStatsFile d = sim.Snapshot() - before;
            if (!before.valid || d.replies != kReads) {
                report.Fail("the simulator did not count the link's reads");
                return false;
            }
            time.Add((t1 - t0) * 1000, d.WireLimitSeconds() * 1000);
            over.Add(((t1 - t0) - d.WireLimitSeconds()) / kReads * 1e6);
            const double wirePerExchange = static_cast<double>(d.requestBytes + d.replyBytes) * kByteSeconds / kReads;
            cpu.Add((cpu1 - cpu0) / kReads * 1e6, wirePerExchange * 1e6);
            std::vector<SimLogFrame> frames = ReadSimLog(sim.LogPath());
            if (frames.size() > 2 * kReads)
                frames.erase(frames.begin(), frames.end() - 2 * kReads);
            gap.Add(SpanOf(frames, Any, Any).hostGap * 1e6);
        }
        return true;
    };
    if (!measure(time, cpu, gap, over))
        return;
    port.CloseComPort();
    sim.Finish();
}

// (3) Receives that time out: a module that never answers.
void MeasureTimeouts(const Options &o, const std::string &dir, Report &report)
{
    Row &share = report.Get("waiting: CPU during " + std::to_string(o.timeouts) + " timed-out receives / wall", "s",
                            "<= 1 %", true);
    Row &each = report.Get("waiting: one timed-out read (time-out 300 ms)", "ms");
    SimChild sim(o.sim, dir, {"--silent"});
    ComPort port;
    if (!OpenSimPort(o, sim, port, report))
        return;
    const double cpu0 = CpuSelf();
    const double t0 = NowSeconds();
    for (int i = 0; i < o.timeouts; ++i) {
        uint32_t value = 0;
        const double s = NowSeconds();
        const XrnResult result = XrnGetValue(1, 5, 0, &value);
        each.Add((NowSeconds() - s) * 1000, 300);
        if (result != XRN_E_RX_FAILED) {
            report.Fail("a read from the silent module gave " + std::to_string(result) + ", not XRN_E_RX_FAILED");
            return;
        }
    }
    const double wall = NowSeconds() - t0;
    share.Add(CpuSelf() - cpu0, wall);
    port.CloseComPort();
    sim.Finish();
}

// Micro-benchmarks: the Google Benchmark program's JSON, one row each.
void MeasureMicro(const Options &o, const std::string &dir, Report &report)
{
    Child micro;
    const std::string out = dir + "/micro.json";
    if (!micro.Start(
            {o.micro, "--benchmark_format=json", o.smoke ? "--benchmark_min_time=0.05" : "--benchmark_min_time=0.5"},
            {}, false, out, dir + "/micro.err")) {
        report.Fail("the micro-benchmarks did not start (" + o.micro + ")");
        return;
    }
    const ChildEnd end = micro.Wait(600);
    std::ifstream file(out);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    if (!end.ended || end.exitCode != 0 || !doc.isObject()) {
        report.Fail("the micro-benchmarks failed; see " + dir + "/micro.err");
        return;
    }
    for (const QJsonValue &v : doc.object().value(QStringLiteral("benchmarks")).toArray()) {
        const QJsonObject b = v.toObject();
        const std::string unit = b.value(QStringLiteral("time_unit")).toString().toStdString();
        const double scale = unit == "us" ? 1000 : unit == "ms" ? 1e6 : 1;
        const double cpuNs = b.value(QStringLiteral("cpu_time")).toDouble() * scale;
        const std::string name = "micro: " + b.value(QStringLiteral("name")).toString().toStdString();
        // A benchmark that skipped with an error measured nothing.
        if (b.value(QStringLiteral("error_occurred")).toBool()) {
            report.Fail(name + " failed: " + b.value(QStringLiteral("error_message")).toString().toStdString());
            continue;
        }
        // A benchmark that stands for an exchange carries that exchange's
        // line time, so that its CPU share of the line can be shown.
        const double wireNs = b.value(QStringLiteral("wire_ns")).toDouble(NAN);
        if (std::isnan(wireNs)) {
            report.Get(name, "ns").Add(cpuNs);
        } else {
            report.Get(name + " / wire", "ns", "<= 1 %", true).Add(cpuNs, wireNs);
        }
    }
}

bool ParseOptions(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string *target) {
            if (i + 1 >= argc)
                return false;
            *target = argv[++i];
            return true;
        };
        auto number = [&](int *target) {
            std::string t;
            if (!value(&t))
                return false;
            *target = std::atoi(t.c_str());
            return *target >= 0;
        };
        bool ok = true;
        if (a == "--runs")
            ok = number(&o->runs);
        else if (a == "--upload-runs")
            ok = number(&o->uploadRuns);
        else if (a == "--upload-kib")
            ok = number(&o->uploadKiB) && o->uploadKiB > 0;
        else if (a == "--timeouts")
            ok = number(&o->timeouts);
        else if (a == "--micro")
            ok = value(&o->micro);
        else if (a == "--python")
            ok = value(&o->python);
        else if (a == "--start-up-platform")
            ok = value(&o->startUpPlatform) && !o->startUpPlatform.empty();
        else if (a == "--keep")
            o->keep = true;
        else if (a == "--no-window")
            o->window = false;
        else if (a == "--smoke") {
            o->smoke = true;
            o->runs = 1;
            o->uploadRuns = 1;
            o->uploadKiB = 8;
            o->timeouts = 2;
        } else if (a == "--help" || a == "-h") {
            std::printf("Usage: xrn-bench [options]\n\n"
                        "Measures the program against the line's limit with xrn5816-sim at 115200 baud\n"
                        "and a 1 ms turnaround, and prints one table (median and min..max over the runs).\n\n"
                        "  --runs N         runs of the dump, the refresh and the start-up (default 5)\n"
                        "  --upload-runs N  runs of the firmware upload (default 3; 0 skips it)\n"
                        "  --upload-kib N   size of the uploaded image in KiB (default 1024)\n"
                        "  --timeouts N     receives that time out (default 20; 0 skips them)\n"
                        "  --micro PATH     also run the micro-benchmark program and add its rows\n"
                        "  --no-window      leave out the window's figures\n"
                        "  --python PATH    the Python 3 (with pyserial) that runs the hand-written\n"
                        "                   script beside the program (default /usr/bin/python3)\n"
                        "  --start-up-platform NAME\n"
                        "                   the Qt platform of the window's start-up runs (default\n"
                        "                   offscreen; xcb starts it on the X server that DISPLAY names)\n"
                        "  --keep           keep the simulator's logs and the programs' output (the\n"
                        "                   directory is named at the end)\n"
                        "  --smoke          one short run of everything (about 10 s), to check that it works\n\n"
                        "Exit status 0, or 1 when something broke (never because a figure is slow).\n");
            std::exit(0);
        } else {
            std::fprintf(stderr, "xrn-bench: unknown option %s (see --help)\n", a.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "xrn-bench: option %s needs a number or a path\n", a.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!ParseOptions(argc, argv, &o))
        return 2;
    const std::string dir = MakeTempDirectory();
    if (dir.empty()) {
        std::fprintf(stderr, "xrn-bench: cannot make a temporary directory\n");
        return 1;
    }
    // The window's profile (its stored port) lives in the temporary
    // directory, never in the user's own.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string loadBefore = LoadAverage();

#if XRN_BENCH_GUI
    Xrn5816UtilApp app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    Report report;
    report.Get("platform: pty round trip of one byte, 3 ms apart (median)", "us")
        .Add(PtyRoundTripMicros(o.smoke ? 50 : 300, 3));
    MeasureLink(o, dir, report);
    MeasureDump(o, dir, report);
    long long refreshExchanges = 0;
#if XRN_BENCH_GUI
    if (o.window)
        refreshExchanges = MeasureWindowRefresh(o, dir, app, report);
#endif
    if (o.window)
        MeasureStartUp(o, dir, refreshExchanges, report);
    if (o.uploadRuns > 0)
        MeasureUpload(o, dir, report);
    if (o.timeouts > 0)
        MeasureTimeouts(o, dir, report);
    if (!o.micro.empty())
        MeasureMicro(o, dir, report);

    std::string conditions = "Conditions: " + CpuCount() + " processors, load average " + loadBefore + " before and " +
                             LoadAverage() + " after; " + KernelText() + "; build " + XRN_BENCH_BUILD_TYPE +
                             "; xrn5816-sim on a pseudo-terminal at 115200 baud 8N1" +
                             " (10 bits per byte), turnaround 1 ms, no USB latency timer; window on the offscreen" +
                             " platform, its start-up on " + o.startUpPlatform + "; " + std::to_string(o.runs) +
                             " runs, " + std::to_string(o.uploadRuns) + " upload runs" +
                             (o.smoke ? "; SMOKE RUN: figures meaningless" : "") + ".\n" +
                             "Limit: request+reply bytes x 10 / 115200 + 1 ms per reply, as the simulator counted" +
                             " them. Ratio = measured / limit (percent rows: CPU / wall or CPU / wire time).";
    report.Print(conditions);
    // The files of a broken run stay for a look; otherwise they go.
    if (o.keep || report.Failed()) {
        std::printf("Logs and outputs: %s\n", dir.c_str());
    } else {
        std::error_code error;
        std::filesystem::remove_all(dir, error);
    }
    return report.Failed() ? 1 : 0;
}
