// The simulated module: settings, request parsing, replies, reboot, upgrade.
#include "sim_module.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim_output_file.h"
#include "xrn_catalogue.h"
#include "xrn_handler.h"

namespace {

// Longest request the host builds is 2063 bytes; anything longer without an
// ETX is line noise and is dropped.
constexpr size_t kMaxFrame = 4096;

// What each input port sees on its cable: the transport-stream rate of the
// signal (0: no carrier) and its packet length.
constexpr double kPortSignalBps[4] = {38014976.0, 24882352.0, 0.0, 0.0};
// Read as setting 13 of category 0x83, where 188 becomes 1, 204 becomes 2 and 0 stays 0.
constexpr int kPortPacketBytes[4] = {188, 204, 0, 0};
constexpr double kPortViolationsPerSecond[4] = {0.0, 0.1, 0.0, 0.0};
// Turns a bit rate into packets a second: 38014976 / 1504 is about 25276.
constexpr double kTsPacketBits = 188.0 * 8.0;
// Capacity of the module's network port for all four transmit channels.
constexpr double kNetworkCapacityBps = 100e6;
// Stage lengths for category 0x86: stage 2 reports status 3 for 600 ms before its result, stage 3
// reports status 5 for 300 ms and then 6.
constexpr double kVerifyMs = 600;
constexpr double kFinalStageMs = 300;
// How long setting 12 of category 0x01 reads 1 after the erase command of category 0x85.
constexpr double kEraseMs = 200;

// An array and not a pointer, because HandleFrame takes the length from sizeof and leaves out the
// closing null.
const char kStartupNoise[] = "\r\n\x11XRN boot 1.3\r\nchecking flash... ok\r\nstarting application\r\n\xFF\xFE";

bool AllHex(const uint8_t *p, size_t n)
{
    return XrnAllHexDigits(p, static_cast<int32_t>(n));
}

uint32_t Hex2(const uint8_t *p)
{
    return static_cast<uint32_t>(XrnHexToNumber(p, 2));
}

// Big-endian: fills from the last byte back, so 115200 in four bytes becomes 00 01 C2 00. High
// bytes that do not fit are cut off, and sizes above 8 get leading zeros.
SimBytes NumberBytes(uint64_t value, int32_t size)
{
    SimBytes bytes(static_cast<size_t>(size));
    for (int32_t i = size - 1; i >= 0; --i) {
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return bytes;
}

// The reverse of NumberBytes for values up to 8 bytes. A longer value, such as an IPv6 address,
// gives only the number formed by its first 8 bytes.
uint64_t BytesNumber(const SimBytes &bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bytes.size() && i < 8; ++i)
        value = value << 8 | bytes[i];
    return value;
}

SimBytes Ipv6(std::initializer_list<uint16_t> groups)
{
    SimBytes bytes;
    for (uint16_t g : groups) {
        bytes.push_back(static_cast<uint8_t>(g >> 8));
        bytes.push_back(static_cast<uint8_t>(g & 0xFF));
    }
    // Missing groups at the end count as zero, so the result has 16 bytes whatever the list holds.
    bytes.resize(16, 0);
    return bytes;
}

std::string ToHex(const SimBytes &bytes)
{
    std::string text(bytes.size() * 2, '0');
    if (!bytes.empty())
        XrnBytesToHex(bytes.data(), static_cast<int32_t>(bytes.size()), reinterpret_cast<uint8_t *>(text.data()), true);
    return text;
}

} // namespace

// The bits run on from byte to byte, lowest first: bit b of packed byte i is bit 7 * i + b of the
// data. Eight packed bytes thus give seven data bytes.
SimBytes SimUnpack7Bit(const uint8_t *packed, size_t length)
{
    // Rounds down, which undoes the padding of SimPack7Bit exactly: 100 bytes are 800 bits, packed
    // into 115 bytes, and 115 * 7 / 8 is 100 again.
    const size_t count = length * 7 / 8;
    SimBytes out(count, 0);
    size_t bit = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t group = packed[i] & 0x7F;
        for (int b = 0; b < 7; ++b, ++bit) {
            // Bits past the last whole byte are padding; writing them would run beyond the end of
            // out.
            if (bit / 8 >= count)
                break;
            if (group >> b & 1)
                out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | 1 << (bit % 8));
        }
    }
    return out;
}

// Packs FF 01 as FF 83 80: the seven lowest bits go first, then the next seven, and the last byte
// holds the two bits left over.
SimBytes SimPack7Bit(const uint8_t *data, size_t length)
{
    const size_t bits = length * 8;
    // Every output byte starts with its top bit set, which is how WriteBlock tells packed data
    // from hex digits. Adding 6 before the division rounds up, so a partly filled last byte is
    // kept.
    SimBytes out((bits + 6) / 7, 0x80);
    for (size_t bit = 0; bit < bits; ++bit)
        if (data[bit / 8] >> (bit % 8) & 1)
            out[bit / 7] = static_cast<uint8_t>(out[bit / 7] | 1 << (bit % 7));
    return out;
}

SimBytes SimFrame(const std::string &body)
{
    SimBytes frame;
    // The four extra bytes are STX, two checksum digits and ETX.
    frame.reserve(body.size() + 4);
    frame.push_back(XRN_STX);
    for (char c : body)
        frame.push_back(static_cast<uint8_t>(c));
    // The sum covers the body only, without STX, and has to be taken before the digits are
    // appended.
    const uint8_t sum = XrnChecksum(frame.data() + 1, static_cast<int32_t>(body.size()));
    uint8_t digits[2];
    XrnBytesToHex(&sum, 1, digits, true);
    frame.insert(frame.end(), digits, digits + 2);
    frame.push_back(XRN_ETX);
    return frame;
}

// Computes the count on demand instead of ticking: 0.1 a second for 25 s gains 2.5, which counts
// as 2. A time before refMs gains nothing, and a counter started at the end of a reboot relies on
// that.
uint64_t SimModule::Counter::At(double nowMs) const
{
    // Counters wrap like the module's 64-bit registers; the gain is bounded
    // so that no conversion overflows whatever time the caller hands in.
    const double gained = std::clamp(std::floor(perSecond * (nowMs - refMs) / 1000.0), 0.0, 1e18);
    return base + static_cast<uint64_t>(gained);
}

// The order decides which source wins: defaults first, then the state file, then an application
// given in the configuration. The rates come last because they depend on the resulting settings.
SimModule::SimModule(const SimConfig &config, double nowMs) : config_(config), bootMs_(nowMs)
{
    SetDefaults();
    // The defaults count as stored, so a reboot without a state file brings them back.
    persisted_ = live_;
    LoadState();
    if (config_.applicationGiven) {
        Set(2, 2, 0, config_.application);
        // Without this copy the next reboot would put back the application from the state file or
        // the defaults.
        persisted_[{2, 2, 0}] = live_[{2, 2, 0}];
    }
    RecomputeRates(nowMs);
}

// The width comes from the catalogue, so the stored bytes have the length that Write demands of
// the host.
void SimModule::Set(int32_t cat, int32_t set, int32_t idx, uint64_t value)
{
    live_[{cat, set, idx}] = NumberBytes(value, XrnSettingSize(cat, set));
}

void SimModule::SetBytes(int32_t cat, int32_t set, int32_t idx, const SimBytes &bytes)
{
    live_[{cat, set, idx}] = bytes;
}

// Gives 0 for a setting that was never stored. It looks only at live_, so values that Read
// computes, such as the DHCP lease, do not show up here.
uint64_t SimModule::Number(int32_t cat, int32_t set, int32_t idx) const
{
    const auto it = live_.find({cat, set, idx});
    return it == live_.end() ? 0 : BytesNumber(it->second);
}

// The writable settings and their values when the module leaves the factory.
// Read-only facts (versions, serial number, MAC address) are set here too
// but never persisted, since nothing can change them.
void SimModule::SetDefaults()
{
    Set(1, 0, 0, 0);
    Set(1, 1, 0, 12);                        // FPGA v12
    Set(1, 2, 0, 0);
    Set(1, 3, 0, config_.firmwareVersion);   // v2.3
    Set(1, 4, 0, config_.serialNumber);      // 16.001.234
    Set(1, 5, 0, config_.deviceType);
    Set(1, 6, 0, 102);                       // v1.2
    Set(1, 7, 0, 3);
    // Packed as 2019 above the low byte and 6 in it: 0x07E306.
    Set(1, 8, 0, (2019u << 8) | 6u);         // 2019.6
    Set(1, 9, 0, 0x42);
    Set(1, 10, 0, 115200);
    Set(1, 11, 0, 1);
    Set(1, 13, 0, 0);
    Set(2, 0, 0, 0);
    Set(2, 1, 0, config_.mode);
    Set(2, 2, 0, config_.application);
    // At 0, StoreValue writes every change to flash at once; otherwise a change stays in live_
    // until PersistAll, unless the caller forces it to flash.
    Set(2, 3, 0, 0);

    Set(3, 1, 0, 0xC0A80A05);  // 192.168.10.5
    Set(3, 2, 0, 0xFFFFFF00);  // 255.255.255.0
    Set(3, 3, 0, 0xC0A80A01);  // 192.168.10.1
    Set(3, 4, 0, 0);
    Set(3, 6, 0, 0x0050C28D5816ull);                               // 00.50.C2.8D.58.16
    Set(3, 7, 0, 2);                                               // IPv4 and IPv6
    SetBytes(3, 8, 0, Ipv6({0xfd00, 0x0010, 0, 0, 0, 0, 0, 0x0005}));  // fd00:10::5
    Set(3, 9, 0, 64);
    SetBytes(3, 10, 0, Ipv6({0xfd00, 0x0010, 0, 0, 0, 0, 0, 0x0001}));  // fd00:10::1
    Set(3, 11, 0, 1);

    for (int32_t c = 0; c < 4; ++c) {
        // Indexes start at 0, so channels 1 and 2 are c = 0 and c = 1.
        Set(0x82, 1, c, c < 2 ? 1 : 0);            // channels 1 and 2 send
        Set(0x82, 3, c, c == 1 ? 1 : 0);           // FEC on channel 2
        Set(0x82, 4, c, 10);
        Set(0x82, 5, c, 10);
        Set(0x82, 6, c, 0xEF0A0001u + static_cast<uint32_t>(c));  // 239.10.0.1 ...
        Set(0x82, 8, c, 1234);
        Set(0x82, 9, c, 7);
        Set(0x82, 10, c, 1);                        // RTP
        Set(0x82, 11, c, static_cast<uint64_t>(c));
        Set(0x82, 12, c, 0);                        // ASI
        Set(0x82, 13, c, 32);
        SetBytes(0x82, 14, c, Ipv6({0xff0e, 0, 0, 0, 0, 0, 0x0010, static_cast<uint16_t>(c + 1)}));
        Set(0x82, 15, c, 1);                        // 2D

        Set(0x83, 1, c, c == 1 ? 1 : 0);           // port 2 carries 204-byte packets
        Set(0x83, 2, c, static_cast<uint64_t>(c));
        Set(0x83, 7, c, static_cast<uint64_t>(c));
        Set(0x83, 8, c, c < 3 ? 1 : 0);
        Set(0x83, 9, c, 0);
        // A limit in Mbit/s. At 20, port 2 loses 24882352 - 20000000 bits a second, about 3246
        // packets, which its setting 14 counts.
        Set(0x83, 10, c, c == 1 ? 20 : 80);         // port 2 above its limit: drops
    }

    // The upload announcement of this device type: number of parts, size of a part and size of the
    // last one. The host fills these in before it starts programming with setting 3.
    if (config_.deviceType == 5800) {
        Set(0x80, 7, 0, 0);
        Set(0x80, 8, 0, 0);
        Set(0x80, 9, 0, 0);
    }
}

// The device type selects one of three upgrade categories: 5800 has 0x80, 5857 has 0x85 and 5816
// has 0x86. Requests to an absent category are answered with an error.
bool SimModule::CategoryPresent(int32_t category) const
{
    switch (category) {
    case 0x01: case 0x02: case 0x03: case 0x82: case 0x83:
        return true;
    case 0x80:
        return config_.deviceType == 5800;
    case 0x85:
        return config_.deviceType == 5857;
    case 0x86:
        return config_.deviceType == 5816;
    default:
        return false;
    }
}

// The single source of access rules: Read, Write, PersistAll and both state file methods go by it.
// No value means that the setting does not exist on this device; Block settings can be written but
// not read.
std::optional<SimModule::Access> SimModule::AccessOf(int32_t cat, int32_t set) const
{
    if (!CategoryPresent(cat) || XrnSettingSize(cat, set) == 0)
        return std::nullopt;
    switch (cat) {
    case 0x01:
        return set == 9 || set == 10 ? Access::ReadWrite : Access::ReadOnly;
    case 0x02:
        return set == 2 || set == 3 ? Access::ReadWrite : set == 4 ? Access::Command : Access::ReadOnly;
    case 0x03:
        return set == 5 ? Access::Command : set == 6 || set == 12 ? Access::ReadOnly : Access::ReadWrite;
    case 0x82:
        return set == 7 || set == 11 || set == 12 ? Access::ReadOnly : Access::ReadWrite;
    case 0x83:
        switch (set) {
        // Settings 5, 6 and 14 are counters; they are writable so that the host can set them to a
        // start value, and Write treats them apart.
        case 1: case 5: case 6: case 7: case 8: case 9: case 10: case 14:
            return Access::ReadWrite;
        default:
            return Access::ReadOnly;
        }
    case 0x80:
        return set == 2 ? Access::Block : set == 3 || set == 4 ? Access::Command
             : set >= 7 ? Access::ReadWrite : Access::ReadOnly;
    case 0x85:
        return set == 3 ? Access::Block : set == 2 ? Access::Command : Access::ReadOnly;
    case 0x86:
        return set == 7 ? Access::Block : set == 2 ? Access::Command : Access::ReadOnly;
    default:
        return std::nullopt;
    }
}

// Guards the four-element port tables that Read indexes. For the upload categories the index is
// the part number, which WriteBlock checks itself.
bool SimModule::IndexValid(int32_t category, int32_t index) const
{
    if (category == 0x82 || category == 0x83)
        return index >= 0 && index <= 3;
    return true;
}

// Packets per second that each counter of a port gains, from the port's
// signal and its settings; called whenever one of those changes so that the
// counters keep what they counted so far.
void SimModule::RecomputeRates(double nowMs)
{
    for (int32_t p = 0; p < 4; ++p) {
        const uint64_t enable = Number(0x83, 8, p);
        const double maxBps = static_cast<double>(Number(0x83, 10, p)) * 1e6;
        const double signal = enable == 1 ? kPortSignalBps[p] : 0.0;
        // A limit of 0 means no limit.
        const double passed = maxBps > 0 ? std::min(signal, maxBps) : signal;
        // In the order of the settings array below: packets passed, violations, packets dropped.
        // The two arrays must stay in step.
        const double rates[3] = {passed / kTsPacketBits, enable == 1 ? kPortViolationsPerSecond[p] : 0.0,
                                 (signal - passed) / kTsPacketBits};
        const int32_t settings[3] = {5, 6, 14};
        for (int k = 0; k < 3; ++k) {
            Counter &c = counters_[{0x83, settings[k], p}];
            // The old rate is settled into base first, up to nowMs; changing perSecond before this
            // would apply the new rate to time already past.
            c.base = c.At(nowMs);
            // Never moves refMs back: a counter due to start at the end of a reboot keeps that
            // start.
            c.refMs = std::max(nowMs, c.refMs);
            c.perSecond = rates[k];
        }
    }
}

// The rate a channel puts on the network, taking the port of the same index as its source. It is 0
// unless both the channel and the port are enabled.
double SimModule::ChannelBitrate(int32_t c) const
{
    if (Number(0x82, 1, c) != 1 || Number(0x83, 8, c) != 1)
        return 0;
    const double maxBps = static_cast<double>(Number(0x83, 10, c)) * 1e6;
    const double ts = maxBps > 0 ? std::min(kPortSignalBps[c], maxBps) : kPortSignalBps[c];
    // A stored 0 counts as 1, since the payload is a divisor below. The FEC columns and rows are
    // guarded likewise.
    const double packets = static_cast<double>(std::max<uint64_t>(1, Number(0x82, 9, c)));
    const double payload = packets * 188.0;
    // Ethernet, IPv4 and UDP headers, RTP when chosen.
    const double headers = 18 + 20 + 8 + (Number(0x82, 10, c) == 1 ? 12 : 0);
    // Seven packets make a payload of 1316 bytes; with RTP the headers add 58, so 38014976 bit/s
    // grows to about 39.7 Mbit/s.
    double rate = ts * (payload + headers) / payload;
    if (Number(0x82, 3, c) == 1) {
        const double cols = static_cast<double>(std::max<uint64_t>(1, Number(0x82, 4, c)));
        const double rows = static_cast<double>(std::max<uint64_t>(1, Number(0x82, 5, c)));
        // FEC adds one packet per row of columns and, in 2D, one per column of rows: 10 by 10
        // multiplies the rate by 1.2.
        rate *= 1.0 + 1.0 / cols + (Number(0x82, 15, c) == 1 ? 1.0 / rows : 0.0);
    }
    return rate;
}

// With the default settings the two sending channels need about 39.7 and 25.1 Mbit/s, together
// well below the capacity. Setting 11 of category 0x03 at 0 switches the check off.
bool SimModule::BitrateExceeded() const
{
    if (Number(3, 11, 0) == 0)
        return false;
    double total = 0;
    for (int32_t c = 0; c < 4; ++c)
        total += ChannelBitrate(c);
    return total > kNetworkCapacityBps;
}

// Bypasses HandleFrame, so the read counts as no request and meets neither the configured faults
// nor a running reboot.
std::optional<SimBytes> SimModule::Value(int32_t category, int32_t setting, int32_t index, double nowMs)
{
    return Read(category, setting, index, nowMs);
}

// Computed values come first, then commands, which read as 0, and last the stored bytes. Reading
// can change state: setting 4 of category 0x85 assembles and saves the image. No value makes
// HandleFrame answer with an error.
std::optional<SimBytes> SimModule::Read(int32_t cat, int32_t set, int32_t idx, double nowMs)
{
    const auto access = AccessOf(cat, set);
    if (!access || *access == Access::Block || !IndexValid(cat, idx))
        return std::nullopt;
    const int32_t size = XrnSettingSize(cat, set);
    const bool indexed = XrnCategoryIndexed(cat) != 0;
    // IndexValid has already limited idx to 0..3 for these two categories, so port is a valid
    // table index.
    const int32_t port = indexed && (cat == 0x82 || cat == 0x83) ? idx : 0;
    auto number = [&](uint64_t v) { return std::optional<SimBytes>(NumberBytes(v, size)); };

    if (cat == 0x01 && set == 12)
        return number(nowMs < eraseEndMs_ ? 1 : 0);
    if (cat == 0x02 && set == 5)
        return number(flashWrites_);
    if (cat == 0x03 && set == 12)
        return number(BitrateExceeded() ? 1 : 0);
    // With DHCP on, the module shows the lease a server gave it; the static
    // addresses stay stored for when DHCP is switched off.
    if (cat == 0x03 && set >= 1 && set <= 3 && Number(3, 4, 0) == 1)
        return number(set == 1 ? 0xC0A80A75u : set == 2 ? 0xFFFFFF00u : 0xC0A80A01u);
    if (cat == 0x82 && set == 7) {
        const uint64_t ip = Number(0x82, 6, port);
        return number(ip == 0 || ip == 0xFFFFFFFF ? 1 : 0);
    }
    if (cat == 0x83) {
        const bool carrier = kPortSignalBps[port] > 0;
        const uint64_t enable = Number(0x83, 8, port);
        switch (set) {
        case 3:
            return number(carrier ? 0 : 1);
        case 4:
            // Any enable value but 0 shows the measured rate, while settings 11 and the counters'
            // rates ask for exactly 1.
            return number(carrier && enable != 0 ? static_cast<uint64_t>(kPortSignalBps[port]) : 0);
        case 5: case 6: case 14:
            // Counters live outside live_, because their value depends on the time of the read.
            return number(counters_[{0x83, set, port}].At(nowMs));
        case 11:
            return number(carrier && enable == 1 ? 1 : 0);
        case 12:
            return number(carrier ? 1 : 0);
        case 13:
            return number(kPortPacketBytes[port] == 188 ? 1 : kPortPacketBytes[port] == 204 ? 2 : 0);
        default:
            break;
        }
    }
    // No timer drives the upgrade: status and progress follow from the stage and the time since it
    // began, so they change only as the host polls.
    if (cat == 0x86) {
        const double elapsed = nowMs - stageStartMs_;
        uint64_t status = 0, progress = 0;
        switch (stage86_) {
        case 1:
            // Tested before completion, so the fault wins however late the host polls: from half
            // the programming time on it reads status 7 at 50 percent.
            if (config_.faults.failProgramming && elapsed >= config_.programMs / 2) {
                status = 7;
                progress = 50;
            } else if (elapsed >= config_.programMs) {
                status = 2;
                progress = 100;
            } else {
                status = 1;
                // A quarter of the programming time reads as 25; the branch above takes over at
                // the full time, so 100 is reported only with status 2.
                progress = static_cast<uint64_t>(std::max(0.0, elapsed) * 100 / config_.programMs);
            }
            break;
        case 2:
            // After the verify time the result is 8 for the configured fault and 4 otherwise.
            status = elapsed < kVerifyMs ? 3 : config_.faults.failVerify ? 8 : 4;
            progress = 100;
            break;
        case 3:
            status = elapsed < kFinalStageMs ? 5 : 6;
            progress = 100;
            break;
        case 4:  // the image could not be assembled
            status = 7;
            break;
        default:
            break;
        }
        switch (set) {
        case 1: return number(1);
        case 2: return number(static_cast<uint64_t>(command86_));
        case 3: return number(status);
        case 4: return number(progress);
        // The reason and its detail show only together with status 7.
        case 5: return number(status == 7 ? errorReason_ : 0);
        case 6: return number(status == 7 ? errorInfo_ : 0);
        case 8: return number(65536);
        default: break;
        }
    }
    if (cat == 0x80) {
        const double elapsed = nowMs - program80StartMs_;
        switch (set) {
        case 1:
            return number(lastPart_);
        case 5:
            if (!programming80_)
                return number(0);
            // With the programming fault, progress stops at 50, matching the error that setting 6
            // reports from that moment.
            if (config_.faults.failProgramming)
                return number(static_cast<uint64_t>(std::min(50.0, std::max(0.0, elapsed) * 100 / config_.programMs)));
            return number(static_cast<uint64_t>(std::min(100.0, std::max(0.0, elapsed) * 100 / config_.programMs)));
        case 6:
            if (!programming80_)
                return number(0);
            // An incomplete or wrongly sized upload outranks the time-dependent faults and is
            // reported from the first poll.
            if (uploadBroken_)
                return number(3);
            if (config_.faults.failProgramming && elapsed >= config_.programMs / 2)
                return number(1);
            // The verify fault appears only after 90 percent of the programming time, when
            // progress is nearly complete.
            if (config_.faults.failVerify && elapsed >= config_.programMs * 0.9)
                return number(2);
            return number(0);
        default:
            break;
        }
    }
    if (cat == 0x85) {
        if (set == 1)
            return number(1);
        if (set == 4) {
            // This category has no separate start command: the read itself checks that the parts
            // are complete and answers 1 or 0.
            const bool ok = AssembleImage(0);
            // Saves only if a part has arrived since the last such read, so repeated polls do not
            // write the same image again.
            if (ok && partsChanged_)
                SaveImage();
            partsChanged_ = false;
            return number(ok && !config_.faults.failVerify && !config_.faults.failProgramming ? 1 : 0);
        }
    }
    if (*access == Access::Command)
        return number(0);
    // Categories without an index are stored under index 0, the key that Set and Write use as
    // well.
    const auto it = live_.find({cat, set, indexed ? idx : 0});
    if (it == live_.end())
        return number(0);
    return it->second;
}

// The live value changes in any case; the copy in persisted_ is what StartReboot brings back. Each
// flash write is counted and saves the state file, even when the value is unchanged.
void SimModule::StoreValue(const Key &key, const SimBytes &bytes, bool toFlash)
{
    live_[key] = bytes;
    // With volatile storage disabled every change goes to flash at once.
    if (toFlash || Number(2, 3, 0) == 0) {
        persisted_[key] = bytes;
        ++flashWrites_;
        SaveState();
    }
}

// Copies all writable settings but counts as a single flash write.
void SimModule::PersistAll()
{
    for (const auto &[key, bytes] : live_) {
        const auto access = AccessOf(key.category, key.setting);
        if (access && *access == Access::ReadWrite)
            persisted_[key] = bytes;
    }
    ++flashWrites_;
    SaveState();
}

// Carries out one write and fills echo with the data for the reply. The outcome tells HandleFrame
// whether to answer with that echo, with an error or not at all.
SimModule::WriteOutcome SimModule::Write(int32_t cat, int32_t set, int32_t idx, const uint8_t *data, size_t length,
                                         double nowMs, bool hexData, SimBytes &echo)
{
    const auto access = AccessOf(cat, set);
    if (!access || !IndexValid(cat, idx))
        return WriteOutcome::Error;
    // Must come before the length check below, since a part may have any length and may be packed
    // instead of hex.
    if (*access == Access::Block)
        return WriteBlock(cat, idx, data, length, echo);
    const int32_t size = XrnSettingSize(cat, set);
    // Two digits per byte: a four-byte setting needs exactly eight. The check also keeps the
    // conversion below within the buffer.
    if (!hexData || length != static_cast<size_t>(2 * size) || *access == Access::ReadOnly)
        return WriteOutcome::Error;
    SimBytes bytes(static_cast<size_t>(size));
    XrnHexToBytes(data, static_cast<int32_t>(length), bytes.data(), true);
    // Set before the command branch, so that a command's reply repeats its value too.
    echo = bytes;
    const uint64_t value = size <= 8 ? BytesNumber(bytes) : 0;
    if (*access == Access::Command)
        return WriteCommand(cat, set, value, nowMs);

    const Key key{cat, set, XrnCategoryIndexed(cat) ? idx : 0};
    // A written counter goes on from the new value at its present rate. It is not stored in live_
    // or in flash.
    if (cat == 0x83 && (set == 5 || set == 6 || set == 14)) {
        Counter &c = counters_[key];
        c.base = value;
        c.refMs = nowMs;
        return WriteOutcome::Echo;
    }
    // The application (which runs after a restart) and the choice of
    // storage go to flash at once, whatever the storage mode.
    StoreValue(key, bytes, cat == 0x02);
    // After StoreValue, because the reboot reloads live_ from persisted_. The host still gets its
    // echo, as the outcome below is returned all the same.
    if (cat == 0x02 && set == 2)
        StartReboot(nowMs);
    if (cat == 0x83)
        RecomputeRates(nowMs);
    return WriteOutcome::Echo;
}

SimModule::WriteOutcome SimModule::WriteCommand(int32_t cat, int32_t set, uint64_t value, double nowMs)
{
    if (cat == 0x03 && set == 5) {
        // Only a value other than 0 restarts the module.
        if (value == 0)
            return WriteOutcome::Echo;
        // As if lost on the line: no reply, no restart.
        if (rebootsLost_ < config_.faults.loseReboots) {
            // Counts the lost restarts, so with loseReboots at 2 the third command gets through.
            ++rebootsLost_;
            return WriteOutcome::Silent;
        }
        // The module restarts at once; the host awaits no reply.
        StartReboot(nowMs);
        return WriteOutcome::Silent;
    }
    if (cat == 0x02 && set == 4) {
        if (value == 1)
            PersistAll();
        return WriteOutcome::Echo;
    }
    if (cat == 0x86 && set == 2) {
        switch (value) {
        case 0:
            ResetUpgrade();
            return WriteOutcome::Echo;
        case 1:
            command86_ = 1;
            stageStartMs_ = nowMs;
            // The command is echoed even when a part is missing; the host learns of it by polling,
            // as stage 4 reads status 7.
            if (AssembleImage(0)) {
                SaveImage();
                stage86_ = 1;
            } else {
                stage86_ = 4;
                errorReason_ = 2;  // image incomplete
            }
            return WriteOutcome::Echo;
        case 2:
        case 3:
            command86_ = static_cast<int32_t>(value);
            stage86_ = static_cast<int32_t>(value);
            stageStartMs_ = nowMs;
            return WriteOutcome::Echo;
        default:
            return WriteOutcome::Error;
        }
    }
    if (cat == 0x80 && set == 4) {
        if (value == 1)
            ResetUpgrade();
        return WriteOutcome::Echo;
    }
    if (cat == 0x80 && set == 3) {
        if (value == 1) {
            // Parts run from 1 to this number. If it is 0, AssembleImage takes the highest part
            // received instead.
            const int32_t expected = static_cast<int32_t>(Number(0x80, 7, 0));
            uploadBroken_ = !AssembleImage(expected);
            // Every part but the last must have the announced part size,
            // the last the announced remainder.
            const size_t partSize = Number(0x80, 8, 0), remaining = Number(0x80, 9, 0);
            // For 2500 bytes in parts of 1000, parts 1 and 2 must have 1000 bytes and part 3 must
            // have 500. An announced part size of 0 skips the check.
            for (const auto &[i, bytes] : parts_)
                if (partSize != 0 && bytes.size() != (i == expected ? remaining : partSize))
                    uploadBroken_ = true;
            if (!uploadBroken_)
                SaveImage();
            // Programming starts even with a broken upload; setting 6 then reports it as 3.
            programming80_ = true;
            program80StartMs_ = nowMs;
        }
        return WriteOutcome::Echo;
    }
    if (cat == 0x85 && set == 2) {
        if (value == 1) {
            ResetUpgrade();
            eraseEndMs_ = nowMs + kEraseMs;
        }
        return WriteOutcome::Echo;
    }
    return WriteOutcome::Error;
}

// An upload block: its data are the raw part, packed (every byte 0x80 and
// up) or as hex digits; part numbers start at 1.
SimModule::WriteOutcome SimModule::WriteBlock(int32_t cat, int32_t idx, const uint8_t *data, size_t length,
                                              SimBytes &echo)
{
    // The empty case has to go here, because all_of below is true for no bytes and would take it
    // for packed data.
    if (idx < 1 || length == 0)
        return WriteOutcome::Error;
    SimBytes part;
    // Hex digits are all below 0x80, so the two forms cannot be confused.
    if (std::all_of(data, data + length, [](uint8_t b) { return b >= 0x80; })) {
        part = SimUnpack7Bit(data, length);
    } else if (length % 2 == 0 && AllHex(data, length)) {
        part.resize(length / 2);
        XrnHexToBytes(data, static_cast<int32_t>(length), part.data(), true);
    } else {
        return WriteOutcome::Error;
    }
    // A part sent again replaces the earlier one, and parts may arrive in any order.
    parts_[idx] = std::move(part);
    partsChanged_ = true;
    lastPart_ = static_cast<uint32_t>(idx);
    // Category 0x80 answers with the part number in two bytes, 258 as 01 02; the others answer
    // without data.
    echo = cat == 0x80 ? NumberBytes(static_cast<uint64_t>(idx), 2) : SimBytes{};
    return WriteOutcome::Echo;
}

// Puts parts 1..N together (N = the highest part received when
// partsExpected is 0). False when a part is missing or nothing arrived.
bool SimModule::AssembleImage(int32_t partsExpected)
{
    if (parts_.empty())
        return false;
    const int32_t last = partsExpected > 0 ? partsExpected : parts_.rbegin()->first;
    // The module answers the write that starts programming only once this
    // is done: 64 MiB put together without reserving took most of the
    // host's 600 ms.
    size_t total = 0;
    for (const auto &part : parts_)
        total += part.second.size();
    SimBytes image;
    image.reserve(total);
    for (int32_t i = 1; i <= last; ++i) {
        const auto it = parts_.find(i);
        if (it == parts_.end()) {
            // Remembers the first missing part, which category 0x86 reports as the error detail.
            errorInfo_ = static_cast<uint32_t>(i);
            return false;
        }
        image.insert(image.end(), it->second.begin(), it->second.end());
    }
    // Rejects parts beyond the announced number; without an announcement last is the highest part,
    // so this cannot apply.
    if (parts_.rbegin()->first > last)
        return false;
    // Reached only when the image is complete: a failed attempt leaves the previous image_ as it
    // was.
    image_ = std::move(image);
    return true;
}

void SimModule::SaveImage()
{
    // Counted even when no path is set and nothing is written.
    ++imagesCompleted_;
    if (config_.saveFirmwarePath.empty())
        return;
    std::ofstream out(config_.saveFirmwarePath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(image_.data()), static_cast<std::streamsize>(image_.size()));
}

// Forgets the received parts and the progress of all upgrade categories. The assembled image_ and
// the count of images stay.
void SimModule::ResetUpgrade()
{
    parts_.clear();
    command86_ = 0;
    stage86_ = 0;
    uploadBroken_ = false;
    errorReason_ = 0;
    errorInfo_ = 0;
    programming80_ = false;
    lastPart_ = 0;
}

// Acts at once but dates its effects to the end of the reboot. Until then HandleFrame ignores
// requests.
void SimModule::StartReboot(double nowMs)
{
    ++stats_.reboots;
    rebootEndMs_ = nowMs + config_.rebootMs;
    bootMs_ = rebootEndMs_;
    // Settings changed only in live_ return to their stored values here; the rates below need them
    // restored first.
    for (const auto &[key, bytes] : persisted_)
        live_[key] = bytes;
    ResetUpgrade();
    eraseEndMs_ = -1;
    counters_.clear();
    // Starts the cleared counters at the end of the reboot, so they stay at 0 while the module is
    // down.
    RecomputeRates(rebootEndMs_);
}

// Overrides the defaults line by line. A missing file leaves them all in place, and lines of an
// unknown kind, such as the heading, are passed over.
void SimModule::LoadState()
{
    if (config_.statePath.empty())
        return;
    std::ifstream in(config_.statePath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "flash_writes") {
            words >> flashWrites_;
        } else if (kind == "setting") {
            unsigned cat = 0, set = 0, idx = 0;
            std::string hex;
            words >> std::hex >> cat >> set >> idx >> hex;
            const auto access = AccessOf(static_cast<int32_t>(cat), static_cast<int32_t>(set));
            const int32_t size = XrnSettingSize(static_cast<int32_t>(cat), static_cast<int32_t>(set));
            // A damaged line, a wrong width or a setting that is not writable is skipped, so the
            // file cannot change read-only facts such as the serial number.
            if (!words || !access || *access != Access::ReadWrite || hex.size() != static_cast<size_t>(2 * size) ||
                !AllHex(reinterpret_cast<const uint8_t *>(hex.data()), hex.size()))
                continue;
            SimBytes bytes(static_cast<size_t>(size));
            XrnHexToBytes(reinterpret_cast<const uint8_t *>(hex.data()), 2 * size, bytes.data(), true);
            const Key key{static_cast<int32_t>(cat), static_cast<int32_t>(set), static_cast<int32_t>(idx)};
            // Both maps take the value, so it applies now and after a reboot.
            live_[key] = bytes;
            persisted_[key] = bytes;
        }
    }
}

void SimModule::SaveState() const
{
    if (config_.statePath.empty())
        return;
    std::ostringstream out;
    out << "# xrn5816-sim settings kept in flash: setting <category> <setting> <index> <value>, all hex\n";
    out << "flash_writes " << flashWrites_ << "\n";
    for (const auto &[key, bytes] : persisted_) {
        // The persisted_ map also holds the read-only defaults from the constructor; they are left
        // out of the file.
        const auto access = AccessOf(key.category, key.setting);
        if (!access || *access != Access::ReadWrite)
            continue;
        char head[32];
        // The text takes 19 characters and a null, so 32 bytes are enough.
        std::snprintf(head, sizeof head, "setting %02X %02X %04X ", static_cast<unsigned>(key.category),
                      static_cast<unsigned>(key.setting), static_cast<unsigned>(key.index));
        out << head << ToHex(bytes) << "\n";
    }
    SimWriteOutputFile(config_.statePath, out.str());
}

// Builds STX, address, category, setting, letter, an optional index, data, checksum and ETX. The
// letter tells the kind of reply: R for a read, W for a write, B for busy, E for an error.
SimBytes SimModule::BuildReply(int32_t cat, int32_t set, bool indexed, int32_t idx, char letter,
                               const SimBytes &data) const
{
    SimBytes frame{XRN_STX};
    auto hexByte = [&frame](uint32_t v) {
        const uint8_t b = static_cast<uint8_t>(v);
        uint8_t digits[2];
        XrnBytesToHex(&b, 1, digits, true);
        frame.insert(frame.end(), digits, digits + 2);
    };
    hexByte(XRN_MODULE_ADDRESS);
    hexByte(static_cast<uint32_t>(cat));
    hexByte(static_cast<uint32_t>(set));
    frame.push_back(static_cast<uint8_t>(letter));
    if (indexed) {
        // The index takes four digits, high byte first; hexByte keeps only the low eight bits of
        // what it is given.
        hexByte(static_cast<uint32_t>(idx) >> 8);
        hexByte(static_cast<uint32_t>(idx));
    }
    for (uint8_t b : data)
        hexByte(b);
    // Covers everything after STX; the sum is complete before hexByte appends its two digits.
    hexByte(XrnChecksum(frame.data() + 1, static_cast<int32_t>(frame.size() - 1)));
    frame.push_back(XRN_ETX);
    return frame;
}

// Takes one complete frame from STX to ETX and returns what the module sends in answer. A
// malformed frame is counted and dropped without a reply, while a well-formed request that cannot
// be served gets an error reply.
std::vector<SimEmission> SimModule::HandleFrame(const uint8_t *f, size_t n, double nowMs)
{
    auto discard = [&]() {
        stats_.discardedBytes += static_cast<int64_t>(n);
        if (observer)
            observer(nowMs, "BAD", f, n);
        return std::vector<SimEmission>{};
    };
    // STX, address, category, setting, letter, checksum, ETX at the least.
    if (f == nullptr || n < 11 || f[0] != XRN_STX || f[n - 1] != XRN_ETX || !AllHex(f + 1, 6) || !AllHex(f + n - 3, 2))
        return discard();
    if (Hex2(f + 1) != static_cast<uint32_t>(XRN_MODULE_ADDRESS))
        return discard();
    // The four bytes left out are STX, the two checksum digits and ETX: the shortest frame, 11
    // bytes, is summed over 7.
    if (XrnChecksum(f + 1, static_cast<int32_t>(n - 4)) != Hex2(f + n - 3))
        return discard();
    const int32_t cat = static_cast<int32_t>(Hex2(f + 3));
    const int32_t set = static_cast<int32_t>(Hex2(f + 5));
    const uint8_t letter = f[7];
    const bool read = letter == 'r' || letter == 'R';
    if (!read && letter != 'w' && letter != 'W')
        return discard();
    // For a category missing from the catalogue, the number decides: from 0x80 on an index is
    // expected, so that the error reply can repeat it.
    const bool indexed = XrnFindCategory(cat) ? XrnCategoryIndexed(cat) != 0 : cat >= 0x80;
    size_t dataStart = 8;
    int32_t idx = 0;
    if (indexed) {
        if (n < 15 || !AllHex(f + 8, 4))
            return discard();
        idx = static_cast<int32_t>(XrnHexToNumber(f + 8, 4));
        dataStart = 12;
    }
    const uint8_t *data = f + dataStart;
    // The three bytes at the end are the checksum and ETX. The length checks above keep this from
    // going below 0: 11 - 3 - 8 and 15 - 3 - 12 are both 0.
    const size_t dataLength = n - 3 - dataStart;
    if (read && dataLength != 0)
        return discard();
    // Only upload blocks carry raw bytes; everything else is hex text.
    const bool hexData = AllHex(data, dataLength);
    const auto access = AccessOf(cat, set);
    const bool block = access && *access == Access::Block;
    if (!read && !block && !hexData)
        return discard();

    if (Rebooting(nowMs)) {
        ++stats_.unanswered;
        if (observer)
            observer(nowMs, "IGN", f, n);
        return {};
    }
    if (nowMs >= rebootEndMs_)
        rebootEndMs_ = -1;

    // Numbers start at 1 and are what the faults refer to. Malformed frames and requests during a
    // reboot get no number.
    const int64_t number = ++stats_.requests;
    stats_.requestBytes += static_cast<int64_t>(n);
    if (observer)
        observer(nowMs, "REQ", f, n);
    const SimFaults &faults = config_.faults;
    // Leaves before Write, so a dropped request changes no setting.
    if (faults.silent || faults.drop.Hits(number)) {
        ++stats_.unanswered;
        return {};
    }

    SimBytes reply;
    auto matches = [&](const std::vector<SimSettingRef> &list) {
        return std::any_of(list.begin(), list.end(), [&](const SimSettingRef &r) { return r.Matches(cat, set); });
    };
    std::vector<SimEmission> out;
    // The first matching fault wins, and none of these three carries the request out.
    if (faults.echo) {
        reply.assign(f, f + n);
    } else if (matches(faults.error)) {
        reply = BuildReply(cat, set, indexed, idx, 'E', {});
    } else if (matches(faults.busy)) {
        // A busy reply has zeros in place of data, as many as a normal reply has: none for the
        // block writes of 0x85 and 0x86, two for the part number of 0x80.
        const int32_t size = (cat == 0x85 && set == 3) || (cat == 0x86 && set == 7) ? 0
                           : cat == 0x80 && set == 2                            ? 2
                                                                                : XrnSettingSize(cat, set);
        reply = BuildReply(cat, set, indexed, idx, 'B', SimBytes(static_cast<size_t>(size), 0));
    } else if (read) {
        const auto value = Read(cat, set, idx, nowMs);
        reply = value ? BuildReply(cat, set, indexed, idx, 'R', *value) : BuildReply(cat, set, indexed, idx, 'E', {});
    } else {
        SimBytes echo;
        switch (Write(cat, set, idx, data, dataLength, nowMs, hexData, echo)) {
        case WriteOutcome::Echo:
            reply = BuildReply(cat, set, indexed, idx, 'W', echo);
            break;
        case WriteOutcome::Error:
            reply = BuildReply(cat, set, indexed, idx, 'E', {});
            break;
        // The reply stays empty, so the request is counted as unanswered below.
        case WriteOutcome::Silent:
            break;
        }
    }

    if (!reply.empty()) {
        double at = nowMs + config_.turnaroundMs;
        // Adds the category's own time-out, so the reply comes after the host has stopped waiting
        // by that measure; a delay from lateBy comes on top.
        if (faults.late.Hits(number))
            at += std::max(0, XrnCategoryTimeout(cat)) + config_.lateExtraMs;
        for (const SimLateBy &l : faults.lateBy) {
            if (l.request == number)
                at += l.ms;
        }
        if (faults.badChecksum.Hits(number)) {
            // The last checksum digit, just before ETX. It becomes 1 if it was 0 and 0 otherwise,
            // so it differs in every case.
            uint8_t &digit = reply[reply.size() - 2];
            digit = digit == '0' ? '1' : '0';
        }
        ++stats_.replies;
        stats_.replyBytes += static_cast<int64_t>(reply.size());
        out.push_back({at, std::move(reply), SimEmission::Reply, nowMs});
    } else {
        ++stats_.unanswered;
    }
    // Requests during a reboot returned earlier, so this is true only for the one that started it,
    // and the noise is sent once per reboot.
    if (Rebooting(nowMs)) {
        const SimBytes noise(kStartupNoise, kStartupNoise + sizeof kStartupNoise - 1);
        stats_.noiseBytes += static_cast<int64_t>(noise.size());
        out.push_back({rebootEndMs_, noise, SimEmission::Noise, nowMs});
    }
    return out;
}

// Accepts bytes in pieces of any size: pending_ and inFrame_ carry a partial frame over to the
// next call. Each complete frame goes to HandleFrame with nowMs as its time.
std::vector<SimEmission> SimModule::Feed(const uint8_t *bytes, size_t length, double nowMs)
{
    std::vector<SimEmission> out;
    SimBytes garbage;
    // Reports stray bytes in one piece instead of one call per byte.
    auto flushGarbage = [&]() {
        if (garbage.empty())
            return;
        stats_.discardedBytes += static_cast<int64_t>(garbage.size());
        if (observer)
            observer(nowMs, "BAD", garbage.data(), garbage.size());
        garbage.clear();
    };
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        if (b == XRN_STX) {
            // A new frame starts: whatever came before it is lost.
            garbage.insert(garbage.end(), pending_.begin(), pending_.end());
            flushGarbage();
            pending_.assign(1, b);
            inFrame_ = true;
            continue;
        }
        // Outside a frame nothing but STX has a meaning, not even ETX.
        if (!inFrame_) {
            garbage.push_back(b);
            continue;
        }
        pending_.push_back(b);
        if (b == XRN_ETX) {
            flushGarbage();
            auto emitted = HandleFrame(pending_.data(), pending_.size(), nowMs);
            out.insert(out.end(), std::make_move_iterator(emitted.begin()), std::make_move_iterator(emitted.end()));
            pending_.clear();
            inFrame_ = false;
        } else if (pending_.size() > kMaxFrame) {
            // Gives up on the frame; what follows is stray too, until the next STX.
            garbage.insert(garbage.end(), pending_.begin(), pending_.end());
            pending_.clear();
            inFrame_ = false;
        }
    }
    flushGarbage();
    return out;
}

// Each call uses a new module with the default configuration at time 0, so no setting carries
// over. Start-up noise is left out of the result.
SimBytes SimRespond(const uint8_t *bytes, size_t length)
{
    SimModule module{SimConfig{}};
    SimBytes out;
    for (const SimEmission &e : module.Feed(bytes, length, 0))
        if (e.kind == SimEmission::Reply)
            out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    return out;
}
