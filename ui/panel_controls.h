// Small helpers the panels share to reach the window's controls by id.
#pragma once

#include <QAbstractButton>

#include <initializer_list>

#include "qv_edit.h"
#include "xrn5816_util_dlg.h"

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
