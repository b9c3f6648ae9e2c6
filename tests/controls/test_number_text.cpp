// Reading a typed number: hexadecimal "0x" texts, decimal texts with the
// locale's thousands separator, saturation and the 99-character limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "number_text.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct NumberCase {
    const char *name;
    std::u16string text;
    std::u16string separator;
    int64_t expected;
};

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

} // namespace
