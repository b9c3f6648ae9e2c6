#include "number_text.h"

#include <limits>
#include <string>

#include "text_scan.h"

namespace {

using text_scan::HexDigit;
using text_scan::SkipBlanksAndSign;

// scanf's %X on what follows the leading "0x". False when no digit is found.
bool ScanHex(std::u16string_view text, uint32_t &value)
{
    bool negative = false;
    size_t i = SkipBlanksAndSign(text, 0, negative);
    bool sawDigit = false;
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        i += 2;
        sawDigit = true; // the 0 of the prefix is a digit of its own
    }
    uint64_t magnitude = 0;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
        sawDigit = true;
        magnitude = magnitude * 16 + uint64_t(HexDigit(text[i]));
        if (magnitude > 0xFFFFFFFF)
            magnitude = 0x100000000; // keeps the overflow without growing further
    }
    if (!sawDigit)
        return false;
    if (magnitude > 0xFFFFFFFF)
        value = 0xFFFFFFFF;
    else
        value = negative ? uint32_t(0 - uint32_t(magnitude)) : uint32_t(magnitude);
    return true;
}

// strtoll in base 10.
int64_t ReadDecimal(std::u16string_view text)
{
    bool negative = false;
    size_t i = SkipBlanksAndSign(text, 0, negative);
    // Accumulate negatively so that the most negative value fits.
    const int64_t minimum = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        int digit = text[i] - u'0';
        if (overflow)
            continue;
        if (value < (minimum + digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (negative)
        return overflow ? minimum : value;
    if (overflow || value == minimum)
        return std::numeric_limits<int64_t>::max();
    return -value;
}

} // namespace

int64_t ParseNumberText(std::u16string_view text, std::u16string_view separator)
{
    if (text.size() > size_t(NUMBER_TEXT_MAX_CHARS))
        text = text.substr(0, NUMBER_TEXT_MAX_CHARS);

    if (text.size() >= 2 && text[0] == u'0' && text[1] == u'x') {
        uint32_t value = 0;
        if (ScanHex(text.substr(2), value))
            return int64_t(value);
    }

    std::u16string stripped;
    stripped.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (!separator.empty() && text.substr(i, separator.size()) == separator) {
            i += separator.size();
            continue;
        }
        stripped += text[i];
        ++i;
    }
    return ReadDecimal(stripped);
}
