/*
 * Turns a field's whole text into a value fit to send, and marks or unmarks refused fields. The
 * three checks write their output only on success, so after false the caller's variable is
 * unchanged.
 */
#include "panel_controls.h"

#include <string>

#include "number_text.h"
#include "qv_colours.h"
#include "xrn_catalogue.h"

bool FieldNumberFor(const QvEdit *field, int32_t category, int32_t setting, int32_t *value)
{
    const XrnSettingRow *row = XrnFindSetting(category, setting);
    int64_t number = 0;
    if (field == nullptr || row == nullptr || !field->GetWholeNumber(&number))
        return false;
    // The range is checked on the 64-bit number, before the cast below drops its upper half:
    // 4294967296 would otherwise become 0.
    if (!NumberFitsSetting(number, XrnSettingSize(category, setting), row->type == XRN_TYPE_S32))
        return false;
    *value = static_cast<int32_t>(static_cast<uint32_t>(number));
    return true;
}

bool FieldIpv4(const QvEdit *field, uint32_t *value)
{
    Ipv4Octets octets;
    if (field == nullptr || !octets.ParseWhole(field->text().toStdString()))
        return false;
    const uint32_t packed = octets.ToValue();
    if (packed == 0xFFFFFFFFu)
        return false;
    *value = packed;
    return true;
}

bool FieldIpv6(const QvEdit *field, Ipv6Address *address)
{
    Ipv6Address parsed;
    if (field == nullptr || !parsed.Parse(field->text().toStdString()))
        return false;
    *address = parsed;
    return true;
}

void RefuseField(QvEdit *field)
{
    if (field != nullptr)
        field->SetBackColour(QV_COLOUR_ERROR);
}

void BlankField(QvEdit *field)
{
    if (field == nullptr)
        return;
    field->SetValueText(QString());
    // Only the refusal red is replaced, so an editable field with another base colour keeps it.
    if (!field->IsReadOnlyField() && field->BaseColour() == QV_COLOUR_ERROR)
        field->SetBackColour(QV_COLOUR_EDITABLE);
}
