// The simulated module in-process: its replies frame by frame, its settings,
// reboot and counters, and the protocol library talking to it through the
// hook adapter on the virtual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sim_hooks.h"
#include "sim_module.h"
#include "sim_test_files.h"
#include "xrn_handler.h"
#include "xrn_setting_access.h"
#include "xrn_upgrade.h"

namespace {

// Checks the simulated module at two levels. The first tests feed it request frames directly, with
// the time passed in as a number, and compare the emissions it returns, each of which has a kind,
// bytes and a due time. The later tests put a hook port between the module and the protocol
// library, so that typed reads, writes and upgrades travel the whole way and end in a result code.
// There the hooks must be installed before the first library call and reset while the port still
// exists, because the library's handler is shared by the tests.
std::string Text(const SimBytes &bytes)
{
    std::string text;
    for (uint8_t b : bytes)
        text += b == XRN_STX ? std::string("<STX>") : b == XRN_ETX ? std::string("<ETX>") : std::string(1, static_cast<char>(b));
    return text;
}

// Sends one frame to the model and returns the reply bytes (empty: none).
SimBytes Ask(SimModule &module, const SimBytes &frame, double nowMs = 0)
{
    SimBytes reply;
    for (const SimEmission &e : module.Feed(frame.data(), frame.size(), nowMs))
        if (e.kind == SimEmission::Reply)
            reply.insert(reply.end(), e.bytes.begin(), e.bytes.end());
    return reply;
}

// Turns text into bytes as they stand, without adding STX, checksum or ETX, for input that is not
// a proper frame.
SimBytes Raw(const std::string &text)
{
    return SimBytes(text.begin(), text.end());
}

using simtest::ReadFile;
using simtest::TempPath;

TEST(SimFrames, WorkedFramesAreTheKnownBytes)
{
    // The two digits before ETX make the sum of the characters after STX come to zero modulo 256.
    // For "400103r" the characters add up to 0x19A; the low byte is 0x9A, and 0x100 - 0x9A = 0x66,
    // sent as the characters "66".
    EXPECT_EQ(SimFrame("400103r"), (SimBytes{0x02, 0x34, 0x30, 0x30, 0x31, 0x30, 0x33, 0x72, 0x36, 0x36, 0x03}));
    EXPECT_EQ(Text(SimFrame("408304r0002")), "<STX>408304r000299<ETX>");
    EXPECT_EQ(Text(SimFrame("408304R0002000012D4")), "<STX>408304R0002000012D41E<ETX>");
    EXPECT_EQ(Text(SimFrame("400305w01")), "<STX>400305w01FC<ETX>");
}

TEST(SimFrames, RequestsGetExactlyTheExpectedReply)
{
    SimConfig config;
    config.firmwareVersion = 7;
    // One module serves the whole table, so the order of the rows matters: a read such as 400109r
    // returns what the row before it wrote, and the DHCP rows switch the address there and back.
    SimModule module(config);
    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {"400103r", "400103R00000007"},            // the worked read: 19 bytes
        {"408304r0002", "408304R000200000000"},     // indexed: port 3 has no signal
        {"408304r0000", "408304R000002441000"},     // 38014976 bps on port 1
        {"400105r", "400105R000016B8"},             // 5816
        {"400201r", "400201R00"},
        {"400301r", "400301RC0A80A05"},            // 192.168.10.5
        {"400306r", "400306R0050C28D5816"},        // 6-byte MAC
        {"400308r", "400308RFD000010000000000000000000000005"},
        {"408206r0002", "408206R0002EF0A0003"},     // 239.10.0.3
        {"408208r0003", "408208R000304D2"},         // 2-byte UDP port 1234
        {"400109w2A", "400109W2A"},                 // a write echoes what was kept
        {"400109r", "400109R2A"},
        {"408208w00011388", "408208W00011388"},
        {"408208r0001", "408208R00011388"},
        {"400199r", "400199E"},                     // unknown setting: short error reply
        {"405001r", "405001E"},                     // unknown category
        {"408101r0000", "408101E0000"},             // a category this module lacks
        {"408208r0004", "408208E0004"},             // channel index out of range
        {"400103w00000008", "400103E"},             // read-only
        {"400109w002A", "400109E"},                 // wrong length
        {"408607r0001", "408607E0001"},             // upload block cannot be read
        {"400204r", "400204R00"},                   // a command reads 0
        {"400304w01", "400304W01"},                 // DHCP on: the leased address
        {"400301r", "400301RC0A80A75"},
        {"400304w00", "400304W00"},                 // off: the static one again
        {"400301r", "400301RC0A80A05"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Text(Ask(module, SimFrame(c.request))), Text(SimFrame(c.reply))) << c.request;
}

TEST(SimFrames, MalformedFramesAndBadChecksumsGetNoReply)
{
    SimModule module(SimConfig{});
    SimBytes badSum = SimFrame("400103r");
    // Index 0 is STX and 1 to 7 are "400103r", so index 8 is the first checksum digit: the frame
    // now claims 76 where 66 is right.
    badSum[8] = '7';
    SimBytes otherAddress = SimFrame("410103r");
    const SimBytes cases[] = {
        badSum,
        otherAddress,
        SimFrame("400103x"),         // no r or w
        SimFrame("400103r00"),       // a read with data
        SimFrame("408304r"),         // indexed without index
        SimFrame("408304r00G2"),     // index not hex
        SimFrame("4G0103r"),
        SimFrame("400109wZZ"),       // data not hex
        Raw("\x02" "40\x03"),
        Raw("\x02\x03"),
        Raw("\x03\x03\x03"),
        SimBytes(5000, 'A'),
    };
    for (const SimBytes &frame : cases) {
        EXPECT_TRUE(Ask(module, frame).empty()) << Text(frame);
        EXPECT_TRUE(SimRespond(frame.data(), frame.size()).empty()) << Text(frame);
    }
    // This good frame goes through SimRespond and not through `module`, so the module's request
    // count below still covers the bad frames alone.
    const SimBytes good = SimFrame("400201r");
    EXPECT_EQ(SimRespond(good.data(), good.size()), SimFrame("400201R00"));
    EXPECT_EQ(module.Stats().requests, 0);
    // The run of 5000 'A' bytes is not enough to pass this; bytes of the other bad frames must
    // have been counted too.
    EXPECT_GT(module.Stats().discardedBytes, 5000);
    // The module still answers after all that.
    EXPECT_EQ(Ask(module, SimFrame("400201r")), SimFrame("400201R00"));
}

TEST(SimFrames, FindsFramesInANoisyStreamFedInPieces)
{
    SimModule module(SimConfig{});
    SimBytes stream = Raw("xx\x02" "4001");  // a frame cut short by a new STX
    const SimBytes frame = SimFrame("400105r");
    stream.insert(stream.end(), frame.begin(), frame.end());
    stream.push_back(0xFF);
    stream.insert(stream.end(), frame.begin(), frame.end());
    SimBytes replies;
    // Feeding single bytes shows that the module keeps a partly received frame from one Feed call
    // to the next.
    for (uint8_t b : stream)
        for (const SimEmission &e : module.Feed(&b, 1, 0))
            replies.insert(replies.end(), e.bytes.begin(), e.bytes.end());
    // Two whole requests are in the stream, so exactly two replies must come out; the leading
    // text, the cut frame and the 0xFF between the requests add nothing.
    SimBytes twice = SimFrame("400105R000016B8");
    const SimBytes once = twice;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(replies, twice);
}

// Whatever arrives, every reply is a whole frame with a correct checksum
// that names the category and setting of a request that was sent.
TEST(SimFrames, MutatedRequestsGetOnlyWellFormedReplies)
{
    SimModule module(SimConfig{});
    const std::string bodies[] = {"400103r", "408304r0002", "400109w2A", "408208w00011388", "408305w00000000000000000000",
                                  "408602w000000", "400199r", "400204w01"};
    // The fixed seed gives the same sequence of mutations on each run, so a failing round can be
    // repeated.
    std::mt19937 random(1);
    for (int round = 0; round < 20000; ++round) {
        SimBytes frame = SimFrame(bodies[random() % std::size(bodies)]);
        // Overwrites up to two bytes; with no flips, or when the random byte equals the old one,
        // the request stays valid.
        for (int flips = static_cast<int>(random() % 3); flips > 0; --flips)
            frame[random() % frame.size()] = static_cast<uint8_t>(random());
        // About a quarter of the frames are cut to a random length, from nothing up to the full
        // frame.
        if (random() % 4 == 0)
            frame.resize(random() % (frame.size() + 1));
        for (const SimEmission &e : module.Feed(frame.data(), frame.size(), round * 10.0)) {
            if (e.kind != SimEmission::Reply)
                continue;
            const SimBytes &r = e.bytes;
            // The shortest reply is an error to a setting without an index, such as "400199E": 7
            // characters plus STX, two checksum digits and ETX make 11 bytes.
            ASSERT_GE(r.size(), 11u);
            ASSERT_EQ(r.front(), XRN_STX);
            ASSERT_EQ(r.back(), XRN_ETX);
            // The checksum covers all but STX, its own two digits and ETX, hence size - 4. In an
            // 11-byte reply it runs over indexes 1 to 7 and is compared with the digits at 8 and
            // 9.
            ASSERT_EQ(XrnChecksum(r.data() + 1, static_cast<int32_t>(r.size() - 4)),
                      XrnHexToNumber(r.data() + r.size() - 3, 2));
            ASSERT_TRUE(std::equal(r.begin() + 1, r.begin() + 7, frame.begin() + 1)) << Text(frame) << " " << Text(r);
        }
    }
    // The checks in the loop run only when a reply arrives, so this makes sure that they ran often
    // enough to mean something.
    EXPECT_GT(module.Stats().replies, 1000);
}

TEST(SimFrames, FaultsChangeTheReply)
{
    const struct {
        const char *name;
        void (*set)(SimFaults &);
        std::string reply;  // "" none, else the reply body; "#" a bad checksum
        bool late;
    } cases[] = {
        {"drop", [](SimFaults &f) { f.drop.nth = 2; }, "", false},
        {"drop every", [](SimFaults &f) { f.drop.every = 2; }, "", false},
        {"silent", [](SimFaults &f) { f.silent = true; }, "", false},
        {"error",
         [](SimFaults &f) {
             f.error.push_back({1, 5});
         },
         "400105E", false},
        {"error category",
         [](SimFaults &f) {
             // With -1 in place of a setting number the fault covers the category, so setting 5 is
             // hit without being named.
             f.error.push_back({1, -1});
         },
         "400105E", false},
        {"busy",
         [](SimFaults &f) {
             f.busy.push_back({1, 5});
         },
         "400105B00000000", false},
        {"bad checksum", [](SimFaults &f) { f.badChecksum.nth = 2; }, "#", false},
        {"late", [](SimFaults &f) { f.late.every = 2; }, "400105R000016B8", true},
        {"late by",
         [](SimFaults &f) {
             // The pair is a request number and a delay in milliseconds: request 2 arrives at
             // 1000, so its reply is due about 1500, past the 1300 checked below.
             f.lateBy.push_back({2, 500});
         },
         "400105R000016B8", true},
        {"late by, another request",
         [](SimFaults &f) {
             f.lateBy.push_back({1, 500});
         },
         "400105R000016B8", false},
        {"other setting",
         [](SimFaults &f) {
             f.error.push_back({1, 3});
         },
         "400105R000016B8", false},
    };
    for (const auto &c : cases) {
        SimConfig config;
        // The faults are set before the module is built, since it gets them through the
        // configuration passed to its constructor.
        c.set(config.faults);
        SimModule module(config);
        // Uses up request number 1, so that `nth = 2` and `every = 2` hit the frame under test.
        // The whole frame is 11 bytes: 7 characters, STX, two checksum digits and ETX.
        module.Feed(SimFrame("400201r").data(), 11, 0);  // request 1
        const SimBytes frame = SimFrame("400105r");
        const auto emitted = module.Feed(frame.data(), frame.size(), 1000);
        if (c.reply.empty()) {
            EXPECT_TRUE(emitted.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(emitted.size(), 1u) << c.name;
        const SimBytes good = SimFrame("400105R000016B8");
        if (c.reply == "#") {
            // A spoilt checksum must keep the frame's length and change only its content, so the
            // host still receives a complete frame.
            EXPECT_EQ(emitted[0].bytes.size(), good.size()) << c.name;
            EXPECT_NE(emitted[0].bytes, good) << c.name;
        } else {
            EXPECT_EQ(Text(emitted[0].bytes), Text(SimFrame(c.reply))) << c.name;
        }
        // A late reply comes after the category's time-out of 300 ms.
        EXPECT_EQ(emitted[0].atMs > 1300, c.late) << c.name;
    }
}

TEST(SimSettings, CountersGrowWithTimeAndRestartFromZero)
{
    SimModule module(SimConfig{});
    // Reads the counter straight from the model at a chosen time and joins its bytes, highest
    // first: 0x62 followed by 0xBC becomes 0x62BC.
    auto valid = [&](double at) {
        SimBytes bytes = module.Value(0x83, 5, 0, at).value();
        uint64_t v = 0;
        for (uint8_t b : bytes)
            v = v << 8 | b;
        return v;
    };
    const uint64_t after1s = valid(1000);
    // The port's 38014976 bit/s divided by 1504 bits, which is one TS packet of 188 bytes, gives
    // about 25276 packets in the first second.
    EXPECT_NEAR(static_cast<double>(after1s), 38014976.0 / 1504, 2);
    EXPECT_GT(valid(2000), after1s);
    EXPECT_EQ(Ask(module, SimFrame("408305w00000000000000000000"), 2000), SimFrame("408305W00000000000000000000"));
    EXPECT_EQ(valid(2000), 0u);
    EXPECT_GT(valid(2500), 0u);
    // Half a second after the reset the count is about 12638, so it must lie below the count of
    // the first full second.
    EXPECT_LT(valid(2500), after1s);
    // Port 2 receives more than its limit of 20 Mbit/s: drops grow; port 1 drops nothing.
    EXPECT_GT(module.Value(0x83, 14, 1, 3000).value()[7], 0);
    // Indexes start at 0, so index 0 is port 1, whose 8-byte drop counter must still be zero after
    // three seconds.
    EXPECT_EQ(module.Value(0x83, 14, 0, 3000).value(), SimBytes(8, 0));
}

TEST(SimSettings, ChannelStatusFollowsTheConfiguredBitrate)
{
    SimModule module(SimConfig{});
    EXPECT_EQ(Ask(module, SimFrame("40030Cr")), SimFrame("40030CR00"));
    // One TS packet per IP packet on channel 1 with FEC: far over 100 Mbit/s.
    Ask(module, SimFrame("408209w000001"));
    // In an indexed write the four digits after `w` are the index and the rest is the value: here
    // index 0, which is channel 1, gets 01.
    Ask(module, SimFrame("408203w000001"));
    Ask(module, SimFrame("408204w00000001"));
    EXPECT_EQ(Ask(module, SimFrame("40030Cr")), SimFrame("40030CR01"));
}

TEST(SimSettings, RebootIsSilentThenNoisyThenAnswersWithWhatWasPersisted)
{
    SimConfig config;
    config.rebootMs = 3000;
    SimModule module(config);
    // Volatile storage on: writes stay in memory until "Persist all settings".
    EXPECT_EQ(Ask(module, SimFrame("400203w01")), SimFrame("400203W01"));
    // This value is persisted by the 400204 command on the next line, while the baud rate written
    // after that stays in memory only. The reboot must keep the first and lose the second.
    Ask(module, SimFrame("400109w50"));
    Ask(module, SimFrame("400204w01"));
    Ask(module, SimFrame("40010Aw0000E100"));  // 57600, not persisted
    EXPECT_EQ(Ask(module, SimFrame("400205r")), SimFrame("400205R00000002"));

    const SimBytes reboot = SimFrame("400305w01");
    const auto emitted = module.Feed(reboot.data(), reboot.size(), 100);
    // The reboot write gets no echo. Its single emission is the start-up noise, due at 100 + 3000
    // = 3100 ms.
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].kind, SimEmission::Noise);
    EXPECT_DOUBLE_EQ(emitted[0].atMs, 3100);
    // Without an STX the noise cannot be taken for the start of a frame.
    for (uint8_t b : emitted[0].bytes)
        EXPECT_NE(b, XRN_STX);
    // At 3000 ms the reboot that began at 100 still has 100 ms to go; from 3100 on the module
    // answers.
    EXPECT_TRUE(Ask(module, SimFrame("400109r"), 3000).empty());
    EXPECT_EQ(Ask(module, SimFrame("400109r"), 3100), SimFrame("400109R50"));
    // 0x1C200 is 115200, the rate from before the unpersisted write of 57600.
    EXPECT_EQ(Ask(module, SimFrame("40010Ar"), 3100), SimFrame("40010AR0001C200"));
    EXPECT_EQ(module.Stats().reboots, 1);
}

TEST(SimSettings, ApplicationWriteEchoesAndReboots)
{
    SimModule module(SimConfig{});
    const SimBytes frame = SimFrame("400202w00");
    const auto emitted = module.Feed(frame.data(), frame.size(), 0);
    // Unlike the reboot command, this write is answered first and only then followed by the noise
    // of the restart.
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].bytes, SimFrame("400202W00"));
    EXPECT_EQ(emitted[1].kind, SimEmission::Noise);
    EXPECT_TRUE(module.Rebooting(2999));
    EXPECT_EQ(Ask(module, SimFrame("400202r"), 3000), SimFrame("400202R00"));
}

TEST(SimSettings, StateFileKeepsSettingsAcrossRuns)
{
    SimConfig config;
    config.statePath = TempPath("state");
    // A file left by an earlier run would be loaded as the starting state, so it is removed first.
    std::remove(config.statePath.c_str());
    {
        // The inner scope ends the first module before the second one is built on the same file.
        SimModule module(config);
        Ask(module, SimFrame("400301wC0A80164"));
        Ask(module, SimFrame("408301w000301"));
    }
    SimModule again(config);
    EXPECT_EQ(Ask(again, SimFrame("400301r")), SimFrame("400301RC0A80164"));
    EXPECT_EQ(Ask(again, SimFrame("408301r0003")), SimFrame("408301R000301"));
    EXPECT_EQ(Ask(again, SimFrame("400205r")), SimFrame("400205R00000002"));
    std::remove(config.statePath.c_str());
}

TEST(SimPacking, UnpacksWhatPackingMade)
{
    const SimBytes three{0x01, 0x02, 0x03};
    // Packing takes 7 bits at a time from the low end and sets the top bit of each output byte.
    // The input read as 0x030201 gives 0x01, 0x04, 0x0C and 0x00, which become 81, 84, 8C and 80.
    EXPECT_EQ(SimPack7Bit(three.data(), 3), (SimBytes{0x81, 0x84, 0x8C, 0x80}));
    std::mt19937 random(7);
    for (size_t n : {1u, 6u, 7u, 8u, 952u, 1024u}) {
        SimBytes data(n);
        for (auto &b : data)
            b = static_cast<uint8_t>(random());
        const SimBytes packed = SimPack7Bit(data.data(), n);
        // This is 8n / 7 rounded up: 7 bytes fill 8 exactly, while 8 bytes hold 64 bits and need
        // 10. Unpacking must drop the padding bits and return the original length.
        EXPECT_EQ(packed.size(), (8 * n + 6) / 7);
        EXPECT_EQ(SimUnpack7Bit(packed.data(), packed.size()), data) << n;
    }
}

// The protocol library on the far side of the hook adapter.
class SimThroughProtocol : public testing::Test {
protected:
    // Builds the module first because the port refers to it. A test may call this once per table
    // row: each call gives fresh settings and request counts, and the handler is reset before the
    // new port's hooks go in.
    void Start(const SimConfig &config)
    {
        module_ = std::make_unique<SimModule>(config);
        port_ = std::make_unique<SimHookPort>(*module_);
        XrnResetHandler();
        port_->Install();
    }
    // The installed hooks refer to `port_`, so they are removed while the fixture still owns it.
    void TearDown() override { XrnResetHandler(); }

    // Declared before `port_`, so it is destroyed after it and the port's reference holds until
    // the end.
    std::unique_ptr<SimModule> module_;
    std::unique_ptr<SimHookPort> port_;
};

TEST_F(SimThroughProtocol, TypedReadsAndWritesSucceed)
{
    SimConfig config;
    config.firmwareVersion = 7;
    Start(config);
    uint32_t value = 0;
    // The arguments are category, setting and index. Category 1 has no index, so the frame is
    // 400103r; category 0x83 below sends its index as four digits, giving 408304r0002.
    ASSERT_EQ(XrnGetValue(1, 3, 0, &value), XRN_OK);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(port_->sent.back(), SimFrame("400103r"));
    ASSERT_EQ(XrnGetValue(0x83, 4, 2, &value), XRN_OK);
    EXPECT_EQ(port_->sent.back(), SimFrame("408304r0002"));
    uint64_t mac = 0;
    ASSERT_EQ(XrnGetValue64(3, 6, 0, &mac), XRN_OK);
    EXPECT_EQ(mac, 0x0050C28D5816ull);
    ASSERT_EQ(XrnSetValue(0x82, 8, 3, 5000), XRN_OK);
    ASSERT_EQ(XrnGetValue(0x82, 8, 3, &value), XRN_OK);
    EXPECT_EQ(value, 5000u);
    uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8};
    ASSERT_EQ(XrnSetBytes16(0x82, 14, 1, address), XRN_OK);
    uint8_t back[16] = {};
    ASSERT_EQ(XrnGetBytes16(0x82, 14, 1, back), XRN_OK);
    EXPECT_EQ(SimBytes(back, back + 16), SimBytes(address, address + 16));
    ASSERT_EQ(XrnResetCounter(6, 1), XRN_OK);
    // A setting the module does not have.
    EXPECT_EQ(XrnGetBytes16(1, 0x99, 0, back), XRN_E_ERROR_REPLY);
    EXPECT_EQ(XrnGetValue(0x81, 1, 0, &value), XRN_E_ERROR_REPLY);
    // A read-only setting gives the same result code as an unknown one, since the module answers
    // both with a short error reply.
    EXPECT_EQ(XrnSetValue(1, 3, 0, 8), XRN_E_ERROR_REPLY);
}

TEST_F(SimThroughProtocol, PacedLineTakesItsTimeOnTheVirtualClock)
{
    // Start builds a port without a line speed, so this test builds its own at 115200 baud.
    module_ = std::make_unique<SimModule>(SimConfig{});
    port_ = std::make_unique<SimHookPort>(*module_, 115200);
    port_->Install();
    uint32_t value = 0;
    ASSERT_EQ(XrnGetValue(1, 5, 0, &value), XRN_OK);
    // The request is 11 bytes and the reply 19, each taking 10 bits on an 8N1 line: 300 bits at
    // 115200 baud take about 2.6 ms.
    EXPECT_DOUBLE_EQ(port_->NowMs(), (11 + 19) * 10 * 1000.0 / 115200);
}

TEST_F(SimThroughProtocol, EachFaultGivesItsResultCode)
{
    const struct {
        const char *name;
        void (*set)(SimFaults &);
        XrnResult first;   // the faulty exchange
        XrnResult second;  // the one after it
    } cases[] = {
        {"drop", [](SimFaults &f) { f.drop.nth = 1; }, XRN_E_RX_FAILED, XRN_OK},
        {"silent", [](SimFaults &f) { f.silent = true; }, XRN_E_RX_FAILED, XRN_E_RX_FAILED},
        {"bad checksum", [](SimFaults &f) { f.badChecksum.nth = 1; }, XRN_E_INCORRECT_CHECKSUM, XRN_OK},
        {"busy",
         [](SimFaults &f) {
             f.busy.push_back({1, 5});
         },
         XRN_E_BUSY_REPLY, XRN_E_BUSY_REPLY},
        {"error",
         [](SimFaults &f) {
             f.error.push_back({1, -1});
         },
         XRN_E_ERROR_REPLY, XRN_E_ERROR_REPLY},
        // The late reply lands during the next read of the same setting and
        // answers it as its own reply would.
        {"late", [](SimFaults &f) { f.late.nth = 1; }, XRN_E_RX_FAILED, XRN_OK},
    };
    for (const auto &c : cases) {
        SimConfig config;
        c.set(config.faults);
        // A new module for each row starts counting requests at 1 again, which `nth = 1` depends
        // on.
        Start(config);
        uint32_t value = 0;
        EXPECT_EQ(XrnGetValue(1, 5, 0, &value), c.first) << c.name;
        EXPECT_EQ(XrnGetValue(1, 5, 0, &value), c.second) << c.name;
    }
}

// A first reply held back past the time-out lands while the host waits for
// its retry; the replies after it wait behind it, in order, and every read
// after the first gets its own value.
TEST_F(SimThroughProtocol, LateReplyLandsAfterTheNextRequest)
{
    // 400 ms: the first read times out, its retry gets the late reply; 700
    // ms: the first retry times out as well.
    const struct {
        double lateMs;
        int failedReads;
    } cases[] = {{400, 1}, {700, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lateMs);
        SimConfig config;
        // Only request 1 is held back. Each failed read waits 300 ms, so a delay of 400 falls in
        // the second read and one of 700 in the third.
        config.faults.lateBy.push_back({1, c.lateMs});
        module_ = std::make_unique<SimModule>(config);
        port_ = std::make_unique<SimHookPort>(*module_, 115200);
        port_->Install();
        uint32_t value = 0;
        for (int i = 0; i < c.failedReads; ++i)
            EXPECT_EQ(XrnGetValue(1, 5, 0, &value), XRN_E_RX_FAILED);
        // The clock shows the time-outs plus the short time the requests took on the paced line,
        // which the tolerance of 2 ms allows for.
        EXPECT_NEAR(port_->NowMs(), 300 * c.failedReads, 2);
        // A retry: the late reply answers it as well as its own would.
        EXPECT_EQ(XrnGetValue(1, 5, 0, &value), XRN_OK);
        EXPECT_EQ(value, 5816u);
        // The retries' own replies come first in the next exchange: skipped.
        EXPECT_EQ(XrnGetValue(2, 2, 0, &value), XRN_OK);
        EXPECT_EQ(value, 1u);
        EXPECT_EQ(XrnGetValue(1, 3, 0, &value), XRN_OK);
        EXPECT_EQ(value, 23u);
        // Nothing may be left in the input: the surplus replies have been read and skipped, so
        // they cannot disturb later exchanges.
        EXPECT_EQ(port_->Readable(), 0u);
    }
}

TEST_F(SimThroughProtocol, RebootWriteThenSilenceThenContact)
{
    SimConfig config;
    config.rebootMs = 3000;
    Start(config);
    // The module sends no echo to the reboot command, and the library reports that with a code of
    // its own instead of a receive failure.
    EXPECT_EQ(XrnSetValue(3, 5, 0, 1), XRN_REPLY_IGNORED);
    uint32_t value = 0;
    EXPECT_EQ(XrnGetValue(1, 5, 0, &value), XRN_E_RX_FAILED);
    // Sleeping through the installed hook moves the virtual clock past the end of the reboot
    // without real waiting.
    XrnHandler.SleepFunc(XrnHandler.context, 3000);
    // The start-up noise is waiting in the input: the host discards it first.
    EXPECT_GT(port_->Readable(), 0u);
    uint8_t noise[500];
    int32_t count = 0;
    // Reads with more room than the noise needs, so a short count is expected and the result code
    // is not checked.
    SimHookPort::Rx(port_.get(), 0x40, noise, 500, &count, 100);
    EXPECT_GT(count, 10);
    EXPECT_EQ(XrnGetValue(1, 5, 0, &value), XRN_OK);
    EXPECT_EQ(value, 5816u);
}

TEST_F(SimThroughProtocol, UpgradesReassembleTheImageByteForByte)
{
    const struct {
        uint32_t type;
        uint32_t firmware;  // below 14 procedure 1 sends hex
        size_t size;
    } cases[] = {
        {5816, 23, 3000}, {5816, 23, 1}, {5816, 23, 1024}, {5800, 13, 1025},
        {5800, 14, 2500}, {5857, 23, 2049},
    };
    unsigned seed = 11;
    for (const auto &c : cases) {
        SimConfig config;
        config.deviceType = c.type;
        config.firmwareVersion = c.firmware;
        config.saveFirmwarePath = TempPath("image");
        // Removes an old file so that the comparison below can only succeed with what this upgrade
        // saved.
        std::remove(config.saveFirmwarePath.c_str());
        Start(config);
        // Also sets the read offset back to 0, so it must come before each upgrade. The changing
        // seed gives each row other content, and an image left from the row before cannot pass.
        simtest::NewImage(c.size, seed++);
        XrnInstallUpgradeFunctions(&simtest::ReadImage, nullptr);
        EXPECT_EQ(XrnUpgradeFirmware(static_cast<int32_t>(c.size)), XRN_OK) << c.type << " " << c.size;
        EXPECT_EQ(module_->LastImage(), simtest::g_image) << c.type << " " << c.size;
        EXPECT_EQ(ReadFile(config.saveFirmwarePath), simtest::g_image) << c.type << " " << c.size;
        std::remove(config.saveFirmwarePath.c_str());
    }
}

TEST_F(SimThroughProtocol, UpgradeFaultsGiveTheirResultCodes)
{
    const struct {
        uint32_t type;
        bool failProgramming;
        XrnResult result;
    } cases[] = {
        {5816, true, XRN_E_UPG_FAILED}, {5816, false, XRN_E_UPG_VERIFY_FAILED},
        {5800, true, XRN_E_UPG_FAILED}, {5800, false, XRN_E_UPG_FAILED},
        {5857, false, XRN_E_UPG_VERIFY_FAILED},
    };
    for (const auto &c : cases) {
        SimConfig config;
        config.deviceType = c.type;
        config.faults.failProgramming = c.failProgramming;
        // Each row sets exactly one of the two faults: false in the table means that verifying
        // fails instead of programming. Type 5800 reports XRN_E_UPG_FAILED for both.
        config.faults.failVerify = !c.failProgramming;
        Start(config);
        simtest::NewImage(2000, 3);
        XrnInstallUpgradeFunctions(&simtest::ReadImage, nullptr);
        EXPECT_EQ(XrnUpgradeFirmware(2000), c.result) << c.type << " " << c.failProgramming;
    }
}

} // namespace
