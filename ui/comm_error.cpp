#include "comm_error.h"

#include "message_box.h"

QString CommErrorName(XrnResult result)
{
    // The busy reply has never had a name of its own in this box.
    const char *name = result == XRN_E_BUSY_REPLY ? nullptr : XrnResultName(result);
    return QString::fromLatin1(name ? name : "UNKOWN");
}

QString CommErrorText(XrnResult result)
{
    return QStringLiteral("An error occurred during communication with the XRN-58xx device.\n"
                          "XrnHandler error code: ") +
           CommErrorName(result);
}

void ReportCommError(XrnResult result)
{
    ShowMessageBox(CommErrorText(result));
}
