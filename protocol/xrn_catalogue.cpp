// The catalogue's tables, in their stored order, and their lookups.
#include "xrn_catalogue.h"

// Maps each category number to its index flag, reply time-out and name. The lookups below scan
// these rows from the top and hand out pointers into them, so a category number must appear once:
// a second row with the same number would never be found. The index flag changes the frame layout,
// since an indexed category carries four more hex digits before the data, and a wrong flag shifts
// where the data starts. Keep XRN_CATEGORY_COUNT equal to the number of rows, because unfilled
// rows would be zeroed and answer to category 0.
const XrnCategoryRow XrnCategoryTable[XRN_CATEGORY_COUNT] = {
    // category, indexed, reply time-out (ms), name
    {0x01, 0, 300, "Device properties"},
    {0x02, 0, 300, "Overall configuration"},
    {0x03, 0, 300, "Network settings"},
    {0x7F, 0, 5000, "Factory settings"},
    {0x80, 1, 1100, "Firmware update type 1 (XRN-5800)"},
    {0x81, 1, 300, "IP receive settings"},
    {0x82, 1, 1100, "IP transmit settings"},
    {0x83, 1, 1100, "ASI/parallel input settings"},
    {0x84, 1, 300, "ASI/parallel output settings"},
    {0x85, 1, 600, "Firmware upgrade type 2 (XRN-5857)"},
    {0x86, 1, 600, "Firmware upgrade type 3 (XRN-5816)"},
    {0x90, 1, 300, "Receiver settings"},
    {0x91, 1, 300, "Receiver status"},
    {0x92, 1, 300, "Receiver statistics"},
    {0x93, 1, 300, "DiSEqC send and receive commands"},
    {0x94, 1, 300, "Satellite information"},
};

// The key is category and setting together, as setting numbers start again in each category. They
// also have gaps (0x82 has no setting 2, 0x90 goes from 3 to 9), so a setting number can't serve
// as an array position. The type column is a position in the size list of XrnTypeSize. That size
// isn't the reply length for every write: the request fuzzer expects 2 data bytes back for 0x80/2
// and none for 0x85/3 and 0x86/7.
const XrnSettingRow XrnSettingTable[XRN_SETTING_COUNT] = {
    // category, setting, scale, type, name
    {0x01, 0, 1, 0, "All settings in this category (RO)"},
    {0x01, 1, 1, 0, "FPGA version"},
    {0x01, 2, 1, 0, "Hardware version (XRN-5800)"},
    {0x01, 3, 1, 3, "Firmware version"},
    {0x01, 4, 1, 3, "Serial number"},
    {0x01, 5, 1, 3, "Type"},
    {0x01, 6, 1, 3, "Hardware version (XRN-5857)"},
    {0x01, 7, 1, 0, "Bootloader version"},
    {0x01, 8, 1, 3, "Production date"},
    {0x01, 9, 1, 0, "I2C address"},
    {0x01, 10, 1, 3, "RS-232 baud rate"},
    {0x01, 11, 1, 0, "Subtype"},
    {0x01, 12, 1, 0, "Busy"},
    {0x01, 13, 10, 2, "RF level calibration"},
    {0x02, 0, 1, 0, "All settings in this category (RO)"},
    {0x02, 1, 1, 0, "Mode"},
    {0x02, 2, 1, 0, "Application"},
    {0x02, 3, 1, 0, "Volatile storage"},
    {0x02, 4, 1, 0, "Persist all settings"},
    {0x02, 5, 1, 3, "Number of writes to flash memory"},
    {0x03, 1, 1, 5, "IP address"},
    {0x03, 2, 1, 5, "Subnet mask"},
    {0x03, 3, 1, 5, "Gateway"},
    {0x03, 4, 1, 0, "DHCP enabled"},
    {0x03, 5, 1, 0, "Reboot"},
    {0x03, 6, 1, 6, "MAC address"},
    {0x03, 7, 1, 0, "IP Version"},
    {0x03, 8, 1, 7, "IPv6 address"},
    {0x03, 9, 1, 0, "IPv6 prefix"},
    {0x03, 10, 1, 7, "IPv6 gateway"},
    {0x03, 11, 1, 0, "Port enable"},
    {0x03, 12, 1, 0, "Channel settings status"},
    {0x7F, 1, 1, 0, "Factory setting"},
    {0x7F, 2, 1, 0, "Factory setting"},
    {0x7F, 3, 1, 0, "Factory setting"},
    {0x7F, 4, 1, 0, "Factory setting"},
    {0x7F, 5, 1, 0, "Factory setting"},
    {0x80, 1, 1, 1, "Part number"},
    {0x80, 2, 1, 0, "File part"},
    {0x80, 3, 1, 0, "Update device"},
    {0x80, 4, 1, 0, "Abort"},
    {0x80, 5, 1, 0, "Progress"},
    {0x80, 6, 1, 0, "Error"},
    {0x80, 7, 1, 1, "Number of parts"},
    {0x80, 8, 1, 1, "Part size"},
    {0x80, 9, 1, 1, "Remaining"},
    {0x81, 1, 1, 0, "Addressing method"},
    {0x81, 2, 1, 0, "Enable"},
    {0x81, 3, 1, 3, "FEC delay"},
    {0x81, 4, 1, 0, "FEC enable"},
    {0x81, 5, 1, 1, "FEC #columns"},
    {0x81, 6, 1, 1, "FEC #rows"},
    {0x81, 7, 1, 3, "IP jitter tolerance"},
    {0x81, 8, 1, 4, "IP lost after FEC"},
    {0x81, 9, 1, 4, "IP lost before FEC"},
    {0x81, 10, 1, 1, "UDP port"},
    {0x81, 11, 1, 1, "IP-to-output delay"},
    {0x81, 12, 1, 5, "Multicast address"},
    {0x81, 13, 1, 0, "#TP per IP"},
    {0x81, 14, 1, 0, "Status"},
    {0x81, 15, 1, 0, "Protocol"},
    {0x81, 16, 1, 3, "Index"},
    {0x81, 17, 1, 0, "Output type"},
    {0x81, 18, 1, 0, "Packet size"},
    {0x81, 19, 1, 3, "Bitrate"},
    {0x81, 20, 1, 0, "PCR present"},
    {0x81, 21, 1, 3, "Rate-change counter"},
    {0x81, 22, 1, 0, "Rate-estimation mode"},
    {0x81, 23, 1, 3, "Jitter error counter"},
    {0x81, 24, 1, 3, "Lock error counter"},
    {0x81, 25, 1, 3, "Delay factor"},
    {0x82, 1, 1, 0, "Enable"},
    {0x82, 3, 1, 0, "FEC enable"},
    {0x82, 4, 1, 1, "FEC #columns"},
    {0x82, 5, 1, 1, "FEC #rows"},
    {0x82, 6, 1, 5, "IP address"},
    {0x82, 7, 1, 0, "IP address status"},
    {0x82, 8, 1, 1, "UDP port"},
    {0x82, 9, 1, 0, "#TP per IP"},
    {0x82, 10, 1, 0, "Protocol"},
    {0x82, 11, 1, 3, "Index"},
    {0x82, 12, 1, 0, "Input type"},
    {0x82, 13, 1, 0, "Time to live"},
    {0x82, 14, 1, 7, "IPv6 address"},
    {0x82, 15, 1, 0, "FEC dimension"},
    {0x83, 1, 1, 0, "Packet size"},
    {0x83, 2, 1, 0, "Physical port"},
    {0x83, 3, 1, 0, "Status"},
    {0x83, 4, 1, 3, "TS rate"},
    {0x83, 5, 1, 4, "Valid count"},
    {0x83, 6, 1, 4, "Violation count"},
    {0x83, 7, 1, 0, "Input port select"},
    {0x83, 8, 1, 0, "Enable"},
    {0x83, 9, 1, 0, "Polarity"},
    {0x83, 10, 1, 0, "Maximum bitrate"},
    {0x83, 11, 1, 0, "Current state"},
    {0x83, 12, 1, 0, "Detected polarity"},
    {0x83, 13, 1, 0, "Detected packet size"},
    {0x83, 14, 1, 4, "Bitrate overflow count"},
    {0x84, 1, 1, 0, "ASI packet size"},
    {0x84, 2, 1, 0, "Physical port"},
    {0x84, 3, 1, 3, "TS rate"},
    {0x85, 1, 1, 0, "Mode"},
    {0x85, 2, 1, 0, "Erase"},
    {0x85, 3, 1, 0, "Programming data"},
    {0x85, 4, 1, 0, "Verify"},
    {0x86, 1, 1, 1, "Application index"},
    {0x86, 2, 1, 0, "Command"},
    {0x86, 3, 1, 0, "Status"},
    {0x86, 4, 1, 0, "Progress"},
    {0x86, 5, 1, 1, "Error reason"},
    {0x86, 6, 1, 3, "Error information"},
    {0x86, 7, 1, 0, "Transmit"},
    {0x86, 8, 1, 3, "Buffer available"},
    {0x90, 0, 1, 0, "All settings in this category (RO)"},
    {0x90, 1, 1, 0, "Receive mode"},
    {0x90, 3, 1, 3, "Frequency"},
    {0x90, 9, 1, 0, "LNB enable"},
    {0x90, 10, 1, 0, "LNB voltage"},
    {0x90, 11, 1, 0, "LNB tone"},
    {0x90, 12, 1, 0, "DVB-S2 ISI"},
    {0x90, 13, 1, 0, "L.3 timestamp insertion"},
    {0x91, 0, 1, 0, "All settings in this category (RO)"},
    {0x91, 1, 1, 0, "Locked"},
    {0x91, 2, 1, 3, "Frequency"},
    {0x91, 3, 1, 3, "Bandwidth"},
    {0x91, 4, 1, 0, "Modulation type"},
    {0x91, 5, 1, 0, "Code rate"},
    {0x91, 6, 1, 0, "Roll-off factor"},
    {0x91, 7, 1, 0, "FEC Frame length"},
    {0x91, 8, 1, 0, "Pilots"},
    {0x91, 9, 1, 0, "Spectrum inversion"},
    {0x91, 10, 1, 3, "Symbol rate"},
    {0x91, 11, 1, 3, "Bitrate"},
    {0x92, 0, 1, 0, "All settings in this category (RO)"},
    {0x92, 1, 10, 2, "RF power level"},
    {0x92, 2, 10, 2, "SNR"},
    {0x92, 3, 10, 2, "MER"},
    {0x92, 4, 10, 2, "Es/N0"},
    {0x92, 5, 10, 2, "Eb/N0"},
    {0x92, 6, 10, 2, "Link margin"},
    {0x92, 7, 1, 4, "BER pre-Viterbi"},
    {0x92, 8, 1, 4, "BER post-Viterbi"},
    {0x92, 9, 1, 4, "BER pre-Reed Solomon"},
    {0x92, 10, 1, 4, "BER pre-LDPC"},
    {0x92, 11, 1, 4, "BER post-LDPC"},
    {0x92, 12, 1, 4, "BER post-BCH"},
    {0x92, 13, 1, 3, "AGC1"},
    {0x92, 14, 1, 3, "AGC2"},
    {0x93, 1, 1, 0, "Burst"},
    {0x93, 2, 1, 0, "Send DiSEqC message"},
    {0x93, 3, 1, 0, "Send DiSEqC message and receive response"},
    {0x93, 4, 1, 0, "DiSEqC response message length"},
    {0x93, 5, 1, 0, "DiSEqC response message"},
    {0x94, 0, 1, 0, "All settings in this category (RO)"},
    {0x94, 1, 1, 0, "State"},
    {0x94, 2, 1, 3, "Transport-Stream ID"},
    {0x94, 3, 1, 3, "Network ID"},
    {0x94, 4, 1, 3, "Frequency"},
    {0x94, 5, 1, 3, "Orbital Position"},
    {0x94, 6, 1, 0, "West east flag"},
    {0x94, 7, 1, 0, "Polarization"},
    {0x94, 8, 1, 0, "Roll-off factor"},
    {0x94, 9, 1, 0, "Modulation system"},
    {0x94, 10, 1, 0, "Modulation Type"},
    {0x94, 11, 1, 3, "Symbol rate"},
    {0x94, 12, 1, 0, "Code rate (FEC Inner)"},
};

// The second column is the upgrade procedure number. Procedures start at 1 because
// XrnUpgradeProcedureOf returns 0 for a device type without a row.
const XrnDeviceTypeRow XrnDeviceTypeTable[XRN_DEVICE_TYPE_COUNT] = {
    {5800, 1},  // category 0x80
    {5857, 2},  // category 0x85
    {5816, 3},  // category 0x86
};

// Gives the number of data bytes, not hex digits, that a value of this type takes; on the line
// each byte becomes two digits.
int32_t XrnTypeSize(uint32_t type)
{
    // The position is the type code, so the order must match the type column of XrnSettingTable:
    // type 4 takes 8 bytes, type 6 (the MAC address) 6, and type 7 (the IPv6 addresses) 16. Append
    // new types at the end, or existing rows change size.
    static const int32_t sizes[] = {1, 2, 4, 4, 8, 4, 6, 16};
    // The bound follows the list's length, here 8 entries, so types 0 to 7 are looked up and 8 or
    // more gives 0. As the type is unsigned, one comparison covers both ends.
    return type < sizeof sizes / sizeof sizes[0] ? sizes[type] : 0;
}

// The row returned belongs to the constant table: it stays valid for the whole run and must not be
// freed.
const XrnCategoryRow *XrnFindCategory(int32_t category)
{
    for (const XrnCategoryRow &row : XrnCategoryTable) {
        // The cast turns a negative category into a huge number, so -1 matches no row and ends up
        // as null.
        if (row.category == static_cast<uint32_t>(category))
            return &row;
    }
    return nullptr;
}

// Scans linearly for the first row where both numbers match. Null means either an unknown category
// or a known one without this setting, such as 0x82 with setting 2.
const XrnSettingRow *XrnFindSetting(int32_t category, int32_t setting)
{
    for (const XrnSettingRow &row : XrnSettingTable) {
        // Both halves are needed: setting 3 is "FEC delay" with 4 bytes in 0x81, but "FEC enable"
        // with 1 byte in 0x82.
        if (row.category == static_cast<uint32_t>(category) && row.setting == static_cast<uint32_t>(setting))
            return &row;
    }
    return nullptr;
}

int32_t XrnSettingSize(int32_t category, int32_t setting)
{
    const XrnSettingRow *row = XrnFindSetting(category, setting);
    // Setting 0x92/7 has type 4 and gives 8. Every row's type lies within 0 to 7, so a result of 0
    // means the setting isn't in the catalogue.
    return row ? XrnTypeSize(row->type) : 0;
}

int32_t XrnCategoryIndexed(int32_t category)
{
    const XrnCategoryRow *row = XrnFindCategory(category);
    // The result is exactly 0 or 1, so callers can multiply by it: a reply to 0x81/1 with 1 data
    // byte is 2 * (1 + 4) + 3 + 4 * 1 = 17 bytes long. An unknown category also gives 0; use
    // XrnFindCategory to tell it from one without an index.
    return row && row->indexed == 1 ? 1 : 0;
}

int32_t XrnCategoryTimeout(int32_t category)
{
    const XrnCategoryRow *row = XrnFindCategory(category);
    // Milliseconds, for instance 5000 for 0x7F and 300 for 0x81. Callers must test for the -1 of
    // an unknown category before using the value as a waiting time.
    return row ? row->timeoutMs : -1;
}

int32_t XrnUpgradeProcedureOf(uint32_t deviceType)
{
    for (const XrnDeviceTypeRow &row : XrnDeviceTypeTable) {
        if (row.deviceType == deviceType)
            return row.procedure;
    }
    // No row has procedure 0, so it can only mean an unlisted device type; 5857, for example,
    // gives 2.
    return 0;
}
