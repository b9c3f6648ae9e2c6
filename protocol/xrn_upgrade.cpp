// The firmware upgrade engine.
#include "xrn_upgrade.h"

#include <algorithm>
#include <cstdint>

#include "xrn_catalogue.h"
#include "xrn_handler.h"
#include "xrn_setting_access.h"

namespace {

constexpr int32_t kDeviceCategory = 0x01;
constexpr int32_t kFirmwareVersion = 3;
constexpr int32_t kDeviceType = 5;
constexpr int32_t kBootloaderVersion = 7;
constexpr int32_t kBusy = 12;
constexpr int32_t kNetworkCategory = 0x03;
constexpr int32_t kReboot = 5;
constexpr uint32_t kRebootingDeviceType = 5800;

// The result of the Reboot write that ended the last upload; XRN_OK when
// its procedure has none.
XrnResult g_rebootResult = XRN_OK;

// Procedure 1, category 0x80.
constexpr int32_t kType1Category = 0x80;
constexpr int32_t kType1FilePart = 2;
constexpr int32_t kType1UpdateDevice = 3;
constexpr int32_t kType1Abort = 4;
constexpr int32_t kType1Progress = 5;
constexpr int32_t kType1Error = 6;
constexpr int32_t kType1NumberOfParts = 7;
constexpr int32_t kType1PartSize = 8;
constexpr int32_t kType1Remaining = 9;
constexpr int32_t kType1BlockReplyBytes = 2;

// Procedure 2, category 0x85.
constexpr int32_t kType2Category = 0x85;
constexpr int32_t kType2Mode = 1;
constexpr int32_t kType2Erase = 2;
constexpr int32_t kType2ProgrammingData = 3;
constexpr int32_t kType2Verify = 4;

// Procedure 3, category 0x86.
constexpr int32_t kType3Category = 0x86;
constexpr int32_t kType3Command = 2;
constexpr int32_t kType3Status = 3;
constexpr int32_t kType3Progress = 4;
constexpr int32_t kType3ErrorReason = 5;
constexpr int32_t kType3ErrorInformation = 6;
constexpr int32_t kType3Transmit = 7;

// Where each procedure sends its blocks.
struct BlockTarget {
    int32_t category;
    int32_t setting;
};
constexpr BlockTarget kBlockTargets[] = {
    {kType1Category, kType1FilePart},
    {kType2Category, kType2ProgrammingData},
    {kType3Category, kType3Transmit},
};

// The three stages of procedure 3 on "Status": the state awaited, the one
// accepted while waiting, the result when the module reports anything else,
// and the command written once the stage is done (0: none).
struct Stage {
    uint32_t awaited;
    uint32_t accepted;
    XrnResult failure;
    bool reportsProgress;
    int32_t nextCommand;
};
constexpr Stage kType3Stages[] = {
    {2, 1, XRN_E_UPG_FAILED, true, 2},          // programming
    {4, 3, XRN_E_UPG_VERIFY_FAILED, false, 3},  // verification
    {6, 5, XRN_E_UPG_FAILED, false, 0},         // final stage
};

void CallIdle()
{
    if (XrnHandler.IdleFunc)
        XrnHandler.IdleFunc(XrnHandler.context);
}

// The host repaints in the idle hook, so it follows every report.
void Report(int32_t phase, int32_t percent)
{
    if (XrnHandler.UpgProgressFunc)
        XrnHandler.UpgProgressFunc(XrnHandler.context, phase, static_cast<int8_t>(percent));
    CallIdle();
}

// The time one wait for the module has taken, counted as the header
// describes: pauses plus the reply time-outs of reads that were not
// answered or could not be sent.
class WaitClock {
public:
    explicit WaitClock(int32_t limitMs) : limitMs_(limitMs) {}

    void Sleep(int32_t milliseconds)
    {
        if (XrnHandler.SleepFunc)
            XrnHandler.SleepFunc(XrnHandler.context, milliseconds);
        elapsed_ += milliseconds;
    }

    // Reads a status or progress setting. A failed read gives 0, whatever
    // an error reply may have carried.
    uint32_t Read(int32_t category, int32_t setting, XrnResult *result = nullptr)
    {
        uint32_t value = 0;
        const int64_t start = XrnNowMs();
        const XrnResult r = XrnGetValue(category, setting, 0, &value);
        // A read counts the time it took (on a slow line a poll with a short
        // pause takes many times its pause), a failed one at least its reply
        // time-out: a send that fails at once costs no time of its own, and
        // without counting it a vanished port would keep the loop polling
        // for the whole limit.
        const int64_t took = std::max<int64_t>(XrnNowMs() - start, 0);
        const bool failed = r == XRN_E_RX_FAILED || r == XRN_E_TIME_OUT || r == XRN_E_TX_FAILED;
        elapsed_ += failed ? std::max<int64_t>(XrnCategoryTimeout(category), took) : took;
        lastSendFailed_ = r == XRN_E_TX_FAILED;
        if (result)
            *result = r;
        return r == XRN_OK ? value : 0;
    }

    // Reads the programming progress and reports it; after a failed read it
    // pauses instead. A higher value than any before starts the limit anew.
    // Returns the value read (0 when the read failed).
    uint32_t PollProgress(int32_t category, int32_t setting)
    {
        XrnResult r = XRN_OK;
        const uint32_t value = Read(category, setting, &r);
        if (r != XRN_OK) {
            Sleep(XRN_UPG_RETRY_DELAY_MS);
            return value;
        }
        Report(XRN_UPG_PROGRAMMING, static_cast<int32_t>(value));
        if (static_cast<int64_t>(value) > bestProgress_) {
            bestProgress_ = value;
            since_ = elapsed_;
        }
        return value;
    }

    bool Expired() const { return elapsed_ - since_ >= limitMs_; }

    // The result of a wait that ran into its limit: a port that took no
    // request at the last read is told apart from a module that never got on.
    XrnResult LimitResult() const { return lastSendFailed_ ? XRN_E_TX_FAILED : XRN_E_TIME_OUT; }

private:
    int64_t limitMs_;
    int64_t elapsed_ = 0;
    int64_t since_ = 0;
    int64_t bestProgress_ = 0; // Programming 0 % is reported before any wait
    bool lastSendFailed_ = false;
};

// Whether a poll's read brought no answer that says anything: nothing came
// in time (a late reply included), it came garbled or of the wrong length,
// the module said it was busy, or the request could not be sent. Such a
// poll is made again, within the wait's limit. An error reply is an answer.
bool PollGoesAgain(XrnResult r)
{
    switch (r) {
    case XRN_E_RX_FAILED:
    case XRN_E_TIME_OUT:
    case XRN_E_TX_FAILED:
    case XRN_E_INCORRECT_CHECKSUM:
    case XRN_E_INCOMPLETE_MSG:
    case XRN_E_BUSY_REPLY:
    case XRN_GOT_NO_DATA:
    case XRN_GOT_LESS_DATA:
    case XRN_GOT_MORE_DATA:
        return true;
    default:
        return false;
    }
}

// Reads one setting until `settle` (result, value, out: the wait's result)
// says a read ends the wait, pausing `pauseMs` between reads; ends at the
// limit with the clock's limit result.
template <typename Settle>
XrnResult PollUntil(int32_t limitMs, int32_t category, int32_t setting, int32_t pauseMs, Settle settle)
{
    WaitClock clock(limitMs);
    for (;;) {
        XrnResult r = XRN_OK;
        const uint32_t value = clock.Read(category, setting, &r);
        XrnResult outcome = XRN_OK;
        if (settle(r, value, &outcome))
            return outcome;
        if (clock.Expired())
            return clock.LimitResult();
        clock.Sleep(pauseMs);
    }
}

// Procedure 2, after the upload: reads "Verify" until the module answers.
XrnResult RunType2Verify()
{
    return PollUntil(XRN_UPG_STATUS_LIMIT_MS, kType2Category, kType2Verify, XRN_UPG_POLL_INTERVAL_MS,
                     [](XrnResult r, uint32_t verify, XrnResult *outcome) {
                         if (PollGoesAgain(r))
                             return false;
                         *outcome = r != XRN_OK ? r : verify == 1 ? XRN_OK : XRN_E_UPG_VERIFY_FAILED;
                         return true;
                     });
}

// Procedure 1, after "Update device": polls "Error" and "Progress" until the
// progress reaches 100. The progress counts only in a poll whose "Error"
// read said 0: a poll that learned nothing of the error is made again (a
// lost reply is no "no error"), and a module that refuses the read cannot
// vouch for the image.
XrnResult RunType1Programming()
{
    WaitClock clock(XRN_UPG_STATUS_LIMIT_MS);
    for (;;) {
        clock.Sleep(XRN_UPG_POLL_INTERVAL_MS);
        XrnResult r = XRN_OK;
        const uint32_t error = clock.Read(kType1Category, kType1Error, &r);
        if (PollGoesAgain(r)) {
            if (clock.Expired())
                return clock.LimitResult();
            continue;
        }
        if (r != XRN_OK)
            return r;
        if (error != 0)
            return XRN_E_UPG_FAILED;
        const int8_t progress = static_cast<int8_t>(clock.PollProgress(kType1Category, kType1Progress));
        if (progress >= 100)
            return XRN_OK;
        if (clock.Expired())
            return clock.LimitResult();
    }
}

// Procedure 3, after command 1: programming, verification, final stage.
XrnResult RunType3Stages()
{
    for (const Stage &stage : kType3Stages) {
        WaitClock clock(XRN_UPG_STATUS_LIMIT_MS);
        for (;;) {
            clock.Sleep(XRN_UPG_POLL_INTERVAL_MS);
            XrnResult r = XRN_OK;
            const uint32_t status = clock.Read(kType3Category, kType3Status, &r);
            if (PollGoesAgain(r)) { // no status learned: ask again
                if (clock.Expired())
                    return clock.LimitResult();
                continue;
            }
            if (status != stage.awaited && status != stage.accepted) {
                if (stage.reportsProgress) {
                    // The procedure reads the failure's details; only the
                    // result code goes back to the caller.
                    clock.Read(kType3Category, kType3ErrorReason);
                    clock.Read(kType3Category, kType3ErrorInformation);
                }
                return stage.failure;
            }
            if (stage.reportsProgress)
                clock.PollProgress(kType3Category, kType3Progress);
            else
                CallIdle();
            if (status == stage.awaited)
                break;
            if (clock.Expired())
                return clock.LimitResult();
        }
        if (stage.nextCommand != 0) {
            const XrnResult r = XrnSetValue(kType3Category, kType3Command, 0, stage.nextCommand);
            if (r != XRN_OK)
                return r;
        }
    }
    return XRN_OK;
}

// One write of the set-up steps; its failure ends the run.
struct SetupWrite {
    int32_t category;
    int32_t setting;
    int32_t value;
};

} // namespace

const char *XrnUpgPhaseName(int32_t phase)
{
    switch (phase) {
    case XRN_UPG_INIT:
        return "Init";
    case XRN_UPG_UPLOADING:
        return "Uploading";
    case XRN_UPG_PROGRAMMING:
        return "Programming";
    case XRN_UPG_FINISHED:
        return "Finished";
    default:
        return "Unkown";
    }
}

XrnResult XrnUpgradeFirmware(int32_t fileSize)
{
    if (XrnHandler.upgrading || XrnHandler.transacting)
        return XRN_E_OUT_OF_MEM; // the running one keeps the buffers
    if (fileSize < 1 || XrnHandler.UpgReadFunc == nullptr)
        return XRN_E_INVALID_PARAMETER;
    int32_t procedure = 0;
    const XrnResult r = XrnGetUpgradeType(&procedure);
    if (r != XRN_OK)
        return r;
    return XrnRunUpgrade(fileSize, procedure);
}

XrnResult XrnGetUpgradeType(int32_t *procedure)
{
    if (procedure == nullptr)
        return XRN_E_INVALID_PARAMETER;
    uint32_t deviceType = 0;
    const XrnResult r = XrnGetValue(kDeviceCategory, kDeviceType, 0, &deviceType);
    if (r != XRN_OK)
        return r;
    const int32_t found = XrnUpgradeProcedureOf(deviceType);
    if (found == 0)
        return XRN_E_NOT_SUPPORTED;
    *procedure = found;
    return XRN_OK;
}

XrnResult XrnRunUpgrade(int32_t fileSize, int32_t procedure)
{
    if (XrnHandler.upgrading || XrnHandler.transacting)
        return XRN_E_OUT_OF_MEM; // the running one keeps the buffers
    if (XrnHandler.TxFunc == nullptr)
        return XRN_E_TXFUNC_NULL_PNTR;
    if (XrnHandler.RxFunc == nullptr)
        return XRN_E_RXFUNC_NULL_PNTR;
    if (XrnHandler.UpgReadFunc == nullptr)
        return XRN_E_UPG_NULL_PNTR;
    // Without a byte to send the module would be told to program nothing.
    if (procedure < 1 || procedure > 3 || fileSize < 1)
        return XRN_E_INVALID_PARAMETER;
    const int32_t partSize = XRN_UPG_PART_SIZE;
    const int32_t parts = fileSize / partSize + (fileSize % partSize != 0 ? 1 : 0);
    // Part numbers travel in the 16-bit index field: beyond 65535 they would
    // wrap and the module would file parts under the numbers of earlier
    // ones. Procedure 1 meets the same bound in its "Number of parts" write.
    if (procedure != 1 && parts > XRN_UPG_MAX_PARTS)
        return XRN_E_INVALID_PARAMETER;
    const int32_t lastPart = fileSize - (parts - 1) * partSize;

    const XrnBusyMark mark(XrnHandler.upgrading);
    g_rebootResult = XRN_OK;
    Report(XRN_UPG_INIT, 0);
    uint32_t deviceType = 0;
    XrnResult r = XrnGetValue(kDeviceCategory, kDeviceType, 0, &deviceType);
    if (r != XRN_OK)
        return r;

    bool packed = true;
    int32_t firmwareVersion = 0;
    if (procedure == 1) {
        uint32_t version = 0;
        r = XrnGetValue(kDeviceCategory, kFirmwareVersion, 0, &version);
        if (r != XRN_OK)
            return r;
        // A version that reads negative is no known firmware: it gets the
        // older form (hex) and no reboot, like any version below 14.
        firmwareVersion = static_cast<int32_t>(version);
        packed = firmwareVersion >= XRN_UPG_PACKED_MIN_VERSION;
    } else if (procedure == 2) {
        uint32_t value = 0;
        r = XrnGetValue(kDeviceCategory, kBootloaderVersion, 0, &value);
        if (r != XRN_OK)
            return r;
        r = XrnGetValue(kType2Category, kType2Mode, 0, &value);
        if (r != XRN_OK)
            return r;
        if (value != 1)
            return XRN_E_INVALID_MODE;
        r = XrnSetValue(kType2Category, kType2Erase, 0, 1);
        if (r != XRN_OK)
            return r;
        r = XrnWaitWhileBusy();
        if (r != XRN_OK)
            return r;
    }

    // The writes that follow Init 20, 40, 60 and 80 %; a zero category
    // where the procedure has none.
    SetupWrite setup[4] = {};
    if (procedure == 1) {
        setup[0] = {kType1Category, kType1Abort, 1};
        setup[1] = {kType1Category, kType1NumberOfParts, parts};
        setup[2] = {kType1Category, kType1PartSize, partSize};
        setup[3] = {kType1Category, kType1Remaining, lastPart};
    } else if (procedure == 3) {
        setup[0] = {kType3Category, kType3Command, 0};
    }
    for (int32_t step = 0; step < 4; ++step) {
        Report(XRN_UPG_INIT, 20 * (step + 1));
        if (setup[step].category == 0)
            continue;
        r = XrnSetValue(setup[step].category, setup[step].setting, 0, setup[step].value);
        if (r != XRN_OK)
            return r;
    }
    Report(XRN_UPG_INIT, 100);

    const BlockTarget target = kBlockTargets[procedure - 1];
    for (int32_t part = 1; part <= parts; ++part) {
        CallIdle();
        const int32_t count = part < parts ? partSize : lastPart;
        r = XrnHandler.UpgReadFunc(XrnHandler.partBuffer, count);
        if (r != XRN_OK)
            return r;
        CallIdle();
        const int32_t length = packed ? XrnPack7Bit(count)
                                      : XrnBytesToHex(XrnHandler.partBuffer, count, XrnHandler.blockBuffer, true);
        CallIdle();
        r = XrnWriteBlock(target.category, target.setting, part, length);
        if (r != XRN_OK)
            return r;
        Report(XRN_UPG_UPLOADING, static_cast<int32_t>(int64_t{part - 1} * 100 / parts));
    }

    if (procedure == 1 || procedure == 3) {
        r = procedure == 1 ? XrnSetValue(kType1Category, kType1UpdateDevice, 0, 1)
                           : XrnSetValue(kType3Category, kType3Command, 0, 1);
        if (r != XRN_OK)
            return r;
    }
    Report(XRN_UPG_PROGRAMMING, 0);

    if (procedure == 1) {
        r = RunType1Programming();
    } else if (procedure == 2) {
        r = RunType2Verify();
    } else {
        r = RunType3Stages();
    }
    if (r != XRN_OK)
        return r;
    Report(XRN_UPG_FINISHED, 100);

    if (procedure == 3 ||
        (deviceType == kRebootingDeviceType && firmwareVersion >= XRN_UPG_PACKED_MIN_VERSION)) {
        // No reply awaited: the module restarts. A write that went out
        // gives XRN_REPLY_IGNORED.
        const XrnResult sent = XrnSetValue(kNetworkCategory, kReboot, 0, 1);
        g_rebootResult = sent == XRN_REPLY_IGNORED ? XRN_OK : sent;
    }
    return XRN_OK;
}

XrnResult XrnWriteBlock(int32_t category, int32_t setting, int32_t index, int32_t length)
{
    if (XrnHandler.transacting)
        return XRN_E_OUT_OF_MEM; // the running transaction keeps the records
    if (length < 1 || length > XRN_UPG_MAX_BLOCK)
        return XRN_E_INVALID_PARAMETER;

    int32_t replyBytes = length / 2;
    if (category == kType1Category && setting == kType1FilePart)
        replyBytes = kType1BlockReplyBytes;
    else if ((category == kType2Category && setting == kType2ProgrammingData) ||
             (category == kType3Category && setting == kType3Transmit))
        replyBytes = 0;

    XrnRequest &request = XrnHandler.request;
    request = XrnRequest{};
    request.address = XRN_MODULE_ADDRESS;
    request.category = category;
    request.setting = setting;
    request.read = false;
    request.index = index;
    request.data = XrnHandler.blockBuffer;
    request.dataLength = length;
    request.hexEncode = false;
    request.inOrder = true;

    // The echo is not kept: a null output receives nothing.
    XrnReply &reply = XrnHandler.reply;
    reply = XrnReply{};
    reply.dataCount = replyBytes;
    reply.inOrder = true;
    reply.output = nullptr;
    return XrnTransact(false);
}

int32_t XrnPack7Bit(int32_t count)
{
    if (count < 1 || count > XRN_UPG_PART_SIZE)
        return 0;
    const uint8_t *in = XrnHandler.partBuffer;
    uint8_t *out = XrnHandler.blockBuffer;
    uint32_t bits = 0;   // bits not yet sent, the oldest in bit 0
    int32_t held = 0;    // how many
    int32_t length = 0;
    for (int32_t i = 0; i < count; ++i) {
        bits |= static_cast<uint32_t>(in[i]) << held;
        held += 8;
        while (held >= 7) {
            out[length++] = static_cast<uint8_t>(0x80 | (bits & 0x7F));
            bits >>= 7;
            held -= 7;
        }
    }
    if (held > 0)
        out[length++] = static_cast<uint8_t>(0x80 | (bits & 0x7F));
    out[length] = 0;
    return length;
}

XrnResult XrnWaitWhileBusy()
{
    // A failed read counts as busy.
    return PollUntil(XRN_UPG_BUSY_LIMIT_MS, kDeviceCategory, kBusy, XRN_UPG_RETRY_DELAY_MS,
                     [](XrnResult r, uint32_t busy, XrnResult *) { return r == XRN_OK && busy == 0; });
}

XrnResult XrnUpgradeRebootResult()
{
    return g_rebootResult;
}

bool XrnUpgradeEndedWithReboot()
{
    const XrnRequest &last = XrnHandler.request;
    return !last.read && XrnIsRebootWrite(last.category, last.setting);
}
