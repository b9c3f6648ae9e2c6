// The transaction and the typed operations against receive and transmit
// hooks that answer from the fuzz input: a line that carries, after each
// request, what an earlier one left (noise, another request's reply, a cut
// frame) and then a well-formed reply with any letter, index and data or raw
// bytes of any length; receives that hand over as asked, fewer or more bytes
// (up to the room in the frame buffer), counts that lie (negative, beyond
// what was asked, beyond the buffer), and any receive or transmit result.
//
// Every output lives in a heap block of exactly the size the caller promised,
// so that AddressSanitizer sees any write past it. The harness also checks:
// the result is a defined code or a hook's own result handed back; refused
// requests send nothing; every frame sent is well formed and fits the frame
// buffer; a reply is awaited only when it should be, and no receive asks
// for bytes beyond the end of the expected reply.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "xrn_catalogue.h"
#include "xrn_handler.h"
#include "xrn_setting_access.h"

namespace {

struct Input {
    const uint8_t *data;
    size_t size;
    size_t at = 0;

    uint8_t Byte() { return at < size ? data[at++] : 0; }
    int32_t Int16() { return static_cast<int16_t>(Byte() | Byte() << 8); }
    int32_t Int32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return static_cast<int32_t>(v);
    }
};

struct Link {
    Input input{nullptr, 0};
    uint8_t lastFrame[XRN_FRAME_BUFFER_SIZE];
    int32_t lastLength = 0;
    int txCalls = 0;
    int rxCalls = 0;
    int32_t replyLength = 0;                 // of the full reply the last request expects
    bool overDelivered = false;              // a receive reported more bytes than asked
    uint8_t line[3 * XRN_FRAME_BUFFER_SIZE]; // what came after the last request
    int32_t lineLength = 0;
    int32_t lineAt = 0;
    bool lineMade = false;
    XrnResult hookResult = XRN_OK; // the last odd result a hook gave
    bool hookGaveOddResult = false;
};

Link wire;

void Check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "transact fuzzer: %s\n", what);
        std::abort();
    }
}

// A result that is none of the hook contract's own.
XrnResult OddResult()
{
    const XrnResult r = static_cast<int8_t>(wire.input.Byte());
    wire.hookResult = r;
    wire.hookGaveOddResult = true;
    return r;
}

XrnResult Tx(void *, int32_t address, const uint8_t *buffer, int32_t length)
{
    ++wire.txCalls;
    Check(address == XRN_MODULE_ADDRESS, "hook address");
    Check(length >= 11 && length < XRN_FRAME_BUFFER_SIZE, "frame length");
    Check(buffer[0] == XRN_STX && buffer[length - 1] == XRN_ETX, "frame markers");
    Check(buffer[length] == 0, "zero byte after the frame");
    const uint8_t sum = XrnChecksum(buffer + 1, length - 4);
    Check(static_cast<uint8_t>(XrnHexToNumber(buffer + length - 3, 2)) == sum, "frame checksum");
    std::memcpy(wire.lastFrame, buffer, static_cast<size_t>(length));
    wire.lastLength = length;
    wire.lineMade = false;
    const int64_t expected = XrnHandler.reply.dataCount;
    wire.replyLength =
        static_cast<int32_t>(2 * (expected + 4) + 3 + 4 * XrnCategoryIndexed(XrnHandler.request.category));
    switch (wire.input.Byte() % 16) {
    case 0:
        return XRN_E_TX_FAILED;
    case 1:
        return OddResult();
    default:
        return XRN_OK;
    }
}

// A reply of `length` bytes echoing the last frame's header, with a letter,
// index and data from the input and a correct checksum.
int32_t WellFormedReply(uint8_t *buffer, int32_t length)
{
    static const char letters[] = "RWEBrwebX0";
    if (wire.lastLength < 8 || length < 11)
        return 0;
    std::memcpy(buffer, wire.lastFrame, 7);
    buffer[7] = static_cast<uint8_t>(letters[wire.input.Byte() % (sizeof letters - 1)]);
    int32_t at = 8;
    while (at < length - 3)
        buffer[at++] = static_cast<uint8_t>("0123456789ABCDEFabcdef"[wire.input.Byte() % 22]);
    const uint8_t sum = XrnChecksum(buffer + 1, at - 1);
    at += XrnBytesToHex(&sum, 1, buffer + at, true);
    buffer[at++] = XRN_ETX;
    return at;
}

// Makes up what the line carries after the last request: now and then what
// an earlier one left, then the reply (well formed or raw bytes).
void MakeLine()
{
    wire.lineMade = true;
    wire.lineLength = 0;
    wire.lineAt = 0;
    uint8_t *line = wire.line;
    const uint8_t kind = wire.input.Byte();
    int32_t &at = wire.lineLength;
    switch (kind & 3) {
    case 1: // noise
        for (int32_t n = wire.input.Byte() % 40; n > 0; --n)
            line[at++] = wire.input.Byte();
        break;
    case 2: { // another request's whole reply: this header, another setting
        const int32_t length = WellFormedReply(line + at, 11 + wire.input.Byte() % 40);
        if (length > 6)
            line[at + 6] = static_cast<uint8_t>(line[at + 6] == '0' ? '1' : '0');
        if (length > 0) {
            const uint8_t sum = XrnChecksum(line + at + 1, length - 4);
            XrnBytesToHex(&sum, 1, line + at + length - 3, true);
        }
        at += length;
        break;
    }
    case 3: // a frame cut short
        line[at++] = XRN_STX;
        for (int32_t n = wire.input.Byte() % 16; n > 0; --n)
            line[at++] = wire.input.Byte();
        break;
    default:
        break;
    }
    // The reply: well formed of the expected length (or near it), or raw.
    int32_t length = wire.replyLength;
    if (kind & 0x10)
        length += static_cast<int8_t>(wire.input.Byte()) % 16;
    if (kind & 0x20)
        length = static_cast<int32_t>(wire.input.Byte() | wire.input.Byte() << 8) % (XRN_FRAME_BUFFER_SIZE + 1);
    length = length < 0 ? 0 : length > XRN_FRAME_BUFFER_SIZE ? XRN_FRAME_BUFFER_SIZE : length;
    if (kind & 4) {
        at += WellFormedReply(line + at, length);
    } else {
        for (int32_t n = 0; n < length && wire.input.at < wire.input.size; ++n)
            line[at++] = wire.input.Byte();
    }
}

XrnResult Rx(void *, int32_t address, uint8_t *buffer, int32_t wanted, int32_t *received, int32_t timeoutMs)
{
    ++wire.rxCalls;
    Check(address == XRN_MODULE_ADDRESS, "hook address");
    // Never more than sure to come: the shortest frame, or up to the end of
    // the expected reply.
    const int32_t offset = static_cast<int32_t>(buffer - XrnHandler.frame);
    Check(offset >= 0 && wanted >= 1, "receive place and length");
    Check(offset + wanted <= (wire.replyLength > 11 ? wire.replyLength : 11), "receive beyond the reply's end");
    // At most the category's time-out and the request's time on a line at
    // 115200 baud (10 bits a byte), which the time-out counts from.
    const int32_t categoryMs = XrnCategoryTimeout(XrnHandler.request.category);
    Check(timeoutMs >= 0 && timeoutMs <= (categoryMs < 0 ? 5000 : categoryMs) + wire.lastLength * 10 * 1000 / 115200,
          "time-out");
    if (!wire.lineMade)
        MakeLine();

    const uint8_t shape = wire.input.Byte();
    // How many bytes arrive: as asked, a few more or fewer, or any length
    // the frame buffer has room for.
    int32_t length = wanted;
    switch ((shape >> 2) & 3) {
    case 1:
        length = wanted + static_cast<int8_t>(wire.input.Byte()) % 16;
        break;
    case 2:
        length = static_cast<int32_t>(wire.input.Byte() | wire.input.Byte() << 8) % (XRN_FRAME_BUFFER_SIZE + 1);
        break;
    default:
        break;
    }
    const int32_t room = XRN_FRAME_BUFFER_SIZE - offset;
    length = length < 0 ? 0 : length > room ? room : length;

    int32_t count = 0;
    for (; count < length && wire.lineAt < wire.lineLength; ++count)
        buffer[count] = wire.line[wire.lineAt++];
    // The count reported: the true one, or a lie.
    if ((shape & 0x30) == 0x30)
        count = wire.input.Int32();
    *received = count;
    if (count > wanted)
        wire.overDelivered = true;

    switch ((shape >> 6) & 3) {
    case 0:
    case 1:
        return count == wanted ? XRN_OK : count > 0 ? XRN_E_TIME_OUT : XRN_E_RX_FAILED;
    case 2:
        return (shape & 2) ? XRN_OK : XRN_E_TIME_OUT;
    default:
        return OddResult();
    }
}

int32_t Sleep(void *, int32_t)
{
    return 0;
}

int32_t Idle(void *)
{
    return 0;
}

// A category: mostly one of the catalogue's, now and then any number.
int32_t PickCategory()
{
    const uint8_t pick = wire.input.Byte();
    if (pick < 0xF0)
        return static_cast<int32_t>(XrnCategoryTable[pick % XRN_CATEGORY_COUNT].category);
    return wire.input.Int32();
}

// A setting: mostly one the category has, now and then any number.
int32_t PickSetting(int32_t category)
{
    const uint8_t pick = wire.input.Byte();
    if (pick < 0xF0) {
        for (int i = 0; i < XRN_SETTING_COUNT; ++i) {
            const XrnSettingRow &row = XrnSettingTable[(i + pick) % XRN_SETTING_COUNT];
            if (row.category == static_cast<uint32_t>(category))
                return static_cast<int32_t>(row.setting);
        }
    }
    return pick < 0xF8 ? pick % 32 : wire.input.Int32();
}

// A result a hook gave and the library handed back as it stood.
bool FromHook(XrnResult result)
{
    return wire.hookGaveOddResult && result == wire.hookResult;
}

// What a read's result must agree with.
void CheckRead(XrnResult result, int32_t size)
{
    if (FromHook(result))
        return;
    if (result == XRN_GOT_MORE_DATA)
        Check(wire.overDelivered, "more data from a hook that gave no more than asked");
    if (result == XRN_OK || result == XRN_GOT_LESS_DATA || result == XRN_GOT_MORE_DATA || result == XRN_GOT_NO_DATA)
        Check(wire.rxCalls >= 1 &&
                  wire.replyLength == 2 * (size + 4) + 3 + 4 * XrnCategoryIndexed(XrnHandler.request.category),
              "reply length expected");
}

XrnResult RunTransact()
{
    // A raw request and reply record, as the upgrade engine fills them.
    const uint8_t flags = wire.input.Byte();
    const int32_t category = PickCategory();
    const int32_t setting = PickSetting(category);
    const int32_t index = wire.input.Int16();
    int32_t dataLength = wire.input.Int16();
    int32_t expected = wire.input.Int16() % 1100;
    if (flags & 0x10)
        dataLength %= 64;
    const bool ignoreReply = (flags & 0x20) != 0;

    const size_t dataSize = dataLength > 0 ? static_cast<size_t>(dataLength) : 0;
    std::unique_ptr<uint8_t[]> data(dataSize ? new uint8_t[dataSize] : nullptr);
    for (size_t i = 0; i < dataSize; ++i)
        data[i] = wire.input.Byte();
    const size_t outSize = expected > 0 ? static_cast<size_t>(expected) : 0;
    std::unique_ptr<uint8_t[]> out(outSize ? new uint8_t[outSize] : nullptr);

    XrnRequest &request = XrnHandler.request;
    request = XrnRequest{};
    request.address = XRN_MODULE_ADDRESS;
    request.category = category;
    request.setting = setting;
    request.read = (flags & 1) != 0;
    request.index = index;
    request.data = (flags & 0x40) ? nullptr : data.get();
    request.dataLength = dataLength;
    request.hexEncode = (flags & 2) != 0;
    request.inOrder = (flags & 4) != 0;
    XrnReply &reply = XrnHandler.reply;
    reply = XrnReply{};
    reply.dataCount = expected;
    reply.inOrder = (flags & 8) != 0;
    reply.output = (flags & 0x80) ? nullptr : out.get();

    const XrnResult result = XrnTransact(ignoreReply);
    if (ignoreReply)
        Check(wire.rxCalls == 0, "receive after an ignored reply");
    if (FromHook(result))
        return result;
    if (result == XRN_OK || result == XRN_E_BUSY_REPLY)
        Check(wire.rxCalls >= 1 && wire.txCalls == 1, "a reply without an exchange");
    if (result == XRN_OK && !wire.overDelivered)
        Check(reply.dataCount <= expected, "more data than asked within the asked length");
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    wire = Link{};
    wire.input = Input{data, size};
    const uint8_t op = wire.input.Byte();

    XrnResetHandler();
    XrnInstallHooks(&wire, &Rx, &Tx, &Sleep, (op & 0x80) ? nullptr : &Idle);

    XrnResult result = XRN_OK;
    switch (op % 7) {
    case 0: {
        const int32_t category = PickCategory();
        const int32_t setting = PickSetting(category);
        auto value = std::make_unique<uint32_t>(0xA5A5A5A5u);
        result = XrnGetValue(category, setting, wire.input.Int16(), (op & 0x40) ? nullptr : value.get());
        CheckRead(result, XrnSettingSize(category, setting));
        break;
    }
    case 1: {
        const int32_t category = PickCategory();
        const int32_t setting = PickSetting(category);
        auto value = std::make_unique<uint64_t>(0xA5A5A5A5A5A5A5A5ull);
        result = XrnGetValue64(category, setting, wire.input.Int16(), (op & 0x40) ? nullptr : value.get());
        CheckRead(result, XrnSettingSize(category, setting));
        break;
    }
    case 2: {
        const int32_t category = PickCategory();
        const int32_t setting = PickSetting(category);
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[16]);
        result = XrnGetBytes16(category, setting, wire.input.Int16(), (op & 0x40) ? nullptr : bytes.get());
        CheckRead(result, 16);
        break;
    }
    case 3: {
        const int32_t category = PickCategory();
        const int32_t setting = PickSetting(category);
        const int32_t index = wire.input.Int16();
        result = XrnSetValue(category, setting, index, wire.input.Int32());
        if (category == 3 && setting == 5 && result != XRN_E_INVALID_PARAMETER && result != XRN_OUT_OF_RANGE)
            Check(wire.rxCalls == 0, "receive after the Reboot write");
        break;
    }
    case 4: {
        const int32_t category = PickCategory();
        const int32_t setting = PickSetting(category);
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[16]);
        for (int i = 0; i < 16; ++i)
            bytes[i] = wire.input.Byte();
        result = XrnSetBytes16(category, setting, wire.input.Int16(), (op & 0x40) ? nullptr : bytes.get());
        break;
    }
    case 5: {
        const int32_t setting = PickSetting(0x83);
        result = XrnResetCounter(setting, wire.input.Int16());
        break;
    }
    default:
        result = RunTransact();
        break;
    }

    if (!FromHook(result)) {
        Check(result >= XRN_OK && result <= XRN_RESULT_LAST, "result code");
        if (result == XRN_E_INVALID_PARAMETER || result == XRN_OUT_OF_RANGE)
            Check(wire.txCalls == 0, "a refused request was sent");
    }
    XrnResetHandler();
    return 0;
}
