// XrnTransact against the scripted fake transport: the frames it sends, the
// lengths it asks for, and the result of every kind of reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fake_transport.h"
#include "xrn_catalogue.h"
#include "xrn_handler.h"
#include "xrn_setting_access.h"
#include "xrn_upgrade.h"

using fake::Bytes;
using fake::Frame;
using fake::Raw;

namespace {

class Transact : public ::testing::Test {
protected:
    // Fills both records as a typed operation would; `out` receives up to
    // `expected` data bytes in text order.
    void Prepare(int32_t category, int32_t setting, int32_t index, bool read, const uint8_t *data,
                 int32_t dataLength, int32_t expected, bool hexEncode = true, bool inOrder = true)
    {
        XrnRequest &request = XrnHandler.request;
        request = XrnRequest{};
        request.address = XRN_MODULE_ADDRESS;
        request.category = category;
        request.setting = setting;
        request.read = read;
        request.index = index;
        request.data = data;
        request.dataLength = dataLength;
        request.hexEncode = hexEncode;
        request.inOrder = inOrder;
        XrnReply &reply = XrnHandler.reply;
        reply = XrnReply{};
        reply.dataCount = expected;
        reply.inOrder = true;
        reply.output = out;
        std::memset(out, 0xEE, sizeof out);
    }
    void PrepareRead(int32_t category, int32_t setting, int32_t index, int32_t expected)
    {
        Prepare(category, setting, index, true, nullptr, 0, expected);
    }
    Bytes Output(int32_t count) const { return Bytes(out, out + count); }

    FakeTransport port;
    uint8_t out[64];
};

// Bytes of a reply padded with `fill` to the length the receive asks for.
Bytes PadTo(Bytes bytes, size_t length, uint8_t fill = '0')
{
    bytes.resize(length, fill);
    return bytes;
}

} // namespace

// ---- The worked frames, byte for byte, and their replies decoded. ----

TEST_F(Transact, WorkedFramesAndTheirReplies)
{
    const uint8_t one = 0x01;
    const struct {
        const char *what;
        int32_t category, setting, index;
        const uint8_t *data;  // a write's one byte, or nullptr for a read
        int32_t expected;
        Bytes request;
        Bytes reply;
        int32_t replyLength, timeoutMs; // the category's, and the request's time on the line
        int32_t status, replyIndex;
        uint8_t checksum;
        Bytes output;
    } cases[] = {
        {"read 1/3", 0x01, 3, 0, nullptr, 4, {0x02, 0x34, 0x30, 0x30, 0x31, 0x30, 0x33, 0x72, 0x36, 0x36, 0x03},
         Raw("\x02" "400103R00000007FF\x03"), 19, 300, 1, 0, 0xFF, {0, 0, 0, 7}},
        {"read 0x83/4 index 2", 0x83, 4, 2, nullptr, 4, Raw("\x02" "408304r000299\x03"),
         Raw("\x02" "408304R0002000012D41E\x03"), 23, 1101, 1, 2, 0x1E, {0x00, 0x00, 0x12, 0xD4}},
        {"write 3/5 one byte", 0x03, 5, 0, &one, 1, Raw("\x02" "400305w01FC\x03"), Frame("400305W01"), 13, 301,
         0, 0, 0x1C, {0x01}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeTransport fresh;
        fresh.Reply(c.reply);
        Prepare(c.category, c.setting, c.index, c.data == nullptr, c.data, c.data ? 1 : 0, c.expected);
        ASSERT_EQ(XrnTransact(false), XRN_OK);

        ASSERT_EQ(fresh.TxCalls(), 1);
        EXPECT_EQ(fresh.sent[0], c.request) << fake::Printable(fresh.sent[0]);
        EXPECT_EQ(fresh.rxWanted, fake::ReceiveSteps(c.replyLength));
        EXPECT_EQ(static_cast<int32_t>(c.reply.size()), c.replyLength);
        EXPECT_EQ(fresh.rxTimeouts, std::vector<int32_t>(fresh.rxWanted.size(), c.timeoutMs));

        const XrnReply &reply = XrnHandler.reply;
        EXPECT_EQ(reply.address, 0x40);
        EXPECT_EQ(reply.category, c.category);
        EXPECT_EQ(reply.setting, c.setting);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.index, c.replyIndex);
        EXPECT_EQ(reply.checksum, c.checksum);
        EXPECT_EQ(reply.dataCount, c.expected);
        EXPECT_EQ(Output(c.expected), c.output);
    }
}

// ---- Lengths: what goes out and how much is asked for. ----

// The receive asks for the shortest frame, then for the rest of the reply
// its expected data count sizes, all within the category's time-out.
TEST_F(Transact, RequestAndReplyLengthsWithAndWithoutIndex)
{
    const struct {
        int32_t category;
        int32_t dataLength;  // hex-encoded write data
        int32_t expected;    // reply data bytes
        size_t requestLength;
        int32_t replyLength;
        int32_t timeoutMs;   // the category's, and the request's time on the line
    } cases[] = {
        {0x01, 0, 0, 11, 11, 300},
        {0x01, 0, 4, 11, 19, 300},
        {0x03, 16, 16, 43, 43, 303},
        {0x7F, 1, 1, 13, 13, 5001},
        {0x80, 0, 2, 15, 19, 1101},
        {0x82, 2, 2, 19, 19, 1101},
        {0x83, 0, 8, 15, 31, 1101},
        {0x85, 0, 0, 15, 15, 601},
        {0x86, 0, 0, 15, 15, 601},
        {0x94, 0, 1, 15, 17, 301},
    };
    const uint8_t data[16] = {};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.category);
        const bool read = c.dataLength == 0;
        const bool indexed = c.requestLength - 11 - 2 * static_cast<size_t>(c.dataLength) == 4;
        char head[16];
        std::snprintf(head, sizeof head, "40%02X01%c%s", c.category, read ? 'R' : 'W', indexed ? "0000" : "");
        FakeTransport fresh;
        fresh.ReplyFrame(head + std::string(2 * static_cast<size_t>(c.expected), '0'));
        Prepare(c.category, 1, 0, read, data, c.dataLength, c.expected);
        EXPECT_EQ(XrnTransact(false), XRN_OK);
        ASSERT_EQ(fresh.TxCalls(), 1);
        EXPECT_EQ(fresh.sent[0].size(), c.requestLength);
        EXPECT_EQ(fresh.rxWanted, fake::ReceiveSteps(c.replyLength));
        EXPECT_EQ(fresh.rxTimeouts, std::vector<int32_t>(fresh.rxWanted.size(), c.timeoutMs));

        // Unanswered, the first receive is given the whole time-out.
        FakeTransport silent;
        Prepare(c.category, 1, 0, read, data, c.dataLength, c.expected);
        EXPECT_EQ(XrnTransact(false), XRN_E_RX_FAILED);
        EXPECT_EQ(silent.rxTimeouts, std::vector<int32_t>{c.timeoutMs});
    }
}

TEST_F(Transact, IndexGoesHighByteFirstLow16BitsOnly)
{
    const struct {
        int32_t index;
        const char *body;
    } cases[] = {{0, "408201r0000"}, {3, "408201r0003"}, {0x1234, "408201r1234"}, {0x7ABCD, "408201rABCD"},
                 {-1, "408201rFFFF"}};
    for (const auto &c : cases) {
        FakeTransport fresh;
        PrepareRead(0x82, 1, c.index, 1);
        XrnTransact(false);
        ASSERT_EQ(fresh.TxCalls(), 1);
        EXPECT_EQ(fresh.sent[0], Frame(c.body)) << fake::Printable(fresh.sent[0]);
    }
}

TEST_F(Transact, LowEightBitsOfCategoryAndSettingAreSent)
{
    port.NoReply();
    PrepareRead(0x01, 0x1FF, 0, 1);
    XrnTransact(false);
    ASSERT_EQ(port.TxCalls(), 1);
    EXPECT_EQ(port.sent[0], Frame("4001FFr"));
}

TEST_F(Transact, WriteDataOrderAndRawBlocks)
{
    const uint8_t number[] = {0x88, 0x13, 0x00, 0x00};  // 5000 in memory, low byte first
    Prepare(0x82, 8, 1, false, number, 2, 2, true, false);
    XrnTransact(false);
    Prepare(0x03, 8, 0, false, number, 4, 4, true, true);
    XrnTransact(false);
    const uint8_t packed[] = {0x81, 0x84, 0x8C, 0x80};
    Prepare(0x86, 7, 1, false, packed, 4, 0, false);
    XrnTransact(false);

    ASSERT_EQ(port.TxCalls(), 3);
    EXPECT_EQ(port.sent[0], Frame("408208w00011388"));
    EXPECT_EQ(port.sent[1], Frame("400308w88130000"));
    EXPECT_EQ(port.sent[2], Frame("408607w0001\x81\x84\x8C\x80"));
}

// ---- Replies. ----

TEST_F(Transact, LowerCaseReplyDecodesLikeUpperCase)
{
    // Letter, data and checksum digits all in lower case.
    port.Reply(Raw("\x02" "400103r0000aaad1f\x03"));
    PrepareRead(0x01, 3, 0, 4);
    EXPECT_EQ(XrnTransact(false), XRN_OK);
    EXPECT_EQ(Output(4), (Bytes{0, 0, 0xAA, 0xAD}));
    EXPECT_EQ(XrnHandler.reply.checksum, 0x1F);
    EXPECT_EQ(XrnHandler.reply.status, 1);
}

// A read is answered by R, E or B, a write by W, E or B, in either case; a
// frame with any other letter answers another request and is skipped.
TEST_F(Transact, StatusLetters)
{
    const uint8_t one = 1;
    const struct {
        bool read;
        char letter;
        int32_t status;
        XrnResult result;
    } cases[] = {
        {true, 'R', 1, XRN_OK},
        {true, 'r', 1, XRN_OK},
        {true, 'B', 0x42, XRN_E_BUSY_REPLY},
        {true, 'b', 0x42, XRN_E_BUSY_REPLY},
        {true, 'E', 0x45, XRN_E_ERROR_REPLY},
        {true, 'e', 0x45, XRN_E_ERROR_REPLY},
        {false, 'W', 0, XRN_OK},
        {false, 'w', 0, XRN_OK},
        {false, 'B', 0x42, XRN_E_BUSY_REPLY},
        {false, 'E', 0x45, XRN_E_ERROR_REPLY},
        // Letters that do not answer the request: the frame is skipped.
        {true, 'W', 0, XRN_E_TIME_OUT},
        {true, 'w', 0, XRN_E_TIME_OUT},
        {true, 'X', 0, XRN_E_TIME_OUT},
        {false, 'R', 0, XRN_E_TIME_OUT},
        {false, 'r', 0, XRN_E_TIME_OUT},
        {false, 'X', 0, XRN_E_TIME_OUT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.read ? "read, " : "write, ") << c.letter);
        FakeTransport fresh;
        fresh.ReplyFrame(std::string("400103") + c.letter + "00000007");
        Prepare(0x01, 3, 0, c.read, c.read ? nullptr : &one, c.read ? 0 : 1, 4);
        EXPECT_EQ(XrnTransact(false), c.result);
        EXPECT_EQ(XrnHandler.reply.status, c.status);
        // A full-length reply has its data decoded whatever its letter; a
        // skipped one leaves the output alone.
        EXPECT_EQ(Output(4), c.result == XRN_E_TIME_OUT ? Bytes(4, 0xEE) : (Bytes{0, 0, 0, 7}));
        EXPECT_TRUE(fresh.input.empty());
    }
}

// A frame of the request's own is taken as soon as its ETX is in: a short
// error reply costs no time-out. Only a frame whose ETX never comes waits
// the time-out out; then a begun error reply of a short error length still
// counts as one.
TEST_F(Transact, ShortFramesAreTakenAtTheirEtx)
{
    const struct {
        int32_t category;
        int32_t expected;
        Bytes reply;
        XrnResult result;
        std::vector<int32_t> rxWanted;
        bool waits; // the last receive waits out the time-out
    } cases[] = {
        {0x01, 4, Frame("400103E"), XRN_E_ERROR_REPLY, {11}, false}, // 11 of 19 bytes
        {0x01, 4, Frame("400103e"), XRN_E_ERROR_REPLY, {11}, false},
        {0x83, 4, Frame("408304E0001"), XRN_E_ERROR_REPLY, {11, 4}, false},        // 15 of 23 bytes
        {0x83, 4, Frame("408304E"), XRN_E_ERROR_REPLY, {11}, false},               // no index
        {0x01, 8, Frame("400103E00000000"), XRN_E_ERROR_REPLY, {11, 4, 4}, false}, // 19 of 27 bytes
        {0x01, 4, Frame("400103R"), XRN_OK, {11}, false},                          // no data
        // Whole frames of other lengths: the receive asked for more.
        {0x01, 4, Frame("400103E0"), XRN_E_ERROR_REPLY, {11, 4}, true},                      // 12 bytes
        {0x01, 16, Frame("400103E00000000000000"), XRN_E_ERROR_REPLY, {11, 4, 4, 24}, true}, // 25 of 43
        {0x01, 4, Frame("400103R12"), XRN_OK, {11, 8}, true},                                // 1 of 4 bytes
        // No ETX before the time-out.
        {0x01,
         4,
         Raw("\x02"
             "400103E000"),
         XRN_E_ERROR_REPLY,
         {11, 4},
         true}, // 11 bytes
        {0x01,
         4,
         Raw("\x02"
             "400103E0000000"),
         XRN_E_ERROR_REPLY,
         {11, 4, 4},
         true}, // 15 bytes
        {0x01,
         4,
         Raw("\x02"
             "400103E00"),
         XRN_E_TIME_OUT,
         {11},
         true}, // 10 bytes
        {0x01,
         4,
         Raw("\x02"
             "400103R0000"),
         XRN_E_TIME_OUT,
         {11, 8},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(fake::Printable(c.reply));
        FakeTransport fresh;
        fresh.Reply(c.reply);
        PrepareRead(c.category, c.category == 0x83 ? 4 : 3, 1, c.expected);
        EXPECT_EQ(XrnTransact(false), c.result);
        EXPECT_EQ(fresh.rxWanted, c.rxWanted);
        // Time passes only while a receive waits out its time-out.
        EXPECT_EQ(fresh.nowMs, c.waits ? XrnCategoryTimeout(c.category) : 0);
    }
}

TEST_F(Transact, ChangedChecksumDigits)
{
    for (const char *checksum : {"FE", "00", "fe", "7F"}) {
        FakeTransport fresh;
        fresh.Reply(PadTo(Raw(std::string("\x02" "400103R00000007") + checksum + "\x03"), 19));
        PrepareRead(0x01, 3, 0, 4);
        EXPECT_EQ(XrnTransact(false), XRN_E_INCORRECT_CHECKSUM) << checksum;
    }
}

// A reply that names another category, setting or index is another
// request's: it is skipped, and with nothing else coming the transaction
// times out.
TEST_F(Transact, ReplyForAnotherCategorySettingOrIndex)
{
    const char *const bodies[] = {"400104R00000007", "400203R00000007", "400003R00000007"};
    for (const char *body : bodies) {
        FakeTransport fresh;
        fresh.ReplyFrame(body);
        PrepareRead(0x01, 3, 0, 4);
        EXPECT_EQ(XrnTransact(false), XRN_E_TIME_OUT) << body;
        EXPECT_EQ(Output(4), Bytes(4, 0xEE));
    }
    port.ReplyFrame("408301R000907");
    PrepareRead(0x83, 1, 2, 1);
    EXPECT_EQ(XrnTransact(false), XRN_E_TIME_OUT);
    // The address is not compared.
    port.ReplyFrame("418301R000207");
    PrepareRead(0x83, 1, 2, 1);
    EXPECT_EQ(XrnTransact(false), XRN_OK);
    EXPECT_EQ(XrnHandler.reply.address, 0x41);
    EXPECT_EQ(XrnHandler.reply.index, 2);
}

// Bytes without an STX are no frame at all (the rest of an earlier reply):
// they are dropped. A frame of this request's that reaches the reply's
// length without its ETX is incomplete.
TEST_F(Transact, ReplyMustStartWithStxAndHoldAnEtx)
{
    const Bytes good = Frame("400103R00000007");
    Bytes noStx = good;
    noStx[0] = '0';
    Bytes noEtx = good;
    noEtx[18] = '0';
    const struct {
        Bytes reply;
        XrnResult result;
    } cases[] = {{noStx, XRN_E_TIME_OUT}, {noEtx, XRN_E_INCOMPLETE_MSG}};
    for (const auto &c : cases) {
        FakeTransport fresh;
        fresh.Reply(c.reply);
        PrepareRead(0x01, 3, 0, 4);
        EXPECT_EQ(XrnTransact(false), c.result) << fake::Printable(c.reply);
    }
}

// An ETX that leaves no room for the fields before the data and for the
// checksum ends the reply early, whatever follows it: nothing is decoded
// from before the frame's start or from a negative digit count.
TEST_F(Transact, EarlyEtxIsAnIncompleteMessage)
{
    for (int32_t category : {0x01, 0x83}) {
        const bool indexed = category == 0x83;
        const std::string head = indexed ? "408301R0000" : "400101R";
        const size_t full = indexed ? 19 : 15;  // STX + head + 1 data byte + checksum + ETX
        // ETX at every offset from 1 to just before the checksum would fit.
        for (size_t etx = 1; etx < head.size() + 3; ++etx) {
            SCOPED_TRACE(testing::Message() << "category " << category << " ETX at " << etx);
            Bytes reply = Raw("\x02" + head);
            reply.resize(etx, '0');
            reply.push_back(XRN_ETX);
            reply = PadTo(reply, full, XRN_ETX);
            FakeTransport fresh;
            fresh.Reply(reply);
            PrepareRead(category, 1, 0, 1);
            EXPECT_EQ(XrnTransact(false), XRN_E_INCOMPLETE_MSG) << fake::Printable(reply);
            EXPECT_EQ(Output(2), (Bytes{0xEE, 0xEE}));
        }
    }
}

// The smallest frame that holds every field: no data digits at all.
TEST_F(Transact, EtxRightAfterTheChecksumIsAFrameWithoutData)
{
    port.Reply(PadTo(Frame("400101R"), 15));
    PrepareRead(0x01, 1, 0, 2);
    EXPECT_EQ(XrnTransact(false), XRN_OK);
    EXPECT_EQ(XrnHandler.reply.dataCount, 0);
    EXPECT_EQ(Output(1), Bytes{0xEE});
}

TEST_F(Transact, NothingIsReadPastTheBytesReceived)
{
    // The whole frame is in the buffer, but the hook reports fewer bytes.
    for (int32_t count : {0, 1, 10, 18}) {
        FakeTransport fresh;
        fresh.ForceReceive(XRN_OK, Frame("400103R00000007"), count);
        PrepareRead(0x01, 3, 0, 4);
        EXPECT_EQ(XrnTransact(false), XRN_E_INCOMPLETE_MSG) << count;
    }
    // A hook that reports a negative count, or one beyond the buffer, is held
    // to what the buffer can hold.
    for (int32_t count : {-1, INT32_MIN, XRN_FRAME_BUFFER_SIZE + 1, INT32_MAX}) {
        FakeTransport fresh;
        fresh.ForceReceive(XRN_OK, Frame("400103R00000007"), count);
        PrepareRead(0x01, 3, 0, 4);
        EXPECT_EQ(XrnTransact(false), count < 0 ? XRN_E_INCOMPLETE_MSG : XRN_OK) << count;
    }
    // A short count with the time-out: the letter is not taken from bytes
    // that did not arrive (the request's own letter still lies there).
    port.ForceReceive(XRN_E_TIME_OUT, Raw("\x02" "400103E"), 5);
    PrepareRead(0x01, 3, 0, 4);
    EXPECT_EQ(XrnTransact(false), XRN_E_TIME_OUT);
}

// A hook that hands over more than it was asked for never makes the decoder
// write past the expected count; the reply's count says how many came.
TEST_F(Transact, MoreDataThanExpectedStaysWithinTheOutput)
{
    port.ForceReceive(XRN_OK, Frame("400103R0102030405060708"), 27);
    PrepareRead(0x01, 3, 0, 4);
    EXPECT_EQ(XrnTransact(false), XRN_OK);
    EXPECT_EQ(XrnHandler.reply.dataCount, 8);
    EXPECT_EQ(Output(6), (Bytes{1, 2, 3, 4, 0xEE, 0xEE}));
}

TEST_F(Transact, BytesBeyondTheReplyStayForTheNextOne)
{
    Bytes both = Frame("400103R00000007");
    const Bytes second = Frame("400104R00000009");
    both.insert(both.end(), second.begin(), second.end());
    port.Reply(both);
    port.NoReply();

    PrepareRead(0x01, 3, 0, 4);
    EXPECT_EQ(XrnTransact(false), XRN_OK);
    EXPECT_EQ(port.input.size(), second.size());
    PrepareRead(0x01, 4, 0, 4);
    EXPECT_EQ(XrnTransact(false), XRN_OK);
    EXPECT_EQ(Output(4), (Bytes{0, 0, 0, 9}));
}

// ---- Hooks. ----

TEST(TransactHooks, MissingHooks)
{
    const struct {
        unsigned hooks;
        XrnResult result;
        int sent;
    } cases[] = {
        {0, XRN_E_TXFUNC_NULL_PNTR, 0},
        {FakeTransport::kAll & ~FakeTransport::kTx, XRN_E_TXFUNC_NULL_PNTR, 0},
        {FakeTransport::kTx | FakeTransport::kSleep | FakeTransport::kIdle, XRN_E_RXFUNC_NULL_PNTR, 0},
        {FakeTransport::kTx | FakeTransport::kRx | FakeTransport::kIdle, XRN_E_RXFUNC_NULL_PNTR, 0},
        {FakeTransport::kTx | FakeTransport::kRx | FakeTransport::kSleep, XRN_OK, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hooks);
        FakeTransport port(c.hooks);
        port.ReplyFrame("400103R00000007");
        uint8_t out[4];
        XrnHandler.request = XrnRequest{XRN_MODULE_ADDRESS, 1, 3, true, 0, nullptr, 0, true, false, 0};
        XrnHandler.reply = XrnReply{0, 0, 0, 0, 0, 0, 4, true, out};
        EXPECT_EQ(XrnTransact(false), c.result);
        EXPECT_EQ(port.TxCalls(), c.sent);
        EXPECT_EQ(port.idleCalls, 0);
    }
}

TEST(TransactHooks, FreshStateHasNoHooks)
{
    XrnResetHandler();
    XrnHandler.request.category = 1;
    EXPECT_EQ(XrnTransact(false), XRN_E_TXFUNC_NULL_PNTR);
    EXPECT_EQ(XrnTransact(true), XRN_E_TXFUNC_NULL_PNTR);
}

TEST_F(Transact, IdleHookRunsBetweenTheSteps)
{
    port.ReplyFrame("400103R00000007");
    PrepareRead(0x01, 3, 0, 4);
    ASSERT_EQ(XrnTransact(false), XRN_OK);
    EXPECT_EQ(port.idleCalls, 4);
}

TEST_F(Transact, TransmitFailureIsReturnedAsItStands)
{
    port.FailTransmit();
    PrepareRead(0x01, 3, 0, 4);
    EXPECT_EQ(XrnTransact(false), XRN_E_TX_FAILED);
    EXPECT_EQ(port.RxCalls(), 0);
}

TEST_F(Transact, ReceiveResultsAreReturnedAsTheyStand)
{
    for (XrnResult r : std::initializer_list<XrnResult>{XRN_E_RX_FAILED, XRN_E_PORT_CLOSED, 99, -7}) {
        FakeTransport fresh;
        fresh.ForceReceive(r, Frame("400103R00000007"), 19);
        PrepareRead(0x01, 3, 0, 4);
        EXPECT_EQ(XrnTransact(false), r);
    }
    port.NoReply();
    PrepareRead(0x01, 3, 0, 4);
    EXPECT_EQ(XrnTransact(false), XRN_E_RX_FAILED);
    port.Reply(Raw("\x02" "4001"));
    PrepareRead(0x01, 3, 0, 4);
    EXPECT_EQ(XrnTransact(false), XRN_E_TIME_OUT);
}

TEST_F(Transact, IgnoredReplyIsSentButNotAwaited)
{
    const uint8_t one = 1;
    port.ReplyFrame("400305W01");
    Prepare(0x03, 5, 0, false, &one, 1, 1);
    EXPECT_EQ(XrnTransact(true), XRN_REPLY_IGNORED);
    ASSERT_EQ(port.TxCalls(), 1);
    EXPECT_EQ(port.sent[0], Frame("400305w01"));
    EXPECT_EQ(XrnHandler.frame[port.sent[0].size()], 0);  // stored after ETX, not sent
    EXPECT_EQ(port.RxCalls(), 0);
}

namespace {
fake::Bytes Join(fake::Bytes first, const fake::Bytes &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}
} // namespace

// After a write sent without awaiting its reply (the Reboot write), the
// module's error or busy reply to that very setting is its refusal; other
// bytes (its start-up text, a damaged frame) are not, and a whole frame of
// another request (a late reply) is passed over.
TEST_F(Transact, RefusalOfAWriteNotAwaited)
{
    const uint8_t one = 1;
    const struct {
        const char *what;
        fake::Bytes reply;
        XrnResult expected;
        bool anyByte;
    } cases[] = {
        {"nothing", {}, XRN_OK, false},
        {"error reply", Frame("400305E"), XRN_E_ERROR_REPLY, true},
        {"busy reply with data", Frame("400305B00"), XRN_E_BUSY_REPLY, true},
        {"lower-case letter", Frame("400305b"), XRN_E_BUSY_REPLY, true},
        {"write accepted", Frame("400305W01"), XRN_OK, true},
        // A whole frame of another request is a late reply to it: no sign
        // of a restart, and the refusal after it still counts.
        {"another setting's error", Frame("400304E"), XRN_OK, false},
        {"late reply, then nothing", Frame("408603R00000006"), XRN_OK, false},
        {"late reply, then the refusal", Join(Frame("400105R00001618"), Frame("400305E")), XRN_E_ERROR_REPLY, true},
        {"wrong checksum", fake::Raw("\x02" "400305E00\x03"), XRN_OK, true},
        // Last: all but its first byte is left for the reads that follow.
        {"start-up text", fake::Raw("\r\nXRN boot 1.3\r\n"), XRN_OK, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        port.Reply(c.reply);
        Prepare(0x03, 5, 0, false, &one, 1, 1);
        ASSERT_EQ(XrnTransact(true), XRN_REPLY_IGNORED);
        bool anyByte = !c.anyByte;
        EXPECT_EQ(XrnAwaitRefusal(0x03, 5, 300, &anyByte), c.expected);
        EXPECT_EQ(anyByte, c.anyByte);
    }
}

// After the Reboot write: the module refused it, or restarts (it falls
// silent, or sends its start-up bytes), or never got it: then it answers a
// read of its device type at once.
TEST_F(Transact, RestartAfterTheRebootWrite)
{
    const uint8_t one = 1;
    const fake::Bytes deviceType = Frame("400105R00001618");
    const struct {
        const char *what;
        fake::Bytes afterWrite;          // what arrives in answer to the write
        std::optional<fake::Bytes> read; // the answer to the read of the device type; none: not read
        XrnResult expected;
    } cases[] = {
        {"refused", Frame("400305E"), std::nullopt, XRN_E_ERROR_REPLY},
        {"start-up text", fake::Raw("\r\nXRN boot 1.3\r\n"), std::nullopt, XRN_OK},
        {"silent, the read unanswered", {}, fake::Bytes{}, XRN_OK},
        {"silent, the read answered busy", {}, Frame("400105B00000000"), XRN_OK},
        {"silent, the read answered", {}, deviceType, XRN_REPLY_IGNORED},
        {"a late reply, then the read answered", Frame("408603R00000006"), deviceType, XRN_REPLY_IGNORED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        port.input.clear();
        port.Reply(c.afterWrite);
        if (c.read)
            port.Reply(*c.read);
        Prepare(0x03, 5, 0, false, &one, 1, 1);
        ASSERT_EQ(XrnTransact(true), XRN_REPLY_IGNORED);
        const int sentBefore = port.TxCalls();
        EXPECT_EQ(XrnAwaitRestart(300), c.expected);
        EXPECT_EQ(port.TxCalls() - sentBefore, c.read ? 1 : 0);
        EXPECT_TRUE(port.ScriptDone());
    }
}

// ---- Refused requests: nothing is sent. ----

TEST_F(Transact, RefusedRequestsSendNothing)
{
    static const uint8_t data[XRN_FRAME_BUFFER_SIZE] = {};
    const struct {
        const char *what;
        int32_t category;
        const uint8_t *data;
        int32_t dataLength;
        bool hexEncode;
        int32_t expected;
        bool ignoreReply;
    } cases[] = {
        {"category without a row", 0x50, nullptr, 0, true, 4, false},
        {"category without a row, no reply awaited", 0x04, nullptr, 0, true, 0, true},
        {"negative data length", 0x01, data, -1, true, 0, false},
        {"data missing", 0x01, nullptr, 4, true, 4, false},
        {"hex block one byte too long", 0x86, data, 1025, true, 0, false},
        {"hex block one byte too long, no reply awaited", 0x86, data, 1025, true, 0, true},
        {"raw block one byte too long", 0x86, data, 2049, false, 0, false},
        {"raw plain write one byte too long", 0x01, data, 2053, false, 0, false},
        {"huge data length", 0x01, data, INT32_MAX, true, 0, false},
        {"negative expected count", 0x01, nullptr, 0, true, -1, false},
        {"expected reply one byte too long", 0x86, nullptr, 0, true, 1025, false},
        {"expected reply one byte too long, plain", 0x01, nullptr, 0, true, 1027, false},
        {"huge expected count", 0x01, nullptr, 0, true, INT32_MAX, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeTransport fresh;
        Prepare(c.category, 1, 0, c.dataLength == 0, c.data, c.dataLength, c.expected, c.hexEncode);
        EXPECT_EQ(XrnTransact(c.ignoreReply), XRN_E_INVALID_PARAMETER);
        EXPECT_EQ(fresh.TxCalls(), 0);
        EXPECT_EQ(fresh.RxCalls(), 0);
    }
}

// The largest frames that fit: 2063 bytes and the zero byte after ETX.
TEST_F(Transact, LargestFramesFit)
{
    static const uint8_t data[2052] = {};
    const struct {
        int32_t category;
        int32_t dataLength;
        bool hexEncode;
        int32_t expected;
    } cases[] = {
        {0x86, 2048, false, 0},
        {0x86, 1024, true, 0},
        {0x01, 2052, false, 0},
        {0x86, 0, true, 1024},
        {0x01, 0, true, 1026},
    };
    for (const auto &c : cases) {
        FakeTransport fresh;
        if (c.dataLength == 0) // the largest reply, of zero digits
            fresh.ReplyFrame((c.category == 0x86 ? "408601R0000" : "400101R") +
                             std::string(2 * static_cast<size_t>(c.expected), '0'));
        Prepare(c.category, 1, 0, c.dataLength == 0, data, c.dataLength, c.expected, c.hexEncode);
        out[0] = 0xEE;
        XrnHandler.reply.output = nullptr;
        EXPECT_EQ(XrnTransact(false), c.dataLength > 0 ? XRN_E_RX_FAILED : XRN_OK);
        ASSERT_EQ(fresh.TxCalls(), 1);
        if (c.dataLength > 0)
            EXPECT_EQ(fresh.sent[0].size(), 2063u);
        else
            EXPECT_EQ(fresh.rxWanted, fake::ReceiveSteps(2063));
    }
}

// ---- Replies to earlier requests on the line. ----

// Whatever an earlier request left on the line is skipped, and this
// request's own reply, behind it, is taken, within one time-out.
TEST_F(Transact, StaleRepliesBeforeOursAreSkipped)
{
    const Bytes ours = Frame("408208R00011388"); // channel 1's port, 0x1388
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes &part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const struct {
        const char *what;
        Bytes before;
    } cases[] = {
        {"a whole reply to another setting", Frame("400103R00000007")},
        {"the tail of a reply, no STX", Raw("00000007FF\x03")},
        {"noise without STX or ETX", Raw("\r\nXRN boot\xFF")},
        {"an error reply to another request", Frame("408207E")},
        {"an error reply for another channel", Frame("408208E0000")},
        {"the same setting for another channel", Frame("408208R00002222")},
        {"the echo of a write to this setting", Frame("408208W00012222")},
        {"a long reply, taken in several receives", Frame("400308R" + std::string(32, 'A'))},
        {"a reply cut short before ours", Raw("\x02"
                                              "408208R0001")},
        {"a cut reply, then its tail", join({Raw("\x02"
                                                 "4082"),
                                             Raw("00000007FF\x03")})},
        {"a tail, a whole reply and a cut one", join({Raw("7FF\x03"), Frame("408208R00002222"),
                                                      Raw("\x02"
                                                          "40820")})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeTransport fresh;
        fresh.Reply(join({c.before, ours}));
        PrepareRead(0x82, 8, 1, 2);
        EXPECT_EQ(XrnTransact(false), XRN_OK);
        EXPECT_EQ(Output(2), (Bytes{0x13, 0x88}));
        EXPECT_EQ(XrnHandler.reply.index, 1);
        EXPECT_TRUE(fresh.input.empty());
        EXPECT_EQ(fresh.nowMs, 0); // no receive waited for bytes that did not come
        for (int32_t timeout : fresh.rxTimeouts)
            EXPECT_EQ(timeout, 1101); // with the 15-byte request's 1 ms on the line
    }
}

// The time-out is one for the whole reply: what earlier receives took of it
// is not given again, and the receive after a skipped reply gets the rest.
TEST_F(Transact, SkippingKeepsTheOneTimeout)
{
    port.byteMs = 10; // a slow line: 11 bytes take 110 ms
    port.Reply(Frame("400104R00000009"));
    PrepareRead(0x01, 3, 0, 4);
    EXPECT_EQ(XrnTransact(false), XRN_E_TIME_OUT);
    // The first 11 bytes show another setting; the rest of that frame and
    // this request's reply are waited for in the time that is left.
    EXPECT_EQ(port.rxWanted, (std::vector<int32_t>{11, 11}));
    EXPECT_EQ(port.rxTimeouts, (std::vector<int32_t>{300, 190}));
    EXPECT_EQ(port.nowMs, 300);
}

// A line full of noise ends the receive at the time-out: on the clock when
// it runs, and by the number of bytes a line could carry in the time-out
// when it does not (a hook that returns at once).
TEST_F(Transact, GarbageEndsAtTheTimeout)
{
    for (double byteMs : {0.1, 0.0}) {
        SCOPED_TRACE(byteMs);
        FakeTransport fresh;
        fresh.byteMs = byteMs;
        const Bytes noise(200000, 'x');
        fresh.Reply(noise);
        PrepareRead(0x01, 3, 0, 4);
        EXPECT_EQ(XrnTransact(false), XRN_E_TIME_OUT);
        const size_t taken = noise.size() - fresh.input.size();
        if (byteMs > 0)
            EXPECT_LE(taken, static_cast<size_t>(300 / byteMs) + 2 * 11);
        else
            EXPECT_LE(taken, static_cast<size_t>(12 * 300 + XRN_FRAME_BUFFER_SIZE + 11));
        EXPECT_GT(fresh.input.size(), 0u);
    }
}

// One transaction at a time: a second one started from the idle hook while
// the first runs is refused before it touches anything, and the first one
// goes on undisturbed.
TEST_F(Transact, SecondTransactionFromTheIdleHookIsRefused)
{
    port.ReplyFrame("408208R00011388");
    std::vector<XrnResult> nested;
    int sentBefore = -1;
    port.onIdle = [&] {
        if (!nested.empty())
            return;
        sentBefore = port.TxCalls();
        const XrnRequest request = XrnHandler.request;
        uint8_t *const output = XrnHandler.reply.output;
        nested.push_back(XrnTransact(false));
        nested.push_back(XrnTransact(true));
        uint32_t value = 0;
        nested.push_back(XrnGetValue(0x01, 3, 0, &value));
        nested.push_back(XrnSetValue(0x03, 5, 0, 1));
        nested.push_back(XrnWriteBlock(0x86, 7, 1, 4));
        EXPECT_EQ(port.TxCalls(), sentBefore); // nothing went out
        EXPECT_EQ(XrnHandler.request.category, request.category);
        EXPECT_EQ(XrnHandler.request.setting, request.setting);
        EXPECT_EQ(XrnHandler.request.index, request.index);
        EXPECT_EQ(XrnHandler.reply.output, output);
    };
    PrepareRead(0x82, 8, 1, 2);
    EXPECT_EQ(XrnTransact(false), XRN_OK);
    EXPECT_EQ(Output(2), (Bytes{0x13, 0x88}));
    EXPECT_EQ(nested, std::vector<XrnResult>(5, XRN_E_OUT_OF_MEM));
    EXPECT_EQ(port.TxCalls(), 1);

    // Once it has ended, the next one runs, also after a refused request.
    port.onIdle = nullptr;
    PrepareRead(0x50, 1, 0, 1);
    EXPECT_EQ(XrnTransact(false), XRN_E_INVALID_PARAMETER);
    port.ReplyFrame("400103R00000007");
    PrepareRead(0x01, 3, 0, 4);
    EXPECT_EQ(XrnTransact(false), XRN_OK);
}
