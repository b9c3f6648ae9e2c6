// The message box for a failed exchange with the module.
#pragma once

#include <QString>

#include "xrn_result.h"

// The name shown for `result`: the result code's name for 0 to 26, except
// 21 (the module's busy reply), which like every other code is "UNKOWN".
QString CommErrorName(XrnResult result);

// The two-line text of the box: the fixed first line, then
// "XrnHandler error code: " and the name.
QString CommErrorText(XrnResult result);

// Shows CommErrorText(result) through ShowMessageBox and returns when the
// user has closed it.
void ReportCommError(XrnResult result);
