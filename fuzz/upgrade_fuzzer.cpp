// The upgrade engine against a module whose every answer comes from the fuzz
// input: well-formed replies with any status letter and data, raw bytes, short
// error replies, silence. The run must end (the time limits see to that once
// the input is used up and the module falls silent), return a defined result
// code, ask the data source only for what the file holds, and put only
// well-formed frames on the line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xrn_catalogue.h"
#include "xrn_handler.h"
#include "xrn_upgrade.h"

namespace {

struct Input {
    const uint8_t *data;
    size_t size;
    size_t at = 0;

    bool Empty() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
};

struct Module {
    Input input{nullptr, 0};
    uint8_t lastFrame[XRN_FRAME_BUFFER_SIZE];
    int32_t lastLength = 0;
    int32_t fileSize = 0;
    int32_t delivered = 0;
    int32_t failReadCall = 0;
    int32_t readCalls = 0;
    int64_t sleptMs = 0;
    int32_t replyLength = 0;             // of the full reply the last request expects
    uint8_t line[XRN_FRAME_BUFFER_SIZE]; // the answer to the last request
    int32_t lineLength = 0;
    int32_t lineAt = 0;
    bool lineMade = false;
};

Module module;

void Check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "upgrade fuzzer: %s\n", what);
        std::abort();
    }
}

XrnResult Tx(void *, int32_t, const uint8_t *buffer, int32_t length)
{
    Check(length >= 11 && length < XRN_FRAME_BUFFER_SIZE, "frame length");
    Check(buffer[0] == XRN_STX && buffer[length - 1] == XRN_ETX, "frame markers");
    for (int32_t i = 1; i < length - 1; ++i)
        Check(buffer[i] != XRN_STX && buffer[i] != XRN_ETX, "control byte inside a frame");
    std::memcpy(module.lastFrame, buffer, static_cast<size_t>(length));
    module.lastLength = length;
    module.lineMade = false;
    module.replyLength = static_cast<int32_t>(2 * (int64_t{XrnHandler.reply.dataCount} + 4) + 3 +
                                              4 * XrnCategoryIndexed(XrnHandler.request.category));
    return XRN_OK;
}

// A reply of exactly `wanted` bytes to the last frame, with a letter and data
// digits from the input (the transaction reads it in several receives).
int32_t WellFormedReply(uint8_t *buffer, int32_t wanted)
{
    static const char letters[] = "RWEBrwebX";
    if (wanted < 11 || module.lastLength < 8)
        return 0;
    std::memcpy(buffer, module.lastFrame, 7); // STX, address, category, setting
    buffer[7] = static_cast<uint8_t>(letters[module.input.Byte() % (sizeof letters - 1)]);
    const int32_t category = static_cast<int32_t>(XrnHexToNumber(module.lastFrame + 3, 2));
    int32_t at = 8;
    if (XrnCategoryIndexed(category) == 1) {
        std::memcpy(buffer + at, module.lastFrame + 8, 4);
        at += 4;
    }
    while (at + 3 < wanted) {
        const uint8_t value = module.input.Byte();
        at += XrnBytesToHex(&value, 1, buffer + at, true);
    }
    if (at + 3 != wanted)
        return 0;
    const uint8_t sum = XrnChecksum(buffer + 1, at - 1);
    at += XrnBytesToHex(&sum, 1, buffer + at, true);
    buffer[at++] = XRN_ETX;
    return at;
}

// The module's answer to the last request, made up once: silence, a
// well-formed reply of the length awaited, raw bytes, or a short error reply.
void MakeAnswer()
{
    module.lineMade = true;
    module.lineAt = 0;
    module.lineLength = 0;
    if (module.input.Empty())
        return;
    uint8_t *line = module.line;
    const int32_t wanted = module.replyLength;
    int32_t count = 0;
    switch (module.input.Byte() % 4) {
    case 0: // silence
        break;
    case 1:
        if (wanted > 0 && wanted < XRN_FRAME_BUFFER_SIZE)
            count = WellFormedReply(line, wanted);
        break;
    case 2: { // raw bytes, possibly fewer than awaited
        const int32_t n = module.input.Byte() % (wanted + 1);
        for (; count < n && count < XRN_FRAME_BUFFER_SIZE; ++count)
            line[count] = module.input.Byte();
        break;
    }
    default: { // a short error reply
        static const int32_t lengths[] = {11, 15, 19};
        const int32_t n = lengths[module.input.Byte() % 3];
        if (n < wanted) {
            std::memcpy(line, module.lastFrame, 7);
            line[7] = 'E';
            for (count = 8; count < n - 1; ++count)
                line[count] = '0';
            line[count++] = XRN_ETX;
        }
        break;
    }
    }
    module.lineLength = count;
}

XrnResult Rx(void *, int32_t, uint8_t *buffer, int32_t wanted, int32_t *received, int32_t)
{
    Check(wanted > 0 && wanted < XRN_FRAME_BUFFER_SIZE, "receive length");
    if (!module.lineMade)
        MakeAnswer();
    int32_t count = 0;
    for (; count < wanted && module.lineAt < module.lineLength; ++count)
        buffer[count] = module.line[module.lineAt++];
    *received = count;
    if (count == wanted)
        return XRN_OK;
    return count > 0 ? XRN_E_TIME_OUT : XRN_E_RX_FAILED;
}

int32_t Sleep(void *, int32_t milliseconds)
{
    Check(milliseconds == XRN_UPG_POLL_INTERVAL_MS || milliseconds == XRN_UPG_RETRY_DELAY_MS, "pause length");
    module.sleptMs += milliseconds;
    return 0;
}

XrnResult Read(uint8_t *buffer, int32_t count)
{
    ++module.readCalls;
    Check(count >= 1 && count <= XRN_UPG_PART_SIZE, "part length");
    Check(module.delivered + count <= module.fileSize, "read past the end of the file");
    if (module.readCalls == module.failReadCall)
        return XRN_E_UPG_FILE_ERROR;
    for (int32_t i = 0; i < count; ++i)
        buffer[i] = static_cast<uint8_t>((module.delivered + i) * 131);
    module.delivered += count;
    return XRN_OK;
}

void Progress(void *, int32_t phase, int8_t percent)
{
    Check(phase >= XRN_UPG_INIT && phase <= XRN_UPG_FINISHED, "phase");
    if (phase == XRN_UPG_UPLOADING)
        Check(percent >= 0 && percent < 100, "upload percentage");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    module = Module{};
    module.input = Input{data, size};
    // File size up to 8 KiB (and now and then an invalid one), the way in,
    // and the data source's failing call.
    const uint8_t shape = module.input.Byte();
    module.fileSize = static_cast<int32_t>(module.input.Byte() | module.input.Byte() << 8) % 8193 - (shape & 1);
    module.failReadCall = (shape >> 4) & 7;

    XrnResetHandler();
    XrnInstallHooks(&module, &Rx, &Tx, &Sleep, nullptr);
    XrnInstallUpgradeFunctions(&Read, (shape & 2) ? &Progress : nullptr);
    const int32_t procedure = (shape >> 2) & 3;
    const XrnResult result = procedure == 0 ? XrnUpgradeFirmware(module.fileSize)
                                            : XrnRunUpgrade(module.fileSize, procedure);

    Check(result >= XRN_OK && result <= XRN_RESULT_LAST, "result code");
    if (result == XRN_OK)
        Check(module.delivered == module.fileSize, "success without the whole file");
    // Generous: three stages of 120 s, each restarted at most 256 times.
    Check(module.sleptMs <= int64_t{3} * 257 * (XRN_UPG_STATUS_LIMIT_MS + XRN_UPG_POLL_INTERVAL_MS) +
                                XRN_UPG_BUSY_LIMIT_MS + 1,
          "waited beyond the limits");
    XrnResetHandler();
    return 0;
}
