// A noisy line between the protocol library and the real serial port: the
// ComPort's hooks wrapped so that a test can flip one bit of a reply or put a
// burst of garbage in front of it, exchange by exchange (the library reads
// a reply in several receives; a fault is chosen when the request goes out
// and lands in whichever receive carries its place). Requests pass
// unchanged, so every request reaches the simulator as sent and the
// simulator's request numbers (which its own faults count) equal the number
// of frames transmitted here.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if defined(XRN_ASAN_RUNTIME)
// The sanitizer runtime's count of live heap bytes (its header is not
// always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "com_port.h"
#include "xrn_catalogue.h"
#include "xrn_handler.h"
#include "xrn_result.h"

class FaultLine {
public:
    enum class Inject { None, BitFlip, Garbage };

    explicit FaultLine(ComPort &port, uint32_t seed) : port_(port), random_(seed) {}

    // Puts this line's hooks in place of the port's (call after the open).
    void Install() { XrnInstallHooks(this, &Rx, &Tx, &Sleep, &Idle); }

    // The fault for the next exchange only.
    void InjectNext(Inject what) { next_ = what; }

    // From now on every reply, by chance: a bit flip one time in
    // `flipOneIn`, garbage in front one time in `garbageOneIn` (0: never).
    void InjectAtRandom(uint32_t flipOneIn, uint32_t garbageOneIn)
    {
        flipOneIn_ = flipOneIn;
        garbageOneIn_ = garbageOneIn;
    }

    // Faults done so far.
    long Flips() const { return flips_; }
    long GarbageBursts() const { return garbageBursts_; }

    // Frames transmitted so far: the simulator's number of the last request.
    int64_t Requests() const { return requests_; }

    // Category and setting of request number n (from 1), once KeepRequests
    // has been called before it went out; {-1, -1} when not kept.
    void KeepRequests() { keep_ = true; }
    std::pair<int32_t, int32_t> RequestOf(int64_t n) const
    {
        return n >= 1 && n <= static_cast<int64_t>(kept_.size()) ? kept_[static_cast<size_t>(n - 1)]
                                                                 : std::pair<int32_t, int32_t>{-1, -1};
    }

    // What the last exchange's receives did.
    struct Record {
        Inject injected = Inject::None;  // what was actually done (a flip needs its byte to come)
        int32_t count = 0;               // bytes of the reply frame handed to the library
        int32_t flipAt = -1;             // offset in the frame of the flipped byte
        int garbage = 0;                 // garbage bytes in front
    };
    const Record &Last() const { return last_; }
    void ClearRecord() { last_ = Record{}; }

    std::mt19937 &Random() { return random_; }

private:
    static XrnResult Rx(void *context, int32_t address, uint8_t *buffer, int32_t wanted, int32_t *received,
                        int32_t timeoutMs)
    {
        auto *self = static_cast<FaultLine *>(context);
        Record &record = self->last_;
        // Where this receive writes in the library's frame buffer.
        const bool inFrame = buffer >= XrnHandler.frame && buffer < XrnHandler.frame + XRN_FRAME_BUFFER_SIZE;
        const int32_t offset = inFrame ? static_cast<int32_t>(buffer - XrnHandler.frame) : 0;
        if (self->pending_ == Inject::Garbage && wanted > 1) {
            // A burst from the line before the reply. It is shorter than
            // this receive, so that the receive still waits for the reply
            // itself.
            self->pending_ = Inject::None;
            const int32_t length = std::min<int32_t>(wanted - 1, 1 + static_cast<int32_t>(self->random_() % 24));
            self->FillGarbage(buffer, length);
            int32_t got = 0;
            ComPortReceive(&self->port_, address, buffer + length, wanted - length, &got, timeoutMs);
            *received = length + got;
            record.injected = Inject::Garbage;
            record.garbage = length;
            ++self->garbageBursts_;
            record.count = offset + *received;
            return *received == wanted ? XRN_OK : XRN_E_TIME_OUT;
        }
        const XrnResult result = ComPortReceive(&self->port_, address, buffer, wanted, received, timeoutMs);
        record.count = offset + *received;
        const int32_t at = self->flipAt_ - offset;
        if (self->pending_ == Inject::BitFlip && at >= 0 && at < *received) {
            self->pending_ = Inject::None;
            record.injected = Inject::BitFlip;
            record.flipAt = self->flipAt_;
            buffer[at] ^= static_cast<uint8_t>(1u << (self->random_() % 8));
            ++self->flips_;
        }
        return result;
    }

    static XrnResult Tx(void *context, int32_t address, const uint8_t *buffer, int32_t length)
    {
        auto *self = static_cast<FaultLine *>(context);
        ++self->requests_;
        if (self->keep_) {
            self->kept_.resize(static_cast<size_t>(self->requests_), {-1, -1});
            self->kept_.back() = {XrnHandler.request.category & 0xFF, XrnHandler.request.setting & 0xFF};
        }
        // This exchange's fault, and for a flip its place in the reply the
        // library expects (the records are filled before the send).
        Inject what = self->next_;
        self->next_ = Inject::None;
        if (what == Inject::None && self->flipOneIn_ > 0 && self->random_() % self->flipOneIn_ == 0)
            what = Inject::BitFlip;
        else if (what == Inject::None && self->garbageOneIn_ > 0 && self->random_() % self->garbageOneIn_ == 0)
            what = Inject::Garbage;
        self->pending_ = what;
        self->last_ = Record{};
        const int32_t replyLength =
            2 * (XrnHandler.reply.dataCount + 4) + 3 + 4 * XrnCategoryIndexed(XrnHandler.request.category);
        self->flipAt_ = static_cast<int32_t>(self->random_() % static_cast<uint32_t>(std::max(replyLength, 1)));
        return ComPortTransmit(&self->port_, address, buffer, length);
    }

    static int32_t Sleep(void *context, int32_t milliseconds)
    {
        return ComPortSleep(&static_cast<FaultLine *>(context)->port_, milliseconds);
    }

    static int32_t Idle(void *context) { return ComPortIdle(&static_cast<FaultLine *>(context)->port_); }

    // Random bytes, a piece of a module's start-up text, or the start of a
    // frame cut short: what a noisy line or a restarting module puts out.
    void FillGarbage(uint8_t *buffer, int32_t length)
    {
        static const char kNoise[] = "\r\n\x11XRN boot 1.3\r\nchecking flash... ok\r\n\xFF\xFE";
        static const char kCutFrame[] = "\x02" "400105R000016";
        const uint32_t kind = random_() % 3;
        for (int32_t i = 0; i < length; ++i) {
            if (kind == 0)
                buffer[i] = static_cast<uint8_t>(random_());
            else if (kind == 1)
                buffer[i] = static_cast<uint8_t>(kNoise[i % (sizeof kNoise - 1)]);
            else
                buffer[i] = static_cast<uint8_t>(kCutFrame[i % (sizeof kCutFrame - 1)]);
        }
    }

    ComPort &port_;
    std::mt19937 random_;
    Inject next_ = Inject::None;
    Inject pending_ = Inject::None; // the fault of the exchange under way, not yet done
    int32_t flipAt_ = -1;
    uint32_t flipOneIn_ = 0;
    uint32_t garbageOneIn_ = 0;
    long flips_ = 0;
    long garbageBursts_ = 0;
    int64_t requests_ = 0;
    bool keep_ = false;
    std::vector<std::pair<int32_t, int32_t>> kept_;
    Record last_;
};

// The resident set size of this process in KiB (0 when unknown).
inline long ResidentKiB()
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib;
}

// What the soak watches for growth, in KiB: the live heap under
// AddressSanitizer (whose quarantine of freed blocks makes the resident set
// grow by design), else the resident set.
inline long WatchedMemoryKiB()
{
#if defined(XRN_ASAN_RUNTIME)
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return ResidentKiB();
#endif
}

// A whole number from the environment, or `fallback`.
inline long EnvNumber(const char *name, long fallback)
{
    const char *text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end && *end == '\0' && value > 0 ? value : fallback;
}

// Reads "key=value" from the simulator's --stats file; -1 when absent.
inline long long StatsValue(const std::string &path, const char *key)
{
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (!file)
        return -1;
    char line[256];
    long long value = -1;
    const size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, file))
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == '=')
            value = std::atoll(line + keyLength + 1);
    std::fclose(file);
    return value;
}

// The name of a result code, or its number when it has none.
inline std::string ResultText(XrnResult result)
{
    const char *name = XrnResultName(result);
    return name ? name : "result " + std::to_string(result);
}

// The seed of a soak's random choices: XRN_SOAK_SEED, or a fixed one.
inline uint32_t SoakSeed()
{
    return static_cast<uint32_t>(EnvNumber("XRN_SOAK_SEED", 5816));
}

// Prints "  <title>:" and one line per name with its count.
inline void PrintCounts(const char *title, const std::map<std::string, long> &counts)
{
    std::printf("  %s:\n", title);
    for (const auto &[name, count] : counts)
        std::printf("    %-58s %6ld\n", name.c_str(), count);
}

// Every soak leaves the protocol's handler as it found it.
class SoakTest : public ::testing::Test {
protected:
    void TearDown() override { XrnResetHandler(); }
};
