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

bool ParseWholeNumberText(std::u16string_view text, std::u16string_view separator, int64_t *value)
{
    using text_scan::IsBlank;
    if (text.size() > size_t(NUMBER_TEXT_MAX_CHARS))
        return false;
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);

    bool negative = false;
    if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return false;

    // The magnitude may reach 2^63 for the most negative value.
    const uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    uint64_t magnitude = 0;
    // Digits in the group being read, and whether a separator came before.
    size_t groupDigits = 0;
    bool grouped = false;
    for (size_t i = 0; i < text.size();) {
        if (base == 10 && groupDigits > 0 && !separator.empty() && text.substr(i, separator.size()) == separator) {
            // Groups of thousands only: one to three digits before the first
            // separator, three after each. "20,5" or "2.5" is a fraction
            // typed with the wrong symbol, not 205 or 25.
            if (grouped ? groupDigits != 3 : groupDigits > 3)
                return false;
            i += separator.size();
            grouped = true;
            groupDigits = 0;
            continue;
        }
        const int digit = HexDigit(text[i]);
        if (digit < 0 || digit >= base)
            return false;
        if (magnitude > (limit - uint64_t(digit)) / uint64_t(base))
            return false;
        magnitude = magnitude * uint64_t(base) + uint64_t(digit);
        ++groupDigits;
        ++i;
    }
    if (grouped && groupDigits != 3)
        return false;
    *value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

bool NumberFitsSetting(int64_t value, int size, bool isSigned)
{
    if (size != 1 && size != 2 && size != 4)
        return false;
    const int bits = 8 * size;
    if (isSigned)
        return value >= -(int64_t(1) << (bits - 1)) && value < (int64_t(1) << (bits - 1));
    return value >= 0 && value < (int64_t(1) << bits);
}
