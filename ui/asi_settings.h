// Category 0x83, the module's four ASI input ports: what the ASI input group
// and the device status group share.
#pragma once

#include <cstdint>

#include "xrn_result.h"

class QvEdit;

constexpr int32_t ASI_CATEGORY = 0x83;

// How a setting of category 0x83 is read and shown: a value of 1 to 4 bytes
// with XrnGetValue as a signed 32-bit decimal, a counter of 8 bytes with
// XrnGetValue64 as a signed 64-bit decimal, in full.
enum class AsiWidth { Value32, Counter64 };

// Reads `setting` of port `index` and shows it in `field` with
// QvEdit::SetValueText (nothing is shown where `field` is null). XRN_OK, or
// the read's failure, in which case the field keeps its text.
XrnResult ShowAsiSetting(QvEdit *field, int32_t setting, int32_t index, AsiWidth width);
