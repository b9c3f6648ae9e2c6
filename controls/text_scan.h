// Character-level helpers shared by the address and number readers, for
// 8-bit and UTF-16 text alike. They follow the C library's scanf/strtol
// rules with the C locale's blanks.
#pragma once

#include <cstddef>
#include <string_view>

namespace text_scan {

template <typename Char> bool IsBlank(Char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// 0..15, or -1 for a character that is no hexadecimal digit.
template <typename Char> int HexDigit(Char c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a') + 10;
    if (c >= 'A' && c <= 'F')
        return int(c - 'A') + 10;
    return -1;
}

// Skips blanks and one optional sign from `pos`; returns the position of the
// first character after them and tells whether the sign was '-'.
template <typename Char> size_t SkipBlanksAndSign(std::basic_string_view<Char> text, size_t pos, bool &negative)
{
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    return pos;
}

} // namespace text_scan
