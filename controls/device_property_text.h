// The display rules of category 1, the device properties, shared by the
// window's "Cat 1 - Device properties" group and the command-line tool.
// Standard C++ only.
#pragma once

#include <cstdint>
#include <string>

// The text shown for the value of category 1 setting `setting`:
// 1 FPGA "v12"; 3 firmware "v2.3" (value / 10, value % 10); 4 serial number
// "12.345.678" (unsigned, millions, thousands with 3 digits, units with 3
// digits); 5 type "XRN-5816"; 6 hardware "v1.5" (value / 100, value % 100,
// the remainder not padded); 8 production date "2017.11" (bits 8..23, bits
// 0..7); 9 I2C address "0x42"; 10 baud rate unsigned decimal; any other
// setting signed decimal. Versions and plain numbers are signed 32-bit.
std::string DevicePropertyText(int32_t setting, uint32_t value);
