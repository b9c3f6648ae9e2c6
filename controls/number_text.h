// Reading the number a user typed into a value field. Standard C++ only, so
// the command-line tool and the fuzzer can use it without Qt.
#pragma once

#include <cstdint>
#include <string_view>

// How many characters of a field's text are read as a number; the rest of a
// longer text is not looked at.
constexpr int NUMBER_TEXT_MAX_CHARS = 99;

// The number in `text` (UTF-16, as a Qt string holds it):
//  - only the first NUMBER_TEXT_MAX_CHARS characters are read;
//  - a text that begins with "0x" (lower-case x, nothing before it) is read
//    as scanf's "0x%X": blanks, a sign and a second 0x prefix may follow,
//    then hexadecimal digits; the result is that 32-bit unsigned value
//    (a sign negates it modulo 2^32, a value above 0xFFFFFFFF reads as
//    0xFFFFFFFF), widened without sign;
//  - any other text has every occurrence of `separator` (the locale's
//    digit-grouping symbol, compared over its whole length; an empty one
//    strips nothing) removed and is read like strtoll in base 10: leading
//    blanks, an optional sign, digits up to the first other character; no
//    digits give 0, a value out of range the nearest 64-bit limit.
// Never fails: text that is no number reads as 0.
int64_t ParseNumberText(std::u16string_view text, std::u16string_view separator);
