// The module's categories, settings and device types: constant tables and
// their lookups. Every lookup scans its table from the first row and takes
// the first row whose key matches.
#pragma once

#include <cstdint>

struct XrnCategoryRow {
    uint32_t category;
    uint32_t indexed;   // 1: frames of this category carry a 16-bit index
    int32_t timeoutMs;  // how long a reply may take; -1 marks an unusable category
    const char *name;
};

// Type codes of XrnSettingRow::type and their byte sizes.
enum XrnSettingType : uint32_t {
    XRN_TYPE_U8 = 0,     // 1 byte, unsigned
    XRN_TYPE_U16 = 1,    // 2 bytes, unsigned
    XRN_TYPE_S32 = 2,    // 4 bytes, signed (tenths-scaled levels and ratios)
    XRN_TYPE_U32 = 3,    // 4 bytes, unsigned
    XRN_TYPE_U64 = 4,    // 8 bytes, unsigned counters
    XRN_TYPE_IPV4 = 5,   // 4 bytes, IPv4 address or mask, first dotted byte most significant
    XRN_TYPE_MAC = 6,    // 6 bytes
    XRN_TYPE_IPV6 = 7,   // 16 bytes, in memory order
};

struct XrnSettingRow {
    uint32_t category;
    uint32_t setting;
    uint32_t scale;  // 10 for values kept in tenths, else 1
    uint32_t type;   // XrnSettingType
    const char *name;
};

struct XrnDeviceTypeRow {
    uint32_t deviceType;  // as reported in category 1, setting 5
    int32_t procedure;    // upgrade procedure 1, 2 or 3
};

constexpr int XRN_CATEGORY_COUNT = 16;
constexpr int XRN_SETTING_COUNT = 167;
constexpr int XRN_DEVICE_TYPE_COUNT = 3;

extern const XrnCategoryRow XrnCategoryTable[XRN_CATEGORY_COUNT];
extern const XrnSettingRow XrnSettingTable[XRN_SETTING_COUNT];
extern const XrnDeviceTypeRow XrnDeviceTypeTable[XRN_DEVICE_TYPE_COUNT];

// Byte size of a type code: 1, 2, 4, 4, 8, 4, 6, 16 for codes 0 to 7; 0 for any other.
int32_t XrnTypeSize(uint32_t type);

// The category's row, or nullptr when the catalogue has none.
const XrnCategoryRow *XrnFindCategory(int32_t category);

// The setting's row, or nullptr when the catalogue has none.
const XrnSettingRow *XrnFindSetting(int32_t category, int32_t setting);

// Byte size of a setting (1, 2, 4, 6, 8 or 16); 0 when the catalogue has no
// such row or the row's type code is not one of 0 to 7.
int32_t XrnSettingSize(int32_t category, int32_t setting);

// 1 when the category's requests carry an index, 0 when not or when the
// catalogue has no such category.
int32_t XrnCategoryIndexed(int32_t category);

// The reply time-out of a category in milliseconds, or -1 when the catalogue
// has no such category (or the row marks it unusable).
int32_t XrnCategoryTimeout(int32_t category);

// The upgrade procedure (1, 2 or 3) for a device type; 0 when none.
int32_t XrnUpgradeProcedureOf(uint32_t deviceType);
