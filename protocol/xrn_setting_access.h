// Typed reads and writes of one setting. Each checks its arguments against
// the catalogue first (XRN_E_INVALID_PARAMETER, nothing sent, output
// untouched), then runs one XrnTransact. Numbers travel most significant
// byte first; 16-byte values in memory order. Called while a transaction
// runs (from the idle hook), each gives XRN_E_OUT_OF_MEM once its checks
// pass, sends nothing and leaves the handler's records alone.
#pragma once

#include <cstdint>

#include "xrn_result.h"

// The reads map a successful transaction by the number of data bytes the
// reply carried against the size: XRN_GOT_NO_DATA (none), XRN_GOT_LESS_DATA
// (fewer: a reply frame shorter than the setting's; the output keeps the
// bytes that came), XRN_GOT_MORE_DATA (more,
// which only a receive hook that delivers more than it was asked for can
// cause; the output keeps the low-order bytes and nothing is written past
// it), XRN_OK (exactly the size).

// Reads a setting of 1 to 4 bytes. The output is zeroed before sending.
XrnResult XrnGetValue(int32_t category, int32_t setting, int32_t index, uint32_t *value);

// Reads a setting of 1 to 8 bytes (counters, the MAC address).
XrnResult XrnGetValue64(int32_t category, int32_t setting, int32_t index, uint64_t *value);

// Reads 16 bytes in memory order; the catalogue is not consulted.
XrnResult XrnGetBytes16(int32_t category, int32_t setting, int32_t index, uint8_t *bytes16);

// Whether a write of this setting is the Reboot write (category 3 setting
// 5), which the module does not answer.
bool XrnIsRebootWrite(int32_t category, int32_t setting);

// After a Reboot write has gone out (XRN_REPLY_IGNORED): whether the module
// took it. It does not answer the write: it falls silent, sends start-up
// bytes and answers again seconds later. XRN_E_ERROR_REPLY or
// XRN_E_BUSY_REPLY when it refused the write at once (XrnAwaitRefusal, up to
// `waitMs`); XRN_REPLY_IGNORED when nothing came in that time and it then
// answered a read of its device type at once: it did not restart (the write
// was lost on the line); XRN_OK otherwise (start-up bytes, or a read it left
// unanswered or answered with anything but its device type). `waitMs` is to
// be shorter than a restart: a module that is back within it without any
// start-up byte passes for one that did not restart.
XrnResult XrnAwaitRestart(int32_t waitMs);

// Writes a setting of 1 to 4 bytes. XRN_OUT_OF_RANGE above 255 (1 byte) or
// 65535 (2 bytes). Category 3 setting 5 (Reboot) awaits no reply and returns
// XRN_REPLY_IGNORED once sent.
XrnResult XrnSetValue(int32_t category, int32_t setting, int32_t index, int32_t value);

// Writes 16 bytes in memory order.
XrnResult XrnSetBytes16(int32_t category, int32_t setting, int32_t index, const uint8_t *bytes16);

// Writes zero to a category 0x83 counter of 1 to 8 bytes.
XrnResult XrnResetCounter(int32_t setting, int32_t index);
