/*
 * Reads one ASI setting from the module and puts it into a window field as decimal text.
 */
#include "asi_settings.h"

#include "qv_edit.h"
#include "temp_string.h"
#include "xrn_setting_access.h"

XrnResult ShowAsiSetting(QvEdit *field, int32_t setting, int32_t index, AsiWidth width)
{
    if (width == AsiWidth::Counter64) {
        uint64_t value = 0;
        const XrnResult result = XrnGetValue64(ASI_CATEGORY, setting, index, &value);
        if (result == XRN_OK && field)
            field->SetValueText(TempString("%lld", static_cast<long long>(value)));
        return result;
    }
    uint32_t value = 0;
    const XrnResult result = XrnGetValue(ASI_CATEGORY, setting, index, &value);
    // The cast makes the text signed: 0xFFFFFFFF shows as -1, not as 4294967295. A null field
    // still gets the read's result.
    if (result == XRN_OK && field)
        field->SetValueText(TempString("%d", static_cast<int32_t>(value)));
    return result;
}
