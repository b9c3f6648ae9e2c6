// The tool's number and value texts, without a module.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "ctl_values.h"

namespace {

// Checks the conversion between setting values and text in both directions, using tables of cases
// and no device. Cases name a setting by its category and number, and XrnFindSetting supplies the
// catalogue row that decides the format or the accepted range. ExpectTexts runs the formatting
// tables for either formatter, while parsing has its own loop because it must also cover refusals.
// IPv6 is checked apart from the tables, since it lives in the value's bytes and not in its
// number. The tests share no state.
TEST(CtlValues, IntegersInDecimalOrHexOnly)
{
    const struct {
        const char *text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", true, 0},           {"42", true, 42},          {"-7", true, -7},
        {"0x1F", true, 31},       {"0X1f", true, 31},        {"-0x10", true, -16},
        {"007", true, 7},         {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},  {"", false, 0},  {"-", false, 0},
        {"0x", false, 0},         {"+5", false, 0},          {" 5", false, 0},
        {"5 ", false, 0},         {"12abc", false, 0},       {"0x1G", false, 0},
        {"1e3", false, 0},
    };
    for (const auto &c : cases) {
        // No case expects -99, so a parse that reports success without storing a result fails the
        // comparison below.
        int64_t value = -99;
        EXPECT_EQ(CtlParseInteger(c.text, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

struct FormatCase {
    int32_t category;
    int32_t setting;
    uint64_t value;
    const char *text;
};

// The formatter is passed in so that both text styles share one loop. A missing row ends only this
// helper, because ASSERT_NE returns from the function it stands in; the caller carries on.
void ExpectTexts(std::string (*format)(const XrnSettingRow &, const CtlValue &), std::initializer_list<FormatCase> cases)
{
    for (const FormatCase &c : cases) {
        const XrnSettingRow *row = XrnFindSetting(c.category, c.setting);
        ASSERT_NE(row, nullptr);
        CtlValue value;
        value.number = c.value;
        EXPECT_EQ(format(*row, value), c.text) << c.category << " " << c.setting;
    }
}

// Category 1 and 2 as the window's panels show them.
TEST(CtlValues, WindowFormatsOfTheDeviceProperties)
{
    // Grouping pads each group after the first to three digits, so 7 gives 0.000.007. For setting
    // 6 the number splits at 100 without padding: 105 is 1 and 5, hence v1.5, while 150 gives
    // v1.50.
    ExpectTexts(CtlFormatWindowValue, {
        {1, 1, 12, "v12"},
        {1, 3, 23, "v2.3"},
        {1, 4, 12345678, "12.345.678"},
        {1, 4, 7, "0.000.007"},
        {1, 4, 0xFFFFFFFF, "4294.967.295"},
        {1, 5, 5816, "XRN-5816"},
        {1, 6, 105, "v1.5"},
        {1, 6, 150, "v1.50"},
        {1, 6, 1203, "v12.3"},
        {1, 8, (2017 << 8) | 11, "2017.11"},
        {1, 8, (2017 << 8) | 1, "2017.1"},
        {1, 9, 66, "0x42"},
        {1, 10, 0xFFFFFFFF, "4294967295"},
        {1, 11, 1, "1"},
        {2, 5, 0xFFFFFFFF, "-1"},  // the window's "%d"
        {3, 1, 0xC0A80001, "192.168.0.1"},
    });
}

TEST(CtlValues, CatalogueTypeChoosesTheText)
{
    // The MAC case sets the top 16 bits to FFFF to show that only the low 48 bits reach the text.
    ExpectTexts(CtlFormatValue, {
        {1, 3, 23, "23"},                                    // unsigned
        {1, 4, 0xFFFFFFFF, "4294967295"},
        {1, 13, 0xFFFFFFE7, "-25"},                          // signed
        {0x83, 5, 0xFFFFFFFFFFFFFFFF, "18446744073709551615"},  // 8 bytes in full
        {3, 2, 0xFFFFFF00, "255.255.255.0"},                 // IPv4
        {3, 6, 0xFFFF123456789ABC, "12.34.56.78.9A.BC"},     // MAC
    });
    // Only four bytes are set; the expected "::" relies on a new CtlValue having the other twelve
    // at zero.
    CtlValue ipv6;
    ipv6.bytes[0] = 0xFE;
    ipv6.bytes[1] = 0x80;
    ipv6.bytes[14] = 0x12;
    ipv6.bytes[15] = 0x34;
    EXPECT_EQ(CtlFormatValue(*XrnFindSetting(3, 8), ipv6), "fe80::1234");
}

TEST(CtlValues, ValueTextsByType)
{
    const struct {
        int32_t category;
        int32_t setting;
        const char *text;
        bool ok;
        // Compared only when the text is accepted. A negative value is held as 32 bits without
        // sign extension, so -25 is 0xFFFFFFE7; an IPv4 address has its first part in the highest
        // byte.
        uint64_t number;
    } cases[] = {
        {0x82, 8, "5000", true, 5000},
        {0x82, 8, "0x1389", true, 0x1389},
        {0x82, 3, "255", true, 255},
        {0x82, 3, "256", false, 0},
        {0x82, 3, "-1", false, 0},
        {0x82, 8, "65535", true, 65535},
        {0x82, 8, "65536", false, 0},
        // Values from 2^31 up are checked in the setting's own unsigned terms.
        {0x82, 13, "2147483648", false, 0},
        {2, 3, "4294967295", false, 0},
        {0x82, 4, "0x80000000", false, 0},
        {0x82, 8, "0xFFFFFFFF", false, 0},
        {0x82, 8, "12abc", false, 0},
        {0x82, 8, "4.5", false, 0},
        {0x82, 8, "1e3", false, 0},
        {0x82, 8, "0x", false, 0},
        {0x82, 8, "", false, 0},
        {1, 3, "4294967295", true, 0xFFFFFFFF},
        {1, 3, "4294967296", false, 0},
        {1, 13, "-25", true, 0xFFFFFFE7},
        {1, 13, "-2147483649", false, 0},
        {1, 13, "2147483647", true, 0x7FFFFFFF},
        {1, 13, "0x80000000", false, 0}, // beyond the signed range, not a bit pattern
        {0x82, 6, "192.168.10.5", true, 0xC0A80A05},
        {0x82, 6, "10.0.0", false, 0},
        {0x82, 6, "255.255.255.255", true, 0xFFFFFFFF}, // as erased flash reads
        {0x82, 6, "0.0.0.0", true, 0},
        {0x82, 6, "1.2.3.999", false, 0},
        // The whole text is the address.
        {0x82, 6, "1.2.3.4.5", false, 0},
        {0x82, 6, "1.2.3.4xyz", false, 0},
        {0x82, 6, "1.2.3.4:80", false, 0},
        {0x82, 6, "1.2.3.4/24", false, 0},
    };
    for (const auto &c : cases) {
        CtlValue value;
        // Fresh for each case, so a reason left by an earlier refusal cannot satisfy the check
        // below.
        std::string why;
        EXPECT_EQ(CtlParseValue(*XrnFindSetting(c.category, c.setting), c.text, &value, &why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value.number, c.number) << c.text;
        } else {
            EXPECT_FALSE(why.empty()) << c.text;
        }
    }
    CtlValue ipv6;
    std::string why;
    ASSERT_TRUE(CtlParseValue(*XrnFindSetting(0x82, 14), "fe80::1234", &ipv6, &why));
    const uint8_t expected[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    // Comparing all 16 bytes also proves that the "::" gap was filled with zeros.
    EXPECT_EQ(std::memcmp(ipv6.bytes, expected, 16), 0);
    EXPECT_FALSE(CtlParseValue(*XrnFindSetting(0x82, 14), "::ffff:1.2.3.4", &ipv6, &why));
}

// Category alone does not decide this: 6 and 8 are both in category 3, yet only 8 may be written.
TEST(CtlValues, CountersAndTheMacAddressAreNotWritable)
{
    EXPECT_FALSE(CtlWritable(*XrnFindSetting(0x83, 5)));
    EXPECT_FALSE(CtlWritable(*XrnFindSetting(3, 6)));
    EXPECT_TRUE(CtlWritable(*XrnFindSetting(3, 8)));
    EXPECT_TRUE(CtlWritable(*XrnFindSetting(1, 13)));
}

} // namespace
