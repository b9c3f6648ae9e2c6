// Result codes of every module protocol operation.
#pragma once

#include <cstdint>

// Signed 32-bit result of every protocol operation; XRN_OK (0) is success.
using XrnResult = int32_t;

enum XrnResultCode : XrnResult {
    XRN_OK = 0,
    XRN_E_ERROR_REPLY = 1, // the module answered with status letter E
    XRN_E_INCOMPLETE_MSG =
        2, // the reply's frame has no ETX within the reply's length, or is too short to hold its fields
    XRN_E_INCORRECT_CHECKSUM = 3, // reply checksum does not match
    XRN_E_INCORRECT_REPLY = 4,    // defined, produced by no operation: a frame naming another category or setting is
                                  // another request's reply and is skipped
    XRN_E_INVALID_PARAMETER = 5,  // bad argument; nothing was sent
    XRN_E_INVALID_MODE = 6,       // module not in the mode the upgrade procedure needs
    XRN_E_NOT_SUPPORTED = 7,      // the device type has no upgrade procedure
    XRN_E_NULL_PNTR = 8,          // defined, produced by no operation
    XRN_E_OUT_OF_MEM = 9,         // the handler's one set of buffers is taken: a transaction or an upgrade already runs
                                  // (started from the idle hook); nothing was sent
    XRN_E_PORT_CLOSED = 10,       // defined, produced by no operation
    XRN_E_RX_FAILED = 11,         // the receive hook got no byte before its time-out
    XRN_E_RXFUNC_NULL_PNTR = 12,  // no receive hook, or no sleep hook, installed
    XRN_E_TIME_OUT = 13,          // some bytes, but not the whole reply, before the time-out
    XRN_E_TX_FAILED = 14,         // the transmit hook could not send the whole frame
    XRN_E_TXFUNC_NULL_PNTR = 15,  // no transmit hook installed
    XRN_E_UPG_FAILED = 16,        // the module reported a failed upgrade
    XRN_E_UPG_FILE_ERROR = 17,    // the firmware data source could not deliver data
    XRN_E_UPG_FILE_INVALID_CHECKSUM = 18, // defined, produced by no operation
    XRN_E_UPG_NULL_PNTR = 19,             // no firmware data source supplied
    XRN_E_UPG_VERIFY_FAILED = 20,         // the module reported a failed verification
    XRN_E_BUSY_REPLY = 21,                // the module answered with status letter B
    XRN_GOT_LESS_DATA = 22,               // reply carried fewer data bytes than the setting's size
    XRN_GOT_MORE_DATA = 23,               // reply carried more data bytes than the setting's size
    XRN_GOT_NO_DATA = 24,                 // reply carried no data bytes
    XRN_REPLY_IGNORED = 25,               // request sent, no reply awaited (the Reboot write)
    XRN_OUT_OF_RANGE = 26,                // value too large for the setting's size
};

// The highest defined result code.
constexpr XrnResult XRN_RESULT_LAST = XRN_OUT_OF_RANGE;

// The name of a result code as it stands in the enum above ("XRN_E_TIME_OUT"),
// for every code 0 to XRN_RESULT_LAST including 21. Returns nullptr for any
// other value; callers choose their own text for those.
const char *XrnResultName(XrnResult result);

// Whether the request went out but no whole, intact reply came back:
// nothing, too little, or a damaged or malformed frame. The module may have
// acted on the request or not, and another try may fare better.
bool XrnReplyLost(XrnResult result);
