// The typed reads and writes against the scripted fake transport.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fake_transport.h"
#include "xrn_handler.h"
#include "xrn_setting_access.h"

using fake::Bytes;
using fake::Frame;

namespace {

// These tests call the typed reads, writes and counter reset with a scripted port in place of the
// serial line, and check the result, the output variable and the exact bytes sent. A test first
// scripts what the port will deliver, then makes the call, then inspects what the port recorded.
// The calls take no transport argument: constructing a FakeTransport is what connects it, so the
// table-driven tests build a new one for each row. Expected frames are written as their body
// alone, and Frame adds STX, checksum and ETX. The last test gathers result codes from many causes
// and compares the set with a fixed list.
class SettingAccess : public ::testing::Test {
protected:
    // Built anew for each test, so its script, its record of sent frames and its call counts start
    // empty.
    FakeTransport port;
};

// A reply of `frame` padded to `length` bytes, as the port delivers it when
// more bytes follow a frame that ended early.
Bytes PadTo(Bytes bytes, size_t length)
{
    // The filler goes behind the ETX, so it is not part of the frame. "400103R1234" makes a
    // 15-byte frame; four fillers bring it to the 19 bytes of a full reply, and a receive that
    // asks for all 19 does not have to wait out its time-out.
    bytes.resize(length, '0');
    return bytes;
}

} // namespace

// ---- Reads. ----

TEST_F(SettingAccess, ReadsNumbersMostSignificantByteFirst)
{
    // Categories 0x82 and 0x83 carry four index digits after the letter, the others none.
    // "408304R0002000012D4" is address 40, category 83, setting 04, letter R, index 0002, then the
    // four data bytes 000012D4.
    const struct {
        int32_t category;
        int32_t setting;
        int32_t index;
        const char *reply;
        const char *request;
        uint64_t value;
        bool wide;  // read with XrnGetValue64
    } cases[] = {
        {0x01, 3, 0, "400103R00000007", "400103r", 7, false},
        {0x83, 4, 2, "408304R0002000012D4", "408304r0002", 0x12D4, false},
        {0x82, 8, 3, "408208R00031234", "408208r0003", 0x1234, false},              // 2 bytes
        {0x02, 2, 0, "400202RFF", "400202r", 0xFF, false},                          // 1 byte
        {0x03, 1, 0, "400301RC0A80001", "400301r", 0xC0A80001u, false},             // IPv4: first byte on top
        {0x01, 13, 0, "40010DRFFFFFF9C", "40010Dr", 0xFFFFFF9Cu, false},            // -100 tenths
        {0x03, 6, 0, "400306R001122AABBCC", "400306r", 0x001122AABBCCull, true},    // MAC: first byte in 40-47
        {0x83, 5, 1, "408305R00010123456789ABCDEF", "408305r0001", 0x0123456789ABCDEFull, true},
        {0x01, 5, 0, "400105R000016B8", "400105r", 5816, true},                      // 4 bytes through the wide read
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        // With a transport for each row, the count of one and sent[0] below belong to this row
        // alone.
        FakeTransport fresh;
        fresh.ReplyFrame(c.reply);
        // All eight bytes start as garbage, so a wide read of a 4-byte setting passes only if it
        // clears the upper half too: 0x000016B8 must come out as exactly 5816.
        uint64_t value = 0xDEADBEEFDEADBEEFull;
        if (c.wide) {
            EXPECT_EQ(XrnGetValue64(c.category, c.setting, c.index, &value), XRN_OK);
        } else {
            // The narrow read writes through a 32-bit pointer. Widening the unsigned result adds
            // zeros, so -100 is compared as 0xFFFFFF9C and not as a sign-extended 64-bit number.
            uint32_t narrow = 0xDEADBEEF;
            EXPECT_EQ(XrnGetValue(c.category, c.setting, c.index, &narrow), XRN_OK);
            value = narrow;
        }
        EXPECT_EQ(value, c.value);
        // This must stop the test on failure, since sent[0] does not exist when nothing was sent.
        ASSERT_EQ(fresh.TxCalls(), 1);
        EXPECT_EQ(fresh.sent[0], Frame(c.request));
    }
}

// The first byte on the line becomes bytes[0]; unlike the number reads, no most significant byte
// is involved.
TEST_F(SettingAccess, ReadsSixteenBytesInMemoryOrder)
{
    port.ReplyFrame("400308R20010DB8000000000000000000000001");
    uint8_t bytes[16];
    ASSERT_EQ(XrnGetBytes16(0x03, 8, 0, bytes), XRN_OK);
    const Bytes want = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    EXPECT_EQ(Bytes(bytes, bytes + 16), want);
    EXPECT_EQ(port.sent[0], Frame("400308r"));
    // 43 is STX, 7 characters up to the letter, 32 data digits, 2 checksum digits and ETX.
    EXPECT_EQ(port.rxWanted, fake::ReceiveSteps(43));
}

// The 16-byte read does not consult the catalogue: any category with a row,
// any setting that is not negative.
TEST_F(SettingAccess, SixteenByteReadTakesAnySetting)
{
    // No answer is needed here: XRN_E_RX_FAILED instead of XRN_E_INVALID_PARAMETER already shows
    // that setting 200 (C8 in the frame) passed the checks and went out.
    port.NoReply();
    uint8_t bytes[16];
    EXPECT_EQ(XrnGetBytes16(0x82, 200, 1, bytes), XRN_E_RX_FAILED);
    ASSERT_EQ(port.TxCalls(), 1);
    EXPECT_EQ(port.sent[0], Frame("4082C8r0001"));
}

// The read's result and what its output holds afterwards. The output is
// zeroed before sending, so a failure leaves 0, except that a full-length
// reply has its data decoded whatever its letter, and a short reply leaves
// the bytes that did arrive; a reply that is not well formed leaves 0.
TEST_F(SettingAccess, ReadResultsAndWhatTheOutputHolds)
{
    // A full reply to this 4-byte read has 19 bytes. The rows with 0x42 as data tell the failures
    // apart: the busy and the full error reply leave 0x42 in the output, while a wrong checksum or
    // a reply to another setting leaves 0.
    const struct {
        const char *what;
        Bytes reply;
        XrnResult result;
        uint32_t value;
    } cases[] = {
        {"exact", Frame("400103R00000007"), XRN_OK, 7},
        {"no data", PadTo(Frame("400103R"), 19), XRN_GOT_NO_DATA, 0},
        {"two of four", PadTo(Frame("400103R1234"), 19), XRN_GOT_LESS_DATA, 0x1234},
        // Text no module sends, whose checksum still matches (a byte lost
        // with a checksum digit that happened to fit): nothing is taken.
        {"odd digit count", PadTo(Frame("400103R123"), 19), XRN_E_INCOMPLETE_MSG, 0},
        {"one digit short", Frame("400103R1234567"), XRN_E_INCOMPLETE_MSG, 0},
        {"no hex digit in the data", Frame("400103R1234567G"), XRN_E_INCOMPLETE_MSG, 0},
        {"no hex digit in the setting", Frame("40010sR12345678"), XRN_E_INCOMPLETE_MSG, 0},
        {"lower-case digits", Frame("400103r1234abcd"), XRN_OK, 0x1234abcd},
        {"no reply", {}, XRN_E_RX_FAILED, 0},
        {"short frame", Frame("400103R"), XRN_GOT_NO_DATA, 0},
        {"short reply",
         fake::Raw("\x02"
                   "400103R0000"),
         XRN_E_TIME_OUT, 0},
        {"short error reply", Frame("400103E"), XRN_E_ERROR_REPLY, 0},
        {"full error reply", Frame("400103E00000042"), XRN_E_ERROR_REPLY, 0x42},
        {"busy", Frame("400103B00000042"), XRN_E_BUSY_REPLY, 0x42},
        {"bad checksum",
         PadTo(fake::Raw("\x02"
                         "400103R000000425A\x03"),
               19),
         XRN_E_INCORRECT_CHECKSUM, 0},
        {"only another setting's reply", Frame("400104R00000042"), XRN_E_TIME_OUT, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeTransport fresh;
        fresh.Reply(c.reply);
        // A start value other than 0 shows that the zeros expected below were written by the read.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(XrnGetValue(0x01, 3, 0, &value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

// A receive hook that hands over more than the full reply: the read reports
// it, and keeps the low-order bytes without writing past its output.
TEST_F(SettingAccess, MoreDataThanTheSizeIsReportedNotStored)
{
    // The second member lies directly behind the output, so a read that stored more than four
    // bytes would change it.
    struct {
        uint32_t value;
        uint32_t after;
    } guarded = {0, 0xA5A5A5A5};
    // Eight data bytes make a frame of 1 + 7 + 16 + 2 + 1 = 27 bytes where 19 were due.
    // ForceReceive hands them over regardless of the length asked for; the last four, 55667788,
    // are the ones kept.
    port.ForceReceive(XRN_OK, Frame("400103R1122334455667788"), 27);
    EXPECT_EQ(XrnGetValue(0x01, 3, 0, &guarded.value), XRN_GOT_MORE_DATA);
    EXPECT_EQ(guarded.value, 0x55667788u);
    EXPECT_EQ(guarded.after, 0xA5A5A5A5u);

    // One byte more than the read may fill, as a guard. The 34 digits below are 17 data bytes, so
    // the frame has 45 bytes instead of 43.
    uint8_t bytes[17];
    bytes[16] = 0xA5;
    port.ForceReceive(XRN_OK, Frame("400308R" + std::string(34, '1')), 45);
    EXPECT_EQ(XrnGetBytes16(0x03, 8, 0, bytes), XRN_GOT_MORE_DATA);
    EXPECT_EQ(bytes[15], 0x11);
    EXPECT_EQ(bytes[16], 0xA5);
}

// A refused read differs from a failed one: the parameters are checked before the output is
// zeroed, so the start values survive. The narrow read takes settings of up to 4 bytes, the wide
// one up to 8.
TEST_F(SettingAccess, RefusedReadsSendNothingAndLeaveTheOutput)
{
    uint32_t value = 0xDEADBEEF;
    uint64_t wide = 0xDEADBEEF;
    uint8_t bytes[16] = {0x5A};
    EXPECT_EQ(XrnGetValue(0x03, 6, 0, &value), XRN_E_INVALID_PARAMETER);     // 6-byte MAC
    EXPECT_EQ(XrnGetValue(0x83, 5, 0, &value), XRN_E_INVALID_PARAMETER);     // 8-byte counter
    EXPECT_EQ(XrnGetValue(0x03, 8, 0, &value), XRN_E_INVALID_PARAMETER);     // 16-byte address
    EXPECT_EQ(XrnGetValue(0x03, 0, 0, &value), XRN_E_INVALID_PARAMETER);     // no such setting
    EXPECT_EQ(XrnGetValue(0x82, 2, 0, &value), XRN_E_INVALID_PARAMETER);
    EXPECT_EQ(XrnGetValue(0x50, 1, 0, &value), XRN_E_INVALID_PARAMETER);     // no such category
    EXPECT_EQ(XrnGetValue(0x01, 3, 0, nullptr), XRN_E_INVALID_PARAMETER);
    EXPECT_EQ(XrnGetValue64(0x03, 8, 0, &wide), XRN_E_INVALID_PARAMETER);
    EXPECT_EQ(XrnGetValue64(0x03, 0, 0, &wide), XRN_E_INVALID_PARAMETER);
    EXPECT_EQ(XrnGetValue64(0x83, 5, 0, nullptr), XRN_E_INVALID_PARAMETER);
    EXPECT_EQ(XrnGetBytes16(0x03, -1, 0, bytes), XRN_E_INVALID_PARAMETER);
    EXPECT_EQ(XrnGetBytes16(0x03, 8, 0, nullptr), XRN_E_INVALID_PARAMETER);
    EXPECT_EQ(value, 0xDEADBEEFu);
    EXPECT_EQ(wide, 0xDEADBEEFu);
    EXPECT_EQ(bytes[0], 0x5A);
    // One port serves all the calls above, so this single count covers every refusal.
    EXPECT_EQ(port.TxCalls(), 0);
}

// ---- Writes. ----

TEST_F(SettingAccess, WritesNumbersOfTheSettingsSize)
{
    // For settings of one or two bytes a positive value that does not fit is refused, but a
    // negative one is cut to its low bytes: -1 goes out as FF, and INT32_MIN (0x80000000) as 00. A
    // 4-byte setting takes the full range, which is how an address such as C0A80001 is passed as a
    // negative number.
    const struct {
        int32_t category;
        int32_t setting;
        int32_t index;
        int32_t value;
        XrnResult result;
        const char *request;  // nullptr: nothing sent
        int32_t replyLength;
    } cases[] = {
        {0x03, 4, 0, 255, XRN_OK, "400304wFF", 13},
        {0x03, 4, 0, 256, XRN_OUT_OF_RANGE, nullptr, 0},
        {0x03, 4, 0, -1, XRN_OK, "400304wFF", 13},
        {0x03, 4, 0, INT32_MIN, XRN_OK, "400304w00", 13},
        {0x82, 8, 1, 5000, XRN_OK, "408208w00011388", 19},
        {0x82, 8, 1, 65535, XRN_OK, "408208w0001FFFF", 19},
        {0x82, 8, 1, 65536, XRN_OUT_OF_RANGE, nullptr, 0},
        {0x82, 8, 1, -2, XRN_OK, "408208w0001FFFE", 19},
        {0x03, 1, 0, -1062731775, XRN_OK, "400301wC0A80001", 19},  // 192.168.0.1
        {0x03, 1, 0, INT32_MAX, XRN_OK, "400301w7FFFFFFF", 19},
        {0x03, 6, 0, 1, XRN_E_INVALID_PARAMETER, nullptr, 0},        // 6 bytes
        {0x83, 5, 0, 0, XRN_E_INVALID_PARAMETER, nullptr, 0},        // 8 bytes
        {0x03, 0, 0, 0, XRN_E_INVALID_PARAMETER, nullptr, 0},        // no such setting
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.category << "/" << c.setting << " = " << c.value);
        FakeTransport fresh;
        // The reply is built from the request itself, so it has the right category, setting, index
        // and length in every row. The body is the frame without STX in front and without the two
        // checksum digits and ETX at the end.
        fresh.responder = [](const Bytes &frame) {
            // Echo the written value with the letter W.
            std::string body(frame.begin() + 1, frame.end() - 3);
            // Position 6 is the letter, behind two digits each of address, category and setting.
            // Frame then computes a new checksum, which the changed letter requires.
            body[6] = 'W';
            return Frame(body);
        };
        EXPECT_EQ(XrnSetValue(c.category, c.setting, c.index, c.value), c.result);
        if (c.request == nullptr) {
            EXPECT_EQ(fresh.TxCalls(), 0);
        } else {
            ASSERT_EQ(fresh.TxCalls(), 1);
            EXPECT_EQ(fresh.sent[0], Frame(c.request)) << fake::Printable(fresh.sent[0]);
            EXPECT_EQ(fresh.rxWanted, fake::ReceiveSteps(c.replyLength));
        }
    }
}

TEST_F(SettingAccess, WriteReturnsTheTransactionsResult)
{
    // The value written is 1 in each row, so the first reply, which echoes 00, does not match it
    // and is still accepted.
    const struct {
        Bytes reply;
        XrnResult result;
    } cases[] = {
        {Frame("400304W00"), XRN_OK},  // the echo is not compared with what was written
        {Frame("400304E"), XRN_E_ERROR_REPLY},
        {Frame("400304B01"), XRN_E_BUSY_REPLY},
        {PadTo(Frame("400304W"), 13), XRN_OK},  // nor its length
        {{}, XRN_E_RX_FAILED},
    };
    for (const auto &c : cases) {
        FakeTransport fresh;
        fresh.Reply(c.reply);
        EXPECT_EQ(XrnSetValue(0x03, 4, 0, 1), c.result) << fake::Printable(c.reply);
    }
}

TEST_F(SettingAccess, RebootWriteAwaitsNoReply)
{
    // This reply is there to be ignored: if the write tried to receive, it would find one, and the
    // count of receives below would not be 0.
    port.ReplyFrame("400305W01");
    EXPECT_EQ(XrnSetValue(0x03, 5, 0, 1), XRN_REPLY_IGNORED);
    ASSERT_EQ(port.TxCalls(), 1);
    // Spelled out with its checksum: the characters from the first 4 to the last 1 add up to
    // 0x204, and FC is the low byte of the negated sum.
    EXPECT_EQ(port.sent[0], fake::Raw("\x02" "400305w01FC\x03"));
    EXPECT_EQ(port.RxCalls(), 0);

    // A refused transmit is still reported.
    port.FailTransmit();
    EXPECT_EQ(XrnSetValue(0x03, 5, 0, 1), XRN_E_TX_FAILED);
    EXPECT_EQ(port.RxCalls(), 0);
}

TEST_F(SettingAccess, WritesSixteenBytesInMemoryOrder)
{
    // The bytes differ enough that a reversed or shifted order would show in the frame.
    const uint8_t address[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
    port.ReplyFrame("40820EW0002FE800000000000000211" "22FFFE334455");
    EXPECT_EQ(XrnSetBytes16(0x82, 14, 2, address), XRN_OK);
    EXPECT_EQ(port.sent[0], Frame("40820Ew0002FE80000000000000021122FFFE334455"));
    // The index adds four digits to the 43 bytes of a plain 16-byte reply, which gives 47.
    EXPECT_EQ(port.rxWanted, fake::ReceiveSteps(47));

    EXPECT_EQ(XrnSetBytes16(0x03, 8, 0, nullptr), XRN_E_INVALID_PARAMETER);
    EXPECT_EQ(XrnSetBytes16(0x50, 8, 0, address), XRN_E_INVALID_PARAMETER);
    // Still the one frame from the first write, so the two refused calls sent nothing.
    EXPECT_EQ(port.TxCalls(), 1);
}

TEST_F(SettingAccess, ResetCounterWritesZerosOfTheCountersSize)
{
    // The first argument is the setting within category 0x83, the second the index. Setting 5 is
    // an 8-byte counter and takes 16 zero digits after index 0003; setting 4 below has 4 bytes and
    // takes 8.
    port.ReplyFrame("408305W00030000000000000000");
    EXPECT_EQ(XrnResetCounter(5, 3), XRN_OK);
    ASSERT_EQ(port.TxCalls(), 1);
    EXPECT_EQ(port.sent[0], Frame("408305w00030000000000000000"));
    EXPECT_EQ(port.rxWanted, fake::ReceiveSteps(31));

    port.ReplyFrame("408304W000000000000");
    EXPECT_EQ(XrnResetCounter(4, 0), XRN_OK);
    EXPECT_EQ(port.sent[1], Frame("408304w000000000000"));

    EXPECT_EQ(XrnResetCounter(0, 0), XRN_E_INVALID_PARAMETER);   // no such setting
    EXPECT_EQ(XrnResetCounter(15, 0), XRN_E_INVALID_PARAMETER);
    EXPECT_EQ(port.TxCalls(), 2);
}

// The result and value of a read tried from the idle hook.
XrnResult nestedResult = -1;
// Both variables are at namespace scope because the lambdas that use them are stored as plain
// function pointers or capture nothing, so they cannot reach a test's locals.
uint32_t nestedValue = 0;

// Every result an operation of the handler core or the typed access can give,
// each from the input that causes it.
TEST(ResultCodes, EveryCodeFromItsCause)
{
    using Script = void (*)(FakeTransport &);
    // One row: the hooks to install, a script that prepares the port, the operation to run and the
    // code it must return.
    struct Case {
        const char *what;
        unsigned hooks;
        Script script;
        XrnResult (*run)();
        XrnResult result;
    };
    // Shared by the rows where only the port's behaviour matters. The value read is dropped, since
    // these rows check the code alone.
    const auto read13 = []() {
        uint32_t value;
        return XrnGetValue(0x01, 3, 0, &value);
    };
    const unsigned all = FakeTransport::kAll;
    const Case cases[] = {
        {"good reply", all, [](FakeTransport &p) { p.ReplyFrame("400103R00000007"); }, read13, XRN_OK},
        {"letter E", all, [](FakeTransport &p) { p.ReplyFrame("400103E"); }, read13, XRN_E_ERROR_REPLY},
        {"no ETX", all,
         [](FakeTransport &p) {
             // More than the 19 bytes of a full reply arrive, but no ETX is among them, so the
             // message is incomplete. The row "part of a reply" stops after 5 bytes and therefore
             // times out instead.
             p.Reply(fake::Raw("\x02"
                               "400103R0000000700000"));
         },
         read13, XRN_E_INCOMPLETE_MSG},
        {"checksum", all,
         [](FakeTransport &p) {
             // The right checksum for this body is FF, so 00 is well formed but wrong.
             p.Reply(PadTo(fake::Raw("\x02"
                                     "400103R0000000700\x03"),
                           19));
         },
         read13, XRN_E_INCORRECT_CHECKSUM},
        {"a read from the idle hook while one runs", all,
         [](FakeTransport &p) {
             p.ReplyFrame("400103R00000007");
             p.onIdle = [] {
                 // The idle hook runs several times in one transaction. The first attempt sets a
                 // code that is not negative, so the nested read is tried only once.
                 if (nestedResult < 0)
                     nestedResult = XrnGetValue(0x01, 4, 0, &nestedValue);
             };
         },
         [] {
             // Reset so that the hook makes its attempt; should the hook never run, -1 is returned
             // and the row fails.
             nestedResult = -1;
             uint32_t value;
             XrnGetValue(0x01, 3, 0, &value);
             return nestedResult;
         },
         XRN_E_OUT_OF_MEM},
        {"MAC through the narrow read", all, [](FakeTransport &) {},
         [] {
             uint32_t value;
             return XrnGetValue(0x03, 6, 0, &value);
         },
         XRN_E_INVALID_PARAMETER},
        {"no answer", all, [](FakeTransport &p) { p.NoReply(); }, read13, XRN_E_RX_FAILED},
        {"no receive hook", all & ~FakeTransport::kRx, [](FakeTransport &) {}, read13, XRN_E_RXFUNC_NULL_PNTR},
        {"part of a reply", all,
         [](FakeTransport &p) {
             p.Reply(fake::Raw("\x02"
                               "4001"));
         },
         read13, XRN_E_TIME_OUT},
        {"transmit fails", all, [](FakeTransport &p) { p.FailTransmit(); }, read13, XRN_E_TX_FAILED},
        {"no transmit hook", all & ~FakeTransport::kTx, [](FakeTransport &) {}, read13, XRN_E_TXFUNC_NULL_PNTR},
        {"letter B", all, [](FakeTransport &p) { p.ReplyFrame("400103B00000007"); }, read13, XRN_E_BUSY_REPLY},
        {"two of four bytes", all, [](FakeTransport &p) { p.Reply(PadTo(Frame("400103R0007"), 19)); }, read13,
         XRN_GOT_LESS_DATA},
        {"eight of four bytes", all,
         [](FakeTransport &p) { p.ForceReceive(XRN_OK, Frame("400103R0000000000000007"), 27); }, read13,
         XRN_GOT_MORE_DATA},
        {"no data", all, [](FakeTransport &p) { p.Reply(PadTo(Frame("400103R"), 19)); }, read13, XRN_GOT_NO_DATA},
        {"reboot", all, [](FakeTransport &) {}, [] { return XrnSetValue(0x03, 5, 0, 1); }, XRN_REPLY_IGNORED},
        {"256 into one byte", all, [](FakeTransport &) {}, [] { return XrnSetValue(0x03, 4, 0, 256); },
         XRN_OUT_OF_RANGE},
    };
    std::set<XrnResult> produced;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built before the script runs, because the script fills this port, and with only the
        // hooks the row names.
        FakeTransport port(c.hooks);
        c.script(port);
        EXPECT_EQ(c.run(), c.result);
        // The expected code is recorded, and the check above ties it to what the call really
        // returned. The set thus shows which codes the table covers.
        produced.insert(c.result);
    }
    // The codes the upgrade engine alone produces (6, 7, 16, 17, 19, 20) and
    // those nothing produces (4, 8, 10, 18) are not in this list.
    const std::set<XrnResult> expected = {0, 1, 2, 3, 5, 9, 11, 12, 13, 14, 15, 21, 22, 23, 24, 25, 26};
    // Fails as well when a row with a new code is added without extending the list, or when the
    // last row for a code is removed.
    EXPECT_EQ(produced, expected);
}
