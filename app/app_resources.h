// The program's resources: the dialog templates 102 (main window), 135
// (Change IP Address) and 100 (About box), the string table, the icons and
// the PNG pictures (":/png/<id>.png"), and the version text.
#pragma once

#include <QIcon>
#include <QString>

#include "dialog_template.h"

// The template `id`; nullptr when there is none.
const DlgTemplate *FindDialogTemplate(int id);

// String `id` of the string table; empty when there is none.
QString LoadAppString(int id);

// Icon `id` (":/icon/<id>.png"; the application icon 128 in all its sizes,
// ":/icon/128/<size>.png"); a null icon when there is none.
QIcon LoadAppIcon(int id);

// The sizes in which the application icon 128 is drawn.
inline constexpr int APP_ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

// The program's version text, compiled in from the project version; "?"
// when the build gave none.
QString ProgramVersionText();

// Registers the compiled-in resource files; safe to call any number of
// times. Every function above calls it.
void EnsureAppResources();
