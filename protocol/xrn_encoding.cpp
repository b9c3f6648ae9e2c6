// Checksum and hex text of the frames.
#include <cstdint>

#include "xrn_handler.h"

namespace {

const uint8_t kHexDigits[] = "0123456789ABCDEF";

// Value of one hex digit. Characters that are no hex digit decode to their
// low four bits: they are not rejected here, the checksum guards the text.
uint8_t DigitValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    return static_cast<uint8_t>(c & 0x0F);
}

} // namespace

bool XrnAllHexDigits(const uint8_t *text, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

uint8_t XrnChecksum(const uint8_t *bytes, int32_t length)
{
    uint8_t sum = 0;
    for (int32_t i = 0; i < length; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return static_cast<uint8_t>(-sum);
}

int32_t XrnBytesToHex(const uint8_t *source, int32_t count, uint8_t *target, bool inOrder)
{
    if (count < 1)
        return 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t byte = inOrder ? source[i] : source[count - 1 - i];
        target[2 * i] = kHexDigits[byte >> 4];
        target[2 * i + 1] = kHexDigits[byte & 0x0F];
    }
    return 2 * count;
}

int32_t XrnHexToBytes(const uint8_t *text, int32_t digits, uint8_t *target, bool inOrder)
{
    return XrnHexToBytesBounded(text, digits, target, INT32_MAX, inOrder);
}

int32_t XrnHexToBytesBounded(const uint8_t *text, int32_t digits, uint8_t *target, int32_t capacity, bool inOrder)
{
    if (digits < 1)
        return 0;
    const int32_t count = digits / 2 + digits % 2;
    if (target == nullptr)
        return count;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t place = inOrder ? i : count - 1 - i;
        if (place >= capacity)
            continue;
        // An odd last digit stands alone as the low nibble of its byte.
        const int32_t at = 2 * i;
        uint8_t value = DigitValue(text[at]);
        if (at + 1 < digits)
            value = static_cast<uint8_t>(value << 4 | DigitValue(text[at + 1]));
        target[place] = value;
    }
    return count;
}

uint64_t XrnHexToNumber(const uint8_t *text, int32_t digits)
{
    uint64_t value = 0;
    for (int32_t i = 0; i < digits && i < 16; ++i)
        value = value << 4 | DigitValue(text[i]);
    return value;
}
