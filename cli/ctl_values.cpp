#include "ctl_values.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "address_text.h"
#include "device_property_text.h"
#include "xrn_setting_access.h"

namespace {

std::string Printf(const char *format, auto... args)
{
    char text[64];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

int DigitValue(char c, int base)
{
    int digit = 99;
    if (c >= '0' && c <= '9')
        digit = c - '0';
    else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
    return digit < base ? digit : -1;
}

} // namespace

bool CtlParseInteger(std::string_view text, int64_t *value)
{
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return false;
    uint64_t magnitude = 0;
    for (char c : text) {
        const int digit = DigitValue(c, base);
        if (digit < 0 || magnitude > (uint64_t(std::numeric_limits<int64_t>::max()) - digit) / base)
            return false;
        magnitude = magnitude * base + digit;
    }
    *value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    return true;
}

XrnResult CtlReadSetting(const XrnSettingRow &row, int32_t index, CtlValue *value)
{
    const auto category = int32_t(row.category);
    const auto setting = int32_t(row.setting);
    *value = CtlValue{};
    switch (row.type) {
    case XRN_TYPE_U64:
    case XRN_TYPE_MAC:
        return XrnGetValue64(category, setting, index, &value->number);
    case XRN_TYPE_IPV6:
        return XrnGetBytes16(category, setting, index, value->bytes);
    default: {
        uint32_t number = 0;
        const XrnResult result = XrnGetValue(category, setting, index, &number);
        value->number = number;
        return result;
    }
    }
}

bool CtlWritable(const XrnSettingRow &row)
{
    return row.type != XRN_TYPE_U64 && row.type != XRN_TYPE_MAC && XrnTypeSize(row.type) > 0;
}

XrnResult CtlWriteSetting(const XrnSettingRow &row, int32_t index, const CtlValue &value)
{
    const auto category = int32_t(row.category);
    const auto setting = int32_t(row.setting);
    if (row.type == XRN_TYPE_IPV6)
        return XrnSetBytes16(category, setting, index, value.bytes);
    // Two's complement: a signed value travels as its 32-bit pattern.
    return XrnSetValue(category, setting, index, int32_t(uint32_t(value.number)));
}

std::string CtlFormatValue(const XrnSettingRow &row, const CtlValue &value)
{
    switch (row.type) {
    case XRN_TYPE_S32:
        return Printf("%d", int32_t(uint32_t(value.number)));
    case XRN_TYPE_U64:
        return Printf("%llu", static_cast<unsigned long long>(value.number));
    case XRN_TYPE_IPV4:
        return Ipv4Octets::Format(uint32_t(value.number));
    case XRN_TYPE_MAC:
        return FormatMacAddress(value.number);
    case XRN_TYPE_IPV6: {
        Ipv6Address address;
        address.FromBytes(value.bytes);
        return address.Format();
    }
    default:
        return Printf("%u", uint32_t(value.number));
    }
}

std::string CtlFormatWindowValue(const XrnSettingRow &row, const CtlValue &value)
{
    const auto u = uint32_t(value.number);
    const auto s = int32_t(u);
    if (row.category == 1)
        return DevicePropertyText(int32_t(row.setting), u);
    if (row.category == 2)
        return Printf("%d", s);
    return CtlFormatValue(row, value);
}

bool CtlParseValue(const XrnSettingRow &row, std::string_view text, CtlValue *value, std::string *why)
{
    *value = CtlValue{};
    switch (row.type) {
    case XRN_TYPE_IPV4: {
        Ipv4Octets octets;
        const uint32_t packed = octets.Parse(text) == 4 ? octets.ToValue() : 0xFFFFFFFFu;
        if (packed == 0xFFFFFFFFu) {
            *why = "not a usable IPv4 address (dotted decimal, such as 192.168.10.5)";
            return false;
        }
        value->number = packed;
        return true;
    }
    case XRN_TYPE_IPV6: {
        Ipv6Address address;
        if (!address.Parse(text)) {
            *why = "not an IPv6 address (such as fe80::1234)";
            return false;
        }
        std::memcpy(value->bytes, address.bytes, sizeof value->bytes);
        return true;
    }
    default: {
        int64_t number = 0;
        const bool isSigned = row.type == XRN_TYPE_S32;
        const int64_t lowest = isSigned ? std::numeric_limits<int32_t>::min() : 0;
        if (!CtlParseInteger(text, &number) || number < lowest || number > int64_t(0xFFFFFFFF)) {
            *why = isSigned ? "not a whole number of 32 bits (decimal or 0x hexadecimal)"
                            : "not an unsigned whole number of 32 bits (decimal or 0x hexadecimal)";
            return false;
        }
        value->number = uint64_t(number) & 0xFFFFFFFFu;
        return true;
    }
    }
}
