// Typed reads and writes of one setting over XrnTransact.
#include "xrn_setting_access.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "xrn_catalogue.h"
#include "xrn_handler.h"

// Numbers are handed to the transaction as their bytes in memory, low byte
// first, and go out (or come back) most significant byte first.
static_assert(std::endian::native == std::endian::little, "numbers are encoded from little-endian memory");

namespace {

constexpr int32_t kBytes16 = 16;
constexpr int32_t kAsiInputCategory = 0x83;
constexpr int32_t kNetworkCategory = 0x03;
constexpr int32_t kRebootSetting = 5;
constexpr int32_t kDevicePropertiesCategory = 0x01;
constexpr int32_t kDeviceTypeSetting = 5;

// Where the echo of a write goes; it is not looked at.
uint8_t writeEcho[kBytes16];

struct Exchange {
    int32_t category;
    int32_t setting;
    int32_t index;
    bool read;
    const uint8_t *data; // write data, `size` bytes
    int32_t size;        // data bytes sent (writes) and expected back
    bool inOrder;        // true: 16-byte values in memory order; false: numbers
    uint8_t *output;     // reads: the caller's output
};

// Fills both records of the handler state and runs the transaction. While
// another transaction runs (this one started from the idle hook) the records
// are that one's: refused before they are touched.
XrnResult Run(const Exchange &x, bool ignoreReply = false)
{
    if (XrnHandler.transacting)
        return XRN_E_OUT_OF_MEM;
    XrnRequest &request = XrnHandler.request;
    request = XrnRequest{};
    request.address = XRN_MODULE_ADDRESS;
    request.category = x.category;
    request.setting = x.setting;
    request.read = x.read;
    request.index = x.index;
    request.data = x.read ? nullptr : x.data;
    request.dataLength = x.read ? 0 : x.size;
    request.hexEncode = true;
    request.inOrder = x.inOrder;

    XrnReply &reply = XrnHandler.reply;
    reply = XrnReply{};
    reply.dataCount = x.size;
    reply.inOrder = x.inOrder;
    reply.output = x.read ? x.output : writeEcho;
    return XrnTransact(ignoreReply);
}

// A read's result from the transaction's and the number of data bytes decoded.
XrnResult ReadResult(XrnResult result, int32_t size)
{
    if (result != XRN_OK)
        return result;
    const int32_t count = XrnHandler.reply.dataCount;
    if (count == 0)
        return XRN_GOT_NO_DATA;
    if (count < size)
        return XRN_GOT_LESS_DATA;
    if (count > size)
        return XRN_GOT_MORE_DATA;
    return XRN_OK;
}

// Reads a number of 1 to maxSize bytes into the `width` bytes at `output`.
XrnResult ReadNumber(int32_t category, int32_t setting, int32_t index, uint8_t *output, int32_t width)
{
    const int32_t size = XrnSettingSize(category, setting);
    if (output == nullptr || size < 1 || size > width)
        return XRN_E_INVALID_PARAMETER;
    std::memset(output, 0, static_cast<size_t>(width));
    return ReadResult(Run({category, setting, index, true, nullptr, size, false, output}), size);
}

} // namespace

XrnResult XrnGetValue(int32_t category, int32_t setting, int32_t index, uint32_t *value)
{
    return ReadNumber(category, setting, index, reinterpret_cast<uint8_t *>(value), sizeof *value);
}

XrnResult XrnGetValue64(int32_t category, int32_t setting, int32_t index, uint64_t *value)
{
    return ReadNumber(category, setting, index, reinterpret_cast<uint8_t *>(value), sizeof *value);
}

XrnResult XrnGetBytes16(int32_t category, int32_t setting, int32_t index, uint8_t *bytes16)
{
    if (setting < 0 || bytes16 == nullptr)
        return XRN_E_INVALID_PARAMETER;
    return ReadResult(Run({category, setting, index, true, nullptr, kBytes16, true, bytes16}), kBytes16);
}

bool XrnIsRebootWrite(int32_t category, int32_t setting)
{
    return category == kNetworkCategory && setting == kRebootSetting;
}

XrnResult XrnAwaitRestart(int32_t waitMs)
{
    bool anyByte = false;
    const XrnResult refusal = XrnAwaitRefusal(kNetworkCategory, kRebootSetting, waitMs, &anyByte);
    if (refusal != XRN_OK || anyByte)
        return refusal;
    // What came since is looked at before the read drops it with the input.
    const XrnResult last = XrnAwaitRefusal(kNetworkCategory, kRebootSetting, 0, &anyByte);
    if (last != XRN_OK || anyByte)
        return last;
    uint32_t deviceType = 0;
    return XrnGetValue(kDevicePropertiesCategory, kDeviceTypeSetting, 0, &deviceType) == XRN_OK ? XRN_REPLY_IGNORED
                                                                                                : XRN_OK;
}

XrnResult XrnSetValue(int32_t category, int32_t setting, int32_t index, int32_t value)
{
    const int32_t size = XrnSettingSize(category, setting);
    if (size < 1 || size > 4)
        return XRN_E_INVALID_PARAMETER;
    if ((size == 1 && value > 0xFF) || (size == 2 && value > 0xFFFF))
        return XRN_OUT_OF_RANGE;
    uint8_t bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    // The module restarts on the Reboot write and sends no answer.
    const bool reboot = XrnIsRebootWrite(category, setting);
    return Run({category, setting, index, false, bytes, size, false, nullptr}, reboot);
}

XrnResult XrnSetBytes16(int32_t category, int32_t setting, int32_t index, const uint8_t *bytes16)
{
    return Run({category, setting, index, false, bytes16, kBytes16, true, nullptr});
}

XrnResult XrnResetCounter(int32_t setting, int32_t index)
{
    const int32_t size = XrnSettingSize(kAsiInputCategory, setting);
    if (size < 1 || size > 8)
        return XRN_E_INVALID_PARAMETER;
    static const uint8_t zeros[8] = {};
    return Run({kAsiInputCategory, setting, index, false, zeros, size, false, nullptr});
}
