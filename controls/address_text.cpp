#include "address_text.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "text_scan.h"

namespace {

using text_scan::HexDigit;
using text_scan::SkipBlanksAndSign;

// scanf's %d at `pos`: blanks, an optional sign, decimal digits. Stores the
// number (saturated to the 32-bit range) and advances `pos` past it; false,
// with `pos` unchanged, when no digit follows.
bool ScanDecimal(std::string_view text, size_t &pos, int32_t &value)
{
    bool negative = false;
    size_t i = SkipBlanksAndSign(text, pos, negative);
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return false;
    int64_t magnitude = 0;
    const int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit)
            magnitude = limit;
    }
    int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<int32_t>::max())
        signedValue = std::numeric_limits<int32_t>::max();
    value = int32_t(signedValue);
    pos = i;
    return true;
}

// One group of an IPv6 text, read like strtoul in base 16 and required to be
// consumed whole and to be at most 0xFFFF.
bool ParseGroup(std::string_view part, uint16_t &group)
{
    bool negative = false;
    size_t i = SkipBlanksAndSign(part, 0, negative);
    // A 0x prefix counts only when a hexadecimal digit follows it; otherwise
    // the 0 is the number and the x is left over.
    if (i + 2 < part.size() && part[i] == '0' && (part[i + 1] == 'x' || part[i + 1] == 'X') &&
        HexDigit(part[i + 2]) >= 0)
        i += 2;
    if (i >= part.size() || HexDigit(part[i]) < 0)
        return false;
    uint32_t magnitude = 0;
    for (; i < part.size() && HexDigit(part[i]) >= 0; ++i) {
        magnitude = magnitude * 16 + uint32_t(HexDigit(part[i]));
        if (magnitude > 0xFFFF)
            return false; // strtoul's result would be larger still (or wrap, negated, far above 0xFFFF)
    }
    if (i != part.size())
        return false;
    if (negative && magnitude != 0)
        return false; // strtoul negates modulo 2^N: far above 0xFFFF
    group = uint16_t(magnitude);
    return true;
}

} // namespace

void Ipv4Octets::FromValue(uint32_t value)
{
    octet[0] = int32_t((value >> 24) & 0xFF);
    octet[1] = int32_t((value >> 16) & 0xFF);
    octet[2] = int32_t((value >> 8) & 0xFF);
    octet[3] = int32_t(value & 0xFF);
}

uint32_t Ipv4Octets::ToValue() const
{
    for (int32_t o : octet)
        if (o < 0 || o > 255)
            return 0xFFFFFFFF;
    return (uint32_t(octet[0]) << 24) + (uint32_t(octet[1]) << 16) + (uint32_t(octet[2]) << 8) + uint32_t(octet[3]);
}

bool Ipv4Octets::Differs(int32_t octet0, int32_t octet1, int32_t octet2, int32_t octet3) const
{
    return octet[0] != octet0 || octet[1] != octet1 || octet[2] != octet2 || octet[3] != octet3;
}

bool Ipv4Octets::Differs(const Ipv4Octets &other) const
{
    return Differs(other.octet[0], other.octet[1], other.octet[2], other.octet[3]);
}

int Ipv4Octets::Parse(std::string_view text)
{
    size_t end = 0;
    return Parse(text, &end);
}

int Ipv4Octets::Parse(std::string_view text, size_t *end)
{
    for (int32_t &o : octet)
        o = -1;
    size_t pos = 0;
    int count = 0;
    while (count < 4) {
        if (count > 0) {
            if (pos >= text.size() || text[pos] != '.')
                break;
            ++pos;
        }
        if (!ScanDecimal(text, pos, octet[count]))
            break;
        ++count;
    }
    *end = pos;
    return count;
}

bool Ipv4Octets::ParseWhole(std::string_view text)
{
    size_t end = 0;
    if (Parse(text, &end) != 4)
        return false;
    for (int32_t o : octet)
        if (o < 0 || o > 255)
            return false;
    for (; end < text.size(); ++end)
        if (!text_scan::IsBlank(text[end]))
            return false;
    return true;
}

std::string Ipv4Octets::Format(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%d.%d.%d.%d", int((value >> 24) & 0xFF), int((value >> 16) & 0xFF),
             int((value >> 8) & 0xFF), int(value & 0xFF));
    return text;
}

void Ipv6Address::FromBytes(const uint8_t source[BYTE_COUNT])
{
    memcpy(bytes, source, BYTE_COUNT);
}

bool Ipv6Address::Parse(std::string_view text)
{
    valid = false;
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    if (parts.size() < 3)
        return false;
    // A colon at either end is allowed only as half of a "::" there.
    if (parts.front().empty()) {
        parts.erase(parts.begin());
        if (!parts.front().empty())
            return false;
    }
    if (parts.back().empty()) {
        parts.pop_back();
        if (!parts.back().empty())
            return false;
    }
    if (parts.size() > 8)
        return false;
    // Only the first empty part stands for the compressed run; a second one
    // stays empty and is refused below.
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty()) {
            parts.erase(parts.begin() + long(i));
            parts.insert(parts.begin() + long(i), 8 - parts.size(), std::string_view("0"));
            break;
        }
    }
    if (parts.size() != 8)
        return false;
    for (size_t i = 0; i < 8; ++i) {
        uint16_t group = 0;
        if (!ParseGroup(parts[i], group))
            return false;
        bytes[2 * i] = uint8_t(group >> 8);
        bytes[2 * i + 1] = uint8_t(group & 0xFF);
    }
    valid = true;
    return true;
}

std::string Ipv6Address::Format() const
{
    uint16_t groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    std::string text;
    bool compressed = false;
    for (int i = 0; i < 8; ++i) {
        if (i > 0)
            text += ':';
        if (!compressed && groups[i] == 0 && i < 7 && groups[i + 1] == 0) {
            compressed = true;
            if (i == 0)
                text += ':';
            while (i + 1 < 8 && groups[i + 1] == 0)
                ++i;
            if (i == 7) {
                text += ':';
                break;
            }
            continue;
        }
        char group[8];
        snprintf(group, sizeof group, "%x", unsigned(groups[i]));
        text += group;
    }
    return text;
}

bool Ipv6Address::Differs(const Ipv6Address &other) const
{
    return memcmp(bytes, other.bytes, BYTE_COUNT) != 0;
}

std::string FormatMacAddress(uint64_t value)
{
    char text[24];
    snprintf(text, sizeof text, "%02X.%02X.%02X.%02X.%02X.%02X", unsigned((value >> 40) & 0xFF),
             unsigned((value >> 32) & 0xFF), unsigned((value >> 24) & 0xFF), unsigned((value >> 16) & 0xFF),
             unsigned((value >> 8) & 0xFF), unsigned(value & 0xFF));
    return text;
}
