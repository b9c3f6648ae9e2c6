// The command line of xrn5816-sim.
#include "sim_options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace {

// Decimal, or hexadecimal with a 0x prefix. No sign, no trailing text.
bool ParseNumber(const std::string &text, long long *value)
{
    // Digits only from the first character: strtoll would skip blanks and
    // then take a sign.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    // The length test sends a bare "0x" to the decimal branch, where parsing stops at the x and
    // the text is refused. Base 10 is passed explicitly rather than 0, so a leading zero does not
    // mean octal: "010" is ten.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    // A number followed by other text leaves `end` short of the terminator: "12ab" stops at the a
    // and is refused. `*value` is written only after this test, so callers keep their preset value
    // on failure.
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    *value = v;
    return true;
}

// CAT or CAT:SET, each decimal or 0x hex.
bool ParseSettingRef(const std::string &text, SimSettingRef *ref)
{
    // Without a colon, find gives npos and substr(0, npos) is the whole text, so the category
    // parse below serves both forms.
    const auto colon = text.find(':');
    // The -1 survives only when no setting is given, because ParseNumber cannot produce a negative
    // number. SimSettingRef::Matches reads it as every setting of the category.
    long long cat = 0, set = -1;
    if (!ParseNumber(text.substr(0, colon), &cat) || cat > 0xFF)
        return false;
    // A colon promises a setting: "0x83:" hands an empty string to ParseNumber and fails, and
    // "1:2:3" fails on the text "2:3". "0x83:4" gives category 131, setting 4.
    if (colon != std::string::npos && (!ParseNumber(text.substr(colon + 1), &set) || set > 0xFF))
        return false;
    // Both parts have passed by now, so a refused text leaves `*ref` untouched. Values of at most
    // 0xFF fit int32_t.
    ref->category = static_cast<int32_t>(cat);
    ref->setting = static_cast<int32_t>(set);
    return true;
}

// N:MS, both decimal or 0x hex; N from 1.
bool ParseLateBy(const std::string &text, SimLateBy *late)
{
    const auto colon = text.find(':');
    long long request = 0, ms = 0;
    // The npos test must come first: npos + 1 wraps to 0, and the second substr would then take
    // the whole text as the milliseconds. The delay may be 0 and is capped at 3600000 ms, one
    // hour. Only the upper bound needs a test, since ParseNumber yields no negatives.
    if (colon == std::string::npos || !ParseNumber(text.substr(0, colon), &request) || request < 1 ||
        !ParseNumber(text.substr(colon + 1), &ms) || ms > 3600000)
        return false;
    late->request = request;
    late->ms = static_cast<double>(ms);
    return true;
}

} // namespace

// Looks each argument up in one of three tables: flags, options taking a number, options taking
// text. Stops at the first argument it cannot use, describes it in `*error` and returns false;
// what earlier arguments set stays in `*o`, so the options are complete only when the result is
// true. On success `*error` is left alone. --help merely sets its flag, and later arguments are
// still checked.
bool SimParseCommandLine(int argc, const char *const *argv, SimFrontOptions *o, std::string *error)
{
    // The table entries below capture these references and `o`, so they write straight into the
    // caller's options. The tables are locals and do not outlive what they refer to.
    SimConfig &m = o->module;
    SimFaults &f = m.faults;
    using Number = std::function<void(long long)>;
    using Text = std::function<bool(const std::string &)>;
    // These handlers cannot refuse a value; the range is checked once, before the call. Zero for a
    // count fault switches it off, since SimCountFault::Hits wants values above 0, while zero for
    // --program-ms is raised to 1. The plain and "-every" forms fill separate fields and combine:
    // --drop 3 --drop-every 5 hits requests 3, 5, 10 and so on.
    const std::map<std::string, Number> numbers = {
        {"--type", [&](long long v) { m.deviceType = static_cast<uint32_t>(v); }},
        {"--mode", [&](long long v) { m.mode = static_cast<uint32_t>(v); }},
        {"--application",
         [&](long long v) {
             m.application = static_cast<uint32_t>(v);
             // Records that the option was present, which the value alone cannot show:
             // --application 1 equals the default, yet must still override a state file.
             m.applicationGiven = true;
         }},
        {"--firmware-version", [&](long long v) { m.firmwareVersion = static_cast<uint32_t>(v); }},
        {"--serial-number", [&](long long v) { m.serialNumber = static_cast<uint32_t>(v); }},
        {"--baud", [&](long long v) { o->baud = static_cast<double>(v); }},
        {"--turnaround-ms", [&](long long v) { m.turnaroundMs = static_cast<double>(v); }},
        {"--reboot-ms", [&](long long v) { m.rebootMs = static_cast<double>(v); }},
        {"--program-ms", [&](long long v) { m.programMs = static_cast<double>(v > 0 ? v : 1); }},
        {"--late-ms", [&](long long v) { m.lateExtraMs = static_cast<double>(v); }},
        {"--drop", [&](long long v) { f.drop.nth = v; }},
        {"--lose-reboots", [&](long long v) { f.loseReboots = v; }},
        {"--drop-every", [&](long long v) { f.drop.every = v; }},
        {"--late", [&](long long v) { f.late.nth = v; }},
        {"--late-every", [&](long long v) { f.late.every = v; }},
        {"--bad-checksum", [&](long long v) { f.badChecksum.nth = v; }},
        {"--bad-checksum-every", [&](long long v) { f.badChecksum.every = v; }},
    };
    // These handlers return false to refuse a value, which ends the parse. A path is refused only
    // when empty; whether it can be opened is not tested here.
    const std::map<std::string, Text> texts = {
        {"--link",
         [&](const std::string &v) {
             o->linkPath = v;
             return !v.empty();
         }},
        {"--log",
         [&](const std::string &v) {
             o->logPath = v;
             return !v.empty();
         }},
        {"--stats",
         [&](const std::string &v) {
             o->statsPath = v;
             return !v.empty();
         }},
        {"--state",
         [&](const std::string &v) {
             m.statePath = v;
             return !v.empty();
         }},
        {"--save-firmware",
         [&](const std::string &v) {
             m.saveFirmwarePath = v;
             return !v.empty();
         }},
        {"--busy",
         [&](const std::string &v) {
             // Each use appends an entry, so the option may be repeated. The entry is added before
             // its text is parsed, so a refused value leaves a default one behind, which would
             // match every setting of category 0; the list counts only if the whole parse
             // succeeds.
             f.busy.emplace_back();
             return ParseSettingRef(v, &f.busy.back());
         }},
        {"--error",
         [&](const std::string &v) {
             f.error.emplace_back();
             return ParseSettingRef(v, &f.error.back());
         }},
        {"--late-by",
         [&](const std::string &v) {
             // Appends like --busy does, so several requests can each have their own delay.
             f.lateBy.emplace_back();
             return ParseLateBy(v, &f.lateBy.back());
         }},
    };
    // Flags are only ever switched on; no option clears one again. Both spellings of help point at
    // the same bool.
    const std::map<std::string, bool *> flags = {
        {"--fail-programming", &f.failProgramming},
        {"--fail-verify", &f.failVerify},
        {"--silent", &f.silent},
        {"--echo", &f.echo},
        {"--exit-with-parent", &o->exitWithParent},
        {"--help", &o->help},
        {"-h", &o->help},
    };

    // Starts at 1 to skip the program name. When an option is repeated, a single value is
    // overwritten by the last one, while the --busy, --error and --late-by lists grow.
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool inlineValue = false;
        const auto eq = name.find('=');
        // Only names with two dashes are split, and only at the first equals sign, so "--log=a=b"
        // gives the value "a=b".
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            // Tells "--log=", an empty value that the handler refuses, from "--log", which takes
            // the next argument.
            inlineValue = true;
        }
        // A flag written with a value, such as "--silent=1", does not match here. It is in neither
        // of the other tables, so it is reported as an unknown option.
        if (const auto flag = flags.find(name); flag != flags.end() && !inlineValue) {
            *flag->second = true;
            continue;
        }
        const auto number = numbers.find(name);
        const auto text = texts.find(name);
        if (number == numbers.end() && text == texts.end()) {
            *error = "unknown option " + std::string(argv[i]);
            return false;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                *error = "option " + name + " needs a value";
                return false;
            }
            // Moves the loop past the value as well. The argument is taken as it stands, even if
            // it begins with dashes: "--log --silent" logs to a file named "--silent".
            value = argv[++i];
        }
        if (number != numbers.end()) {
            long long v = 0;
            // The ceiling is the largest uint32_t, so the narrowing casts in the handlers lose
            // nothing.
            if (!ParseNumber(value, &v) || v > 0xFFFFFFFFLL) {
                *error = "option " + name + " needs a number, not '" + value + "'";
                return false;
            }
            number->second(v);
        } else if (!text->second(value)) {
            *error = "option " + name + " cannot take '" + value + "'";
            return false;
        }
    }
    return true;
}

// The text is written by hand, not built from the option tables or from SimConfig. A new option or
// a changed default, such as the 3000 ms reboot, has to be entered here too.
std::string SimHelpText()
{
    // In this raw string, line breaks and quotes count as typed. A closing parenthesis directly
    // followed by a double quote would end it early.
    return R"(Usage: xrn5816-sim [options]

Simulates an XRN-5816 module on a pseudo-terminal, so that Xrn5816Util and
xrn5816ctl can be tried without hardware. The first line printed is the
serial port to use, for example /dev/pts/5. Point the program at that path
(or at the --link path). Stop the simulator with Ctrl+C.

The module answers as a real one does: 8N1 bytes, requests and replies as
hex-text frames, values kept per setting; writes are kept and echoed; after
a Reboot command or a change of Application it is silent for a while, sends
a few start-up bytes and then answers again with the settings it kept in
flash. With "Volatile storage" 0 (the factory value) every change goes to
flash at once; with 1 changes are lost at a reboot unless "Persist all
settings" (the window's Store button) was used since.

Factory values: type 5816, firmware v2.3, FPGA v12, S/N 16.001.234,
production date 2019.6, I2C address 0x42, 115200 baud, normal application,
mode 0. Network: 192.168.10.5, mask 255.255.255.0, gateway 192.168.10.1
(with DHCP on it shows the lease 192.168.10.117), MAC 00.50.C2.8D.58.16,
IPv4 and IPv6, fd00:10::5/64 via fd00:10::1. ASI inputs: port 1 receives
38.0 Mbit/s of 188-byte packets; port 2 24.9 Mbit/s of 204-byte packets,
more than its 20 Mbit/s limit, so its dropped count grows; ports 3 and 4
have no carrier, port 4 is disabled. Counters grow while time passes.
IP transmit: channels 1 and 2 send to 239.10.0.1 and 239.10.0.2, UDP port
1234, RTP, 7 packets per datagram, channel 2 with FEC 10x10 (2D); channels 3
and 4 are off. More than 100 Mbit/s in all sets the channel status to 1.

Module:
  --type N              device type: 5816 (default), 5800 or 5857; 5800 and
                        5857 take firmware by their own upgrade procedures;
                        any other number poses as a module of another kind
  --mode N              operational mode, category 2 setting 1 (default 0)
  --application N       1 normal application (default), 0 failsafe
  --firmware-version N  firmware version, 23 is shown as v2.3 (default 23)
  --serial-number N     serial number, 16001234 is shown as 16.001.234
                        (default 16001234)
  --state FILE          load the settings kept in flash from FILE at start and
                        write them back whenever they are stored; without it
                        every start is a factory-fresh module

Timing:
  --baud N              pace every byte in both directions at 10 bits per byte
                        of N baud, as a real line does (default: no pacing)
  --turnaround-ms N     the module's delay before each reply (default 0)
  --reboot-ms N         silence after a reboot (default 3000)
  --program-ms N        length of the programming stage of an upgrade
                        (default 1500)

Records:
  --link PATH           also make PATH a symbolic link to the port (removed
                        when the simulator ends, unless another simulator
                        took it over meanwhile)
  --log FILE            one line per request and per reply:
                          <seconds> <kind> <length> <hex bytes> <text>
                        seconds since start with 6 decimals; kind REQ request
                        taken in, REP reply sent, NOISE start-up bytes, BAD
                        bytes thrown away (garbage, bad checksum, malformed),
                        IGN request ignored while rebooting; text shows
                        printable characters as they are and every other
                        byte as <STX>, <ETX> or <hh>. A read of category
                        0x82 setting 6 for channel 3 looks like
                          0.503212 REQ 15 023430383230367230303032393803 <STX>408206r000298<ETX>
  --stats FILE          on exit and on SIGUSR1 write a summary, one key=value
                        per line: requests, replies (exchanges), unanswered,
                        request_bytes, reply_bytes, noise_bytes,
                        discarded_bytes, reboots, baud, turnaround_ms (as
                        set), wire_ms (line time of all request and reply
                        bytes at 10 bits per byte, at 115200 without --baud),
                        reply_latency_ms_avg and _max (from a request's last
                        byte to its reply's last byte), elapsed_ms
  --save-firmware FILE  write each firmware image received by an upgrade
                        to FILE once its upload is complete

Faults (request numbers count the well-formed requests from 1):
  --drop N              no reply to request N
  --drop-every N        no reply to every Nth request
  --late N              reply to request N only after the host's time-out
  --late-every N        the same for every Nth request
  --late-ms N           how long after the time-out a late reply comes
                        (default 200)
  --late-by N:MS        reply to request N MS milliseconds later than usual,
                        e.g. --late-by 1:500 answers the first request after
                        the host's 300 ms time-out, when its next request is
                        on the line; may be given for several requests. The
                        module answers in order: the replies to the requests
                        after N wait behind the late one
  --bad-checksum N      reply to request N with a wrong checksum
  --bad-checksum-every N  the same for every Nth request
  --busy CAT[:SET]      answer that setting (every setting of the category
                        when SET is left out) with "busy" (letter B);
                        numbers decimal or 0x hex, e.g. --busy 0x83:4
  --error CAT[:SET]     answer it with "error" (letter E)
  --fail-programming    an upgrade fails while programming
  --fail-verify         an upgrade fails its verification
  --silent              never answer anything
  --echo                send every request back as it came and answer
                        nothing, as a loopback plug or a line that echoes does
  --lose-reboots N      the first N Reboot writes do nothing, as if lost on
                        the line: no restart follows them

  --exit-with-parent    end when the program that started the simulator ends
                        (for test programs)
  --help, -h            this text

Replies: a read gets the setting's value, a write the value kept; a setting
the module does not have, a write to a read-only setting or a value of the
wrong length gets "error" (E). Frames with a bad checksum or a broken layout
get no reply, as on a noisy line.
)";
}

std::string SimStatsText(const SimStats &s, const SimLatency &latency, const SimFrontOptions &o, double elapsedMs)
{
    // Without --baud there is no pacing, but a line time still needs a rate, so 115200 stands in,
    // and that is also the figure printed as baud.
    const double baud = o.baud > 0 ? o.baud : 115200.0;
    // Ten bits per byte, times 1000 for milliseconds: 1152 bytes at 115200 baud give 100 ms.
    // Start-up noise and discarded bytes are not counted.
    const double wireMs = static_cast<double>(s.requestBytes + s.replyBytes) * 10.0 * 1000.0 / baud;
    char text[1024];
    // Arguments must follow the order of the keys in the format. The casts make the int64_t
    // counters match %lld on platforms where that type is a long. The reply count is passed twice,
    // as replies and as exchanges. With no latency samples the average is printed as 0, avoiding a
    // division by zero.
    std::snprintf(text, sizeof text,
                  "requests=%lld\nreplies=%lld\nexchanges=%lld\nunanswered=%lld\nrequest_bytes=%lld\n"
                  "reply_bytes=%lld\nnoise_bytes=%lld\ndiscarded_bytes=%lld\nreboots=%lld\nbaud=%.0f\n"
                  "turnaround_ms=%.3f\nwire_ms=%.3f\nreply_latency_ms_avg=%.3f\nreply_latency_ms_max=%.3f\n"
                  "elapsed_ms=%.3f\n",
                  static_cast<long long>(s.requests), static_cast<long long>(s.replies),
                  static_cast<long long>(s.replies), static_cast<long long>(s.unanswered),
                  static_cast<long long>(s.requestBytes), static_cast<long long>(s.replyBytes),
                  static_cast<long long>(s.noiseBytes), static_cast<long long>(s.discardedBytes),
                  static_cast<long long>(s.reboots), baud, o.module.turnaroundMs, wireMs,
                  latency.count > 0 ? latency.totalMs / static_cast<double>(latency.count) : 0.0, latency.maxMs,
                  elapsedMs);
    return text;
}

// Builds one log record without a line break at the end; the caller adds it. With `length` 0 the
// hex column is empty, which leaves two blanks after the length.
std::string SimLogLine(double atMs, const char *kind, const uint8_t *bytes, size_t length)
{
    char head[64];
    // `atMs` is in milliseconds and six decimals of a second keep its microseconds: 503.212
    // becomes 0.503212. `kind` has to be a short word, as anything beyond the buffer is cut off.
    std::snprintf(head, sizeof head, "%.6f %s %zu ", atMs / 1000.0, kind, length);
    std::string line = head;
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i) {
        // High half first, so 0x3A is written as 3A.
        line += digits[bytes[i] >> 4];
        line += digits[bytes[i] & 0x0F];
    }
    line += ' ';
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        if (b == 0x02) {
            line += "<STX>";
        } else if (b == 0x03) {
            line += "<ETX>";
        } else if (b > 0x20 && b < 0x7F && b != '<') {
            // Blanks do not come this way but appear as <20>, which keeps the text column in one
            // piece. The character < is excluded too and appears as <3C>, so an opening bracket in
            // the log always starts an escape.
            line += static_cast<char>(b);
        } else {
            line += '<';
            line += digits[b >> 4];
            line += digits[b & 0x0F];
            line += '>';
        }
    }
    return line;
}
