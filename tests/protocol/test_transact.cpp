// XrnTransact against the scripted fake transport: the frames it sends, the
// lengths it asks for, and the result of every kind of reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fake_transport.h"
#include "xrn_handler.h"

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
        int32_t replyLength, timeoutMs;
        int32_t status, replyIndex;
        uint8_t checksum;
        Bytes output;
    } cases[] = {
        {"read 1/3", 0x01, 3, 0, nullptr, 4, {0x02, 0x34, 0x30, 0x30, 0x31, 0x30, 0x33, 0x72, 0x36, 0x36, 0x03},
         Raw("\x02" "400103R00000007FF\x03"), 19, 300, 1, 0, 0xFF, {0, 0, 0, 7}},
        {"read 0x83/4 index 2", 0x83, 4, 2, nullptr, 4, Raw("\x02" "408304r000299\x03"),
         Raw("\x02" "408304R0002000012D41E\x03"), 23, 1100, 1, 2, 0x1E, {0x00, 0x00, 0x12, 0xD4}},
        {"write 3/5 one byte", 0x03, 5, 0, &one, 1, Raw("\x02" "400305w01FC\x03"), Frame("400305W01"), 13, 300,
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
        EXPECT_EQ(fresh.rxWanted, std::vector<int32_t>{c.replyLength});
        EXPECT_EQ(static_cast<int32_t>(c.reply.size()), c.replyLength);
        EXPECT_EQ(fresh.rxTimeouts, std::vector<int32_t>{c.timeoutMs});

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

TEST_F(Transact, RequestAndReplyLengthsWithAndWithoutIndex)
{
    const struct {
        int32_t category;
        int32_t dataLength;  // hex-encoded write data
        int32_t expected;    // reply data bytes
        size_t requestLength;
        int32_t replyLength;
        int32_t timeoutMs;
    } cases[] = {
        {0x01, 0, 0, 11, 11, 300},
        {0x01, 0, 4, 11, 19, 300},
        {0x03, 16, 16, 43, 43, 300},
        {0x7F, 1, 1, 13, 13, 5000},
        {0x80, 0, 2, 15, 19, 1100},
        {0x82, 2, 2, 19, 19, 1100},
        {0x83, 0, 8, 15, 31, 1100},
        {0x85, 0, 0, 15, 15, 600},
        {0x86, 0, 0, 15, 15, 600},
        {0x94, 0, 1, 15, 17, 300},
    };
    const uint8_t data[16] = {};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.category);
        FakeTransport fresh;
        Prepare(c.category, 1, 0, c.dataLength == 0, data, c.dataLength, c.expected);
        EXPECT_EQ(XrnTransact(false), XRN_E_RX_FAILED);
        ASSERT_EQ(fresh.TxCalls(), 1);
        EXPECT_EQ(fresh.sent[0].size(), c.requestLength);
        EXPECT_EQ(fresh.rxWanted, std::vector<int32_t>{c.replyLength});
        EXPECT_EQ(fresh.rxTimeouts, std::vector<int32_t>{c.timeoutMs});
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

TEST_F(Transact, StatusLetters)
{
    const struct {
        char letter;
        int32_t status;
        XrnResult result;
    } cases[] = {
        {'R', 1, XRN_OK}, {'r', 1, XRN_OK}, {'W', 0, XRN_OK}, {'w', 0, XRN_OK}, {'X', 0, XRN_OK},
        {'B', 0x42, XRN_E_BUSY_REPLY}, {'b', 0x42, XRN_E_BUSY_REPLY},
        {'E', 0x45, XRN_E_ERROR_REPLY}, {'e', 0x45, XRN_E_ERROR_REPLY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.letter);
        FakeTransport fresh;
        fresh.ReplyFrame(std::string("400103") + c.letter + "00000007");
        PrepareRead(0x01, 3, 0, 4);
        EXPECT_EQ(XrnTransact(false), c.result);
        EXPECT_EQ(XrnHandler.reply.status, c.status);
        // A full-length reply has its data decoded whatever its letter.
        EXPECT_EQ(Output(4), (Bytes{0, 0, 0, 7}));
    }
}

TEST_F(Transact, ShortErrorReplyEndsAtTheTimeout)
{
    const struct {
        int32_t category;
        int32_t expected;
        const char *body;
        XrnResult result;
    } cases[] = {
        {0x01, 4, "400103E", XRN_E_ERROR_REPLY},            // 11 of 19 bytes
        {0x01, 4, "400103e", XRN_E_ERROR_REPLY},
        {0x01, 4, "400103R", XRN_E_TIME_OUT},               // the same length with R
        {0x01, 4, "400103W", XRN_E_TIME_OUT},
        {0x83, 4, "408304E0001", XRN_E_ERROR_REPLY},        // 15 of 23 bytes
        {0x01, 8, "400103E00000000", XRN_E_ERROR_REPLY},    // 19 of 27 bytes
        {0x01, 4, "400103E0", XRN_E_TIME_OUT},              // 12 bytes: no error reply length
        {0x01, 16, "400103E00000000000000", XRN_E_TIME_OUT}, // 25 bytes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        FakeTransport fresh;
        fresh.ReplyFrame(c.body);
        PrepareRead(c.category, c.category == 0x83 ? 4 : 3, 1, c.expected);
        EXPECT_EQ(XrnTransact(false), c.result);
        ASSERT_EQ(fresh.RxCalls(), 1);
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

TEST_F(Transact, ReplyForAnotherCategoryOrSetting)
{
    const char *const bodies[] = {"400104R00000007", "400203R00000007", "400003R00000007"};
    for (const char *body : bodies) {
        FakeTransport fresh;
        fresh.ReplyFrame(body);
        PrepareRead(0x01, 3, 0, 4);
        EXPECT_EQ(XrnTransact(false), XRN_E_INCORRECT_REPLY) << body;
    }
    // Neither the address nor the index is compared.
    port.ReplyFrame("418301R000907");
    PrepareRead(0x83, 1, 2, 1);
    EXPECT_EQ(XrnTransact(false), XRN_OK);
    EXPECT_EQ(XrnHandler.reply.address, 0x41);
    EXPECT_EQ(XrnHandler.reply.index, 9);
}

TEST_F(Transact, ReplyMustStartWithStxAndHoldAnEtx)
{
    const Bytes good = Frame("400103R00000007");
    Bytes noStx = good;
    noStx[0] = '0';
    Bytes noEtx = good;
    noEtx[18] = '0';
    for (const Bytes &reply : {noStx, noEtx}) {
        FakeTransport fresh;
        fresh.Reply(reply);
        PrepareRead(0x01, 3, 0, 4);
        EXPECT_EQ(XrnTransact(false), XRN_E_INCOMPLETE_MSG) << fake::Printable(reply);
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
        Prepare(c.category, 1, 0, c.dataLength == 0, data, c.dataLength, c.expected, c.hexEncode);
        EXPECT_EQ(XrnTransact(false), XRN_E_RX_FAILED);
        ASSERT_EQ(fresh.TxCalls(), 1);
        if (c.dataLength > 0)
            EXPECT_EQ(fresh.sent[0].size(), 2063u);
        else
            EXPECT_EQ(fresh.rxWanted, std::vector<int32_t>{2063});
    }
}
