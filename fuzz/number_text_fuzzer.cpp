// The reader of typed numbers: arbitrary UTF-16 text and separator. The first
// input byte gives the separator's length (0 to 3 characters); the rest is
// UTF-16 in pairs of bytes, the separator first, then the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t separatorLength = data[0] % 4;
    std::u16string units;
    for (size_t i = 1; i + 1 < size; i += 2)
        units += char16_t(data[i] | (data[i + 1] << 8));
    if (units.size() < separatorLength)
        return 0;
    const std::u16string separator = units.substr(0, separatorLength);
    const std::u16string text = units.substr(separatorLength);

    const int64_t number = ParseNumberText(text, separator);
    // Only the first characters are read.
    if (ParseNumberText(text.substr(0, NUMBER_TEXT_MAX_CHARS), separator) != number)
        __builtin_trap();
    // Without a separator, a text of the 0x form reads as a 32-bit unsigned
    // value or, failing that, as 0.
    if (separator.empty() && text.size() >= 2 && text[0] == u'0' && text[1] == u'x' &&
        (number < 0 || number > 0xFFFFFFFF))
        __builtin_trap();
    return 0;
}
