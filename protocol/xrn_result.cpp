/*
 * Maps result codes to their enum names and singles out the failures where a request went out but
 * no intact reply came back.
 */
#include "xrn_result.h"

const char *XrnResultName(XrnResult result)
{
    // The code itself is the index, so entries must keep the enum's order: 13 gives
    // "XRN_E_TIME_OUT".
    static const char *const names[] = {
        "XRN_OK",
        "XRN_E_ERROR_REPLY",
        "XRN_E_INCOMPLETE_MSG",
        "XRN_E_INCORRECT_CHECKSUM",
        "XRN_E_INCORRECT_REPLY",
        "XRN_E_INVALID_PARAMETER",
        "XRN_E_INVALID_MODE",
        "XRN_E_NOT_SUPPORTED",
        "XRN_E_NULL_PNTR",
        "XRN_E_OUT_OF_MEM",
        "XRN_E_PORT_CLOSED",
        "XRN_E_RX_FAILED",
        "XRN_E_RXFUNC_NULL_PNTR",
        "XRN_E_TIME_OUT",
        "XRN_E_TX_FAILED",
        "XRN_E_TXFUNC_NULL_PNTR",
        "XRN_E_UPG_FAILED",
        "XRN_E_UPG_FILE_ERROR",
        "XRN_E_UPG_FILE_INVALID_CHECKSUM",
        "XRN_E_UPG_NULL_PNTR",
        "XRN_E_UPG_VERIFY_FAILED",
        "XRN_E_BUSY_REPLY",
        "XRN_GOT_LESS_DATA",
        "XRN_GOT_MORE_DATA",
        "XRN_GOT_NO_DATA",
        "XRN_REPLY_IGNORED",
        "XRN_OUT_OF_RANGE",
    };
    // Catches a missing or extra name, but not two swapped ones.
    static_assert(sizeof names / sizeof names[0] == XRN_RESULT_LAST + 1);
    return result >= 0 && result <= XRN_RESULT_LAST ? names[result] : nullptr;
}

bool XrnReplyLost(XrnResult result)
{
    // Error and busy replies are left out because they arrived intact: the module did answer.
    return result == XRN_E_RX_FAILED || result == XRN_E_TIME_OUT || result == XRN_E_INCORRECT_CHECKSUM ||
           result == XRN_E_INCOMPLETE_MSG || result == XRN_E_INCORRECT_REPLY;
}
