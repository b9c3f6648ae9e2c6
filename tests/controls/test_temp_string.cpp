// The formatting buffer: printf formatting, cut at 1023 bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "temp_string.h"

namespace {

TEST(TempString, Formats)
{
    EXPECT_STREQ(TempString("v%d.%d", 12 / 10, 12 % 10).Text(), "v1.2");
    EXPECT_STREQ(TempString("0x%X", 0xBEEFu).Text(), "0xBEEF");
    EXPECT_STREQ(TempString("%lld", -1234567890123ll).Text(), "-1234567890123");
    EXPECT_STREQ(TempString("%s", "").Text(), "");
}

TEST(TempString, CutAt1023)
{
    const struct {
        const char *name;
        // The last two inputs place a two-byte character around the limit. After 1022 letters it
        // would end at byte 1024, so the expected text stops at 1022. After 1021 letters it ends
        // at exactly 1023 and stays, and only the "g" is dropped.
        std::string input;
        std::string expected;
    } cases[] = {
        {"1023 fit", std::string(1023, 'a'), std::string(1023, 'a')},
        {"1024 cut", std::string(1024, 'b'), std::string(1023, 'b')},
        {"5000 cut", std::string(2000, 'c') + std::string(3000, 'd'), std::string(1023, 'c')},
        // A two-byte character that would lose its second byte goes whole.
        {"no half character", std::string(1022, 'e') + "\xC3\xA9", std::string(1022, 'e')},
        {"whole character kept", std::string(1021, 'f') + "\xC3\xA9" + "g", std::string(1021, 'f') + "\xC3\xA9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The input goes in as an argument to "%s", never as the format, so the formatted length
        // equals the input length.
        TempString text("%s", c.input.c_str());
        EXPECT_EQ(std::string(text.Text()), c.expected);
        EXPECT_LE(strlen(text), size_t(TempString::BUFFER_SIZE - 1));
    }
}

} // namespace
