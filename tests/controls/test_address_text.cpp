// Address texts: IPv4 dotted decimal, MAC pairs, IPv6 with "::".
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "address_text.h"

namespace {

// Checks address conversions with tables of texts and expected results; SCOPED_TRACE names the row
// that failed. The IPv4 tests read a text into four octets and pack them into 32 bits, the MAC
// test only formats, and the IPv6 tests read into 16 bytes plus a validity flag and format back.
// FromGroups builds the expected IPv6 addresses from plain numbers, so the parser is not checked
// against itself. The last test sends random addresses through Format and then Parse and expects
// the same bytes.
struct Ipv4Case {
    const char *text;
    // Signed and wider than a byte, so that a row can hold -1 for a number that was not read and
    // 256 for one that was read but is out of range.
    int32_t octets[4];
    uint32_t value; // ToValue
};

const Ipv4Case kIpv4Cases[] = {
    {"10.0.0.1", {10, 0, 0, 1}, 0x0A000001},
    {" 10. 0.\t0.\n1", {10, 0, 0, 1}, 0x0A000001}, // blanks before each number are skipped
    {"10.0.0.1abc", {10, 0, 0, 1}, 0x0A000001},    // text after the fourth number is ignored
    {"10.0.0.1.7", {10, 0, 0, 1}, 0x0A000001},
    {"+10.0.0.+1", {10, 0, 0, 1}, 0x0A000001},
    {"192.168.0.1", {192, 168, 0, 1}, 0xC0A80001},
    {"0.0.0.0", {0, 0, 0, 0}, 0x00000000},
    {"255.255.255.254", {255, 255, 255, 254}, 0xFFFFFFFE},
    {"255.255.255.255", {255, 255, 255, 255}, 0xFFFFFFFF}, // usable, but packs to the refused value
    {"10.0.0", {10, 0, 0, -1}, 0xFFFFFFFF},
    {"10.0.0.256", {10, 0, 0, 256}, 0xFFFFFFFF},
    {"-1.0.0.1", {-1, 0, 0, 1}, 0xFFFFFFFF},
    {"", {-1, -1, -1, -1}, 0xFFFFFFFF},
    {"abc", {-1, -1, -1, -1}, 0xFFFFFFFF},
    {"10 .0.0.1", {10, -1, -1, -1}, 0xFFFFFFFF}, // the dot must follow its number at once
    {"10..0.1", {10, -1, -1, -1}, 0xFFFFFFFF},
    {"10.-.0.1", {10, -1, -1, -1}, 0xFFFFFFFF},
    {"1,2,3,4", {1, -1, -1, -1}, 0xFFFFFFFF},
    // Numbers beyond 32 bits must not wrap back into 0..255.
    {"10.0.0.4294967297", {10, 0, 0, 2147483647}, 0xFFFFFFFF},
    {"10.0.0.-4294967295", {10, 0, 0, -2147483647 - 1}, 0xFFFFFFFF},
    {"10.0.0.99999999999999999999999", {10, 0, 0, 2147483647}, 0xFFFFFFFF},
};

TEST(Ipv4Octets, ParseTable)
{
    for (const Ipv4Case &c : kIpv4Cases) {
        SCOPED_TRACE(c.text);
        Ipv4Octets address;
        // Rows that stop before the third number, such as "abc", would show the 77 if Parse left
        // old octets standing.
        address.octet[2] = 77; // Parse starts from -1 in every octet
        address.Parse(c.text);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(address.octet[i], c.octets[i]) << "octet " << i;
        EXPECT_EQ(address.ToValue(), c.value);
        EXPECT_EQ(Ipv4Octets(std::string_view(c.text)).ToValue(), c.value);
    }
}

TEST(Ipv4Octets, ParseWholeTable)
{
    const struct {
        const char *text;
        bool ok;
    } cases[] = {
        {"10.0.0.1", true},
        {" 10. 0.\t0.\n1", true}, // Parse's own blanks
        {"10.0.0.1 \t", true},    // blanks after the address
        {"+10.0.0.+1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"1.2.3.4.5", false},
        {"1.2.3.4.", false},
        {"1.2.3.4xyz", false},
        {"1.2.3.4:80", false},
        {"1.2.3.4/24", false},
        {"1.2.3.4 5", false},
        {"1.2.3", false},
        {"1.2.3.256", false},
        {"1.2.-3.4", false},
        {"1.2.3.4294967300", false},
        {"", false},
        {"abc", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Ipv4Octets address;
        EXPECT_EQ(address.ParseWhole(c.text), c.ok);
        // The octets are those Parse reads.
        Ipv4Octets parsed(std::string_view(c.text));
        EXPECT_FALSE(address.Differs(parsed));
    }
}

// Covers the static Format, the constructor from a number and FromValue, and checks that the text
// and the number lead to equal octets.
TEST(Ipv4Octets, FormatAndFromValue)
{
    const struct {
        uint32_t value;
        const char *text;
    } cases[] = {
        {0xC0A80001, "192.168.0.1"},
        {0x00000000, "0.0.0.0"},
        {0xFFFFFFFF, "255.255.255.255"},
        {0x0A00FF01, "10.0.255.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Ipv4Octets::Format(c.value), c.text);
        Ipv4Octets octets(c.value);
        EXPECT_EQ(octets.ToValue(), c.value);
        Ipv4Octets parsed(std::string_view(c.text));
        EXPECT_FALSE(parsed.Differs(octets));
    }
    Ipv4Octets octets;
    // The value is split from the top byte down: 0xC0 is 192, 0xA8 is 168, then 0 and 1.
    octets.FromValue(0xC0A80001);
    EXPECT_EQ(octets.octet[0], 192);
    EXPECT_EQ(octets.octet[1], 168);
    EXPECT_EQ(octets.octet[2], 0);
    EXPECT_EQ(octets.octet[3], 1);
}

TEST(Ipv4Octets, DiffersAtEveryPlace)
{
    // Each of the four calls below changes a single place, so a comparison that skipped one octet
    // would fail exactly one of them.
    const Ipv4Octets address(0x01020304u);
    EXPECT_FALSE(address.Differs(1, 2, 3, 4));
    EXPECT_TRUE(address.Differs(9, 2, 3, 4));
    EXPECT_TRUE(address.Differs(1, 9, 3, 4));
    EXPECT_TRUE(address.Differs(1, 2, 9, 4));
    EXPECT_TRUE(address.Differs(1, 2, 3, 9));
    EXPECT_TRUE(address.Differs(Ipv4Octets()));
}

// Six pairs of upper-case digits, highest byte first and padded with zeros: 0x0A fills only the
// last pair, as "0A".
TEST(FormatMacAddress, Table)
{
    const struct {
        uint64_t value;
        const char *text;
    } cases[] = {
        {0x123456789ABCull, "12.34.56.78.9A.BC"},
        {0xFFFF123456789ABCull, "12.34.56.78.9A.BC"}, // bits 48..63 never appear
        {0x00000000000Aull, "00.00.00.00.00.0A"},
        {0xFFFFFFFFFFFFull, "FF.FF.FF.FF.FF.FF"},
        {0, "00.00.00.00.00.00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatMacAddress(c.value), c.text);
    }
}

// Serves both directions: the text is the input in the Parse table and the expected output in the
// Format table.
struct Ipv6Case {
    const char *text;
    uint16_t groups[8];
};

Ipv6Address FromGroups(const uint16_t (&groups)[8])
{
    uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
        // High byte first, so the group 0xfe80 becomes the bytes 0xFE, 0x80.
        bytes[2 * i] = uint8_t(groups[i] >> 8);
        bytes[2 * i + 1] = uint8_t(groups[i]);
    }
    Ipv6Address address;
    address.FromBytes(bytes);
    return address;
}

TEST(Ipv6Address, ParseAccepts)
{
    // A "::" may stand for a single zero group: "1:2:3:4:5:6:7::" has seven written groups and one
    // filled in.
    const Ipv6Case cases[] = {
        {"::", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"::1", {0, 0, 0, 0, 0, 0, 0, 1}},
        {"1::", {1, 0, 0, 0, 0, 0, 0, 0}},
        {"fe80::1:2", {0xfe80, 0, 0, 0, 0, 0, 1, 2}},
        {"2001:DB8:0:0:0:0:0:1", {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}},
        {"1:2:3:4:5:6:7:8", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"0x1::1", {1, 0, 0, 0, 0, 0, 0, 1}},
        {" 1::2", {1, 0, 0, 0, 0, 0, 0, 2}},
        {"1:2:3:4:5:6:7::", {1, 2, 3, 4, 5, 6, 7, 0}},
        {"::2:3:4:5:6:7:8", {0, 2, 3, 4, 5, 6, 7, 8}},
        {"1:2:3::5:6:7:8", {1, 2, 3, 0, 5, 6, 7, 8}},
        {"ffff:FFFF:0000:00ab::", {0xffff, 0xffff, 0, 0xab, 0, 0, 0, 0}},
    };
    for (const Ipv6Case &c : cases) {
        SCOPED_TRACE(c.text);
        Ipv6Address address;
        // The groups that "::" covers must really be written as zeros; otherwise 0xEE would remain
        // in them.
        memset(address.bytes, 0xEE, sizeof address.bytes);
        ASSERT_TRUE(address.Parse(c.text));
        EXPECT_TRUE(address.valid);
        // The flag of the address from FromGroups is not set, which does not matter here because
        // Differs looks only at the bytes.
        EXPECT_FALSE(address.Differs(FromGroups(c.groups)));
        EXPECT_TRUE(Ipv6Address(std::string_view(c.text)).valid);
    }
}

TEST(Ipv6Address, ParseRefuses)
{
    const char *cases[] = {
        "",
        "1",
        "1:2",
        ":1:2:3:4:5:6:7:8",  // single leading colon
        "1:2:3:4:5:6:7:8:",  // single trailing colon
        "1:2:3:4:5:6:7:8:9", // nine groups
        "1::2::3",           // two compressed runs
        ":::",
        "1:2:3",    // too few groups, no compressed run
        "12345::1", // group above 0xFFFF
        "00012345::1",
        "1::g",             // not hexadecimal
        "::ffff:1.2.3.4",   // dotted tail
        "1 ::2",            // a group must be consumed whole
        "0x::1",            // a prefix without digits
        "-1::",             // negated, far above 0xFFFF
        "1::2:3:4:5:6:7:8", // nine groups with the run
        "fe80::1 ",         // the whole text is the address: nothing after it
        "fe80::1%eth0",
        "fe80::1/64",
        "[fe80::1]",
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        Ipv6Address address;
        // Set beforehand, so that a refusing Parse has to clear the flag and cannot pass by
        // leaving it alone.
        address.valid = true;
        EXPECT_FALSE(address.Parse(text));
        EXPECT_FALSE(address.valid);
    }
}

// Groups are stored as they are read: 1 and 2 reach the first four bytes, "zz" stops the reading,
// and the other twelve bytes keep their old 0xFF. After a refusal the bytes are therefore a
// mixture, and only the flag or the return value tells.
TEST(Ipv6Address, FailedParseKeepsGroupsBeforeTheFault)
{
    Ipv6Address address;
    memset(address.bytes, 0xFF, sizeof address.bytes);
    EXPECT_FALSE(address.Parse("1:2:zz:4:5:6:7:8"));
    const uint8_t expected[16] = {0, 1, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(address.bytes, expected, 16), 0);
}

// Digits are lower case without leading zeros. The first run of two or more zero groups becomes
// "::", while a lone zero group stays "0", as in "1:0:2:3:4:5:6:7".
TEST(Ipv6Address, FormatTable)
{
    const Ipv6Case cases[] = {
        {"::", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"::1", {0, 0, 0, 0, 0, 0, 0, 1}},
        {"1::", {1, 0, 0, 0, 0, 0, 0, 0}},
        {"2001:db8::1", {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}},
        {"1:0:2:3:4:5:6:7", {1, 0, 2, 3, 4, 5, 6, 7}},
        {"1::2:0:0:0:3", {1, 0, 0, 2, 0, 0, 0, 3}}, // the first run, not the longest
        {"fe80::abcd", {0xFE80, 0, 0, 0, 0, 0, 0, 0xABCD}},
        {"0:1:2:3:4:5:6:0", {0, 1, 2, 3, 4, 5, 6, 0}},
        {"1:2:3:4:5:6::", {1, 2, 3, 4, 5, 6, 0, 0}},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
    };
    for (const Ipv6Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FromGroups(c.groups).Format(), c.text);
    }
}

TEST(Ipv6Address, FlagIsSetOnlyByParse)
{
    Ipv6Address a;
    Ipv6Address b;
    a.Parse("1::2");
    b.FromBytes(a.bytes);
    EXPECT_FALSE(b.valid);      // FromBytes leaves the flag
    EXPECT_FALSE(a.Differs(b)); // the flags are not compared
    // Flips the lowest bit of the last byte, 2 to 3, the smallest difference there can be.
    b.bytes[15] ^= 1;
    EXPECT_TRUE(a.Differs(b));
}

// Every text Format makes reads back to the same 16 bytes. Groups are zero
// half of the time, so that runs of every length and place occur.
TEST(Ipv6Address, FormatParsesBackToTheSameBytes)
{
    // The fixed seed makes a failing round come back on the next run with the same standard
    // library.
    std::mt19937 random(5816);
    std::uniform_int_distribution<int> coin(0, 1);
    std::uniform_int_distribution<int> group(0, 0xFFFF);
    for (int round = 0; round < 50000; ++round) {
        uint16_t groups[8];
        for (uint16_t &g : groups)
            g = coin(random) ? 0 : uint16_t(group(random));
        const Ipv6Address original = FromGroups(groups);
        const std::string text = original.Format();
        // The longest form is eight groups of four digits and seven colons: 8 * 4 + 7 = 39.
        ASSERT_LE(text.size(), 39u) << text;
        Ipv6Address parsed;
        ASSERT_TRUE(parsed.Parse(text)) << text;
        ASSERT_FALSE(parsed.Differs(original)) << text;
    }
}

} // namespace
