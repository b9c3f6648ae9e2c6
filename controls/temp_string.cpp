/*
 * Formats into a fixed buffer, then repairs the end of a text that did not fit.
 */
#include "temp_string.h"

#include <cstdio>
#include <cstring>

TempString::TempString(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int written = vsnprintf(m_buffer, sizeof m_buffer, format, args);
    va_end(args);
    if (written < 0) {
        m_buffer[0] = '\0';
        return;
    }
    // vsnprintf returns the full length wanted, so 1024 already means a lost byte.
    if (written < BUFFER_SIZE)
        return;
    // Cut: drop a UTF-8 sequence that lost its tail, so the text stays valid.
    size_t end = BUFFER_SIZE - 1;
    size_t start = end;
    while (start > 0 && (static_cast<unsigned char>(m_buffer[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start > 0) {
        unsigned char lead = static_cast<unsigned char>(m_buffer[start - 1]);
        size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // With two bytes kept of a three-byte character, 2 < 3 and the terminator replaces its
        // lead byte.
        if (need > 1 && end - (start - 1) < need)
            m_buffer[start - 1] = '\0';
    }
}
