// The catalogue against the module's published tables, row by row. The
// expected tables below are written out on their own, not taken from the
// library, so that a wrong size, index flag, time-out, type, scale or name in
// any row shows up here.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <utility>

#include "xrn_catalogue.h"

namespace {

// One expected category, found in the library by its number. The position of a row in kCategories
// therefore does not matter, unlike that of a row in kSettings.
struct ExpectedCategory {
    uint32_t category;
    // Compared for equality with what XrnCategoryIndexed returns, so it must be exactly 0 or 1 and
    // not just any non-zero value.
    int32_t indexed;
    int32_t timeoutMs;
    const char *name;
};

// In these rows the index flag follows the number: the four categories below 0x80 have 0 and those
// from 0x80 up have 1. The time-outs follow no such pattern and have to be checked row by row, as
// 0x81 has 300 ms while its neighbours 0x80 and 0x82 have 1100 ms.
const ExpectedCategory kCategories[] = {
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

// Byte size of each type code 0 to 7.
const int32_t kTypeSizes[] = {1, 2, 4, 4, 8, 4, 6, 16};

// One expected setting. The pair of category and setting is the key, since setting numbers start
// again in each category: setting 1 is "FPGA version" in 0x01 but "IP address" in 0x03.
struct ExpectedSetting {
    uint32_t category;
    uint32_t setting;
    // A type code, not a size. It is used unchecked as an index into kTypeSizes, so it must stay
    // between 0 and 7. Type 6, for instance, stands for 6 bytes and type 7 for 16.
    uint32_t type;
    // Compared with the scale stored in the library row. It is 10 in the rows of type 2 and 1 in
    // the others.
    uint32_t scale;
    const char *name;
};

// The order of these rows is part of the test, because row i is compared with XrnSettingTable[i].
// They ascend by category and then by setting. A setting added to the library needs its row at the
// same place here, or each later row is compared with the wrong partner. The numbers have gaps
// that are meant to be absent, such as setting 2 of 0x82 and settings 4 to 8 of 0x90.
const ExpectedSetting kSettings[] = {
    {0x01, 0, 0, 1, "All settings in this category (RO)"},
    {0x01, 1, 0, 1, "FPGA version"},
    {0x01, 2, 0, 1, "Hardware version (XRN-5800)"},
    {0x01, 3, 3, 1, "Firmware version"},
    {0x01, 4, 3, 1, "Serial number"},
    {0x01, 5, 3, 1, "Type"},
    {0x01, 6, 3, 1, "Hardware version (XRN-5857)"},
    {0x01, 7, 0, 1, "Bootloader version"},
    {0x01, 8, 3, 1, "Production date"},
    {0x01, 9, 0, 1, "I2C address"},
    {0x01, 10, 3, 1, "RS-232 baud rate"},
    {0x01, 11, 0, 1, "Subtype"},
    {0x01, 12, 0, 1, "Busy"},
    {0x01, 13, 2, 10, "RF level calibration"},
    {0x02, 0, 0, 1, "All settings in this category (RO)"},
    {0x02, 1, 0, 1, "Mode"},
    {0x02, 2, 0, 1, "Application"},
    {0x02, 3, 0, 1, "Volatile storage"},
    {0x02, 4, 0, 1, "Persist all settings"},
    {0x02, 5, 3, 1, "Number of writes to flash memory"},
    {0x03, 1, 5, 1, "IP address"},
    {0x03, 2, 5, 1, "Subnet mask"},
    {0x03, 3, 5, 1, "Gateway"},
    {0x03, 4, 0, 1, "DHCP enabled"},
    {0x03, 5, 0, 1, "Reboot"},
    {0x03, 6, 6, 1, "MAC address"},
    {0x03, 7, 0, 1, "IP Version"},
    {0x03, 8, 7, 1, "IPv6 address"},
    {0x03, 9, 0, 1, "IPv6 prefix"},
    {0x03, 10, 7, 1, "IPv6 gateway"},
    {0x03, 11, 0, 1, "Port enable"},
    {0x03, 12, 0, 1, "Channel settings status"},
    {0x7F, 1, 0, 1, "Factory setting"},
    {0x7F, 2, 0, 1, "Factory setting"},
    {0x7F, 3, 0, 1, "Factory setting"},
    {0x7F, 4, 0, 1, "Factory setting"},
    {0x7F, 5, 0, 1, "Factory setting"},
    {0x80, 1, 1, 1, "Part number"},
    {0x80, 2, 0, 1, "File part"},
    {0x80, 3, 0, 1, "Update device"},
    {0x80, 4, 0, 1, "Abort"},
    {0x80, 5, 0, 1, "Progress"},
    {0x80, 6, 0, 1, "Error"},
    {0x80, 7, 1, 1, "Number of parts"},
    {0x80, 8, 1, 1, "Part size"},
    {0x80, 9, 1, 1, "Remaining"},
    {0x81, 1, 0, 1, "Addressing method"},
    {0x81, 2, 0, 1, "Enable"},
    {0x81, 3, 3, 1, "FEC delay"},
    {0x81, 4, 0, 1, "FEC enable"},
    {0x81, 5, 1, 1, "FEC #columns"},
    {0x81, 6, 1, 1, "FEC #rows"},
    {0x81, 7, 3, 1, "IP jitter tolerance"},
    {0x81, 8, 4, 1, "IP lost after FEC"},
    {0x81, 9, 4, 1, "IP lost before FEC"},
    {0x81, 10, 1, 1, "UDP port"},
    {0x81, 11, 1, 1, "IP-to-output delay"},
    {0x81, 12, 5, 1, "Multicast address"},
    {0x81, 13, 0, 1, "#TP per IP"},
    {0x81, 14, 0, 1, "Status"},
    {0x81, 15, 0, 1, "Protocol"},
    {0x81, 16, 3, 1, "Index"},
    {0x81, 17, 0, 1, "Output type"},
    {0x81, 18, 0, 1, "Packet size"},
    {0x81, 19, 3, 1, "Bitrate"},
    {0x81, 20, 0, 1, "PCR present"},
    {0x81, 21, 3, 1, "Rate-change counter"},
    {0x81, 22, 0, 1, "Rate-estimation mode"},
    {0x81, 23, 3, 1, "Jitter error counter"},
    {0x81, 24, 3, 1, "Lock error counter"},
    {0x81, 25, 3, 1, "Delay factor"},
    {0x82, 1, 0, 1, "Enable"},
    {0x82, 3, 0, 1, "FEC enable"},
    {0x82, 4, 1, 1, "FEC #columns"},
    {0x82, 5, 1, 1, "FEC #rows"},
    {0x82, 6, 5, 1, "IP address"},
    {0x82, 7, 0, 1, "IP address status"},
    {0x82, 8, 1, 1, "UDP port"},
    {0x82, 9, 0, 1, "#TP per IP"},
    {0x82, 10, 0, 1, "Protocol"},
    {0x82, 11, 3, 1, "Index"},
    {0x82, 12, 0, 1, "Input type"},
    {0x82, 13, 0, 1, "Time to live"},
    {0x82, 14, 7, 1, "IPv6 address"},
    {0x82, 15, 0, 1, "FEC dimension"},
    {0x83, 1, 0, 1, "Packet size"},
    {0x83, 2, 0, 1, "Physical port"},
    {0x83, 3, 0, 1, "Status"},
    {0x83, 4, 3, 1, "TS rate"},
    {0x83, 5, 4, 1, "Valid count"},
    {0x83, 6, 4, 1, "Violation count"},
    {0x83, 7, 0, 1, "Input port select"},
    {0x83, 8, 0, 1, "Enable"},
    {0x83, 9, 0, 1, "Polarity"},
    {0x83, 10, 0, 1, "Maximum bitrate"},
    {0x83, 11, 0, 1, "Current state"},
    {0x83, 12, 0, 1, "Detected polarity"},
    {0x83, 13, 0, 1, "Detected packet size"},
    {0x83, 14, 4, 1, "Bitrate overflow count"},
    {0x84, 1, 0, 1, "ASI packet size"},
    {0x84, 2, 0, 1, "Physical port"},
    {0x84, 3, 3, 1, "TS rate"},
    {0x85, 1, 0, 1, "Mode"},
    {0x85, 2, 0, 1, "Erase"},
    {0x85, 3, 0, 1, "Programming data"},
    {0x85, 4, 0, 1, "Verify"},
    {0x86, 1, 1, 1, "Application index"},
    {0x86, 2, 0, 1, "Command"},
    {0x86, 3, 0, 1, "Status"},
    {0x86, 4, 0, 1, "Progress"},
    {0x86, 5, 1, 1, "Error reason"},
    {0x86, 6, 3, 1, "Error information"},
    {0x86, 7, 0, 1, "Transmit"},
    {0x86, 8, 3, 1, "Buffer available"},
    {0x90, 0, 0, 1, "All settings in this category (RO)"},
    {0x90, 1, 0, 1, "Receive mode"},
    {0x90, 3, 3, 1, "Frequency"},
    {0x90, 9, 0, 1, "LNB enable"},
    {0x90, 10, 0, 1, "LNB voltage"},
    {0x90, 11, 0, 1, "LNB tone"},
    {0x90, 12, 0, 1, "DVB-S2 ISI"},
    {0x90, 13, 0, 1, "L.3 timestamp insertion"},
    {0x91, 0, 0, 1, "All settings in this category (RO)"},
    {0x91, 1, 0, 1, "Locked"},
    {0x91, 2, 3, 1, "Frequency"},
    {0x91, 3, 3, 1, "Bandwidth"},
    {0x91, 4, 0, 1, "Modulation type"},
    {0x91, 5, 0, 1, "Code rate"},
    {0x91, 6, 0, 1, "Roll-off factor"},
    {0x91, 7, 0, 1, "FEC Frame length"},
    {0x91, 8, 0, 1, "Pilots"},
    {0x91, 9, 0, 1, "Spectrum inversion"},
    {0x91, 10, 3, 1, "Symbol rate"},
    {0x91, 11, 3, 1, "Bitrate"},
    {0x92, 0, 0, 1, "All settings in this category (RO)"},
    {0x92, 1, 2, 10, "RF power level"},
    {0x92, 2, 2, 10, "SNR"},
    {0x92, 3, 2, 10, "MER"},
    {0x92, 4, 2, 10, "Es/N0"},
    {0x92, 5, 2, 10, "Eb/N0"},
    {0x92, 6, 2, 10, "Link margin"},
    {0x92, 7, 4, 1, "BER pre-Viterbi"},
    {0x92, 8, 4, 1, "BER post-Viterbi"},
    {0x92, 9, 4, 1, "BER pre-Reed Solomon"},
    {0x92, 10, 4, 1, "BER pre-LDPC"},
    {0x92, 11, 4, 1, "BER post-LDPC"},
    {0x92, 12, 4, 1, "BER post-BCH"},
    {0x92, 13, 3, 1, "AGC1"},
    {0x92, 14, 3, 1, "AGC2"},
    {0x93, 1, 0, 1, "Burst"},
    {0x93, 2, 0, 1, "Send DiSEqC message"},
    {0x93, 3, 0, 1, "Send DiSEqC message and receive response"},
    {0x93, 4, 0, 1, "DiSEqC response message length"},
    {0x93, 5, 0, 1, "DiSEqC response message"},
    {0x94, 0, 0, 1, "All settings in this category (RO)"},
    {0x94, 1, 0, 1, "State"},
    {0x94, 2, 3, 1, "Transport-Stream ID"},
    {0x94, 3, 3, 1, "Network ID"},
    {0x94, 4, 3, 1, "Frequency"},
    {0x94, 5, 3, 1, "Orbital Position"},
    {0x94, 6, 0, 1, "West east flag"},
    {0x94, 7, 0, 1, "Polarization"},
    {0x94, 8, 0, 1, "Roll-off factor"},
    {0x94, 9, 0, 1, "Modulation system"},
    {0x94, 10, 0, 1, "Modulation Type"},
    {0x94, 11, 3, 1, "Symbol rate"},
    {0x94, 12, 0, 1, "Code rate (FEC Inner)"},
};

} // namespace

// The row tests walk the expected tables only, so a surplus row at the end of a library table
// would escape them. Fixing the counts on both sides closes that gap. Adding a row means changing
// the library, the expected table and both numbers here together.
TEST(Catalogue, TablesHaveTheirRowCounts)
{
    EXPECT_EQ(std::size(kCategories), 16u);
    EXPECT_EQ(std::size(kSettings), 167u);
    EXPECT_EQ(XRN_CATEGORY_COUNT, 16);
    EXPECT_EQ(XRN_SETTING_COUNT, 167);
    // The three device types are those given a non-zero procedure in the DeviceTypes test below.
    EXPECT_EQ(XRN_DEVICE_TYPE_COUNT, 3);
}

// Checks each category through the three lookups that take its number, so it shows that the row
// can be found and not only that it is stored.
TEST(Catalogue, EveryCategoryRow)
{
    for (const ExpectedCategory &want : kCategories) {
        SCOPED_TRACE(want.name);
        // The tables hold unsigned numbers while the lookups take signed ones. The values here are
        // at most 0x94, so the cast keeps them unchanged.
        const int32_t category = static_cast<int32_t>(want.category);
        EXPECT_EQ(XrnCategoryIndexed(category), want.indexed);
        EXPECT_EQ(XrnCategoryTimeout(category), want.timeoutMs);
        const XrnCategoryRow *row = XrnFindCategory(category);
        // This has to be an assertion that ends the test, because the next line reads through the
        // pointer. The categories after a missing one are then not checked in that run.
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, want.name);
    }
}

// Each row is checked in two ways: the size through the lookup by key, and the stored fields
// through the position in the table. A correct table with a faulty search fails the first, and a
// row moved out of order fails the second.
TEST(Catalogue, EverySettingRowInStoredOrder)
{
    for (size_t i = 0; i < std::size(kSettings); ++i) {
        const ExpectedSetting &want = kSettings[i];
        // The stream stays in hexadecimal until told otherwise, hence the switch back to decimal
        // before the setting number. The first row reads: category 0x1 setting 0, followed by its
        // name.
        SCOPED_TRACE(testing::Message() << "category 0x" << std::hex << want.category << " setting " << std::dec
                                        << want.setting << " \"" << want.name << "\"");
        const int32_t category = static_cast<int32_t>(want.category);
        const int32_t setting = static_cast<int32_t>(want.setting);
        // The expected size comes from the type code. Setting 13 of category 0x01 has type 2, so
        // the lookup must return kTypeSizes[2], which is 4.
        EXPECT_EQ(XrnSettingSize(category, setting), kTypeSizes[want.type]);
        // Indexing by i needs at least as many rows in the library table as in kSettings, which is
        // what the row-count test checks.
        const XrnSettingRow &row = XrnSettingTable[i];
        EXPECT_EQ(row.category, want.category);
        EXPECT_EQ(row.setting, want.setting);
        // The size alone would not reveal a wrong type, since types 2, 3 and 5 are all 4 bytes
        // long.
        EXPECT_EQ(row.type, want.type);
        EXPECT_EQ(row.scale, want.scale);
        EXPECT_STREQ(row.name, want.name);
    }
}

// Every pair without a row has size 0, and every category without a row is
// neither indexed nor usable: nothing answers for a number outside the tables.
TEST(Catalogue, AbsentKeysHaveNoSizeNoIndexNoTimeout)
{
    // The keys that do have a row, gathered from the expected tables and not from the library, so
    // that a surplus library row cannot excuse itself.
    std::set<std::pair<uint32_t, uint32_t>> present;
    for (const ExpectedSetting &want : kSettings)
        present.insert({want.category, want.setting});
    std::set<uint32_t> categories;
    for (const ExpectedCategory &want : kCategories)
        categories.insert(want.category);

    // The range starts one below zero and ends at 0x100, the first number that no longer fits in a
    // byte. As an unsigned value -1 becomes 0xFFFFFFFF, which is in neither set, so it counts as
    // absent.
    for (int32_t category = -1; category <= 0x100; ++category) {
        if (!categories.count(static_cast<uint32_t>(category))) {
            // A result of 0 is also right for existing categories such as 0x01, so it does not
            // prove absence. The time-out of -1 and the null row are what tell an unknown category
            // from one without an index.
            EXPECT_EQ(XrnCategoryIndexed(category), 0) << category;
            EXPECT_EQ(XrnCategoryTimeout(category), -1) << category;
            EXPECT_EQ(XrnFindCategory(category), nullptr) << category;
        }
        // Runs for existing categories too, which is how the gaps inside them are covered. The
        // highest setting in the tables is 25, well below the end of this range at 64.
        for (int32_t setting = -1; setting <= 0x40; ++setting) {
            if (!present.count({static_cast<uint32_t>(category), static_cast<uint32_t>(setting)})) {
                // Size 0 can serve as the answer for "no such setting" because the smallest real
                // type takes 1 byte.
                EXPECT_EQ(XrnSettingSize(category, setting), 0) << category << "/" << setting;
            }
        }
    }
    // Only the low bits of a number are sent, but the lookups compare the
    // whole number: 0x103 is no alias of category 3.
    EXPECT_EQ(XrnSettingSize(0x103, 1), 0);
    // The low byte of 0x182 is 0x82, an indexed category. A lookup that masked its argument would
    // return 1 here.
    EXPECT_EQ(XrnCategoryIndexed(0x182), 0);
}

TEST(Catalogue, TypeSizes)
{
    for (uint32_t type = 0; type < std::size(kTypeSizes); ++type)
        EXPECT_EQ(XrnTypeSize(type), kTypeSizes[type]) << type;
    // 8 is the first code past the table, and 0xFFFFFFFF would turn into -1 if the bounds check
    // were done on a signed number. Both must give 0 and not a read outside the table.
    EXPECT_EQ(XrnTypeSize(8), 0);
    EXPECT_EQ(XrnTypeSize(0xFFFFFFFFu), 0);
}

TEST(Catalogue, DeviceTypes)
{
    // Procedure 0 means that the device type has none. 5817 lies right beside the known 5816, so
    // it shows that the match is exact and not by range.
    const struct {
        uint32_t deviceType;
        int32_t procedure;
    } cases[] = {{5800, 1}, {5857, 2}, {5816, 3}, {0, 0}, {5817, 0}, {0xFFFFFFFFu, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(XrnUpgradeProcedureOf(c.deviceType), c.procedure) << c.deviceType;
}
