// Firmware upgrade engine: uploads an opaque image in 1024-byte parts by the
// procedure the module's device type selects, and follows the module through
// programming, verification and restart. The data source and the progress
// report are installed with XrnInstallUpgradeFunctions.
//
// Procedures: 1 over category 0x80 (XRN-5800), 2 over category 0x85
// (XRN-5857), 3 over category 0x86 (XRN-5816). Every failure ends the run at
// once with its result code; nothing tells the module to abort. The engine
// allocates nothing: it works in XrnHandler.partBuffer (raw bytes of one part)
// and XrnHandler.blockBuffer (the encoded block).
#pragma once

#include <cstdint>

#include "xrn_result.h"

enum XrnUpgPhase : int32_t {
    XRN_UPG_INIT = 0,
    XRN_UPG_UPLOADING = 1,
    XRN_UPG_PROGRAMMING = 2,
    XRN_UPG_FINISHED = 3,
};

// The most parts an image may have: part numbers go in a 16-bit index.
constexpr int32_t XRN_UPG_MAX_PARTS = 65535;

// Pause before each poll of the status loops, in ms (sleep hook).
constexpr int32_t XRN_UPG_POLL_INTERVAL_MS = 300;
// Pause after a failed progress read, and between the reads of the busy wait.
constexpr int32_t XRN_UPG_RETRY_DELAY_MS = 1;
// Procedure 1 packs its parts from this firmware version on; below it (and
// for a version that reads negative) the parts go as hex text.
constexpr int32_t XRN_UPG_PACKED_MIN_VERSION = 14;

// Time limits of the waits for the module. Time is counted as the sum of the
// pauses handed to the sleep hook plus the time each status or progress read
// took on the transactions' clock (XrnNowMs), a read that went unanswered
// (XRN_E_RX_FAILED or XRN_E_TIME_OUT from the receive) or could not be sent
// (XRN_E_TX_FAILED, a port that vanished) counting at least its reply
// time-out, so a module that stops answering, or a port that is gone, runs
// into the limit after as many polls as a module that answers with the
// wrong state would, a slow line counts its line time, and a fake clock in
// tests advances the same way.
//
// A status loop (the programming loop of procedure 1, each of the three
// stages of procedure 3, and procedure 2's read of "Verify") ends once this
// much time has passed without the awaited state, counted from the start of the loop or from the last poll at
// which the module reported a higher progress than before in that loop;
// programming a large image may take long, but never two minutes without a
// step forward. It ends with XRN_E_TX_FAILED when the last read of the loop
// could not be sent, with XRN_E_TIME_OUT otherwise.
//
// A poll of "Status" (procedure 3) or "Verify" (procedure 2) that brings no
// answer is made again, after the poll interval: one unanswered (a reply
// that comes late included), garbled, of the wrong length, answered busy, or
// not sent. Only an answer decides: a status outside the stage's, a verify
// value other than 1, or an error reply (which counts as status 0 and ends
// the run as such a status does; for "Verify" it is returned as it stands).
// Procedure 1's "Error" read is polled the same way: a poll that brings no
// answer to it is made again, an error reply ends the run, and "Progress"
// counts only in a poll whose "Error" read said 0; a failed "Progress" read
// is followed by a pause.
constexpr int32_t XRN_UPG_STATUS_LIMIT_MS = 120000;
// XrnWaitWhileBusy ends once this much time has passed without a read of
// "Busy" giving 0, with the same result as a status loop.
constexpr int32_t XRN_UPG_BUSY_LIMIT_MS = 120000;

// "Init", "Uploading", "Programming", "Finished"; "Unkown" for any other value.
const char *XrnUpgPhaseName(int32_t phase);

// Uploads a firmware image of `fileSize` bytes, read from the installed data
// source, with the procedure the module's device type selects.
// XRN_E_OUT_OF_MEM (nothing sent) while an upgrade or a transaction already
// runs on the handler state (a call from the idle hook);
// XRN_E_INVALID_PARAMETER (nothing sent) when the size is below 1 or no data
// source is installed; the failure of XrnGetUpgradeType as it stands;
// otherwise the result of XrnRunUpgrade.
XrnResult XrnUpgradeFirmware(int32_t fileSize);

// Whether the last request sent was the Reboot write: after an upload,
// whether its procedure ended with one (the others leave the restart to the
// module). The write awaits no reply.
bool XrnUpgradeEndedWithReboot();

// The result of that Reboot write: XRN_OK when it went out (or the
// procedure has none), else its failure (XRN_E_TX_FAILED: the port vanished
// or the line stalled before it was sent). A write that did not go out
// restarts nothing, however the port behaves afterwards.
XrnResult XrnUpgradeRebootResult();

// Reads the device type (category 1, setting 5) and stores its upgrade
// procedure (1, 2 or 3) in *procedure. XRN_E_INVALID_PARAMETER without an
// output (nothing sent); a failed read as it stands; XRN_E_NOT_SUPPORTED for
// a device type without a procedure. *procedure is written only on XRN_OK.
XrnResult XrnGetUpgradeType(int32_t *procedure);

// Runs one procedure over an image of `fileSize` bytes. Before anything is
// sent: XRN_E_OUT_OF_MEM (an upgrade or a transaction already runs on the
// handler state: a call from the idle hook), XRN_E_TXFUNC_NULL_PNTR, XRN_E_RXFUNC_NULL_PNTR, XRN_E_UPG_NULL_PNTR
// (no data source), XRN_E_INVALID_PARAMETER (procedure not 1 to 3, a size
// below 1, or for procedures 2 and 3 more than XRN_UPG_MAX_PARTS parts).
// Afterwards: the first failed read or write as it stands, the data
// source's failure, XRN_E_INVALID_MODE (procedure 2, "Mode" not 1),
// XRN_E_UPG_FAILED, XRN_E_UPG_VERIFY_FAILED, XRN_E_TIME_OUT or
// XRN_E_TX_FAILED (a time limit above), XRN_OUT_OF_RANGE (procedure 1, more
// than 65535 parts).
XrnResult XrnRunUpgrade(int32_t fileSize, int32_t procedure);

// Sends the first `length` bytes of XrnHandler.blockBuffer, unencoded, as the
// data of one write to category/setting/index. The reply's data are not kept:
// 2 bytes are expected for category 0x80 setting 2, none for category 0x85
// setting 3 and category 0x86 setting 7, length/2 for any other setting.
// XRN_E_INVALID_PARAMETER (nothing sent) for a length below 1 or above 2048;
// XRN_E_OUT_OF_MEM (nothing sent, the records untouched) while a transaction
// runs; otherwise the transaction's result.
XrnResult XrnWriteBlock(int32_t category, int32_t setting, int32_t index, int32_t length);

// Packs the first `count` bytes of XrnHandler.partBuffer into
// XrnHandler.blockBuffer: the bytes read as one bit stream, least significant
// bit of the first byte first, cut into 7-bit groups, each sent as 0x80 plus
// the group. Returns the packed length, ceil(8*count/7); a zero byte follows
// it. A count below 1 or above 1024 packs nothing and returns 0.
int32_t XrnPack7Bit(int32_t count);

// Reads category 1, setting 12 ("Busy") until a read succeeds with 0,
// pausing XRN_UPG_RETRY_DELAY_MS between reads; a failed read counts as
// busy. XRN_OK, or after XRN_UPG_BUSY_LIMIT_MS XRN_E_TX_FAILED when the last
// read could not be sent, XRN_E_TIME_OUT otherwise.
XrnResult XrnWaitWhileBusy();
