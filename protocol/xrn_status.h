// A status snapshot of the module: what the window's device-status group,
// 'xrn5816ctl watch' and the exporter read, described by one table and read
// by one routine.
#pragma once

#include <cstdint>

#include "xrn_result.h"

// The module's four ASI input ports (category 0x83, index 0 to 3; the window
// and the tool's output number them 1 to 4).
constexpr int XRN_ASI_INPUT_COUNT = 4;

// What is read of each ASI input port, in the order it is read.
enum XrnInputField : int {
    XRN_INPUT_STATUS = 0, // 3 "Status": 0 valid, 1 no carrier, 2 no lock
    XRN_INPUT_STATE,      // 11 "Current state": 0 inactive, 1 active
    XRN_INPUT_TS_RATE,    // 4 "TS rate", bits per second
    XRN_INPUT_VALID,      // 5 "Valid count" (#Valid), 64-bit counter
    XRN_INPUT_VIOLATIONS, // 6 "Violation count" (#Violations), 64-bit counter
    XRN_INPUT_DROPPED,    // 14 "Bitrate overflow count" (#Dropped), 64-bit counter
    XRN_INPUT_FIELD_COUNT
};

struct XrnStatusFieldRow {
    int32_t category;
    int32_t setting;
    bool counter;    // an 8-byte counter that only grows until it is reset
    const char *key; // short name for the tool's output
};

// The table of what a snapshot reads of each input, by XrnInputField.
extern const XrnStatusFieldRow XrnInputFieldTable[XRN_INPUT_FIELD_COUNT];

// What a snapshot reads of the module as a whole: category 3 setting 12
// "Channel settings status" (0 settings valid, 1 total configured bitrate
// exceeded).
extern const XrnStatusFieldRow XrnChannelStatusRow;

struct XrnStatusSnapshot {
    uint64_t inputs[XRN_ASI_INPUT_COUNT][XRN_INPUT_FIELD_COUNT] = {};
    uint64_t channelStatus = 0;
};

// Reads a snapshot: every field of input 1, then of inputs 2, 3 and 4, then
// the channel status, one exchange each, with the typed read the setting's
// size needs. Stops at the first exchange that fails and returns its result
// (the snapshot then holds the fields read so far); XRN_OK when every field
// was read.
XrnResult XrnReadStatusSnapshot(XrnStatusSnapshot *snapshot);

// Reads one field of the table for input index `index` (0 for the channel
// status) into `value`.
XrnResult XrnReadStatusField(const XrnStatusFieldRow &row, int32_t index, uint64_t *value);
