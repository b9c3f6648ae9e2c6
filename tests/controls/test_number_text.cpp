// Reading a typed number: hexadecimal "0x" texts, decimal texts with the
// locale's thousands separator, saturation and the 99-character limit; the
// whole-text reading for writes and the range of a setting's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "number_text.h"

namespace {

// Checks two readers of typed numbers and a range test, each against a table. ParseNumberText
// takes what it can from the start of the text, gives 0 where there is no number and saturates
// where it is too large. ParseWholeNumberText instead refuses a text that is not one complete
// number and then leaves the caller's variable as it was. For accepted values from 0 to 0xFFFFFFFF
// its test also runs the first reader, so the two must agree on the forms they share.
// NumberFitsSetting decides whether a value goes into a given number of bytes.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct NumberCase {
    // Shown when a row fails; it tells apart texts that consist mostly of blanks or of 150 equal
    // digits.
    const char *name;
    std::u16string text;
    // A string and not one character: it may be several characters long, or empty, in which case
    // nothing is stripped.
    std::u16string separator;
    int64_t expected;
};

// Only a lower-case "0x" at the very start selects hexadecimal, whose result stays within 32
// unsigned bits, so "0x-1" gives 4294967295. The cut at 99 characters comes before the separators
// are stripped: 97 blanks and "1," use up all 99, so the 2 is lost and the result is 1.
const NumberCase kCases[] = {
    {"hex", u"0x10", u",", 16},
    {"hex all ones reads unsigned", u"0xFFFFFFFF", u",", 4294967295},
    {"hex lower case digits", u"0x1f", u",", 31},
    {"negative", u"-5", u",", -5},
    {"plus sign", u"+7", u",", 7},
    {"leading blank", u" 42", u",", 42},
    {"leading tab and newline", u"\t\n42", u",", 42},
    {"trailing letters", u"42abc", u",", 42},
    {"0x alone", u"0x", u",", 0},
    {"upper-case X is no hex prefix", u"0X1F", u",", 0},
    {"blank before 0x makes it decimal", u" 0x10", u",", 0},
    {"blanks after 0x", u"0x 1F", u",", 31},
    {"second prefix after 0x", u"0x0x1F", u",", 31},
    {"negated hex wraps to 32 bits", u"0x-1", u",", 4294967295},
    {"hex above 32 bits saturates", u"0x100000000", u",", 4294967295},
    {"hex with letters after", u"0x1Fzz", u",", 31},
    {"hex without digits", u"0xg", u",", 0},
    {"empty", u"", u",", 0},
    {"letters", u"abc", u",", 0},
    {"sign then blank", u"- 7", u",", 0},
    {"decimal point stops", u"12.5", u",", 12},
    {"comma separator", u"1,234", u",", 1234},
    {"comma separator twice", u"-1,234,567", u",", -1234567},
    {"separator dot", u"1.234.567", u".", 1234567},
    {"separator no-break space", u"1\u00a0234", u"\u00a0", 1234},
    {"separator of several characters", u"1'.'234'.'5", u"'.'", 12345},
    {"part of a long separator is not stripped", u"1'.234", u"'.'", 1},
    {"empty separator strips nothing", u"1,234", u"", 1},
    {"largest", u"9223372036854775807", u",", kMax},
    {"above largest saturates", u"9223372036854775808", u",", kMax},
    {"smallest", u"-9223372036854775808", u",", kMin},
    {"below smallest saturates", u"-9223372036854775809", u",", kMin},
    {"150 digits saturate", std::u16string(150, u'9'), u",", kMax},
    {"minus and 150 digits", u"-" + std::u16string(150, u'9'), u",", kMin},
    // Only the first 99 characters count: the 5 after them is not read.
    {"cut after 99 characters", std::u16string(98, u' ') + u"75", u",", 7},
    {"separator stripped after the cut", std::u16string(97, u' ') + u"1,2", u",", 1},
};

TEST(ParseNumberText, Table)
{
    for (const NumberCase &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseNumberText(c.text, c.separator), c.expected);
    }
}

// The whole text must be one number; `ok` false means refused.
struct WholeCase {
    const char *name;
    std::u16string text;
    std::u16string separator;
    bool ok;
    // Compared only in accepted rows; the 0 in a refused row has no meaning.
    int64_t expected;
};

// Separators must stand where thousands are grouped: one to three digits before the first and
// exactly three after each, so "65,535" is accepted but "2,50" and "1234,567" are not. Hexadecimal
// may carry a sign before the prefix, but no separators. The last row has 100 characters, one more
// than ParseNumberText reads; it is refused and not shortened to 7.
const WholeCase kWholeCases[] = {
    {"decimal", u"42", u",", true, 42},
    {"negative", u"-1", u",", true, -1},
    {"plus sign", u"+7", u",", true, 7},
    {"blanks around", u" \t42 \n", u",", true, 42},
    {"hex", u"0x1F", u",", true, 31},
    {"hex upper-case prefix", u"0X1f", u",", true, 31},
    {"negative hex", u"-0x10", u",", true, -16},
    {"hex above 32 bits is not cut", u"0x100000000", u",", true, 4294967296},
    {"hex 0x80000000", u"0x80000000", u",", true, 2147483648},
    {"group separators", u"1,234,567", u",", true, 1234567},
    {"one group of thousands", u"65,535", u",", true, 65535},
    {"three digits before the separator", u"100,000", u",", true, 100000},
    {"grouped with a sign and blanks", u" -1.000 ", u".", true, -1000},
    {"separator of several characters", u"1'.'234", u"'.'", true, 1234},
    {"largest", u"9223372036854775807", u",", true, kMax},
    {"smallest", u"-9223372036854775808", u",", true, kMin},
    {"leading zeros", u"007", u",", true, 7},
    {"empty", u"", u",", false, 0},
    {"blanks only", u"   ", u",", false, 0},
    {"letters", u"abc", u",", false, 0},
    {"0x without digits", u"0x", u",", false, 0},
    {"sign alone", u"-", u",", false, 0},
    {"trailing letters", u"12abc", u",", false, 0},
    {"decimal point", u"4.5", u",", false, 0},
    {"hex with a wrong digit", u"0x1G", u",", false, 0},
    {"exponent", u"1e3", u",", false, 0},
    {"blank inside", u"1 2", u",", false, 0},
    {"blank after the sign", u"- 7", u",", false, 0},
    {"sign after 0x", u"0x-1", u",", false, 0},
    {"second 0x", u"0x0x1F", u",", false, 0},
    {"blank after 0x", u"0x 1F", u",", false, 0},
    {"separator in hex", u"0x1,000", u",", false, 0},
    {"separator first", u",5", u",", false, 0},
    {"separator last", u"5,", u",", false, 0},
    {"two separators", u"1,,234", u",", false, 0},
    {"decimal comma", u"20,5", u",", false, 0},
    {"decimal point as separator", u"2.5", u".", false, 0},
    {"two digits after the separator", u"2,50", u",", false, 0},
    {"four digits after the separator", u"1,2345", u",", false, 0},
    {"a group of four", u"1,2345,678", u",", false, 0},
    {"four digits before the separator", u"1234,567", u",", false, 0},
    {"separator between single digits", u"1,2,3", u",", false, 0},
    {"part of a long separator", u"1'.234", u"'.'", false, 0},
    {"empty separator is never matched", u"1,234", u"", false, 0},
    {"above largest", u"9223372036854775808", u",", false, 0},
    {"below smallest", u"-9223372036854775809", u",", false, 0},
    {"hex above 64 bits", u"0x10000000000000000", u",", false, 0},
    {"longer than the field reads", std::u16string(98, u' ') + u"75", u",", false, 0},
};

TEST(ParseWholeNumberText, Table)
{
    for (const WholeCase &c : kWholeCases) {
        SCOPED_TRACE(c.name);
        // No accepted row expects 12345, so the checks notice both a refused text that writes the
        // variable and an accepted one that does not.
        int64_t value = 12345;
        EXPECT_EQ(ParseWholeNumberText(c.text, c.separator, &value), c.ok);
        EXPECT_EQ(value, c.ok ? c.expected : 12345);
        // Where the text is in one of the field's own forms, the field reads the same number.
        if (c.ok && c.text.find(u'X') == std::u16string::npos && c.text.find(u"-0x") == std::u16string::npos &&
            c.expected >= 0 && c.expected <= 0xFFFFFFFF) {
            // The condition leaves out rows on which the readers differ: "0X1f" is 31 here but 0
            // in ParseNumberText, and "0x100000000" is 4294967296 here but saturates there.
            // Negative rows and the 64-bit limits are skipped as well.
            EXPECT_EQ(ParseNumberText(c.text, c.separator), c.expected);
        }
    }
}

// The size counts bytes, and only 1, 2 and 4 are possible: with 8, 0 or 3 even the value 1 does
// not fit.
TEST(NumberFitsSetting, Table)
{
    const struct {
        int64_t value;
        int size;
        // Moves the range without widening it: four bytes hold 0..4294967295 unsigned, but
        // -2147483648..2147483647 signed.
        bool isSigned;
        bool fits;
    } cases[] = {
        {0, 1, false, true},          {255, 1, false, true},         {256, 1, false, false},
        {-1, 1, false, false},        {65535, 2, false, true},       {65536, 2, false, false},
        {-1, 2, false, false},        {4294967295, 4, false, true},  {4294967296, 4, false, false},
        {2147483648, 4, false, true}, {2147483648, 1, false, false}, {-2147483648, 4, false, false},
        {kMin, 4, false, false},      {kMax, 4, false, false},       {2147483647, 4, true, true},
        {-2147483648, 4, true, true}, {2147483648, 4, true, false},  {-2147483649, 4, true, false},
        {4294967295, 4, true, false}, {-128, 1, true, true},         {128, 1, true, false},
        {1, 8, false, false},         {1, 0, false, false},          {1, 3, false, false},
    };
    for (const auto &c : cases) {
        // The rows have no names, so the trace is put together from the values, for example "256
        // in 1 unsigned".
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.size << (c.isSigned ? " signed" : " unsigned"));
        EXPECT_EQ(NumberFitsSetting(c.value, c.size, c.isSigned), c.fits);
    }
}

} // namespace
