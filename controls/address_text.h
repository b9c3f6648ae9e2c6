// Network addresses between the module's raw values and the texts the
// windows and the command-line tool show and accept: dotted decimal for
// IPv4, colon-separated hexadecimal with "::" for IPv6, dot-separated
// hexadecimal pairs for MAC addresses. Standard C++ only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// An IPv4 address, subnet mask or gateway as four octets in the order they
// are written in dotted text; octet[0] is the most significant byte of the
// module's 32-bit value. An octet outside 0..255 marks the address unusable;
// a default-constructed address holds -1 in every octet.
struct Ipv4Octets {
    int32_t octet[4] = {-1, -1, -1, -1};

    Ipv4Octets() = default;
    // Same as FromValue.
    explicit Ipv4Octets(uint32_t value) { FromValue(value); }
    // Same as Parse.
    explicit Ipv4Octets(std::string_view text) { Parse(text); }

    // octet[0] = bits 24..31, octet[1] = bits 16..23, octet[2] = bits 8..15,
    // octet[3] = bits 0..7 of value.
    void FromValue(uint32_t value);

    // The octets packed most significant first; 0xFFFFFFFF when any octet is
    // below 0 or above 255 (so also for the text 255.255.255.255).
    uint32_t ToValue() const;

    // True when at least one octet differs from the one given at its place.
    bool Differs(int32_t octet0, int32_t octet1, int32_t octet2, int32_t octet3) const;
    bool Differs(const Ipv4Octets &other) const;

    // Sets all four octets to -1, then reads "%d.%d.%d.%d" the way scanf
    // does: blanks before a number are skipped, a number may carry a sign,
    // each dot must follow its number at once, and the scan stops at the
    // first character that does not fit; octets it does not reach stay -1.
    // Text after the fourth number is ignored. A number too large for 32 bits
    // reads as the nearest 32-bit limit, so it never lands inside 0..255.
    // Returns how many octets were read (0 to 4).
    int Parse(std::string_view text);

    // Parse for a text that must be the address and nothing else: true only
    // when Parse reads all four octets, each is 0..255, and nothing but
    // blanks follows the fourth ("1.2.3.4.5", "1.2.3.4xyz", "1.2.3.4:80" and
    // "1.2.3.4/24" are refused). The octets are left as Parse left them.
    // 255.255.255.255 is accepted here; ToValue still marks it unusable.
    bool ParseWhole(std::string_view text);

    // "%d.%d.%d.%d" of bits 24..31, 16..23, 8..15 and 0..7 of value.
    static std::string Format(uint32_t value);

  private:
    // Parse, also telling where the scan stopped.
    int Parse(std::string_view text, size_t *end);
};

// An IPv6 address: 16 bytes in network order, as the module sends them
// (group i of the text is bytes[2i] * 256 + bytes[2i+1]), and a flag that
// only Parse sets. FromBytes, Format and Differs ignore the flag.
struct Ipv6Address {
    static constexpr int BYTE_COUNT = 16;

    uint8_t bytes[BYTE_COUNT] = {};
    bool valid = false;

    Ipv6Address() = default;
    // Same as Parse.
    explicit Ipv6Address(std::string_view text) { Parse(text); }

    // Copies the 16 bytes in order; the valid flag is left as it is.
    void FromBytes(const uint8_t source[BYTE_COUNT]);

    // Clears the valid flag and reads the text: eight hexadecimal groups of
    // at most 0xFFFF separated by ':', of which one run may be written "::".
    // Each group is read like strtoul in base 16 (leading blanks, a sign and
    // a 0x prefix are accepted) and must be consumed whole. Sets and returns
    // the valid flag. On failure the groups before the faulty one have
    // already been stored; the other bytes are unchanged. The whole text must
    // be the address: any character left over, a blank after the last group
    // included, makes it fail.
    bool Parse(std::string_view text);

    // The text of the address: lower-case groups without leading zeros, the
    // first run of two or more zero groups (counted from group 0) written
    // "::". At most 39 characters; Parse of it gives the same bytes back.
    std::string Format() const;

    // True when the 16 bytes are not all equal; the valid flags are not compared.
    bool Differs(const Ipv6Address &other) const;
};

// "%02X.%02X.%02X.%02X.%02X.%02X" of bits 40..47, 32..39, 24..31, 16..23,
// 8..15 and 0..7 of the module's MAC setting; bits 48..63 are ignored.
std::string FormatMacAddress(uint64_t value);
