// Thousands of exchanges over the real serial port against the simulator,
// with faults mixed in: replies dropped, late, with a wrong checksum, busy
// and error replies (all made by the simulator), single bit flips and bursts
// of garbage (made on this side of the port).
//
// Every exchange must end with XRN_OK and exactly the module's value, or
// with a failure code; a corrupted reply is never taken (garbage in front of
// a whole reply is skipped, and the reply may be taken); the first clean
// exchange after a fault succeeds, also the one during which the late reply
// to the exchange before it lands; the process does not grow.
//
// XRN_SOAK_EXCHANGES sets the number of exchanges (default 5000),
// XRN_SOAK_SEED the random seed.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "com_port.h"
#include "fault_line.h"
#include "sim_process.h"
#include "xrn_catalogue.h"
#include "xrn_result.h"
#include "xrn_setting_access.h"

namespace {

// The simulator's faults, by request number (every Nth request).
constexpr int64_t kDropEvery = 97;
constexpr int64_t kLateEvery = 151;
constexpr int64_t kBadChecksumEvery = 43;
constexpr int kLateMs = 40;
// A late reply comes kLateMs after the 300 ms time-out of categories 1 to 3,
// so it lands after the next request has gone out, while the next exchange
// waits for its own reply (which the module sends after the late one).
// Settings the simulator always answers with B, and with E.
constexpr int32_t kBusyCategory = 1, kBusySetting = 7;
constexpr int32_t kErrorCategory = 1, kErrorSetting = 11;
// On this side: one reply in kFlipOneIn gets a bit flipped, one in
// kGarbageOneIn garbage in front.
constexpr uint32_t kFlipOneIn = 20;
constexpr uint32_t kGarbageOneIn = 25;

enum class Op { ReadConstant, ReadNumber, WriteNumber, Read64, ReadBytes16, WriteBytes16, ReadBusy, ReadError };

struct Constant {
    int32_t category, setting;
    uint32_t value;
};
// Facts of a factory-fresh module that nothing in the soak changes.
const Constant kConstants[] = {
    {1, 1, 12}, {1, 3, 23}, {1, 4, 16001234}, {1, 5, 5816}, {1, 6, 102}, {1, 8, (2019u << 8) | 6u}, {2, 1, 0},
};
const uint64_t kMac = 0x0050C28D5816ull;  // category 3 setting 6

struct Writable {
    int32_t category, setting;
    uint32_t limit;  // largest value of the setting's size
};
// Writable settings whose only effect is to keep the value.
const Writable kNumbers[] = {
    {1, 9, 0xFF}, {1, 10, 0xFFFFFFFF}, {3, 1, 0xFFFFFFFF}, {3, 2, 0xFFFFFFFF}, {3, 3, 0xFFFFFFFF}, {3, 7, 0xFF}, {3, 9, 0xFF},
};
const int32_t kBytes16Settings[] = {8, 10};  // category 3: IPv6 address and gateway
// The first writes give every writable setting its value; none may be dropped.
static_assert(kDropEvery > static_cast<int64_t>(std::size(kNumbers) + std::size(kBytes16Settings)));

using Bytes16 = std::array<uint8_t, 16>;

// What the simulator does to request number n.
struct SimFault {
    bool drop, late, badChecksum;
};
SimFault SimFaultOf(int64_t n)
{
    return {n % kDropEvery == 0, n % kLateEvery == 0, n % kBadChecksumEvery == 0};
}

struct Counts {
    std::map<std::string, long> faults;
    std::map<std::string, long> outcomes;
    std::map<std::string, long> afterFault; // the first clean exchange after each kind of fault
};

using ExchangeSoak = SoakTest;

TEST_F(ExchangeSoak, EveryExchangeEndsRightOrFailsAndNothingCorruptIsTaken)
{
    const long exchanges = EnvNumber("XRN_SOAK_EXCHANGES", 5000);
    const uint32_t seed = SoakSeed();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string statsPath = dir.filePath(QStringLiteral("stats")).toStdString();

    SimProcess sim({"--exit-with-parent", "--stats", QString::fromStdString(statsPath), "--drop-every",
                    QString::number(kDropEvery), "--late-every", QString::number(kLateEvery), "--late-ms",
                    QString::number(kLateMs), "--bad-checksum-every", QString::number(kBadChecksumEvery), "--busy",
                    QStringLiteral("%1:%2").arg(kBusyCategory).arg(kBusySetting), "--error",
                    QStringLiteral("%1:%2").arg(kErrorCategory).arg(kErrorSetting)});
    ASSERT_FALSE(sim.Path().isEmpty()) << "the simulator did not start";
    ComPort port;
    ASSERT_EQ(port.OpenComPort(sim.Path()), COM_PORT_OPENED) << qPrintable(port.LastOpenErrorText());
    FaultLine line(port, seed);
    line.Install();
    std::mt19937 &random = line.Random();

    // The module's values as this test set them (a write counts once its
    // request is in, whatever became of the reply).
    std::map<std::pair<int32_t, int32_t>, uint32_t> numbers;
    std::map<int32_t, Bytes16> bytes16;
    for (const Writable &w : kNumbers)
        numbers[{w.category, w.setting}] = 0;
    bool haveValues = false;

    Counts counts;
    long violations = 0, recoveries = 0, corruptAccepted = 0;
    bool afterFault = false;
    std::string previousFault, previousKind;
    // The exchange before was answered late: its reply lands in this one.
    bool lateBefore = false;
    int32_t lateCategory = 0, lateSetting = 0;
    bool lateWasWrite = false;
    long rssStart = 0, watchedStart = 0;
    const auto started = std::chrono::steady_clock::now();

    for (long k = 0; k < exchanges; ++k) {
        // First give every writable setting a value of this test's choosing.
        const bool seeding = !haveValues;
        Op op = Op::WriteNumber;
        size_t pick = 0;
        if (seeding) {
            if (k < static_cast<long>(std::size(kNumbers))) {
                op = Op::WriteNumber;
                pick = static_cast<size_t>(k);
            } else {
                op = Op::WriteBytes16;
                pick = static_cast<size_t>(k) - std::size(kNumbers);
                haveValues = pick + 1 == std::size(kBytes16Settings);
            }
        } else {
            const uint32_t roll = random() % 100;
            op = roll < 24   ? Op::ReadConstant
               : roll < 48   ? Op::ReadNumber
               : roll < 70   ? Op::WriteNumber
               : roll < 76   ? Op::Read64
               : roll < 84   ? Op::ReadBytes16
               : roll < 91   ? Op::WriteBytes16
               : roll < 99   ? Op::ReadBusy
                             : Op::ReadError;
            pick = random();
        }
        // No fault of this side's while a late reply lands: the flip or the
        // burst could hit the late reply instead of this exchange's.
        const uint32_t hostRoll = random();
        FaultLine::Inject inject = FaultLine::Inject::None;
        if (!seeding && !lateBefore && hostRoll % kFlipOneIn == 0)
            inject = FaultLine::Inject::BitFlip;
        else if (!seeding && !lateBefore && hostRoll % kGarbageOneIn == 1)
            inject = FaultLine::Inject::Garbage;

        line.ClearRecord();
        line.InjectNext(inject);
        const int64_t before = line.Requests();

        XrnResult result = XRN_OK;
        bool valueRight = true;  // meaningful for XRN_OK only
        bool isWrite = false;
        int32_t category = 0, setting = 0;
        Bytes16 written16 {};
        uint32_t writtenNumber = 0;
        switch (op) {
        case Op::ReadConstant: {
            const Constant &c = kConstants[pick % std::size(kConstants)];
            category = c.category;
            setting = c.setting;
            uint32_t value = 0;
            result = XrnGetValue(category, setting, 0, &value);
            valueRight = value == c.value;
            break;
        }
        case Op::ReadNumber: {
            const Writable &w = kNumbers[pick % std::size(kNumbers)];
            category = w.category;
            setting = w.setting;
            uint32_t value = 0;
            result = XrnGetValue(category, setting, 0, &value);
            valueRight = value == numbers[{category, setting}];
            break;
        }
        case Op::WriteNumber: {
            const Writable &w = kNumbers[pick % std::size(kNumbers)];
            category = w.category;
            setting = w.setting;
            writtenNumber = static_cast<uint32_t>(random()) & w.limit;
            isWrite = true;
            result = XrnSetValue(category, setting, 0, static_cast<int32_t>(writtenNumber));
            break;
        }
        case Op::Read64: {
            category = 3;
            setting = 6;
            uint64_t value = 0;
            result = XrnGetValue64(category, setting, 0, &value);
            valueRight = value == kMac;
            break;
        }
        case Op::ReadBytes16: {
            category = 3;
            setting = kBytes16Settings[pick % std::size(kBytes16Settings)];
            Bytes16 value {};
            result = XrnGetBytes16(category, setting, 0, value.data());
            valueRight = value == bytes16[setting];
            break;
        }
        case Op::WriteBytes16: {
            category = 3;
            setting = kBytes16Settings[pick % std::size(kBytes16Settings)];
            for (uint8_t &b : written16)
                b = static_cast<uint8_t>(random());
            isWrite = true;
            result = XrnSetBytes16(category, setting, 0, written16.data());
            break;
        }
        case Op::ReadBusy:
        case Op::ReadError: {
            category = op == Op::ReadBusy ? kBusyCategory : kErrorCategory;
            setting = op == Op::ReadBusy ? kBusySetting : kErrorSetting;
            uint32_t value = 0;
            result = XrnGetValue(category, setting, 0, &value);
            break;
        }
        }
        ASSERT_EQ(line.Requests(), before + 1) << "exchange " << k << " did not send exactly one request";
        const int64_t n = line.Requests();
        const SimFault sim = SimFaultOf(n);
        const FaultLine::Record &host = line.Last();

        // A write reaches the module unless the module dropped it.
        if (isWrite && !sim.drop) {
            if (op == Op::WriteNumber)
                numbers[{category, setting}] = writtenNumber;
            else
                bytes16[setting] = written16;
        }

        // The faults this exchange met, by the first that decides it.
        const bool hostFault = host.injected != FaultLine::Inject::None;
        const bool faulted = sim.drop || sim.late || sim.badChecksum || hostFault;
        if (sim.drop)
            ++counts.faults["dropped reply"];
        else if (sim.late)
            ++counts.faults["late reply"];
        if (!sim.drop && sim.badChecksum)
            ++counts.faults["bad checksum (simulator)"];
        if (host.injected == FaultLine::Inject::BitFlip)
            ++counts.faults["single bit flipped"];
        if (host.injected == FaultLine::Inject::Garbage)
            ++counts.faults["garbage burst before the reply"];
        if (op == Op::ReadBusy)
            ++counts.faults["busy reply"];
        if (op == Op::ReadError)
            ++counts.faults["error reply"];
        if (lateBefore)
            ++counts.faults["late reply landing during the next exchange"];
        ++counts.outcomes[ResultText(result)];
        // A late reply to the same setting, read or written as now, answers
        // this request as well as its own would: taken, it is no fault.
        const bool staleSame =
            lateBefore && lateCategory == category && lateSetting == setting && lateWasWrite == isWrite;

        // Invariant 1: XRN_OK only with exactly the module's value, and never
        // from a reply whose checked part was corrupted.
        if (result == XRN_OK) {
            // A late reply is this request's own: taken when the host's wait
            // ran past the time-out (a loaded machine), it is no fault.
            const bool expectOk =
                op != Op::ReadBusy && op != Op::ReadError &&
                ((!sim.drop && !sim.late) || (staleSame && valueRight) || (sim.late && !sim.drop && valueRight));
            const bool flipTaken = host.injected == FaultLine::Inject::BitFlip;
            // Only the two checksum digits and ETX lie outside what the
            // checksum covers; a flip there that still reads as the right
            // checksum leaves the module's data intact.
            const bool harmlessFlip = flipTaken && host.flipAt >= host.count - 3;
            // Garbage in front of a reply is skipped: the reply behind it may
            // be taken, with the module's value.
            if (!expectOk || !valueRight || (flipTaken && !harmlessFlip) || (sim.badChecksum && !flipTaken)) {
                ++violations;
                ++corruptAccepted;
                ADD_FAILURE() << "exchange " << k << " (request " << n << ", category " << category << " setting "
                              << setting << ") gave XRN_OK: value right " << valueRight << ", drop " << sim.drop
                              << ", late " << sim.late << ", bad checksum " << sim.badChecksum << ", flip at "
                              << host.flipAt << " of " << host.count << ", garbage " << host.garbage;
            }
            if (flipTaken)
                ++counts.outcomes["XRN_OK (of them: a bit flipped in the checksum digits)"];
        }

        // Invariant 2: a clean exchange gives exactly what the module says.
        if (!faulted) {
            const XrnResult expected = op == Op::ReadBusy    ? XRN_E_BUSY_REPLY
                                     : op == Op::ReadError   ? XRN_E_ERROR_REPLY
                                                             : XRN_OK;
            if (result != expected || (expected == XRN_OK && !valueRight)) {
                ++violations;
                ADD_FAILURE() << "clean exchange " << k << " (request " << n << ", category " << category
                              << " setting " << setting << ") gave " << ResultText(result) << ", value right "
                              << valueRight << (afterFault ? ", first after a fault: " : "") << previousFault << " got "
                              << std::string(reinterpret_cast<const char *>(XrnHandler.frame) + 1, 30);
            } else if (afterFault) {
                ++recoveries;
            }
            if (afterFault || lateBefore) {
                const std::string kind = lateBefore ? "late reply landing during it" : previousKind;
                ++counts.afterFault[kind +
                                    (result == expected && (expected != XRN_OK || valueRight) ? ": right" : ": WRONG")];
            }
            afterFault = false;
        } else {
            afterFault = true;
            previousKind = sim.drop                                      ? "dropped reply"
                           : sim.late                                    ? "late reply"
                           : sim.badChecksum                             ? "bad checksum (simulator)"
                           : host.injected == FaultLine::Inject::BitFlip ? "single bit flipped"
                           : host.injected == FaultLine::Inject::Garbage ? "garbage burst before the reply"
                                                                         : "?";
            previousFault = std::string(sim.drop ? "dropped " : "") + (sim.late ? "late " : "")
                            + (sim.badChecksum ? "bad-checksum " : "")
                            + (host.injected == FaultLine::Inject::BitFlip    ? "flip "
                               : host.injected == FaultLine::Inject::Garbage ? "garbage "
                                                                              : "")
                            + "op " + std::to_string(static_cast<int>(op)) + " " + ResultText(result);
        }

        lateBefore = sim.late && !sim.drop && result != XRN_OK;
        lateCategory = category;
        lateSetting = setting;
        lateWasWrite = isWrite;

        if (k == 200) {
            rssStart = ResidentKiB();
            watchedStart = WatchedMemoryKiB();
        }
        if (violations > 20)
            FAIL() << "giving up after " << violations << " violations";
    }
    const long rssEnd = ResidentKiB();
    const long watchedEnd = WatchedMemoryKiB();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // The simulator's own count: every request arrived, the dropped ones
    // went unanswered.
    const int64_t requests = line.Requests();
    port.CloseComPort();
    sim.Stop();
    EXPECT_EQ(StatsValue(statsPath, "requests"), requests);
    EXPECT_EQ(StatsValue(statsPath, "unanswered"), requests / kDropEvery);

    std::printf("exchange soak: %ld exchanges in %.1f s (seed %u)\n", exchanges, seconds, seed);
    PrintCounts("faults injected", counts.faults);
    PrintCounts("outcomes", counts.outcomes);
    PrintCounts("first clean exchange after each kind of fault", counts.afterFault);
    std::printf("  first clean exchange after a fault succeeded: %ld times\n", recoveries);
    std::printf("  corrupted replies taken: %ld\n", corruptAccepted);
    std::printf("  resident set: %ld KiB after 200 exchanges, %ld KiB at the end\n", rssStart, rssEnd);
#if defined(XRN_ASAN_RUNTIME)
    std::printf("  live heap: %ld KiB after 200 exchanges, %ld KiB at the end\n", watchedStart, watchedEnd);
#endif

    EXPECT_EQ(violations, 0);
    EXPECT_GT(recoveries, 0);
    if (exchanges > 200 && rssStart > 0) {
        EXPECT_LE(watchedEnd - watchedStart, 2 * 1024) << "the process grew during the soak";
    }
}

} // namespace
