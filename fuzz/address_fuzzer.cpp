// Address texts: IPv4 and IPv6 parsing of arbitrary text, and the promise
// that every text Format makes reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "address_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    Ipv4Octets v4;
    const int count = v4.Parse(text);
    if (count < 0 || count > 4)
        __builtin_trap();
    for (int i = count; i < 4; ++i)
        if (v4.octet[i] != -1)
            __builtin_trap();
    const uint32_t value = v4.ToValue();
    if (value != 0xFFFFFFFF) {
        const std::string again = Ipv4Octets::Format(value);
        if (Ipv4Octets(std::string_view(again)).ToValue() != value || Ipv4Octets(value).Differs(v4))
            __builtin_trap();
    }

    Ipv6Address v6;
    if (v6.Parse(text)) {
        const std::string formatted = v6.Format();
        Ipv6Address back;
        if (formatted.size() > 39 || !back.Parse(formatted) || back.Differs(v6))
            __builtin_trap();
    }

    // The input's first 16 bytes as an address.
    if (size >= Ipv6Address::BYTE_COUNT) {
        Ipv6Address raw;
        raw.FromBytes(data);
        const std::string formatted = raw.Format();
        Ipv6Address back;
        if (formatted.size() > 39 || !back.Parse(formatted) || back.Differs(raw))
            __builtin_trap();
    }
    return 0;
}
