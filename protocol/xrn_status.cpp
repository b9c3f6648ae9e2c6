/*
 * Reads the module's status in up to 25 separate exchanges, six for each of four inputs and one
 * for the channel, so the values come from different moments.
 */
#include "xrn_status.h"

#include "xrn_setting_access.h"

namespace {
constexpr int32_t kAsiInputCategory = 0x83;
} // namespace

// Rows must follow XrnInputField, because the row number is also the column in the snapshot's
// inputs.
const XrnStatusFieldRow XrnInputFieldTable[XRN_INPUT_FIELD_COUNT] = {
    {kAsiInputCategory, 3, false, "status"},    {kAsiInputCategory, 11, false, "state"},
    {kAsiInputCategory, 4, false, "ts_rate"},   {kAsiInputCategory, 5, true, "valid"},
    {kAsiInputCategory, 6, true, "violations"}, {kAsiInputCategory, 14, true, "dropped"},
};

const XrnStatusFieldRow XrnChannelStatusRow = {3, 12, false, "channel_status"};

XrnResult XrnReadStatusField(const XrnStatusFieldRow &row, int32_t index, uint64_t *value)
{
    if (row.counter)
        return XrnGetValue64(row.category, row.setting, index, value);
    // The narrow read fills four bytes, so it uses a local and the assignment clears the upper
    // half of *value. This also happens on failure: a refused read stores 0.
    uint32_t number = 0;
    const XrnResult result = XrnGetValue(row.category, row.setting, index, &number);
    *value = number;
    return result;
}

XrnResult XrnReadStatusSnapshot(XrnStatusSnapshot *snapshot)
{
    for (int32_t input = 0; input < XRN_ASI_INPUT_COUNT; ++input) {
        for (int field = 0; field < XRN_INPUT_FIELD_COUNT; ++field) {
            const XrnResult result =
                XrnReadStatusField(XrnInputFieldTable[field], input, &snapshot->inputs[input][field]);
            if (result != XRN_OK)
                return result;
        }
    }
    return XrnReadStatusField(XrnChannelStatusRow, 0, &snapshot->channelStatus);
}
