// Small helpers the panels share to reach the window's controls by id.
#pragma once

#include <QAbstractButton>

#include <initializer_list>

#include "comm_error.h"
#include "qv_edit.h"
#include "xrn5816_util_dlg.h"
#include "xrn_setting_access.h"

// Sets the text of field `id` with QvEdit::SetValueText (which clears its
// changed marking); nothing when the window has no such field.
template <typename Text> void ShowFieldText(Xrn5816UtilDlg &dlg, int id, const Text &text)
{
    if (QvEdit *field = dlg.Edit(id))
        field->SetValueText(text);
}

// Enables or disables each control of `ids` in order: value fields with
// QvEdit::EnableEdit (so they take their colour), anything else as a widget.
inline void EnableControls(Xrn5816UtilDlg &dlg, std::initializer_list<int> ids, bool enable)
{
    for (int id : ids) {
        if (QvEdit *field = dlg.Edit(id))
            field->EnableEdit(enable);
        else if (QAbstractButton *button = dlg.Button(id))
            button->setEnabled(enable);
    }
}

// Connects the clicks of button `id` to `handler`.
template <typename Handler> void OnClicked(Xrn5816UtilDlg &dlg, int id, Handler handler)
{
    if (QAbstractButton *button = dlg.Button(id))
        QObject::connect(button, &QAbstractButton::clicked, &dlg, handler);
}

// The number a field holds, as the low 32 bits that a write sends; 0 when the
// window has no such field.
inline int32_t FieldNumber(Xrn5816UtilDlg &dlg, int id)
{
    QvEdit *field = dlg.Edit(id);
    return field ? static_cast<int32_t>(static_cast<uint32_t>(field->GetNumber())) : 0;
}

// Runs `command` as a command handler of the window: nothing while the busy
// flag is set; otherwise the flag is held while it runs and cleared after.
template <typename Command> void RunCommand(Xrn5816UtilDlg &dlg, Command command)
{
    if (dlg.IsBusy())
        return;
    dlg.SetBusy(true);
    command();
    dlg.SetBusy(false);
}

// A failed exchange ends its handler: the busy flag is cleared before the
// box, so that the window takes commands again as soon as it is closed.
inline void FailCommand(Xrn5816UtilDlg &dlg, XrnResult result)
{
    dlg.SetBusy(false);
    ReportCommError(result);
}

// Writes `value` to a setting of 1 to 4 bytes (index 0) and reads it back
// into *readBack; the first result other than XRN_OK.
inline XrnResult WriteAndReadBack(int32_t category, int32_t setting, int32_t value, uint32_t *readBack)
{
    const XrnResult result = XrnSetValue(category, setting, 0, value);
    return result == XRN_OK ? XrnGetValue(category, setting, 0, readBack) : result;
}
