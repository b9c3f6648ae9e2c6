// A scripted module on the far side of the protocol's hooks, for tests.
//
// Constructing a FakeTransport clears the global handler state and installs
// the fake's hooks (all four, or the ones chosen); destroying it clears the
// handler state again and puts back the hooks that were installed before
// (none, unless fakes are nested: a fake made inside a test whose fixture
// holds one hands the handler back to the fixture's). The fake keeps an input stream like a serial port's:
// each transmitted frame releases the next scripted answer into the stream,
// and the receive hook takes from the stream up to the length asked for.
// Bytes beyond that length stay in the stream for the next receive, as they
// would in a real port.
//
//   FakeTransport port;
//   port.ReplyFrame("400103R00000007");          // answer to the 1st frame
//   port.NoReply();                              // the 2nd frame goes unanswered
//   port.FailTransmit();                         // the 3rd transmit fails
//   ... run operations ...
//   port.sent[0] == fake::Frame("400103r")       // what went out, frame by frame
//
// When the script is used up, `portGone` (if set) is asked first whether the
// port has vanished, then `responder` (if set) for the answer to each further
// frame; without one, further frames go unanswered.
//
// The fake also installs a clock for the transaction's time-out: `nowMs`,
// moved on by `byteMs` for each byte received, and to the end of its
// time-out by a receive that ends short (it waited that out).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "xrn_handler.h"

namespace fake {

using Bytes = std::vector<uint8_t>;

// The characters of `text` as bytes (control bytes written as "\x02" etc.).
inline Bytes Raw(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// A complete frame: STX, the body, the checksum of the body as two upper-case
// hex digits, ETX. Frame("400103r") is the read of category 1, setting 3.
inline Bytes Frame(const std::string &body)
{
    Bytes frame;
    frame.reserve(body.size() + 4);
    frame.push_back(XRN_STX);
    for (char c : body)
        frame.push_back(static_cast<uint8_t>(c));
    const uint8_t sum = XrnChecksum(frame.data() + 1, static_cast<int32_t>(body.size()));
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum);
    frame.push_back(static_cast<uint8_t>(digits[0]));
    frame.push_back(static_cast<uint8_t>(digits[1]));
    frame.push_back(XRN_ETX);
    return frame;
}

// Readable form of a frame for failure messages: "<STX>400103r66<ETX>",
// other non-printing bytes as "<xx>".
inline std::string Printable(const Bytes &bytes)
{
    std::string text;
    for (uint8_t b : bytes) {
        if (b == XRN_STX)
            text += "<STX>";
        else if (b == XRN_ETX)
            text += "<ETX>";
        else if (b >= 0x20 && b < 0x7F)
            text += static_cast<char>(b);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02x>", b);
            text += hex;
        }
    }
    return text;
}

// The receive lengths of a reply of `replyLength` bytes that arrives whole:
// the shortest frame first, then the rest.
inline std::vector<int32_t> ReceiveSteps(int32_t replyLength)
{
    if (replyLength <= 11)
        return {replyLength};
    return {11, replyLength - 11};
}

} // namespace fake

class FakeTransport
{
  public:
    enum Hook : unsigned { kRx = 1, kTx = 2, kSleep = 4, kIdle = 8, kAll = 15 };

    explicit FakeTransport(unsigned hooks = kAll)
        : previous_{XrnHandler.context,  XrnHandler.RxFunc,    XrnHandler.TxFunc,      XrnHandler.SleepFunc,
                    XrnHandler.IdleFunc, XrnHandler.ClockFunc, XrnHandler.clockContext}
    {
        XrnResetHandler();
        XrnInstallHooks(this, hooks & kRx ? &Rx : nullptr, hooks & kTx ? &Tx : nullptr,
                        hooks & kSleep ? &Sleep : nullptr, hooks & kIdle ? &Idle : nullptr);
        XrnInstallClock(this, &Clock);
    }
    ~FakeTransport()
    {
        XrnResetHandler();
        XrnInstallHooks(previous_.context, previous_.rx, previous_.tx, previous_.sleep, previous_.idle);
        XrnInstallClock(previous_.clockContext, previous_.clock);
    }
    FakeTransport(const FakeTransport &) = delete;
    FakeTransport &operator=(const FakeTransport &) = delete;

    // --- Script: one entry per transmitted frame, in order. ---

    // These bytes arrive in answer to the next frame (any bytes: a frame, part
    // of one, garbage, or more than one frame).
    void Reply(const fake::Bytes &bytes) { script_.push_back({Action::kAnswer, bytes}); }
    // A well-formed frame with this body arrives in answer to the next frame.
    void ReplyFrame(const std::string &body) { Reply(fake::Frame(body)); }
    // Nothing arrives in answer to the next frame: its receive gets no byte.
    void NoReply() { script_.push_back({Action::kAnswer, {}}); }
    // The next transmit fails with XRN_E_TX_FAILED; nothing arrives.
    void FailTransmit() { script_.push_back({Action::kFailTransmit, {}}); }

    // Overrides the next receive call, whatever the stream holds: it copies
    // `bytes` into the buffer (all of them, up to the frame buffer's size, so
    // more than asked imitates a hook that delivers a longer answer), stores
    // `count` as the number received (even one that lies) and returns
    // `result`. For hooks that misbehave; the stream is left alone.
    void ForceReceive(XrnResult result, const fake::Bytes &bytes, int32_t count)
    {
        forced_.push_back({result, bytes, count});
    }

    // Answers frames once the script is used up: gets the transmitted frame,
    // returns the bytes that arrive (empty: no answer).
    std::function<fake::Bytes(const fake::Bytes &frame)> responder;
    // Once the script is used up: true makes each further transmit fail with
    // XRN_E_TX_FAILED before the responder sees the frame, as on a port that
    // has vanished.
    std::function<bool()> portGone;

    // Runs inside the idle hook (after it has been counted), e.g. to try a
    // second transaction while one runs.
    std::function<void()> onIdle;

    // --- Observations. ---

    std::vector<fake::Bytes> sent;   // every frame handed to the transmit hook
    std::vector<int32_t> rxWanted;   // the length asked for by each receive
    std::vector<int32_t> rxTimeouts; // the time-out given to each receive (ms)
    std::vector<int32_t> sleeps;     // each sleep asked for (ms); the fake does not wait
    int idleCalls = 0;
    std::deque<uint8_t> input; // bytes arrived and not yet received
    double nowMs = 0;          // the clock the transaction reads
    double byteMs = 0;         // clock time each received byte takes

    int RxCalls() const { return static_cast<int>(rxWanted.size()); }
    int TxCalls() const { return static_cast<int>(sent.size()); }
    // True when every scripted answer has been used.
    bool ScriptDone() const { return script_.empty() && forced_.empty(); }

  private:
    enum class Action { kAnswer, kFailTransmit };
    struct Step {
        Action action;
        fake::Bytes bytes;
    };
    struct Forced {
        XrnResult result;
        fake::Bytes bytes;
        int32_t count;
    };

    static FakeTransport *Self(void *context) { return static_cast<FakeTransport *>(context); }

    static XrnResult Tx(void *context, int32_t, const uint8_t *buffer, int32_t length)
    {
        FakeTransport *self = Self(context);
        self->sent.emplace_back(buffer, buffer + length);
        fake::Bytes answer;
        if (!self->script_.empty()) {
            const Step step = self->script_.front();
            self->script_.pop_front();
            if (step.action == Action::kFailTransmit)
                return XRN_E_TX_FAILED;
            answer = step.bytes;
        } else if (self->portGone && self->portGone()) {
            return XRN_E_TX_FAILED;
        } else if (self->responder) {
            answer = self->responder(self->sent.back());
        }
        self->input.insert(self->input.end(), answer.begin(), answer.end());
        return XRN_OK;
    }

    static XrnResult Rx(void *context, int32_t, uint8_t *buffer, int32_t wanted, int32_t *received, int32_t timeoutMs)
    {
        FakeTransport *self = Self(context);
        self->rxWanted.push_back(wanted);
        self->rxTimeouts.push_back(timeoutMs);
        if (!self->forced_.empty()) {
            const Forced forced = self->forced_.front();
            self->forced_.pop_front();
            const size_t room =
                buffer == XrnHandler.frame ? sizeof XrnHandler.frame : static_cast<size_t>(std::max(wanted, 0));
            const size_t n = std::min(forced.bytes.size(), room);
            std::copy(forced.bytes.begin(), forced.bytes.begin() + static_cast<std::ptrdiff_t>(n), buffer);
            *received = forced.count;
            return forced.result;
        }
        const double start = self->nowMs;
        int32_t count = 0;
        while (count < wanted && !self->input.empty()) {
            buffer[count++] = self->input.front();
            self->input.pop_front();
            self->nowMs += self->byteMs;
        }
        *received = count;
        if (count == wanted)
            return XRN_OK;
        self->nowMs = std::max(self->nowMs, start + timeoutMs);
        return count > 0 ? XRN_E_TIME_OUT : XRN_E_RX_FAILED;
    }

    static int32_t Sleep(void *context, int32_t milliseconds)
    {
        Self(context)->sleeps.push_back(milliseconds);
        return 0;
    }

    static int32_t Idle(void *context)
    {
        FakeTransport *self = Self(context);
        ++self->idleCalls;
        if (self->onIdle)
            self->onIdle();
        return 0;
    }

    static int64_t Clock(void *context) { return static_cast<int64_t>(Self(context)->nowMs); }

    struct Hooks {
        void *context;
        XrnRxFunc rx;
        XrnTxFunc tx;
        XrnSleepFunc sleep;
        XrnIdleFunc idle;
        XrnClockFunc clock;
        void *clockContext;
    };

    Hooks previous_;
    std::deque<Step> script_;
    std::deque<Forced> forced_;
};
