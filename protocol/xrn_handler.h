// The message layer to the module: one global handler state, four transport
// hooks, and the transaction that turns the request record into a frame,
// sends it and checks the reply. Plain functions, fixed buffers, no
// allocation, nothing printed; every failure is an XrnResult.
#pragma once

#include <cstdint>

#include "xrn_result.h"

constexpr uint8_t XRN_STX = 0x02;
constexpr uint8_t XRN_ETX = 0x03;
constexpr int32_t XRN_MODULE_ADDRESS = 0x40;
constexpr int32_t XRN_FRAME_BUFFER_SIZE = 2064;
constexpr int32_t XRN_UPG_PART_SIZE = 1024; // raw firmware bytes per part
constexpr int32_t XRN_UPG_MAX_BLOCK = 2048; // largest encoded upload block

// Receive hook: read until exactly `wanted` bytes are in `buffer` or
// `timeoutMs` has passed; store the count in *received. XRN_OK when all
// arrived, XRN_E_TIME_OUT when some but not all, XRN_E_RX_FAILED when none.
using XrnRxFunc = XrnResult (*)(void *context, int32_t address, uint8_t *buffer, int32_t wanted, int32_t *received,
                                int32_t timeoutMs);
// Transmit hook: send all `length` bytes; XRN_OK or XRN_E_TX_FAILED.
using XrnTxFunc = XrnResult (*)(void *context, int32_t address, const uint8_t *buffer, int32_t length);
// Sleep hook: wait that many milliseconds. The result is ignored.
using XrnSleepFunc = int32_t (*)(void *context, int32_t milliseconds);
// Idle hook (optional): lets the host service its user interface. Result ignored.
using XrnIdleFunc = int32_t (*)(void *context);

// Firmware data source: deliver the next `count` bytes of the image, in file
// order; XRN_OK or XRN_E_UPG_FILE_ERROR.
using XrnUpgReadFunc = XrnResult (*)(uint8_t *buffer, int32_t count);
// Progress report: phase (XrnUpgPhase) and percentage. Optional.
using XrnUpgProgressFunc = void (*)(void *context, int32_t phase, int8_t percent);

struct XrnRequest {
    int32_t address;     // always XRN_MODULE_ADDRESS
    int32_t category;    // low 8 bits are sent
    int32_t setting;     // low 8 bits are sent
    bool read;           // true: letter r; false: letter w
    int32_t index;       // low 16 bits, sent only for indexed categories
    const uint8_t *data; // bytes of a write; may be null when dataLength is 0
    int32_t dataLength;
    bool hexEncode;   // true: two hex digits per byte; false: bytes copied unchanged
    bool inOrder;     // hex encoding: true memory order, false last byte first
    uint8_t checksum; // out: the checksum the transaction computed
};

struct XrnReply {
    int32_t address;   // decoded, not checked
    int32_t category;  // decoded, must equal the request's
    int32_t setting;   // decoded, must equal the request's
    int32_t status;    // B: 0x42, E: 0x45, R: 1, anything else: 0
    int32_t index;     // decoded from an indexed reply, not checked
    uint8_t checksum;  // as received
    int32_t dataCount; // in: data bytes expected (sizes the receive); out: bytes decoded
    bool inOrder;      // true: bytes in text order; false: last pair stored first
    uint8_t *output;   // receives the decoded data; must hold the expected count
};

struct XrnHandlerState {
    void *context;
    XrnRxFunc RxFunc;
    XrnTxFunc TxFunc;
    XrnSleepFunc SleepFunc;
    XrnIdleFunc IdleFunc;
    XrnRequest request;
    XrnReply reply;
    uint8_t frame[XRN_FRAME_BUFFER_SIZE];
    // Firmware upgrade: the host's functions and the engine's fixed buffers.
    XrnUpgReadFunc UpgReadFunc;
    XrnUpgProgressFunc UpgProgressFunc;
    uint8_t partBuffer[XRN_UPG_PART_SIZE];
    uint8_t blockBuffer[XRN_FRAME_BUFFER_SIZE];
};

// The one handler state of the program, zero at start.
extern XrnHandlerState XrnHandler;

// Stores the context and the four hooks; nothing removes them.
void XrnInstallHooks(void *context, XrnRxFunc rx, XrnTxFunc tx, XrnSleepFunc sleep, XrnIdleFunc idle);

// Stores the firmware data source and the progress report for XrnUpgradeFirmware.
void XrnInstallUpgradeFunctions(XrnUpgReadFunc read, XrnUpgProgressFunc progress);

// Returns the whole handler state to zero (no hooks). For tests and fuzzers.
void XrnResetHandler();

// Runs one transaction from XrnHandler.request and fills XrnHandler.reply.
// With ignoreReply set it sends, does not wait and returns XRN_REPLY_IGNORED.
//
// Refused with XRN_E_INVALID_PARAMETER before anything is sent: a category
// without a catalogue row, a negative data length, data missing for a
// positive length, a request frame that would not fit the frame buffer, and
// (when a reply is awaited) an expected data count that is negative or whose
// reply would not fit the frame buffer.
//
// The reply is read only within the bytes received. A reply whose ETX stands
// too early to hold address, category, setting, status letter, index (when
// indexed) and checksum gives XRN_E_INCOMPLETE_MSG. The checksum covers the
// bytes between STX and the checksum digits. Category and setting are
// compared with the low 8 bits of the request's.
//
// Decoded data go to reply.output, at most reply.dataCount (the expected
// count, as passed in) bytes of them, never more: the output is only assumed
// to hold that many. A null output receives nothing. On return
// reply.dataCount holds the number of data bytes the reply carried, which
// exceeds the expected count only when the receive hook delivered more than
// it was asked for; the typed reads report that as XRN_GOT_MORE_DATA.
XrnResult XrnTransact(bool ignoreReply);

// Two's complement of the 8-bit sum of the bytes.
uint8_t XrnChecksum(const uint8_t *bytes, int32_t length);

// Writes 2*count upper-case hex digits; with inOrder false it starts at the
// last source byte. Returns 2*count.
int32_t XrnBytesToHex(const uint8_t *source, int32_t count, uint8_t *target, bool inOrder);

// Decodes digit pairs into bytes; with inOrder false the last pair lands in
// target[0]. Returns the number of bytes written (digits/2, plus one for an
// odd count); 0 for a count below 1.
int32_t XrnHexToBytes(const uint8_t *text, int32_t digits, uint8_t *target, bool inOrder);

// As XrnHexToBytes, but stores only the bytes whose place in the target lies
// below `capacity` (with inOrder false: the last `capacity` pairs, that is the
// low-order bytes of a number). Returns the number of bytes the digits carry,
// which may exceed `capacity`; a null target stores nothing.
int32_t XrnHexToBytesBounded(const uint8_t *text, int32_t digits, uint8_t *target, int32_t capacity, bool inOrder);

// The value of 1 to 16 hex digits (upper or lower case).
uint64_t XrnHexToNumber(const uint8_t *text, int32_t digits);
