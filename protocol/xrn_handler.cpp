// The handler state, the hooks and the transaction.
#include "xrn_handler.h"

#include <cstdint>
#include <cstring>

#include "xrn_catalogue.h"

XrnHandlerState XrnHandler = {};

namespace {

// Frame layout: STX, address, category and setting (two digits each), the
// letter, then for indexed categories four index digits.
constexpr int32_t kAddressAt = 1;
constexpr int32_t kCategoryAt = 3;
constexpr int32_t kSettingAt = 5;
constexpr int32_t kLetterAt = 7;
constexpr int32_t kIndexAt = 8;
constexpr int32_t kHeaderLength = 8; // STX to the letter
constexpr int32_t kIndexDigits = 4;
constexpr int32_t kChecksumDigits = 2;

// Lengths of an error reply that stops short of the expected length:
// without index and data, with index or with 4 data bytes, with both.
constexpr int32_t kShortErrorLengths[] = {11, 15, 19};

void CallIdle()
{
    if (XrnHandler.IdleFunc)
        XrnHandler.IdleFunc(XrnHandler.context);
}

int32_t HexByte(const uint8_t *text)
{
    return static_cast<int32_t>(XrnHexToNumber(text, 2));
}

bool IsLetter(uint8_t c, char upper)
{
    return c == static_cast<uint8_t>(upper) || c == static_cast<uint8_t>(upper - 'A' + 'a');
}

int32_t StatusOfLetter(uint8_t letter)
{
    if (IsLetter(letter, 'B'))
        return 0x42;
    if (IsLetter(letter, 'E'))
        return 0x45;
    if (IsLetter(letter, 'R'))
        return 1;
    return 0;
}

// Builds the request frame in the frame buffer; returns its length up to and
// including ETX, or -1 when the request cannot be framed.
int32_t BuildRequest(bool indexed)
{
    XrnRequest &request = XrnHandler.request;
    uint8_t *frame = XrnHandler.frame;
    if (request.dataLength < 0 || (request.dataLength > 0 && request.data == nullptr))
        return -1;
    const int64_t dataChars = request.hexEncode ? 2 * int64_t{request.dataLength} : request.dataLength;
    const int64_t length = kHeaderLength + (indexed ? kIndexDigits : 0) + dataChars + kChecksumDigits + 1;
    if (length + 1 > XRN_FRAME_BUFFER_SIZE) // the zero byte after ETX must fit too
        return -1;

    int32_t at = 0;
    frame[at++] = XRN_STX;
    // The module answers to one address; the frame always carries it.
    const uint8_t head[] = {static_cast<uint8_t>(XRN_MODULE_ADDRESS), static_cast<uint8_t>(request.category),
                            static_cast<uint8_t>(request.setting)};
    at += XrnBytesToHex(head, 3, frame + at, true);
    frame[at++] = request.read ? 'r' : 'w';
    if (indexed) {
        const uint8_t index[] = {static_cast<uint8_t>(request.index >> 8), static_cast<uint8_t>(request.index)};
        at += XrnBytesToHex(index, 2, frame + at, true);
    }
    if (request.dataLength > 0) {
        if (request.hexEncode) {
            at += XrnBytesToHex(request.data, request.dataLength, frame + at, request.inOrder);
        } else {
            std::memcpy(frame + at, request.data, static_cast<size_t>(request.dataLength));
            at += request.dataLength;
        }
    }
    request.checksum = XrnChecksum(frame + 1, at - 1);
    at += XrnBytesToHex(&request.checksum, 1, frame + at, true);
    frame[at++] = XRN_ETX;
    frame[at] = 0;
    return at;
}

// Checks and decodes a received reply of `received` bytes.
XrnResult DecodeReply(int32_t received, bool indexed)
{
    const XrnRequest &request = XrnHandler.request;
    XrnReply &reply = XrnHandler.reply;
    const uint8_t *frame = XrnHandler.frame;

    if (received < 1 || frame[0] != XRN_STX)
        return XRN_E_INCOMPLETE_MSG;
    int32_t etx = -1;
    for (int32_t i = 1; i < received; ++i) {
        if (frame[i] == XRN_ETX) {
            etx = i;
            break;
        }
    }
    const int32_t dataStart = kHeaderLength + (indexed ? kIndexDigits : 0);
    // An ETX this early leaves no room for the fields before the data and
    // the checksum: nothing is decoded from such a frame.
    if (etx < dataStart + kChecksumDigits)
        return XRN_E_INCOMPLETE_MSG;

    const int32_t checksumAt = etx - kChecksumDigits;
    reply.checksum = static_cast<uint8_t>(HexByte(frame + checksumAt));
    if (reply.checksum != XrnChecksum(frame + 1, checksumAt - 1))
        return XRN_E_INCORRECT_CHECKSUM;

    reply.address = HexByte(frame + kAddressAt);
    reply.category = HexByte(frame + kCategoryAt);
    reply.setting = HexByte(frame + kSettingAt);
    if (reply.category != (request.category & 0xFF) || reply.setting != (request.setting & 0xFF))
        return XRN_E_INCORRECT_REPLY;

    reply.status = StatusOfLetter(frame[kLetterAt]);
    if (indexed)
        reply.index = static_cast<int32_t>(XrnHexToNumber(frame + kIndexAt, kIndexDigits));

    const int32_t capacity = reply.dataCount;
    reply.dataCount =
        XrnHexToBytesBounded(frame + dataStart, checksumAt - dataStart, reply.output, capacity, reply.inOrder);

    CallIdle();
    if (reply.status == 0x45)
        return XRN_E_ERROR_REPLY;
    if (reply.status == 0x42)
        return XRN_E_BUSY_REPLY;
    return XRN_OK;
}

} // namespace

void XrnInstallHooks(void *context, XrnRxFunc rx, XrnTxFunc tx, XrnSleepFunc sleep, XrnIdleFunc idle)
{
    XrnHandler.context = context;
    XrnHandler.RxFunc = rx;
    XrnHandler.TxFunc = tx;
    XrnHandler.SleepFunc = sleep;
    XrnHandler.IdleFunc = idle;
}

void XrnInstallUpgradeFunctions(XrnUpgReadFunc read, XrnUpgProgressFunc progress)
{
    XrnHandler.UpgReadFunc = read;
    XrnHandler.UpgProgressFunc = progress;
}

void XrnResetHandler()
{
    XrnHandler = XrnHandlerState{};
}

XrnResult XrnTransact(bool ignoreReply)
{
    if (XrnHandler.TxFunc == nullptr)
        return XRN_E_TXFUNC_NULL_PNTR;
    if (XrnHandler.RxFunc == nullptr || XrnHandler.SleepFunc == nullptr)
        return XRN_E_RXFUNC_NULL_PNTR;
    CallIdle();

    const XrnCategoryRow *category = XrnFindCategory(XrnHandler.request.category);
    if (category == nullptr || category->timeoutMs == -1)
        return XRN_E_INVALID_PARAMETER;
    const bool indexed = category->indexed == 1;

    // The exact length of a full reply: STX, address, category, setting,
    // letter, index, the data digits, checksum, ETX.
    int32_t replyLength = 0;
    if (!ignoreReply) {
        const int64_t expected = XrnHandler.reply.dataCount;
        const int64_t length = 2 * (expected + 4) + 3 + (indexed ? kIndexDigits : 0);
        if (expected < 0 || length + 1 > XRN_FRAME_BUFFER_SIZE)
            return XRN_E_INVALID_PARAMETER;
        replyLength = static_cast<int32_t>(length);
    }

    const int32_t frameLength = BuildRequest(indexed);
    if (frameLength < 0)
        return XRN_E_INVALID_PARAMETER;

    CallIdle();
    const XrnResult sent = XrnHandler.TxFunc(XrnHandler.context, XRN_MODULE_ADDRESS, XrnHandler.frame, frameLength);
    if (sent != XRN_OK)
        return sent;
    CallIdle();
    if (ignoreReply)
        return XRN_REPLY_IGNORED;

    XrnHandler.frame[replyLength] = 0;
    int32_t received = 0;
    const XrnResult r = XrnHandler.RxFunc(XrnHandler.context, XRN_MODULE_ADDRESS, XrnHandler.frame, replyLength,
                                          &received, category->timeoutMs);
    // Only the bytes the hook says it received are looked at, and never more
    // than the frame buffer holds.
    if (received < 0)
        received = 0;
    if (received > XRN_FRAME_BUFFER_SIZE)
        received = XRN_FRAME_BUFFER_SIZE;

    if (r == XRN_E_TIME_OUT) {
        // A module that refuses a request may answer with a frame shorter
        // than the full reply; the receive then ends at its time-out.
        if (received > kLetterAt && IsLetter(XrnHandler.frame[kLetterAt], 'E')) {
            for (int32_t length : kShortErrorLengths) {
                if (received == length)
                    return XRN_E_ERROR_REPLY;
            }
        }
        return XRN_E_TIME_OUT;
    }
    if (r != XRN_OK)
        return r;
    return DecodeReply(received, indexed);
}
