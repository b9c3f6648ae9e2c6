// The upgrade engine's encodings, block writes and the order of its steps,
// and the image a module receives, against a fake module with state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fake_transport.h"
#include "upgrade_fake_module.h"
#include "xrn_handler.h"
#include "xrn_upgrade.h"

namespace {

using upg::Bytes;
using upg::UpgradeFakeModule;

// Runs XrnPack7Bit on `input` and returns what it wrote.
Bytes Pack(const Bytes &input)
{
    // The memcpy is unbounded, so `input` must fit partBuffer; the longest passed here is 1024
    // bytes. Both buffers belong to the shared XrnHandler and keep their contents between calls.
    std::memcpy(XrnHandler.partBuffer, input.data(), input.size());
    const int32_t length = XrnPack7Bit(static_cast<int32_t>(input.size()));
    return Bytes(XrnHandler.blockBuffer, XrnHandler.blockBuffer + length);
}

// Each output byte carries seven payload bits under a set top bit. For 01 02 03, read as 0x030201,
// the groups from the low end are 01, 04, 0C and 00, giving 81 84 8C 80. Seven input bytes fill
// eight groups exactly, so no extra byte follows.
TEST(UpgradePack, PacksSevenBitsPerByteLowBitFirst)
{
    XrnResetHandler();
    const struct {
        Bytes input;
        Bytes packed;
    } cases[] = {
        {{0x01, 0x02, 0x03}, {0x81, 0x84, 0x8C, 0x80}},
        {{0x00}, {0x80, 0x80}},
        {{0x7F}, {0xFF, 0x80}},
        {{0x80}, {0x80, 0x81}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Bytes(8, 0xFF)},
        {{0x02, 0x03, 0x02, 0x03, 0x02, 0x03, 0x02, 0x03}, {0x82, 0x86, 0x88, 0x98, 0xA0, 0xE0, 0x80, 0x81, 0x83, 0x80}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Pack(c.input), c.packed) << fake::Printable(c.input);
        // The cases share blockBuffer: without a fresh zero, the second case would find 0x8C here,
        // left by the first.
        EXPECT_EQ(XrnHandler.blockBuffer[c.packed.size()], 0) << "zero byte after the packed data";
    }
}

// The length is count * 8 / 7 rounded up: 952 gives exactly 1088, while 1023 gives 1169.1 and so
// 1170. Counts below 1 or above 1024 yield 0.
TEST(UpgradePack, LengthIsEighthLargerRoundedUp)
{
    XrnResetHandler();
    const struct {
        int32_t count;
        int32_t length;
    } cases[] = {{1, 2}, {7, 8}, {8, 10}, {952, 1088}, {1023, 1170}, {1024, 1171}, {0, 0}, {-1, 0}, {1025, 0}};
    std::memset(XrnHandler.partBuffer, 0xFF, sizeof XrnHandler.partBuffer);
    for (const auto &c : cases)
        EXPECT_EQ(XrnPack7Bit(c.count), c.length) << c.count;
    // A full part of ones: 1170 full groups and the last two bits.
    const Bytes packed = Pack(Bytes(1024, 0xFF));
    // Fatal on mismatch, because the next lines use end() - 1 and back(), which an empty vector
    // does not have. 1024 bytes are 8192 bits, and 1170 groups take 8190 of them.
    ASSERT_EQ(packed.size(), 1171u);
    EXPECT_EQ(Bytes(packed.begin(), packed.end() - 1), Bytes(1170, 0xFF));
    EXPECT_EQ(packed.back(), 0x83);
}

TEST(UpgradePhase, Names)
{
    const struct {
        int32_t phase;
        const char *name;
    } cases[] = {{0, "Init"}, {1, "Uploading"}, {2, "Programming"}, {3, "Finished"}, {4, "Unkown"}, {-1, "Unkown"}};
    for (const auto &c : cases)
        EXPECT_STREQ(XrnUpgPhaseName(c.phase), c.name) << c.phase;
}

// The block follows the ASCII head as raw bytes, while reply data comes back as two hex digits per
// byte. A reply without data is 15 bytes, so 2 data bytes make 19, and length 10 halved to 5 data
// bytes makes 25.
TEST(UpgradeWriteBlock, SendsBlockUnencodedAndSizesTheReply)
{
    const struct {
        int32_t category;
        int32_t setting;
        int32_t length;
        XrnResult result;
        int32_t replyLength; // receive length asked for; 0: nothing sent
        // The category's time-out, counted from when the frame can have
        // reached the module: 2063 bytes take 179 ms on a line at 115200
        // baud, 1186 bytes 102 ms.
        int32_t timeoutMs;
    } cases[] = {
        {0x80, 2, 2048, XRN_OK, 19, 1100 + 179}, // 2 data bytes back
        {0x85, 3, 1171, XRN_OK, 15, 600 + 102},  // none
        {0x86, 7, 1, XRN_OK, 15, 600 + 1},       // none
        {0x86, 1, 10, XRN_OK, 25, 600 + 2},      // length/2 for other settings
        {0x86, 7, 0, XRN_E_INVALID_PARAMETER, 0, 0},
        {0x86, 7, 2049, XRN_E_INVALID_PARAMETER, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        FakeTransport port;
        // The module's answer, exactly as long as the block's reply is sized.
        char answer[16];
        std::snprintf(answer, sizeof answer, "40%02X%02XW0002", c.category, c.setting);
        // The max keeps the rejected cases, whose replyLength is 0, from turning -15 into a huge
        // size_t.
        port.ReplyFrame(answer + std::string(static_cast<size_t>(std::max(c.replyLength - 15, 0)), '0'));
        // The top bit keeps every byte distinct from STX, ETX and ASCII text. The cap stops the
        // 2049 case from filling beyond the largest block.
        for (int32_t i = 0; i < c.length && i < XRN_UPG_MAX_BLOCK; ++i)
            XrnHandler.blockBuffer[i] = static_cast<uint8_t>(0x80 | (i * 37));
        EXPECT_EQ(XrnWriteBlock(c.category, c.setting, 2, c.length), c.result);
        if (c.replyLength == 0) {
            // A bad length must be refused before anything reaches the port; no frame exists to
            // inspect afterwards.
            EXPECT_EQ(port.TxCalls(), 0);
            continue;
        }
        char head[16];
        std::snprintf(head, sizeof head, "40%02X%02Xw0002", c.category, c.setting);
        const std::string body = head + std::string(XrnHandler.blockBuffer, XrnHandler.blockBuffer + c.length);
        ASSERT_EQ(port.TxCalls(), 1);
        EXPECT_EQ(port.sent[0], fake::Frame(body));
        EXPECT_EQ(port.rxWanted, fake::ReceiveSteps(c.replyLength));
        // Both receives get the same time-out. The line share counts the 15 framing bytes and ten
        // bits per byte, rounded down: 2048 + 15 = 2063 bytes, 20630 bits at 115200 baud, 179 ms.
        EXPECT_EQ(port.rxTimeouts, std::vector<int32_t>(2, c.timeoutMs));
    }
}

using Progress = std::vector<std::pair<int32_t, int8_t>>;

// Init 0 to 100 % in steps of 20.
Progress InitSteps()
{
    // Each pair is a phase, numbered as in XrnUpgPhaseName, and a percentage.
    return {{0, 0}, {0, 20}, {0, 40}, {0, 60}, {0, 80}, {0, 100}};
}

// `a` is taken by value, so the caller's left operand stays unchanged while the copy grows.
Progress operator+(Progress a, const Progress &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(UpgradeRun, StepsInOrderForEachProcedure)
{
    const struct {
        const char *name;
        int procedure;
        int32_t size;
        // Entries give the letter, category/setting, then the data written, or for a block its
        // number and length. 3000 bytes split into 1024, 1024 and 952, which pack to 1171, 1171
        // and 1088.
        std::vector<std::string> transcript;
        // Upload progress is the share of parts already done, rounded down: three parts give 0, 33
        // and 66, a single part only 0.
        Progress progress;
    } cases[] = {
        {"procedure 3, 3000 bytes",
         3,
         3000,
         {"r 01/05", "r 01/05", "w 86/02 00", "w 86/07 #1 1171", "w 86/07 #2 1171", "w 86/07 #3 1088",
          "w 86/02 01", "r 86/03", "r 86/04", "w 86/02 02", "r 86/03", "w 86/02 03", "r 86/03", "w 03/05 01"},
         InitSteps() + Progress{{1, 0}, {1, 33}, {1, 66}, {2, 0}, {2, 100}, {3, 100}}},
        {"procedure 1, 1025 bytes, version 14",
         1,
         1025,
         {"r 01/05", "r 01/05", "r 01/03", "w 80/04 01", "w 80/07 0002", "w 80/08 0400", "w 80/09 0001",
          "w 80/02 #1 1171", "w 80/02 #2 2", "w 80/03 01", "r 80/06", "r 80/05", "r 80/06", "r 80/05",
          "w 03/05 01"},
         InitSteps() + Progress{{1, 0}, {1, 50}, {2, 0}, {2, 40}, {2, 100}, {3, 100}}},
        {"procedure 2, 1024 bytes",
         2,
         1024,
         {"r 01/05", "r 01/05", "r 01/07", "r 85/01", "w 85/02 01", "r 01/0C", "r 01/0C", "r 01/0C",
          "w 85/03 #1 1171", "r 85/04"},
         InitSteps() + Progress{{1, 0}, {2, 0}, {3, 100}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UpgradeFakeModule module(Bytes(static_cast<size_t>(c.size), 0x5A));
        module.Healthy(c.procedure);
        // Not fatal, so a failed run still shows in the transcript which step it reached.
        EXPECT_EQ(XrnUpgradeFirmware(c.size), XRN_OK);
        EXPECT_EQ(module.Transcript(), c.transcript);
        EXPECT_EQ(module.progress, c.progress);
        // Only a lower bound: at least one idle call for each progress report.
        EXPECT_GE(module.port.idleCalls, static_cast<int>(c.progress.size()));
    }
}

// Procedure 1's transfer form and closing Reboot follow the firmware
// version; the part count and the last part's size follow the file size.
TEST(UpgradeRun, Procedure1FormRebootAndParts)
{
    const struct {
        uint32_t version;
        int32_t size;
        upg::Form form;
        bool reboot;
        // Hex doubles a part, so 1024 becomes 2048; packing gives 1171. A one-byte part takes 2
        // bytes in either form.
        std::vector<size_t> blockLengths;
        uint32_t parts;
        // Size of the last part, which is 1024 and not 0 when the file divides evenly.
        uint32_t remaining;
    } cases[] = {
        {13, 1024, upg::Form::kHex, false, {2048}, 1, 1024},
        {13, 1025, upg::Form::kHex, false, {2048, 2}, 2, 1},
        {14, 1024, upg::Form::kPacked, true, {1171}, 1, 1024},
        {14, 1025, upg::Form::kPacked, true, {1171, 2}, 2, 1},
        {0, 1025, upg::Form::kHex, false, {2048, 2}, 2, 1},
        {0x7FFFFFFF, 1, upg::Form::kPacked, true, {2}, 1, 1},
        // A version reading negative gets the hex form and no Reboot.
        {0xFFFFFFFF, 1, upg::Form::kHex, false, {2}, 1, 1},
        {0x80000000, 1, upg::Form::kHex, false, {2}, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", size " << c.size);
        UpgradeFakeModule module(Bytes(static_cast<size_t>(c.size), 0x03));
        module.Healthy(1);
        // Set after Healthy(1), so that this version is the one the engine reads.
        module.Values(0x01, 3, {c.version});
        ASSERT_EQ(XrnUpgradeFirmware(c.size), XRN_OK);
        std::vector<size_t> lengths;
        for (const upg::Request &block : module.Blocks()) {
            lengths.push_back(block.data.size());
            // Length cannot tell the forms apart for a one-byte part: 0x03 is sent as the
            // characters "03" in hex but as 83 80 when packed.
            EXPECT_EQ(UpgradeFakeModule::FormOf(block), c.form);
        }
        EXPECT_EQ(lengths, c.blockLengths);
        // Comparing with a one-element vector also checks that the setting was written exactly
        // once.
        EXPECT_EQ(module.Written(0x80, 7), std::vector<uint32_t>{c.parts});
        EXPECT_EQ(module.Written(0x80, 8), std::vector<uint32_t>{1024});
        EXPECT_EQ(module.Written(0x80, 9), std::vector<uint32_t>{c.remaining});
        EXPECT_EQ(module.Count(0x03, 5), c.reboot ? 1 : 0);
        EXPECT_EQ(module.Image(), Bytes(static_cast<size_t>(c.size), 0x03));
    }
}

// Whether an upload ended with the Reboot write, and whether that write went
// out: a port that vanished just before it leaves the module unrestarted
// although the upload itself succeeded. Each run starts afresh.
TEST(UpgradeRun, ClosingRebootWriteAndWhetherItWentOut)
{
    // Row order matters. The third run must clear the failure left by the second, and the last
    // must clear the Reboot flag left by the third.
    const struct {
        const char *name;
        int procedure;
        bool portGoneAtReboot;
        // True once the procedure reaches its Reboot write, even if that write fails; rebootResult
        // tells the two apart.
        bool endedWithReboot;
        XrnResult rebootResult;
    } cases[] = {
        {"procedure 3, sent", 3, false, true, XRN_OK},
        {"procedure 3, port gone before it", 3, true, true, XRN_E_TX_FAILED},
        {"procedure 3 again, sent", 3, false, true, XRN_OK},
        {"procedure 2 has none", 2, false, false, XRN_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UpgradeFakeModule module(Bytes(10, 0x5A));
        module.Healthy(c.procedure);
        if (c.portGoneAtReboot) {
            // The frame just handed to the port: STX, address, category,
            // setting, letter.
            module.port.portGone = [&module] {
                // Offset 3 skips STX and the two address characters; the next five are category,
                // setting and letter.
                const std::string head(module.port.sent.back().begin() + 3, module.port.sent.back().begin() + 8);
                return head == "0305w";
            };
        }
        EXPECT_EQ(XrnUpgradeFirmware(10), XRN_OK);
        EXPECT_EQ(XrnUpgradeEndedWithReboot(), c.endedWithReboot);
        EXPECT_EQ(XrnUpgradeRebootResult(), c.rebootResult);
    }
}

// Random content with the frame's control bytes and bytes with the top bit
// set at both ends and in the middle.
Bytes RandomFile(size_t size, uint32_t seed)
{
    // A fixed seed makes the content repeatable, so a failing size can be run again with the same
    // bytes.
    std::mt19937 random(seed);
    Bytes file(size);
    for (uint8_t &b : file)
        b = static_cast<uint8_t>(random());
    const uint8_t marks[] = {0x02, 0x03, 0x80, 0xFF};
    // Spreads the marks evenly: size 3000 puts them at 0, 999, 1999 and 2999. `size` must be at
    // least 1, since size - 1 would wrap at 0. With size 1 all four land on index 0 and 0xFF
    // remains.
    for (size_t i = 0; i < 4; ++i)
        file[i * (size - 1) / 3] = marks[i];
    return file;
}

struct Transfer {
    const char *name;
    int procedure;
    uint32_t version; // procedure 1 only
};

// Each parameter pairs a transfer form with a file size, so every form meets every size.
class UpgradeNoDataLost : public testing::TestWithParam<std::tuple<Transfer, size_t>> {};

TEST_P(UpgradeNoDataLost, ModuleReassemblesTheFile)
{
    const auto &[transfer, size] = GetParam();
    const Bytes file = RandomFile(size, static_cast<uint32_t>(size));
    UpgradeFakeModule module(file);
    module.Healthy(transfer.procedure);
    if (transfer.procedure == 1)
        module.Values(0x01, 3, {transfer.version});
    ASSERT_EQ(XrnUpgradeFirmware(static_cast<int32_t>(size)), XRN_OK);

    // Rounds up: 1024 bytes are one part, 1025 are two.
    const size_t parts = (size + 1023) / 1024;
    ASSERT_EQ(module.readCounts.size(), parts);
    for (size_t i = 0; i + 1 < parts; ++i)
        EXPECT_EQ(module.readCounts[i], 1024);
    // The last read brings what is left, 952 for 3000 bytes, or a full 1024 when the size divides
    // evenly.
    EXPECT_EQ(module.readCounts.back(), static_cast<int32_t>(size - (parts - 1) * 1024));
    // Compared as a bool so that a mismatch does not print the contents of a file of up to 1 MiB.
    EXPECT_TRUE(module.Image() == file) << "image differs from the file";
}

// Procedure 1 appears twice because versions 13 and 14 lie on either side of the switch from hex
// to packed blocks.
const Transfer kTransfers[] = {
    {"procedure3", 3, 0},
    {"procedure2", 2, 0},
    {"procedure1_hex", 1, 13},
    {"procedure1_packed", 1, 14},
};

// The sizes surround the 1024-byte part boundary; 1 << 20 takes 1024 parts.
INSTANTIATE_TEST_SUITE_P(Sizes, UpgradeNoDataLost,
                         testing::Combine(testing::ValuesIn(kTransfers),
                                          testing::Values(1, 1023, 1024, 1025, 3000, 1 << 20)),
                         [](const auto &info) {
                             // googletest accepts only letters, digits and underscores here and
                             // needs unique names, hence results such as procedure1_hex_1025.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
