// Firmware upgrade engine: uploads an opaque image in 1024-byte parts by the
// procedure the module's device type selects, and follows the module through
// programming, verification and restart. The data source and the progress
// report are installed with XrnInstallUpgradeFunctions.
#pragma once

#include <cstdint>

#include "xrn_result.h"

enum XrnUpgPhase : int32_t {
    XRN_UPG_INIT = 0,
    XRN_UPG_UPLOADING = 1,
    XRN_UPG_PROGRAMMING = 2,
    XRN_UPG_FINISHED = 3,
};

// "Init", "Uploading", "Programming", "Finished"; "Unkown" for any other value.
const char *XrnUpgPhaseName(int32_t phase);

XrnResult XrnUpgradeFirmware(int32_t fileSize);
XrnResult XrnGetUpgradeType(int32_t *procedure);
XrnResult XrnRunUpgrade(int32_t fileSize, int32_t procedure);
XrnResult XrnWriteBlock(int32_t category, int32_t setting, int32_t index, int32_t length);
int32_t XrnPack7Bit(int32_t count);
XrnResult XrnWaitWhileBusy();
