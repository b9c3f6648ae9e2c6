// The simulated module behind the protocol's transport hooks, in-process and
// on a virtual clock: no pseudo-terminal, no real waiting.
//
//   SimModule module(config);
//   SimHookPort port(module);
//   port.Install();                       // XrnInstallHooks(&port, ...)
//   XrnGetValue(1, 3, 0, &value);         // answered by the model
//
// The clock starts at 0 ms. A transmitted frame reaches the module after its
// line time (at the given baud rate, 10 bits per byte; no time without one)
// and the module's answer becomes readable byte by byte in the same way. The
// receive hook waits on the virtual clock: it returns as soon as the wanted
// bytes are there, or moves the clock to its time-out. The sleep hook moves
// the clock on. So every time-out, reboot and upgrade stage of the model
// plays out exactly as over a real line, only without the waiting.
#pragma once

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

#include "sim_module.h"
#include "xrn_handler.h"

class SimHookPort {
public:
    explicit SimHookPort(SimModule &module, double baud = 0)
        : module_(module), byteMs_(baud > 0 ? 10.0 * 1000.0 / baud : 0.0)
    {
    }

    // Installs this port's hooks (no idle hook) and its virtual clock, on
    // which the transaction keeps its time-out, in the protocol's handler
    // state.
    void Install()
    {
        XrnInstallHooks(this, &Rx, &Tx, &Sleep, nullptr);
        XrnInstallClock(this, &Clock);
    }

    double NowMs() const { return now_; }
    void Advance(double ms) { now_ += ms; }
    // Bytes the module has sent that are readable by now.
    size_t Readable() const
    {
        return static_cast<size_t>(std::count_if(input_.begin(), input_.end(),
                                                 [this](const auto &b) { return b.first <= now_; }));
    }

    // Every frame transmitted, in order.
    std::vector<SimBytes> sent;

    static XrnResult Tx(void *context, int32_t, const uint8_t *buffer, int32_t length)
    {
        auto *self = static_cast<SimHookPort *>(context);
        if (length < 0)
            return XRN_E_TX_FAILED;
        self->sent.emplace_back(buffer, buffer + length);
        const double arrived = self->now_ + length * self->byteMs_;
        for (SimEmission &e : self->module_.Feed(buffer, static_cast<size_t>(length), arrived))
            self->Queue(e);
        return XRN_OK;
    }

    static XrnResult Rx(void *context, int32_t, uint8_t *buffer, int32_t wanted, int32_t *received, int32_t timeoutMs)
    {
        auto *self = static_cast<SimHookPort *>(context);
        const double deadline = self->now_ + std::max(0, timeoutMs);
        int32_t count = 0;
        double last = self->now_;
        while (count < wanted && !self->input_.empty() && self->input_.front().first <= deadline) {
            last = std::max(last, self->input_.front().first);
            buffer[count++] = self->input_.front().second;
            self->input_.pop_front();
        }
        *received = count;
        self->now_ = count == wanted ? last : deadline;
        return count == wanted ? XRN_OK : count > 0 ? XRN_E_TIME_OUT : XRN_E_RX_FAILED;
    }

    static int32_t Sleep(void *context, int32_t milliseconds)
    {
        static_cast<SimHookPort *>(context)->now_ += std::max(0, milliseconds);
        return 0;
    }

    // Whole milliseconds of the virtual clock, rounded up: a receive that
    // ended between two of them has used the one it began.
    static int64_t Clock(void *context)
    {
        return static_cast<int64_t>(std::ceil(static_cast<SimHookPort *>(context)->now_));
    }

private:
    void Queue(const SimEmission &e)
    {
        const double start = std::max(e.atMs, lineFreeMs_);
        for (size_t k = 0; k < e.bytes.size(); ++k) {
            const double at = start + static_cast<double>(k + 1) * byteMs_;
            const auto pos = std::upper_bound(input_.begin(), input_.end(), at,
                                              [](double t, const auto &b) { return t < b.first; });
            input_.insert(pos, {at, e.bytes[k]});
        }
        lineFreeMs_ = start + static_cast<double>(e.bytes.size()) * byteMs_;
    }

    SimModule &module_;
    double byteMs_;
    double now_ = 0;
    double lineFreeMs_ = 0;
    std::deque<std::pair<double, uint8_t>> input_;
};
