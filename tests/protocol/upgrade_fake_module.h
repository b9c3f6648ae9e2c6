// A module with state on the far side of the protocol's hooks, for the
// upgrade engine's tests: it decodes every frame it gets, answers reads from
// per-setting value sequences, echoes writes, keeps the upload blocks and
// decodes them again (hex or packed) so that a test can compare the image it
// received with the file. It also serves as the engine's data source and
// progress report.
//
//   UpgradeFakeModule module(file);
//   module.Healthy(3);                      // an XRN-5816 that upgrades cleanly
//   module.Values(0x86, 3, {1, 1, 7});      // "Status" reads 1, 1, then 7 for good
//   EXPECT_EQ(XrnUpgradeFirmware(size), XRN_E_UPG_FAILED);
//   module.Image() == file
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_transport.h"
#include "xrn_catalogue.h"
#include "xrn_handler.h"
#include "xrn_upgrade.h"

namespace upg {

using fake::Bytes;

// One request as the module understood it.
struct Request {
    int32_t category = 0;
    int32_t setting = 0;
    bool read = false;
    int32_t index = 0;   // 0 for categories without an index
    Bytes data;          // the data field as it came (hex digits or packed bytes)
};

inline bool IsBlock(int32_t category, int32_t setting)
{
    return (category == 0x80 && setting == 2) || (category == 0x85 && setting == 3) ||
           (category == 0x86 && setting == 7);
}

inline int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // the engine sends upper-case digits only
}

// Hex text back to bytes, in text order. Fails the test on anything but
// upper-case hex digit pairs.
inline Bytes FromHex(const Bytes &text)
{
    Bytes out;
    if (text.size() % 2 != 0)
        ADD_FAILURE() << "odd number of hex digits: " << text.size();
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            ADD_FAILURE() << "no hex digit pair at " << i;
            return out;
        }
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return out;
}

// Packed bytes back to the original ones, bit by bit: each byte carries 7
// bits of the stream in its low bits, the first bit in bit 0. The bits left
// over at the end (fewer than 8) are padding and must be zero.
inline Bytes Unpack7Bit(const Bytes &packed)
{
    Bytes out;
    uint32_t byte = 0;
    int filled = 0;
    for (uint8_t b : packed) {
        if ((b & 0x80) == 0) {
            ADD_FAILURE() << "packed byte without bit 7";
            return out;
        }
        for (int bit = 0; bit < 7; ++bit) {
            byte |= ((b >> bit) & 1u) << filled;
            if (++filled == 8) {
                out.push_back(static_cast<uint8_t>(byte));
                byte = 0;
                filled = 0;
            }
        }
    }
    if (byte != 0)
        ADD_FAILURE() << "padding bits not zero";
    return out;
}

// Whether a block came as hex text or packed.
enum class Form { kHex, kPacked };

class UpgradeFakeModule {
public:
    explicit UpgradeFakeModule(Bytes file = {}, unsigned hooks = FakeTransport::kAll)
        : port(hooks), file_(std::move(file))
    {
        current_ = this;
        port.responder = [this](const Bytes &frame) { return Answer(frame); };
        XrnInstallUpgradeFunctions(&Read, &Progress);
    }
    ~UpgradeFakeModule() { current_ = nullptr; }
    UpgradeFakeModule(const UpgradeFakeModule &) = delete;
    UpgradeFakeModule &operator=(const UpgradeFakeModule &) = delete;

    FakeTransport port;

    // --- The module's behaviour. ---

    // What the reads of a setting give, one value per read; the last value
    // stays. A setting never given values reads 0.
    void Values(int32_t category, int32_t setting, std::vector<uint32_t> values)
    {
        values_[{category, setting}] = std::deque<uint32_t>(values.begin(), values.end());
    }

    // A module of the procedure's device type that runs it through cleanly:
    // procedure 1 with firmware version 14 (packed form), procedure 2 in
    // mode 1 and busy for a while after the erase, procedure 3 reaching each
    // stage's state at its first poll.
    void Healthy(int procedure)
    {
        if (procedure == 1) {
            Values(0x01, 5, {5800});
            Values(0x01, 3, {14});
            Values(0x80, 5, {40, 100});
        } else if (procedure == 2) {
            Values(0x01, 5, {5857});
            Values(0x01, 7, {3});
            Values(0x85, 1, {1});
            Values(0x01, 12, {1, 1, 0});
            Values(0x85, 4, {1});
        } else {
            Values(0x01, 5, {5816});
            Values(0x86, 3, {2, 4, 6});
            Values(0x86, 4, {100});
        }
    }

    // Decides the answer to a request before the module does: nullopt lets
    // the module answer, empty bytes leave the request unanswered, other
    // bytes arrive as they are. `nth` counts the earlier requests of the same
    // category and setting.
    std::function<std::optional<Bytes>(const Request &request, int nth)> intercept;

    // The data source fails on this call (1 is the first); 0: never.
    int failReadCall = 0;
    // Leave the progress report out of the installed functions.
    void WithoutProgressReport() { XrnInstallUpgradeFunctions(&Read, nullptr); }

    // --- Observations. ---

    std::vector<Request> requests;                    // every frame, decoded
    std::vector<std::pair<int32_t, int8_t>> progress; // phase and percent, in order
    std::vector<int32_t> readCounts;                  // the count of each data source call

    // The upload blocks, in the order they came.
    std::vector<Request> Blocks() const
    {
        std::vector<Request> blocks;
        for (const Request &r : requests) {
            if (!r.read && IsBlock(r.category, r.setting))
                blocks.push_back(r);
        }
        return blocks;
    }

    static Form FormOf(const Request &block)
    {
        for (uint8_t b : block.data) {
            if (b < 0x80)
                return Form::kHex;
        }
        return Form::kPacked;
    }

    // The image the module received: every block decoded in its own form,
    // in order. Fails the test when the indexes do not run 1, 2, 3, ...
    Bytes Image() const
    {
        Bytes image;
        int32_t expected = 1;
        for (const Request &block : Blocks()) {
            EXPECT_EQ(block.index, expected++);
            const Bytes part = FormOf(block) == Form::kPacked ? Unpack7Bit(block.data) : FromHex(block.data);
            image.insert(image.end(), part.begin(), part.end());
        }
        return image;
    }

    // The writes to a setting (not the blocks), as numbers.
    std::vector<uint32_t> Written(int32_t category, int32_t setting) const
    {
        std::vector<uint32_t> values;
        for (const Request &r : requests) {
            if (!r.read && r.category == category && r.setting == setting) {
                uint32_t v = 0;
                for (uint8_t b : FromHex(r.data))
                    v = v << 8 | b;
                values.push_back(v);
            }
        }
        return values;
    }

    // The reads of a setting handed to the transmit hook, whether or not
    // they went out and whether or not the module saw them.
    int ReadsSent(int32_t category, int32_t setting) const
    {
        const std::string read =
            "40" + Hex(static_cast<uint32_t>(category), 2) + Hex(static_cast<uint32_t>(setting), 2) + "r";
        int n = 0;
        for (const Bytes &frame : port.sent)
            n += frame.size() > read.size() && std::equal(read.begin(), read.end(), frame.begin() + 1);
        return n;
    }

    int Count(int32_t category, int32_t setting) const
    {
        int n = 0;
        for (const Request &r : requests)
            n += r.category == category && r.setting == setting;
        return n;
    }

    // The fake clock: every pause the engine asked for, in ms.
    int64_t SleptMs() const
    {
        int64_t sum = 0;
        for (int32_t ms : port.sleeps)
            sum += ms;
        return sum;
    }

    // "r 01/05", "w 86/02 00", "w 86/07 #1 1171" (a block: index and length).
    static std::string Describe(const Request &r)
    {
        char text[64];
        if (r.read)
            std::snprintf(text, sizeof text, "r %02X/%02X", r.category, r.setting);
        else if (IsBlock(r.category, r.setting))
            std::snprintf(text, sizeof text, "w %02X/%02X #%d %zu", r.category, r.setting, r.index, r.data.size());
        else
            std::snprintf(text, sizeof text, "w %02X/%02X %s", r.category, r.setting,
                          std::string(r.data.begin(), r.data.end()).c_str());
        return text;
    }

    std::vector<std::string> Transcript() const
    {
        std::vector<std::string> lines;
        for (const Request &r : requests)
            lines.push_back(Describe(r));
        return lines;
    }

private:
    static inline UpgradeFakeModule *current_ = nullptr;

    static XrnResult Read(uint8_t *buffer, int32_t count)
    {
        UpgradeFakeModule *self = current_;
        self->readCounts.push_back(count);
        if (static_cast<int>(self->readCounts.size()) == self->failReadCall)
            return XRN_E_UPG_FILE_ERROR;
        if (count < 0 || self->readAt_ + static_cast<size_t>(count) > self->file_.size()) {
            ADD_FAILURE() << "data source asked for more than the file holds";
            return XRN_E_UPG_FILE_ERROR;
        }
        std::copy_n(self->file_.begin() + static_cast<std::ptrdiff_t>(self->readAt_), count, buffer);
        self->readAt_ += static_cast<size_t>(count);
        return XRN_OK;
    }

    static void Progress(void *context, int32_t phase, int8_t percent)
    {
        EXPECT_EQ(context, &current_->port);
        current_->progress.emplace_back(phase, percent);
    }

    static std::string Hex(uint32_t value, int digits)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%0*X", digits, value);
        return text;
    }

    uint32_t NextValue(int32_t category, int32_t setting)
    {
        auto found = values_.find({category, setting});
        if (found == values_.end() || found->second.empty())
            return 0;
        const uint32_t value = found->second.front();
        if (found->second.size() > 1)
            found->second.pop_front();
        return value;
    }

    Bytes Answer(const Bytes &frame)
    {
        // STX, "40", category, setting, letter, [index], data, checksum, ETX.
        if (frame.size() < 11 || frame.front() != XRN_STX || frame.back() != XRN_ETX) {
            ADD_FAILURE() << "malformed frame " << fake::Printable(frame);
            return {};
        }
        const Bytes body(frame.begin() + 1, frame.end() - 3);
        if (fake::Frame(std::string(body.begin(), body.end())) != frame)
            ADD_FAILURE() << "wrong checksum in " << fake::Printable(frame);

        Request r;
        r.category = FromHex(Bytes(body.begin() + 2, body.begin() + 4)).at(0);
        r.setting = FromHex(Bytes(body.begin() + 4, body.begin() + 6)).at(0);
        r.read = body[6] == 'r';
        size_t dataAt = 7;
        const bool indexed = XrnCategoryIndexed(r.category) == 1;
        if (indexed) {
            const Bytes index = FromHex(Bytes(body.begin() + 7, body.begin() + 11));
            r.index = index.at(0) << 8 | index.at(1);
            dataAt = 11;
        }
        r.data.assign(body.begin() + static_cast<std::ptrdiff_t>(dataAt), body.end());
        requests.push_back(r);
        const int nth = nth_[{r.category, r.setting}]++;

        if (intercept) {
            if (std::optional<Bytes> answer = intercept(r, nth))
                return *answer;
        }
        if (r.category == 0x03 && r.setting == 5 && !r.read)
            return {}; // the module restarts without a word

        std::string reply = "40" + Hex(static_cast<uint32_t>(r.category), 2) +
                            Hex(static_cast<uint32_t>(r.setting), 2) + (r.read ? "R" : "W");
        if (indexed)
            reply += Hex(static_cast<uint32_t>(r.index), 4);
        if (r.read)
            reply += Hex(NextValue(r.category, r.setting), 2 * XrnSettingSize(r.category, r.setting));
        else if (r.category == 0x80 && r.setting == 2)
            reply += "0000";
        else if (!IsBlock(r.category, r.setting))
            reply += std::string(r.data.begin(), r.data.end());
        return fake::Frame(reply);
    }

    Bytes file_;
    size_t readAt_ = 0;
    std::map<std::pair<int32_t, int32_t>, std::deque<uint32_t>> values_;
    std::map<std::pair<int32_t, int32_t>, int> nth_;
};

} // namespace upg
