// Small helpers the panels share to reach the window's controls by id, and
// the checks of what a set button (or the Change IP Address dialog) writes.
#pragma once

#include <QAbstractButton>

#include <cstdint>
#include <initializer_list>

#include "address_text.h"
#include "comm_error.h"
#include "qv_edit.h"
#include "xrn5816_util_dlg.h"
#include "xrn_setting_access.h"

// What a set button writes is taken from its field only when the field's
// whole text is a value of the setting; otherwise the field is refused (see
// RefuseField) and nothing is sent. A null field holds no value.

// The number to write to `setting` of `category`: true, with *value set to
// the low 32 bits that XrnSetValue takes, when the whole text is a number
// (QvEdit::GetWholeNumber: decimal with the thousands separator, or 0x
// hexadecimal) that fits the setting's size, not negative unless the setting
// holds a signed value. False for any other text, and for a setting the
// catalogue does not have.
bool FieldNumberFor(const QvEdit *field, int32_t category, int32_t setting, int32_t *value);

// The IPv4 address to write: true, with *value packed most significant octet
// first, when the whole text is the address (Ipv4Octets::ParseWhole) and it
// is not 255.255.255.255, the all-ones value that Ipv4Octets::ToValue gives
// for an unusable address.
bool FieldIpv4(const QvEdit *field, uint32_t *value);

// The IPv6 address to write: true, with *address set, when the whole text
// is the address (Ipv6Address::Parse).
bool FieldIpv6(const QvEdit *field, Ipv6Address *address);

// Refused input: the field turns red, and red becomes its base colour until
// its text is next set (QvEdit::SetBackColour); BlankField ends it too.
void RefuseField(QvEdit *field);

// Blanks a field as a panel's clear does. A refusal ends with the text it
// was about: an editable field that was refused gets its own colour back,
// so that a blank field is never shown as refused input.
void BlankField(QvEdit *field);

// Sets the text of field `id` with QvEdit::SetValueText (which clears its
// changed marking); nothing when the window has no such field.
template <typename Text> void ShowFieldText(Xrn5816UtilDlg &dlg, int id, const Text &text)
{
    if (QvEdit *field = dlg.Edit(id))
        field->SetValueText(text);
}

// BlankField on each field of `ids` in order.
inline void BlankFields(Xrn5816UtilDlg &dlg, std::initializer_list<int> ids)
{
    for (int id : ids)
        BlankField(dlg.Edit(id));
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
