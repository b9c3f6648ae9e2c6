// Dialog templates as data, and the one builder that turns a template into
// widgets. Positions and sizes are dialog units, converted to pixels by the
// base units of the dialog font (DialogUnits). Every control gets its id as
// its objectName ("1016"), so code and tests find it with findChild.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

#include <functional>
#include <span>

class QDialog;
class QIcon;

enum class DlgKind {
    GroupBox,      // frame with a title; no input
    Label,         // static text, left-aligned
    Icon,          // static icon; the text is the icon resource id ("128")
    Edit,          // single-line value field: QvEdit
    Combo,         // drop-down box with an edit field: QvCombo
    PushButton,    // QPushButton
    DefPushButton, // QPushButton, the dialog's default button
    RadioButton,   // QRadioButton; DLG_GROUP starts a new exclusive group
    Picture,       // PngImageCtrl; the text is not shown
};

// Style flags of a control.
enum DlgStyle : unsigned {
    DLG_NONE = 0,
    DLG_READ_ONLY = 1u << 0, // edit: display only
    DLG_RIGHT = 1u << 1,     // edit: text right-aligned
    DLG_SORTED = 1u << 2,    // combo: items kept in text order
    DLG_GROUP = 1u << 3,     // radio button: first of an exclusive group
};

// A control without an id (labels, most frames) has id DLG_NO_ID and an
// empty objectName.
constexpr int DLG_NO_ID = -1;

struct DlgControl {
    int id;
    DlgKind kind;
    const char *text; // UTF-8
    int x, y, w, h;   // dialog units
    unsigned style;
};

struct DlgTemplate {
    int id;
    const char *caption; // UTF-8
    int w, h;            // client area, dialog units
    std::span<const DlgControl> controls;
};

// The base units of a font by the Windows rule: x is the average width of
// "A".."Z""a".."z" rounded to the nearest pixel, y the font's line height.
struct DialogUnits {
    int baseX = 0;
    int baseY = 0;

    static DialogUnits ForFont(const QFont &font);

    // x·baseX/4 and y·baseY/8, each rounded to the nearest pixel (as MulDiv).
    int ToPixelsX(int x) const;
    int ToPixelsY(int y) const;
    QRect ToPixels(int x, int y, int w, int h) const;
};

// The dialog font: the system's sans-serif family at 8 points.
QFont DialogFont();

// A drop-down box's template height covers its open list; the closed box is
// one edit line high.
constexpr int DLG_COMBO_CLOSED_HEIGHT = 12;

// Gives `dialog` the template's caption, the dialog font, a fixed client size
// and all the template's controls as children at their places, in template
// order; frames lie below the other controls. `iconFor` supplies the
// pictures of icon controls. Returns the base units used.
DialogUnits BuildDialog(QDialog &dialog, const DlgTemplate &dlgTemplate, const std::function<QIcon(int)> &iconFor);

// The objectName of control `id`.
QString DlgControlName(int id);
