/*
 * Turns one setting's value between three forms: command-line text, a CtlValue in memory, and the
 * typed read and write calls. The catalogue row's type picks the branch in each direction, so
 * reading, writing, parsing and formatting have to agree on which types use `bytes` and how
 * `number` is packed. Numbers of up to 32 bits sit in `number` as an unsigned pattern, and the
 * sign is put back only where a value is printed or sent. A value to be written goes through
 * CtlParseValue and then CtlWriteSetting; one to be shown goes through CtlReadSetting and then a
 * formatter. Nothing is kept between calls.
 */
#include "ctl_values.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "address_text.h"
#include "device_property_text.h"
#include "number_text.h"
#include "text_scan.h"
#include "xrn_setting_access.h"

namespace {

std::string Printf(const char *format, auto... args)
{
    // snprintf cuts longer output at 63 characters; the longest number formatted here, a 64-bit
    // decimal, needs 20.
    char text[64];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// The argument as UTF-16 text for the readers the window shares; a byte
// outside ASCII becomes a character no reader takes.
std::u16string Utf16(std::string_view text)
{
    std::u16string wide;
    wide.reserve(text.size());
    for (char c : text)
        wide += static_cast<unsigned char>(c) < 0x80 ? char16_t(c) : u'\uFFFD';
    return wide;
}

// A VALUE as the window's fields take it when they write: the whole text one
// number. The tool has no locale, so no digit-grouping symbol.
bool ParseValueNumber(std::string_view text, int64_t *value)
{
    return ParseWholeNumberText(Utf16(text), std::u16string_view(), value);
}

} // namespace

// The empty test has to stay first, since front() and back() on an empty view are undefined.
bool CtlParseInteger(std::string_view text, int64_t *value)
{
    // No sign but '-' and no blanks: what a script writes, nothing else.
    if (text.empty() || text.front() == '+' || text_scan::IsBlank(text.front()) || text_scan::IsBlank(text.back()))
        return false;
    return ParseValueNumber(text, value);
}

// Adds up digits on either side of one point: "2.25" gives whole 2, then fraction 0.2 and 0.05.
// ".5" and "5." pass, while "." and empty text fail because no digit was seen. `seconds` is left
// untouched on failure.
bool CtlParseSeconds(std::string_view text, double *seconds)
{
    constexpr double kLongest = 86400.0;
    double whole = 0.0;
    double fraction = 0.0;
    double place = 1.0;
    bool digits = false;
    bool point = false;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (point) {
                place /= 10.0;
                fraction += (c - '0') * place;
            } else {
                whole = whole * 10.0 + (c - '0');
                // Checked per digit, so a very long run of digits stops early instead of growing
                // towards infinity.
                if (whole > kLongest)
                    return false;
            }
        } else {
            return false;
        }
    }
    // The sum needs its own test: "86400" passes, but "86400.5" gets through the loop and is
    // refused here.
    if (!digits || whole + fraction > kLongest)
        return false;
    *seconds = whole + fraction;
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
        // The call fills 32 bits, so it reads into a local that is then widened without sign
        // extension: -1 is held as 0xFFFFFFFF.
        uint32_t number = 0;
        const XrnResult result = XrnGetValue(category, setting, index, &number);
        value->number = number;
        return result;
    }
    }
}

bool CtlWritable(const XrnSettingRow &row)
{
    // The size test also refuses a type for which XrnTypeSize gives no positive size.
    return row.type != XRN_TYPE_U64 && row.type != XRN_TYPE_MAC && XrnTypeSize(row.type) > 0;
}

// Expects a row that CtlWritable accepts: outside IPv6 only the low 32 bits of `number` are sent.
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
        // Undoes the unsigned storage: 0xFFFFFFFE prints as -2.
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
    // Category is tested before type, so a category 2 value of 0xFFFFFFFF prints as -1 whatever
    // type its row has.
    if (row.category == 1)
        return DevicePropertyText(int32_t(row.setting), u);
    if (row.category == 2)
        return Printf("%d", s);
    return CtlFormatValue(row, value);
}

// `value` is zeroed first and stays zero on failure; `why` is written only on failure.
bool CtlParseValue(const XrnSettingRow &row, std::string_view text, CtlValue *value, std::string *why)
{
    *value = CtlValue{};
    switch (row.type) {
    case XRN_TYPE_IPV4: {
        // 255.255.255.255 is taken too: a module may hold it, as erased
        // flash reads, and a configuration file saved from that module holds
        // it as well. Once ParseWhole has taken four octets of 0..255,
        // ToValue packs them (its 0xFFFFFFFF is then that address).
        Ipv4Octets octets;
        if (!octets.ParseWhole(text)) {
            *why = "not a usable IPv4 address (dotted decimal, such as 192.168.10.5)";
            return false;
        }
        value->number = octets.ToValue();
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
        const int size = XrnTypeSize(row.type);
        if (!ParseValueNumber(text, &number)) {
            *why = "not a whole number (decimal or 0x hexadecimal)";
            return false;
        }
        // The range is tested on the full 64-bit number, before the mask below; otherwise
        // 4294967301 would pass as 5.
        if (!NumberFitsSetting(number, size, isSigned)) {
            // One byte gives 8 bits and "0 to 255"; a signed four-byte setting gives -2147483648
            // to 2147483647.
            const int bits = 8 * size;
            *why = isSigned ? "outside " + std::to_string(-(int64_t(1) << (bits - 1))) + " to " +
                                  std::to_string((int64_t(1) << (bits - 1)) - 1) + ", the range of this signed setting"
                            : "outside 0 to " + std::to_string((int64_t(1) << bits) - 1) + ", the range of this " +
                                  std::to_string(size) + "-byte setting";
            return false;
        }
        // Keeps a negative number as its 32-bit pattern, the form CtlReadSetting also yields: -2
        // becomes 0xFFFFFFFE.
        value->number = uint64_t(number) & 0xFFFFFFFFu;
        return true;
    }
    }
}
