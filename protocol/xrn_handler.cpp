// The handler state, the hooks and the transaction.
#include "xrn_handler.h"

#include <algorithm>
#include <chrono>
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
// without index and data, with index or with 4 data bytes, with both. The
// first is also the shortest frame there is.
constexpr int32_t kShortErrorLengths[] = {11, 15, 19};
constexpr int32_t kShortestFrame = 11;

// Bytes a line at 115200 baud (10 bits a byte) carries in a millisecond,
// rounded up: a receive that has taken more than that many per millisecond
// of its time-out is being fed faster than any line feeds it.
constexpr int64_t kLineBytesPerMs = 12;

// Milliseconds a frame of `length` bytes takes on a line at 115200 baud (10
// bits a byte), rounded down. The transmit hook returns once the driver has
// the frame, before the line has carried it: a firmware block of 1186 bytes
// is still on its way for about 100 ms, and the module can answer only once
// the whole frame is in.
constexpr int64_t kLineBitsPerSecond = 115200;
int32_t LineTimeMs(int32_t length)
{
    return static_cast<int32_t>(int64_t{length} * 10 * 1000 / kLineBitsPerSecond);
}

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

// Whether the text of a frame whose checksum matched is what a module
// sends in a reply that answers: hex digits wherever digits belong and, when the request went out
// as hex text (every setting's read and write), its data in whole bytes.
// Damage the checksum cannot see (a byte lost together with a checksum digit
// that happens to match, two changes that cancel out in the sum) would
// otherwise decode as a value: a read short of one digit gave its setting's
// full size, with a wrong value and no error.
bool WellFormed(int32_t dataStart, int32_t checksumAt)
{
    const uint8_t *frame = XrnHandler.frame;
    const int32_t dataDigits = checksumAt - dataStart;
    if (!XrnAllHexDigits(frame + kAddressAt, kLetterAt - kAddressAt) ||
        !XrnAllHexDigits(frame + kLetterAt + 1, dataStart - kLetterAt - 1) ||
        !XrnAllHexDigits(frame + checksumAt, kChecksumDigits))
        return false;
    if (!XrnHandler.request.hexEncode)
        return true; // a firmware block: its echo is not kept
    return dataDigits % 2 == 0 && XrnAllHexDigits(frame + dataStart, dataDigits);
}

// Checks and decodes a received reply of `received` bytes.
XrnResult DecodeReply(int32_t received, bool indexed)
{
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
    // A refusal or busy reply fails whatever its text; a reply taken as
    // success must be well formed.
    const uint8_t letter = frame[kLetterAt];
    if (!IsLetter(letter, 'E') && !IsLetter(letter, 'B') && !WellFormed(dataStart, checksumAt))
        return XRN_E_INCOMPLETE_MSG;

    // Category, setting, letter and index were compared with the request's
    // before the frame was taken for its reply.
    reply.address = HexByte(frame + kAddressAt);
    reply.category = HexByte(frame + kCategoryAt);
    reply.setting = HexByte(frame + kSettingAt);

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

int64_t NowMs()
{
    if (XrnHandler.ClockFunc)
        return XrnHandler.ClockFunc(XrnHandler.clockContext);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether a letter answers the request: R for a read, W for a write, E and B
// for both.
bool LetterAnswers(uint8_t letter, bool read)
{
    return IsLetter(letter, read ? 'R' : 'W') || IsLetter(letter, 'E') || IsLetter(letter, 'B');
}

// Whether the `length` bytes of a frame at the start of the frame buffer
// (STX first; the ETX, if any, last) may answer the request: each field the
// bytes hold before the ETX (or the end, for a frame still coming) is
// compared; a field they do not hold cannot rule the frame out.
bool MayAnswer(int32_t length, bool complete, bool indexed)
{
    const XrnRequest &request = XrnHandler.request;
    const uint8_t *frame = XrnHandler.frame;
    const int32_t held = complete ? length - 1 : length; // bytes before the ETX
    if (held >= kSettingAt + 2 && (HexByte(frame + kCategoryAt) != (request.category & 0xFF) ||
                                   HexByte(frame + kSettingAt) != (request.setting & 0xFF)))
        return false;
    if (held > kLetterAt && !LetterAnswers(frame[kLetterAt], request.read))
        return false;
    // A whole frame holds an index when its index and checksum digits fit
    // before the ETX; a frame still coming once the index digits are in (an
    // error reply without index has its ETX where the index would end).
    const int32_t indexNeeds = kIndexAt + kIndexDigits + (complete ? kChecksumDigits : 0);
    if (indexed && held >= indexNeeds &&
        static_cast<int32_t>(XrnHexToNumber(frame + kIndexAt, kIndexDigits)) != (request.index & 0xFFFF))
        return false;
    return true;
}

// The receive of one reply, frame by frame. The frame buffer holds only the
// frame being received, STX first; bytes that answer other requests never
// stay in it.
class ReplyReceiver
{
  public:
    ReplyReceiver(int32_t replyLength, int32_t timeoutMs, bool indexed)
        : replyLength_(replyLength), timeoutMs_(timeoutMs), indexed_(indexed),
          byteLimit_(kLineBytesPerMs * timeoutMs + XRN_FRAME_BUFFER_SIZE)
    {
    }

    XrnResult Run()
    {
        const int64_t start = NowMs();
        bool first = true;
        for (;;) {
            const int32_t wanted = NextCount();
            if (wanted <= 0) // this request's frame reached its length without an ETX
                return XRN_E_INCOMPLETE_MSG;
            int32_t left = timeoutMs_;
            if (!first) {
                const int64_t spent = NowMs() - start;
                left = spent >= timeoutMs_ ? 0 : static_cast<int32_t>(timeoutMs_ - std::max<int64_t>(spent, 0));
                // Past the time-out one more receive takes what is already
                // in (a reply complete while the host was busy); then it ends.
                if (left == 0 && lookedLast_)
                    return TimedOut();
                lookedLast_ = left == 0;
            }
            first = false;

            int32_t got = 0;
            const XrnResult r =
                XrnHandler.RxFunc(XrnHandler.context, XRN_MODULE_ADDRESS, XrnHandler.frame + have_, wanted, &got, left);
            if (r != XRN_OK && r != XRN_E_TIME_OUT && r != XRN_E_RX_FAILED)
                return r;
            // Only the bytes the hook says it received are looked at (none
            // when it says none came), and never more than the buffer holds.
            if (r == XRN_E_RX_FAILED || got < 0)
                got = 0;
            got = std::min(got, XRN_FRAME_BUFFER_SIZE - have_);
            taken_ += got;
            if (got > 0)
                anyByte_ = true;

            const XrnResult found = Take(got);
            if (found != kGoOn)
                return found;
            if (r == XRN_OK && got != wanted) // a hook outside its contract
                return XRN_E_INCOMPLETE_MSG;
            if (r != XRN_OK || taken_ > byteLimit_)
                return TimedOut();
        }
    }

  private:
    static constexpr XrnResult kGoOn = -1;

    // How many bytes to ask for next: enough for the shortest frame, then
    // for the length this frame may end at (for letter E the short error
    // lengths first). While skipping the rest of another request's frame:
    // the shortest frame, sure to come since this request's reply (at least
    // that long) follows what is left of the other one. 0: this request's
    // frame is as long as its reply and still has no ETX.
    int32_t NextCount() const
    {
        if (have_ < kShortestFrame)
            return kShortestFrame - have_;
        if (IsLetter(XrnHandler.frame[kLetterAt], 'E')) {
            for (int32_t length : kShortErrorLengths) {
                if (length > have_ && length < replyLength_)
                    return length - have_;
            }
        }
        return replyLength_ - have_;
    }

    // Looks at `got` new bytes after the `have_` kept: drops what answers no
    // one or another request; decodes this request's frame once whole. The
    // bytes kept move down in place (the write position never passes the
    // read position).
    XrnResult Take(int32_t got)
    {
        uint8_t *frame = XrnHandler.frame;
        const int32_t end = have_ + got;
        int32_t kept = have_;
        for (int32_t i = have_; i < end; ++i) {
            const uint8_t b = frame[i];
            if (b == XRN_STX) { // a frame starts; one cut short before it goes
                skipping_ = false;
                frame[0] = b;
                kept = 1;
                continue;
            }
            if (skipping_) {
                skipping_ = b != XRN_ETX;
                continue;
            }
            if (kept == 0) // outside any frame
                continue;
            frame[kept++] = b;
            if (b == XRN_ETX) {
                if (MayAnswer(kept, true, indexed_)) {
                    have_ = kept;
                    return Decode();
                }
                kept = 0; // another request's reply
            }
        }
        have_ = kept;
        if (have_ > 0 && !MayAnswer(have_, false, indexed_)) {
            // Another request's frame, still coming: its rest is skipped.
            have_ = 0;
            skipping_ = true;
        }
        return kGoOn;
    }

    // This request's whole frame. An error reply of a short length counts as
    // one also where it cannot be decoded (no index in it, for an indexed
    // category).
    XrnResult Decode() const
    {
        const XrnResult r = DecodeReply(have_, indexed_);
        if (r == XRN_E_INCOMPLETE_MSG && IsShortError())
            return XRN_E_ERROR_REPLY;
        return r;
    }

    bool IsShortError() const
    {
        if (have_ <= kLetterAt || !IsLetter(XrnHandler.frame[kLetterAt], 'E'))
            return false;
        for (int32_t length : kShortErrorLengths) {
            if (have_ == length)
                return true;
        }
        return false;
    }

    XrnResult TimedOut() const
    {
        // A module that refuses a request may answer with a frame shorter
        // than the full reply.
        if (!skipping_ && IsShortError())
            return XRN_E_ERROR_REPLY;
        return anyByte_ ? XRN_E_TIME_OUT : XRN_E_RX_FAILED;
    }

    const int32_t replyLength_;
    const int32_t timeoutMs_;
    const bool indexed_;
    const int64_t byteLimit_;
    int32_t have_ = 0;      // bytes of the frame being received, STX first
    bool skipping_ = false; // skipping the rest of another request's frame
    bool anyByte_ = false;
    bool lookedLast_ = false; // a receive has been made past the time-out
    int64_t taken_ = 0;
};

} // namespace

void XrnInstallHooks(void *context, XrnRxFunc rx, XrnTxFunc tx, XrnSleepFunc sleep, XrnIdleFunc idle)
{
    XrnHandler.context = context;
    XrnHandler.RxFunc = rx;
    XrnHandler.TxFunc = tx;
    XrnHandler.SleepFunc = sleep;
    XrnHandler.IdleFunc = idle;
    XrnHandler.ClockFunc = nullptr;
    XrnHandler.clockContext = nullptr;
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

void XrnInstallClock(void *context, XrnClockFunc clock)
{
    XrnHandler.clockContext = context;
    XrnHandler.ClockFunc = clock;
}

XrnResult XrnTransact(bool ignoreReply)
{
    // The running transaction keeps the records and the frame buffer.
    if (XrnHandler.transacting)
        return XRN_E_OUT_OF_MEM;
    const XrnBusyMark mark(XrnHandler.transacting);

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

    // The reply time-out counts from the moment the request can have reached
    // the module, not from the moment the driver took it.
    return ReplyReceiver(replyLength, category->timeoutMs + LineTimeMs(frameLength), indexed).Run();
}

XrnResult XrnAwaitRefusal(int32_t category, int32_t setting, int32_t waitMs, bool *anyByte)
{
    constexpr int32_t kMostBytes = 64;
    constexpr int32_t kRestOfFrameMs = 100;
    bool ignored = false;
    if (anyByte == nullptr)
        anyByte = &ignored;
    *anyByte = false;
    if (!XrnHandler.RxFunc)
        return XRN_OK;
    const int64_t end = NowMs() + waitMs;
    for (;;) {
        const int64_t left = std::max<int64_t>(end - NowMs(), 0);
        uint8_t bytes[kMostBytes] = {};
        int32_t received = 0;
        XrnHandler.RxFunc(XrnHandler.context, XRN_MODULE_ADDRESS, bytes, 1, &received, static_cast<int32_t>(left));
        if (received < 1)
            return XRN_OK;
        if (bytes[0] != XRN_STX) {
            *anyByte = true;
            return XRN_OK;
        }
        // The rest of the frame, up to its ETX: what follows it is not taken.
        int32_t count = 1;
        while (count < kMostBytes && bytes[count - 1] != XRN_ETX) {
            int32_t one = 0;
            XrnHandler.RxFunc(XrnHandler.context, XRN_MODULE_ADDRESS, bytes + count, 1, &one, kRestOfFrameMs);
            if (one < 1)
                break;
            ++count;
        }
        const int32_t etx = bytes[count - 1] == XRN_ETX ? count - 1 : -1;
        // STX, address, category, setting, the letter, any data, the checksum, ETX.
        const bool whole = etx >= kHeaderLength + kChecksumDigits &&
                           XrnAllHexDigits(bytes + kAddressAt, kLetterAt - kAddressAt) &&
                           XrnAllHexDigits(bytes + etx - kChecksumDigits, kChecksumDigits) &&
                           HexByte(bytes + etx - kChecksumDigits) == XrnChecksum(bytes + 1, etx - kChecksumDigits - 1);
        const bool ours = whole && HexByte(bytes + kCategoryAt) == category && HexByte(bytes + kSettingAt) == setting;
        // A whole frame of another request is a late reply to it, sent
        // before the write was taken: no sign of a restart, and a refusal
        // may still follow it.
        if (whole && !ours)
            continue;
        *anyByte = true;
        if (!ours)
            return XRN_OK;
        if (IsLetter(bytes[kLetterAt], 'E'))
            return XRN_E_ERROR_REPLY;
        return IsLetter(bytes[kLetterAt], 'B') ? XRN_E_BUSY_REPLY : XRN_OK;
    }
}

int64_t XrnNowMs()
{
    return NowMs();
}
