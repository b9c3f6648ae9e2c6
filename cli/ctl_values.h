// Settings as the command-line tool reads, writes and prints them: the
// catalogue type of a setting chooses the typed operation and the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xrn_catalogue.h"
#include "xrn_result.h"

// One setting's value: `number` for every type but IPv6, `bytes` (memory
// order) for IPv6.
struct CtlValue {
    uint64_t number = 0;
    uint8_t bytes[16] = {};
};

// A whole number written in decimal ("42", "-7") or with a 0x/0X prefix in
// hexadecimal ("0x1F", "-0x10"); nothing else around it (no '+', no blanks).
// False for any other text and for values beyond 64-bit signed. For CAT,
// SETTING, INDEX and the options' numbers.
bool CtlParseInteger(std::string_view text, int64_t *value);

// A number of seconds written as decimal digits with an optional fraction
// ("1", "0.5", "2.25"); nothing else around it (no sign, no exponent, no
// blanks). False for any other text and for more than a day's seconds. For
// the options' intervals.
bool CtlParseSeconds(std::string_view text, double *seconds);

// Reads the setting with the typed operation its type needs.
XrnResult CtlReadSetting(const XrnSettingRow &row, int32_t index, CtlValue *value);

// True when the tool can write the setting's type (every type but the
// 8-byte counters and the MAC address, which the typed writes do not take).
bool CtlWritable(const XrnSettingRow &row);

// Writes the setting with the typed operation its type needs. XRN_OUT_OF_RANGE
// (nothing sent) when the number does not fit the setting's size.
XrnResult CtlWriteSetting(const XrnSettingRow &row, int32_t index, const CtlValue &value);

// The value as text by catalogue type: decimal numbers (type 2 signed, the
// others unsigned, 8-byte ones in full), dotted IPv4, the MAC and IPv6 texts
// the window shows.
std::string CtlFormatValue(const XrnSettingRow &row, const CtlValue &value);

// The value as the window's panels show it: category 1 by the window's own
// display rules (DevicePropertyText: versions, serial number, type, date,
// I2C address), category 2 as signed decimal, every other setting as
// CtlFormatValue.
std::string CtlFormatWindowValue(const XrnSettingRow &row, const CtlValue &value);

// Reads a VALUE argument for the setting as the window's fields take a value
// they write: for the numeric types the whole text one number
// (ParseWholeNumberText, without a digit-grouping symbol) within the
// setting's range in its own terms (NumberFitsSetting: 0..2^(8*size)-1, or
// the signed 32-bit range for type 2); for type 5 the whole text four octets
// (Ipv4Octets::ParseWhole), 255.255.255.255 included; for type 7 IPv6 text.
// False, with `why` set, when the text does not parse or does not fit.
bool CtlParseValue(const XrnSettingRow &row, std::string_view text, CtlValue *value, std::string *why);
