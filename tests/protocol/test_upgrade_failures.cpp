// How an upgrade run ends when something goes wrong: each failure from the
// input that causes it, and the time limits of the waits for the module,
// measured on the fake clock of the sleep hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_transport.h"
#include "upgrade_fake_module.h"
#include "xrn_handler.h"
#include "xrn_upgrade.h"

namespace {

using upg::Bytes;
using upg::Request;
using upg::UpgradeFakeModule;

using ModuleSetup = std::function<void(UpgradeFakeModule &)>;

// The module leaves the n-th request (0 first) of category/setting unanswered.
ModuleSetup Silent(int32_t category, int32_t setting, int nth = -1)
{
    return [=](UpgradeFakeModule &m) {
        m.intercept = [=](const Request &r, int count) -> std::optional<Bytes> {
            if (r.category == category && r.setting == setting && (nth < 0 || count == nth))
                return Bytes{};
            return std::nullopt;
        };
    };
}

// The module answers every request of category/setting with these bytes.
ModuleSetup Answer(int32_t category, int32_t setting, Bytes bytes)
{
    return [=](UpgradeFakeModule &m) {
        m.intercept = [=](const Request &r, int) -> std::optional<Bytes> {
            if (r.category == category && r.setting == setting)
                return bytes;
            return std::nullopt;
        };
    };
}

// The port vanishes once the module has taken the n-th write (0 first) of
// category/setting: every later transmit fails.
ModuleSetup GoneAfterWrite(int32_t category, int32_t setting, int nth = 0)
{
    return [=](UpgradeFakeModule &m) {
        auto gone = std::make_shared<bool>(false);
        m.intercept = [=](const Request &r, int count) -> std::optional<Bytes> {
            if (!r.read && r.category == category && r.setting == setting && count == nth)
                *gone = true;
            return std::nullopt;
        };
        m.port.portGone = [gone] { return *gone; };
    };
}

ModuleSetup Values(int32_t category, int32_t setting, std::vector<uint32_t> values)
{
    return [=](UpgradeFakeModule &m) { m.Values(category, setting, values); };
}

// `count` times `value`, then `rest`.
std::vector<uint32_t> Repeat(uint32_t value, int count, std::vector<uint32_t> rest = {})
{
    std::vector<uint32_t> values(static_cast<size_t>(count), value);
    values.insert(values.end(), rest.begin(), rest.end());
    return values;
}

struct FailureCase {
    const char *name;
    int procedure;      // the healthy module the case starts from
    int32_t size;
    ModuleSetup setup;
    XrnResult result;
    int blocks;         // upload blocks sent
    const char *last;   // the last request the module got; "" for none
};

void RunCase(const FailureCase &c, const std::function<XrnResult(int32_t)> &run)
{
    SCOPED_TRACE(c.name);
    // The data source never gets as far as a file larger than 1 MiB.
    UpgradeFakeModule module(Bytes(static_cast<size_t>(std::clamp(c.size, 0, 1 << 20)), 0x02));
    module.Healthy(c.procedure);
    if (c.setup)
        c.setup(module);
    EXPECT_EQ(run(c.size), c.result);
    EXPECT_EQ(static_cast<int>(module.Blocks().size()), c.blocks);
    const std::vector<std::string> transcript = module.Transcript();
    EXPECT_EQ(transcript.empty() ? std::string() : transcript.back(), c.last);
}

TEST(UpgradeFailure, EachFromItsCause)
{
    const FailureCase cases[] = {
        {"size 0", 3, 0, nullptr, XRN_E_INVALID_PARAMETER, 0, ""},
        {"negative size", 3, -5, nullptr, XRN_E_INVALID_PARAMETER, 0, ""},
        {"no data source", 3, 100, [](UpgradeFakeModule &) { XrnInstallUpgradeFunctions(nullptr, nullptr); },
         XRN_E_INVALID_PARAMETER, 0, ""},
        {"unknown device type", 3, 100, Values(0x01, 5, {1234}), XRN_E_NOT_SUPPORTED, 0, "r 01/05"},
        {"device type unanswered", 3, 100, Silent(0x01, 5), XRN_E_RX_FAILED, 0, "r 01/05"},
        {"second device type read refused", 3, 100, Silent(0x01, 5, 1), XRN_E_RX_FAILED, 0, "r 01/05"},
        {"procedure 2 mode 0", 2, 100, Values(0x85, 1, {0}), XRN_E_INVALID_MODE, 0, "r 85/01"},
        {"procedure 2 erase refused", 2, 100, Answer(0x85, 2, fake::Frame("408502E0000")), XRN_E_ERROR_REPLY, 0,
         "w 85/02 01"},
        {"procedure 2 verify 0", 2, 100, Values(0x85, 4, {0}), XRN_E_UPG_VERIFY_FAILED, 1, "r 85/04"},
        // Unanswered for good: read again until the limit.
        {"procedure 2 verify unanswered", 2, 100, Silent(0x85, 4), XRN_E_TIME_OUT, 1, "r 85/04"},
        {"procedure 1 abort refused", 1, 100, Answer(0x80, 4, fake::Frame("408004E0000")), XRN_E_ERROR_REPLY, 0,
         "w 80/04 01"},
        {"procedure 1 more than 65535 parts", 1, 65535 * 1024 + 1, nullptr, XRN_OUT_OF_RANGE, 0, "w 80/04 01"},
        {"procedure 1 error reported", 1, 100, Values(0x80, 6, {0, 3}), XRN_E_UPG_FAILED, 1, "r 80/06"},
        {"status 7 during programming", 3, 100, Values(0x86, 3, {1, 7}), XRN_E_UPG_FAILED, 1, "r 86/06"},
        {"status 0 during verification", 3, 100, Values(0x86, 3, {2, 0}), XRN_E_UPG_VERIFY_FAILED, 1, "r 86/03"},
        {"verify refused", 2, 100, Answer(0x85, 4, fake::Frame("408504E")), XRN_E_ERROR_REPLY, 1, "r 85/04"},
        {"status 0 in the final stage", 3, 100, Values(0x86, 3, {2, 4, 0}), XRN_E_UPG_FAILED, 1, "r 86/03"},
        // An error reply carries status 2 in its data: a failed read is
        // status 0, whatever came with it.
        {"status 2 in an error reply", 3, 100, Answer(0x86, 3, fake::Frame("408603E000002")), XRN_E_UPG_FAILED, 1,
         "r 86/06"},
        {"command 2 unanswered", 3, 100, Silent(0x86, 2, 2), XRN_E_RX_FAILED, 1, "w 86/02 02"},
        {"data source fails on the second part", 3, 3000, [](UpgradeFakeModule &m) { m.failReadCall = 2; },
         XRN_E_UPG_FILE_ERROR, 1, "w 86/07 #1 1171"},
        {"block unanswered", 3, 3000, Silent(0x86, 7, 1), XRN_E_RX_FAILED, 2, "w 86/07 #2 1171"},
        {"block answered by half a frame", 3, 3000, Answer(0x86, 7, Bytes{0x02, '4', '0', '8', '6'}), XRN_E_TIME_OUT, 1,
         "w 86/07 #1 1171"},
        {"block refused", 1, 3000, Answer(0x80, 2, fake::Frame("408002E0001")), XRN_E_ERROR_REPLY, 1,
         "w 80/02 #1 1171"},
    };
    for (const FailureCase &c : cases)
        RunCase(c, XrnUpgradeFirmware);
}

// A poll that brings no answer (unanswered, a late reply, garbled, busy) is
// made again: one such poll in any stage does not fail a good upgrade.
TEST(UpgradeFailure, OnePollWithoutAnswerIsMadeAgain)
{
    const auto once = [](int32_t category, int32_t setting, int nth, Bytes answer) -> ModuleSetup {
        return [=](UpgradeFakeModule &m) {
            m.intercept = [=](const Request &r, int count) -> std::optional<Bytes> {
                if (r.category == category && r.setting == setting && count == nth)
                    return answer;
                return std::nullopt;
            };
        };
    };
    const Bytes busy = fake::Frame("408603B000000");
    const Bytes garbled = fake::Raw("\x02"
                                    "408603R00000002FF\x03");
    const FailureCase cases[] = {
        {"status unanswered during programming", 3, 100, once(0x86, 3, 0, {}), XRN_OK, 1, "w 03/05 01"},
        {"status unanswered during verification", 3, 100, once(0x86, 3, 1, {}), XRN_OK, 1, "w 03/05 01"},
        {"status unanswered in the final stage", 3, 100, once(0x86, 3, 2, {}), XRN_OK, 1, "w 03/05 01"},
        {"status busy during verification", 3, 100, once(0x86, 3, 1, busy), XRN_OK, 1, "w 03/05 01"},
        {"status garbled in the final stage", 3, 100, once(0x86, 3, 2, garbled), XRN_OK, 1, "w 03/05 01"},
        {"procedure 2 verify unanswered once", 2, 100, once(0x85, 4, 0, {}), XRN_OK, 1, "r 85/04"},
        {"procedure 1 progress unanswered once", 1, 100, once(0x80, 5, 0, {}), XRN_OK, 1, "w 03/05 01"},
        {"procedure 1 error unanswered once", 1, 100, once(0x80, 6, 0, {}), XRN_OK, 1, "w 03/05 01"},
    };
    for (const FailureCase &c : cases)
        RunCase(c, XrnUpgradeFirmware);
}

// Procedure 1: the progress counts only in a poll whose "Error" read said 0.
// The module reports an error (2) at the poll where the progress reaches
// 100; that "Error" reply is lost, garbled or busy: the poll is made again
// and the error read, where the progress of 100 once ended the run as a
// success. A module that refuses the "Error" read fails the run.
TEST(UpgradeFailure, ProcedureOneSucceedsOnlyOnAnErrorReadOfZero)
{
    const auto lostAtTheEnd = [](Bytes answer) -> ModuleSetup {
        return [=](UpgradeFakeModule &m) {
            m.Values(0x80, 6, {0, 2});
            m.intercept = [=](const Request &r, int count) -> std::optional<Bytes> {
                if (r.category == 0x80 && r.setting == 6 && count == 1)
                    return answer;
                return std::nullopt;
            };
        };
    };
    const FailureCase cases[] = {
        {"error unanswered", 1, 100, lostAtTheEnd({}), XRN_E_UPG_FAILED, 1, "r 80/06"},
        {"error busy", 1, 100, lostAtTheEnd(fake::Frame("408006B00")), XRN_E_UPG_FAILED, 1, "r 80/06"},
        {"error garbled", 1, 100, lostAtTheEnd(fake::Raw("\x02"
                                                        "408006R00FF\x03")),
         XRN_E_UPG_FAILED, 1, "r 80/06"},
        {"error read refused", 1, 100, Answer(0x80, 6, fake::Frame("408006E")), XRN_E_ERROR_REPLY, 1, "r 80/06"},
    };
    for (const FailureCase &c : cases)
        RunCase(c, XrnUpgradeFirmware);
}

TEST(UpgradeFailure, StatusSevenReadsTheErrorDetails)
{
    UpgradeFakeModule module(Bytes(10, 0x03));
    module.Healthy(3);
    module.Values(0x86, 3, {1, 7});
    ASSERT_EQ(XrnUpgradeFirmware(10), XRN_E_UPG_FAILED);
    const std::vector<std::string> transcript = module.Transcript();
    const std::vector<std::string> tail(transcript.end() - 5, transcript.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"r 86/03", "r 86/04", "r 86/03", "r 86/05", "r 86/06"}));
}

TEST(UpgradeFailure, RunChecksItsArgumentsBeforeSending)
{
    const struct {
        const char *name;
        unsigned hooks;
        bool dataSource;
        int32_t size;
        int32_t procedure;
        XrnResult result;
    } cases[] = {
        {"no transmit hook", FakeTransport::kAll & ~FakeTransport::kTx, true, 100, 3, XRN_E_TXFUNC_NULL_PNTR},
        {"no receive hook", FakeTransport::kAll & ~FakeTransport::kRx, true, 100, 3, XRN_E_RXFUNC_NULL_PNTR},
        {"no data source", FakeTransport::kAll, false, 100, 3, XRN_E_UPG_NULL_PNTR},
        {"procedure 0", FakeTransport::kAll, true, 100, 0, XRN_E_INVALID_PARAMETER},
        {"procedure 4", FakeTransport::kAll, true, 100, 4, XRN_E_INVALID_PARAMETER},
        {"size 0", FakeTransport::kAll, true, 0, 3, XRN_E_INVALID_PARAMETER},
        {"procedure 3, 65536 parts", FakeTransport::kAll, true, 65535 * 1024 + 1, 3, XRN_E_INVALID_PARAMETER},
        {"procedure 2, 65536 parts", FakeTransport::kAll, true, 65535 * 1024 + 1, 2, XRN_E_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UpgradeFakeModule module(Bytes(100, 0), c.hooks); // the file is never read
        module.Healthy(3);
        if (!c.dataSource)
            XrnInstallUpgradeFunctions(nullptr, nullptr);
        EXPECT_EQ(XrnRunUpgrade(c.size, c.procedure), c.result);
        EXPECT_EQ(module.port.TxCalls(), 0);
        EXPECT_TRUE(module.progress.empty());
    }
    int32_t procedure = 0;
    EXPECT_EQ(XrnGetUpgradeType(nullptr), XRN_E_INVALID_PARAMETER);
    UpgradeFakeModule module;
    module.Values(0x01, 5, {5857});
    EXPECT_EQ(XrnGetUpgradeType(&procedure), XRN_OK);
    EXPECT_EQ(procedure, 2);
}

TEST(UpgradeFailure, RunsWithoutProgressReport)
{
    UpgradeFakeModule module(Bytes(3000, 0x80));
    module.Healthy(3);
    module.WithoutProgressReport();
    EXPECT_EQ(XrnUpgradeFirmware(3000), XRN_OK);
    EXPECT_EQ(module.Image(), Bytes(3000, 0x80));
}

// Procedure 3 with these statuses and a progress that stays at 0.
ModuleSetup Programming(std::vector<uint32_t> statuses)
{
    return [=](UpgradeFakeModule &m) {
        m.Values(0x86, 3, statuses);
        m.Values(0x86, 4, {0});
    };
}

// The waits for the module end within their limits on the fake clock. The
// sleeps are 300 ms per status poll (plus 1 ms after a failed progress
// read), 1 ms per busy read; an unanswered read, and one that cannot be sent
// because the port is gone, adds its category's reply time-out to the time
// counted.
TEST(UpgradeTimeLimit, WaitsEndWithinTheirLimits)
{
    static_assert(XRN_UPG_STATUS_LIMIT_MS == 120000 && XRN_UPG_BUSY_LIMIT_MS == 120000);
    const struct {
        const char *name;
        int procedure;
        ModuleSetup setup;
        XrnResult result;
        int32_t polledCategory;
        int32_t polledSetting;
        int polls;          // reads of the polled setting handed to the port
        int64_t sleptMs;    // time handed to the sleep hook in all
    } cases[] = {
        {"programming at status 1 for good", 3, Programming({1}), XRN_E_TIME_OUT, 0x86, 3, 400, 120000},
        {"status 2 at the last poll within the limit", 3, Programming(Repeat(1, 399, {2, 4, 6})), XRN_OK, 0x86, 3, 402,
         120600},
        {"rising progress keeps the limit away", 3,
         [](UpgradeFakeModule &m) {
             m.Values(0x86, 3, Repeat(1, 999, {2, 4, 6}));
             std::vector<uint32_t> progress;
             for (uint32_t i = 0; i < 1000; ++i)
                 progress.push_back(i / 300);
             m.Values(0x86, 4, progress);
         },
         XRN_OK, 0x86, 3, 1002, 300600},
        {"progress stalls after rising", 3,
         [](UpgradeFakeModule &m) {
             m.Values(0x86, 3, {1});
             m.Values(0x86, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
         },
         XRN_E_TIME_OUT, 0x86, 3, 410, 123000},
        {"verification at status 3 for good", 3, Values(0x86, 3, {2, 3}), XRN_E_TIME_OUT, 0x86, 3, 401, 120300},
        {"final stage at status 5 for good", 3, Values(0x86, 3, {2, 4, 5}), XRN_E_TIME_OUT, 0x86, 3, 402, 120600},
        {"procedure 1 progress stuck at 99", 1, Values(0x80, 5, {99}), XRN_E_TIME_OUT, 0x80, 6, 401, 120300},
        // 300 + 1100 counted per poll (the progress is not read in a poll
        // whose error read brought no answer): 86 polls reach 120 s.
        {"procedure 1 module silent after the upload", 1,
         [](UpgradeFakeModule &m) {
             m.intercept = [](const Request &r, int) -> std::optional<Bytes> {
                 if (r.category == 0x80 && (r.setting == 5 || r.setting == 6))
                     return Bytes{};
                 return std::nullopt;
             };
         },
         XRN_E_TIME_OUT, 0x80, 6, 86, 86 * 300},
        // Failed sends count like unanswered reads: as many polls as above.
        {"procedure 1 port gone after the upload", 1, GoneAfterWrite(0x80, 3), XRN_E_TX_FAILED, 0x80, 6, 86, 86 * 300},
        // A status poll that brings no answer is made again: 300 + 600
        // counted per poll, 134 polls reach 120 s.
        {"procedure 3 port gone after the upload", 3, GoneAfterWrite(0x86, 2, 1), XRN_E_TX_FAILED, 0x86, 3, 134,
         134 * 300},
        {"procedure 3 status unanswered for good", 3, Silent(0x86, 3), XRN_E_TIME_OUT, 0x86, 3, 134, 134 * 300},
        {"busy for good after the erase", 2, Values(0x01, 12, {1}), XRN_E_TIME_OUT, 0x01, 12, 120001, 120000},
        // 300 counted per unanswered read and 1 ms between reads.
        {"busy read unanswered", 2, Silent(0x01, 12), XRN_E_TIME_OUT, 0x01, 12, 399, 398},
        {"port gone after the erase", 2, GoneAfterWrite(0x85, 2), XRN_E_TX_FAILED, 0x01, 12, 399, 398},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UpgradeFakeModule module(Bytes(10, 0xFF));
        module.Healthy(c.procedure);
        c.setup(module);
        EXPECT_EQ(XrnUpgradeFirmware(10), c.result);
        EXPECT_EQ(module.ReadsSent(c.polledCategory, c.polledSetting), c.polls);
        EXPECT_EQ(module.SleptMs(), c.sleptMs);
        if (c.result != XRN_OK) {
            EXPECT_EQ(module.Count(0x03, 5), 0) << "no Reboot after a failed run";
        }
    }
}

TEST(UpgradeTimeLimit, BusyWaitEndsAtZeroOrAtTheLimit)
{
    const struct {
        std::vector<uint32_t> busy;
        XrnResult result;
        int64_t sleptMs;
    } cases[] = {
        {{0}, XRN_OK, 0},
        {{1, 1, 1, 0}, XRN_OK, 3},
        {{1}, XRN_E_TIME_OUT, XRN_UPG_BUSY_LIMIT_MS},
    };
    for (const auto &c : cases) {
        UpgradeFakeModule module;
        module.Values(0x01, 12, c.busy);
        EXPECT_EQ(XrnWaitWhileBusy(), c.result);
        EXPECT_EQ(module.SleptMs(), c.sleptMs);
    }
}

// On a slow line each read takes far longer than the 1 ms pause between the
// reads: the limit counts that time too, and is not stretched to as many
// reads as it has milliseconds.
TEST(UpgradeTimeLimit, BusyWaitCountsTheLineTime)
{
    UpgradeFakeModule module;
    module.Values(0x01, 12, {1});
    module.port.byteMs = 1; // each reply byte: 1 ms
    EXPECT_EQ(XrnWaitWhileBusy(), XRN_E_TIME_OUT);
    // It ends once the line time and the pauses reach the limit (within one
    // more read), after a small part of the reads it took before.
    const double spentMs = module.port.nowMs + double(module.SleptMs());
    EXPECT_GE(spentMs, double(XRN_UPG_BUSY_LIMIT_MS));
    EXPECT_LT(spentMs, double(XRN_UPG_BUSY_LIMIT_MS + 100));
    EXPECT_LT(module.ReadsSent(0x01, 12), XRN_UPG_BUSY_LIMIT_MS / 10);
}

} // namespace
