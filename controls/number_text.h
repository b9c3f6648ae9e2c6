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

// The number in `text` when the WHOLE text is one number, for writing what a
// user typed: true, with *value set, only then; *value is left alone
// otherwise. The forms:
//  - decimal: an optional sign, then digits; `separator` (the locale's
//    digit-grouping symbol, compared over its whole length; an empty one is
//    never matched) may group the digits in thousands, as in "1,234,567":
//    one to three digits before the first separator and exactly three
//    after each ("20,5", "1,2,3" and "1234,567" are refused);
//  - hexadecimal: an optional sign, then "0x" or "0X", then hexadecimal
//    digits, as in "0x1F" or "-0x10";
//  - blanks (space, tab, line breaks) may stand before and after the number,
//    but not between the sign and the digits.
// False for an empty text or one of only blanks, a sign or "0x" without
// digits, any other character ("12abc", "4.5", "0x1G", "1e3", "1 2"), a value
// beyond the 64-bit signed range and a text longer than
// NUMBER_TEXT_MAX_CHARS. Where it is true and the text is in one of
// ParseNumberText's own forms, both give the same value, except that this
// one does not wrap or saturate a hexadecimal value at 32 bits.
bool ParseWholeNumberText(std::u16string_view text, std::u16string_view separator, int64_t *value);

// True when `value` can be stored in a setting of `size` bytes (1, 2 or 4):
// 0 .. 2^(8*size)-1 for an unsigned setting, -2^(8*size-1) .. 2^(8*size-1)-1
// for a signed one. False for any other size.
bool NumberFitsSetting(int64_t value, int size, bool isSigned);
