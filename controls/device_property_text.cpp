/*
 * Formats one raw property value in a temporary buffer, whose text is copied into the returned
 * string before the buffer goes away.
 */
#include "device_property_text.h"

#include "temp_string.h"

std::string DevicePropertyText(int32_t setting, uint32_t value)
{
    const int32_t v = int32_t(value);
    switch (setting) {
    case 1:
        return TempString("v%d", v).Text();
    case 3:
        return TempString("v%d.%d", v / 10, v % 10).Text();
    case 4:
        // The zero padding keeps the groups readable: 12000005 gives "12.000.005", not "12.0.5".
        return TempString("%u.%03u.%03u", value / 1000000u, (value % 1000000u) / 1000u, value % 1000u).Text();
    case 5:
        return TempString("XRN-%d", v).Text();
    case 6:
        return TempString("v%d.%d", v / 100, v % 100).Text();
    case 8:
        // 0x07E10B gives 0x07E1 = 2017 and 0x0B = 11.
        return TempString("%d.%d", int((value >> 8) & 0xFFFF), int(value & 0xFF)).Text();
    case 9:
        return TempString("0x%X", value).Text();
    case 10:
        return TempString("%u", value).Text();
    default:
        return TempString("%d", v).Text();
    }
}
