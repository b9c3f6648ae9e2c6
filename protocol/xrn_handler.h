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
// Clock hook (optional): milliseconds on a clock that never goes back. The
// transaction keeps its reply time-out on it across several receives.
using XrnClockFunc = int64_t (*)(void *context);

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
    int32_t category;  // decoded, equals the request's
    int32_t setting;   // decoded, equals the request's
    int32_t status;    // B: 0x42, E: 0x45, R: 1, anything else: 0
    int32_t index;     // decoded from an indexed reply; equals the request's when present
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
    // The clock and its context; none: std::chrono::steady_clock.
    XrnClockFunc ClockFunc;
    void *clockContext;
    // True while XrnTransact runs: a second one is refused.
    bool transacting;
    // True while XrnRunUpgrade runs: a second one is refused.
    bool upgrading;
    XrnRequest request;
    XrnReply reply;
    uint8_t frame[XRN_FRAME_BUFFER_SIZE];
    // Firmware upgrade: the host's functions and the engine's fixed buffers.
    XrnUpgReadFunc UpgReadFunc;
    XrnUpgProgressFunc UpgProgressFunc;
    uint8_t partBuffer[XRN_UPG_PART_SIZE];
    uint8_t blockBuffer[XRN_FRAME_BUFFER_SIZE];
};

// Sets one of the handler state's busy flags (transacting, upgrading) for
// the life of a scope.
class XrnBusyMark
{
  public:
    explicit XrnBusyMark(bool &flag) : flag_(flag) { flag_ = true; }
    ~XrnBusyMark() { flag_ = false; }
    XrnBusyMark(const XrnBusyMark &) = delete;
    XrnBusyMark &operator=(const XrnBusyMark &) = delete;

  private:
    bool &flag_;
};

// The one handler state of the program, zero at start.
extern XrnHandlerState XrnHandler;

// Stores the context and the four hooks; nothing removes them. Any clock
// installed before is removed (the steady clock counts again): a clock
// belongs to the transport it came with.
void XrnInstallHooks(void *context, XrnRxFunc rx, XrnTxFunc tx, XrnSleepFunc sleep, XrnIdleFunc idle);

// Stores the clock the transaction keeps its time-out on (null: the steady
// clock). A transport that runs on a clock of its own (a simulated line)
// installs it after its hooks.
void XrnInstallClock(void *context, XrnClockFunc clock);

// Stores the firmware data source and the progress report for XrnUpgradeFirmware.
void XrnInstallUpgradeFunctions(XrnUpgReadFunc read, XrnUpgProgressFunc progress);

// Returns the whole handler state to zero (no hooks). For tests and fuzzers.
void XrnResetHandler();

// Runs one transaction from XrnHandler.request and fills XrnHandler.reply.
// With ignoreReply set it sends, does not wait and returns XRN_REPLY_IGNORED.
//
// Refused with XRN_E_OUT_OF_MEM while another transaction runs on the
// handler state (one started from the idle hook): nothing is sent and the
// records and the frame buffer stay the running transaction's, since the
// handler has only the one set of them.
//
// Refused with XRN_E_INVALID_PARAMETER before anything is sent: a category
// without a catalogue row, a negative data length, data missing for a
// positive length, a request frame that would not fit the frame buffer, and
// (when a reply is awaited) an expected data count that is negative or whose
// reply would not fit the frame buffer.
//
// The reply is read frame by frame, all within one time-out (the
// category's), kept on the installed clock (XrnInstallClock) across the
// receives. The receive hook is asked only for bytes sure to come: first
// the shortest frame (11 bytes), then the rest of the expected reply, for a
// frame with letter E step by step through the short lengths 15 and 19.
// A healthy reply thus takes two receives, and a short error reply is taken
// as soon as its ETX is in.
// - Bytes before an STX (the rest of an earlier reply, noise) are dropped.
// - An STX before the frame's ETX starts a new frame; the cut one is dropped.
// - A whole frame that answers another request is dropped, and the receive
//   goes on for this request's reply: a frame whose category or setting is
//   not the low 8 bits of the request's, whose index is not the request's
//   (indexed categories, a frame long enough to carry one), or whose letter
//   does not answer the request (a read is answered by R, E or B, a write
//   by W, E or B, either case). The address is not compared. Such a frame
//   is recognised by its first bytes where they show it; the rest of it is
//   then skipped up to its ETX.
// - A frame too short to show its category, setting or letter counts as
//   this request's.
//
// This request's frame is decoded once its ETX is in. An ETX too early to
// leave room for address, category, setting, status letter, index (when
// indexed) and checksum gives XRN_E_INCOMPLETE_MSG, as does a frame that
// reaches the expected reply length without an ETX. The checksum covers the
// bytes between STX and the checksum digits; a mismatch gives
// XRN_E_INCORRECT_CHECKSUM.
//
// When the time-out passes first: XRN_E_ERROR_REPLY when the frame begun
// has letter E and 11, 15 or 19 bytes; XRN_E_RX_FAILED when no byte came at
// all; otherwise XRN_E_TIME_OUT (part of the reply came, or only bytes of
// other replies). Once the time-out has passed, one more receive (with a
// time-out of 0) takes what is already in before the transaction gives
// up. More bytes than a line at 115200 baud carries in the time-out also
// end the receive so, whatever the clock says. A receive result other than
// XRN_OK, XRN_E_TIME_OUT and XRN_E_RX_FAILED is returned as it stands. A
// hook that reports XRN_OK with another count than asked ends the receive
// with what it delivered: XRN_E_INCOMPLETE_MSG unless that holds a whole
// frame of this request.
//
// Decoded data go to reply.output, at most reply.dataCount (the expected
// count, as passed in) bytes of them, never more: the output is only assumed
// to hold that many. A null output receives nothing. On return
// reply.dataCount holds the number of data bytes the reply carried, which
// is below the expected count for a shorter frame and exceeds it only when
// the receive hook delivered more than it was asked for; the typed reads
// report these as XRN_GOT_NO_DATA, XRN_GOT_LESS_DATA and XRN_GOT_MORE_DATA.
XrnResult XrnTransact(bool ignoreReply);

// Milliseconds on the clock the transactions' time-outs are measured on: the
// installed clock hook (XrnInstallClock), or a monotonic clock without one.
int64_t XrnNowMs();

// After a write sent without awaiting its reply (the Reboot write): waits up
// to `waitMs` for the module's first byte through the receive hook and takes
// in the frame it may begin, up to its ETX (at most 64 bytes, 100 ms for each
// byte). A whole frame of another category or setting is a late reply to an
// earlier request: it is passed over and the wait goes on. XRN_E_ERROR_REPLY
// or XRN_E_BUSY_REPLY when a frame is the module's refusal of the write of
// `category`/`setting` (an error or busy reply with a good checksum: the
// module answered at once and did nothing); XRN_OK when nothing else came or
// other bytes did (for the Reboot write, the start of a restart).
// *anyByte (unless null): something other than late replies came.
XrnResult XrnAwaitRefusal(int32_t category, int32_t setting, int32_t waitMs, bool *anyByte = nullptr);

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

// Whether each of the `count` characters is a hex digit (upper or lower
// case); true for none.
bool XrnAllHexDigits(const uint8_t *text, int32_t count);

// The value of 1 to 16 hex digits (upper or lower case).
uint64_t XrnHexToNumber(const uint8_t *text, int32_t digits);
