// Checksum and hex text of the frames, and the names of the result codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_transport.h"
#include "xrn_handler.h"
#include "xrn_result.h"

namespace {

// The bytes carry no terminating zero, so their size is the number of characters and can be passed
// on as the length.
std::vector<uint8_t> Text(const std::string &text)
{
    return fake::Raw(text);
}

} // namespace

// The checksum is what must be added to the body's bytes to bring the low eight bits of the sum to
// zero. The characters of "400103r" add up to 0x19A, and 0x9A + 0x66 = 0x100. An empty body sums
// to zero already, so its checksum is 0x00.
TEST(Checksum, MakesTheSumOfFrameAndChecksumZero)
{
    const struct {
        const char *body;
        uint8_t checksum;
    } cases[] = {
        {"400103r", 0x66},
        {"400103R00000007", 0xFF},
        {"408304r0002", 0x99},
        {"408304R0002000012D4", 0x1E},
        {"400305w01", 0xFC},
        {"", 0x00},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> body = Text(c.body);
        EXPECT_EQ(XrnChecksum(body.data(), static_cast<int32_t>(body.size())), c.checksum) << c.body;
    }
}

TEST(BytesToHex, UpperCaseInEitherOrder)
{
    const uint8_t source[] = {0x01, 0xAB, 0x3C, 0xFF};
    // Eight digits and one spare byte. The strings below are built with an explicit length of 8,
    // so the test does not depend on a terminator being written.
    uint8_t text[9] = {};
    EXPECT_EQ(XrnBytesToHex(source, 4, text, true), 8);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), 8), "01AB3CFF");
    EXPECT_EQ(XrnBytesToHex(source, 4, text, false), 8);
    // Reversing swaps whole bytes and leaves the two digits of each in place: 3C becomes neither
    // C3 nor moves apart.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), 8), "FF3CAB01");
    EXPECT_EQ(XrnBytesToHex(source, 0, text, true), 0);
}

TEST(HexToBytes, DecodesEitherCaseInEitherOrder)
{
    const struct {
        const char *text;
        bool inOrder;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"12D4", true, {0x12, 0xD4}},
        {"12d4", true, {0x12, 0xD4}},
        {"12D4", false, {0xD4, 0x12}},
        {"00112233aAbBcCdDeEfF", true, {0x00, 0x11, 0x22, 0x33, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        // An odd last digit stands alone in the last byte.
        {"ABC", true, {0xAB, 0x0C}},
        {"ABC", false, {0x0C, 0xAB}},
        {"7", true, {0x07}},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> text = Text(c.text);
        // Two extra bytes of 0xEE follow the expected ones, and the first of them must survive the
        // call.
        std::vector<uint8_t> out(c.bytes.size() + 2, 0xEE);
        const int32_t n = XrnHexToBytes(text.data(), static_cast<int32_t>(text.size()), out.data(), c.inOrder);
        // An odd digit count rounds up, so the three digits of "ABC" make 2 bytes.
        EXPECT_EQ(n, static_cast<int32_t>(c.bytes.size())) << c.text;
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), c.bytes) << c.text;
        EXPECT_EQ(out[c.bytes.size()], 0xEE) << c.text << ": wrote past its bytes";
    }
}

TEST(HexToBytes, NoDigitsWriteNothing)
{
    // The text holds valid digits, so the count alone must keep the decoders from writing.
    const uint8_t text[] = "12";
    uint8_t out[2] = {0xEE, 0xEE};
    // -1 and -2 cover an odd and an even negative count, and INT32_MIN is the value at which
    // negating or subtracting one would overflow.
    for (int32_t digits : {0, -1, -2, INT32_MIN}) {
        EXPECT_EQ(XrnHexToBytes(text, digits, out, true), 0) << digits;
        EXPECT_EQ(XrnHexToBytesBounded(text, digits, out, 2, false), 0) << digits;
    }
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[1], 0xEE);
}

// The bounded decoder counts every byte the text carries but stores only
// those that fit: in order the first ones, reversed the last pairs (the
// low-order bytes of a number).
TEST(HexToBytes, BoundedStoresOnlyWhatFits)
{
    const std::vector<uint8_t> text = Text("0102030405");
    uint8_t out[5];

    // Refilled before each call, so that bytes left by the previous one cannot pass for a result.
    std::fill(std::begin(out), std::end(out), 0xEE);
    // The return value is the 5 bytes in the text, not the 3 stored. A caller can compare it with
    // the room it gave to see that something was cut.
    EXPECT_EQ(XrnHexToBytesBounded(text.data(), 10, out, 3, true), 5);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{1, 2, 3, 0xEE, 0xEE}));

    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(XrnHexToBytesBounded(text.data(), 10, out, 3, false), 5);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{5, 4, 3, 0xEE, 0xEE}));

    // With no buffer nothing is stored and the count still comes back, even though the stated room
    // is 5. Room for 0 bytes behaves the same.
    EXPECT_EQ(XrnHexToBytesBounded(text.data(), 10, nullptr, 5, true), 5);
    EXPECT_EQ(XrnHexToBytesBounded(text.data(), 10, out, 0, true), 5);
}

TEST(HexToNumber, OneToSixteenDigits)
{
    const struct {
        const char *text;
        // Given apart from the text, so that a case can ask for no digits or a negative number of
        // them while the text holds some. It must not exceed the text's length.
        int32_t digits;
        uint64_t value;
    } cases[] = {
        {"7", 1, 0x7},
        {"40", 2, 0x40},
        {"ff", 2, 0xFF},
        {"12d4", 4, 0x12D4},
        {"FFFFFFFFFFFFFFFF", 16, 0xFFFFFFFFFFFFFFFFull},
        {"0123456789abcdef", 16, 0x0123456789ABCDEFull},
        {"0123456789abcdef0", 17, 0x0123456789ABCDEFull}, // no more than 16 digits count
        {"12", 0, 0},
        {"12", -5, 0},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> text = Text(c.text);
        EXPECT_EQ(XrnHexToNumber(text.data(), c.digits), c.value) << c.text;
    }
}

// Characters that are no hex digits are not refused by the decoder (the
// checksum guards the text); they decode to their low four bits.
TEST(HexToNumber, OtherCharactersDecodeToTheirLowBits)
{
    // "G" is 0x47 and gives 7, ":" is 0x3A and gives A, "z" is 0x7A and gives A, and 0x7F gives F,
    // which makes 0x7AAF.
    const std::vector<uint8_t> text = Text("G:z\x7F");
    EXPECT_EQ(XrnHexToNumber(text.data(), 4), 0x7AAFu);
}

TEST(ResultName, NamesEveryCode)
{
    // The position in this list is the numeric code, so a new code needs its name at the matching
    // place.
    const char *const names[] = {
        "XRN_OK", "XRN_E_ERROR_REPLY", "XRN_E_INCOMPLETE_MSG", "XRN_E_INCORRECT_CHECKSUM",
        "XRN_E_INCORRECT_REPLY", "XRN_E_INVALID_PARAMETER", "XRN_E_INVALID_MODE", "XRN_E_NOT_SUPPORTED",
        "XRN_E_NULL_PNTR", "XRN_E_OUT_OF_MEM", "XRN_E_PORT_CLOSED", "XRN_E_RX_FAILED",
        "XRN_E_RXFUNC_NULL_PNTR", "XRN_E_TIME_OUT", "XRN_E_TX_FAILED", "XRN_E_TXFUNC_NULL_PNTR",
        "XRN_E_UPG_FAILED", "XRN_E_UPG_FILE_ERROR", "XRN_E_UPG_FILE_INVALID_CHECKSUM", "XRN_E_UPG_NULL_PNTR",
        "XRN_E_UPG_VERIFY_FAILED", "XRN_E_BUSY_REPLY", "XRN_GOT_LESS_DATA", "XRN_GOT_MORE_DATA",
        "XRN_GOT_NO_DATA", "XRN_REPLY_IGNORED", "XRN_OUT_OF_RANGE",
    };
    // Ends the test on a mismatch, because the loop below would otherwise index past the list.
    // With 27 names the last code has to be 26.
    ASSERT_EQ(static_cast<int32_t>(std::size(names)), XRN_RESULT_LAST + 1);
    for (XrnResult code = 0; code <= XRN_RESULT_LAST; ++code)
        EXPECT_STREQ(XrnResultName(code), names[code]) << code;
    // Codes just outside either end have no name and give a null pointer, which a caller has to
    // check before printing.
    EXPECT_EQ(XrnResultName(-1), nullptr);
    EXPECT_EQ(XrnResultName(XRN_RESULT_LAST + 1), nullptr);
    EXPECT_EQ(XrnResultName(INT32_MIN), nullptr);
}
