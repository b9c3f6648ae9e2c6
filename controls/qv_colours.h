// The colour scheme of the value fields and selector boxes. Colours are kept
// as the 0x00BBGGRR values the module's documentation and the panels use;
// QvColour turns one into a QColor.
#pragma once

#include <QColor>
#include <cstdint>

class QWidget;

constexpr uint32_t QV_COLOUR_EDITABLE = 0xFFF5E6;  // light blue: editable, not typed into
constexpr uint32_t QV_COLOUR_READ_ONLY = 0xE6FFFF; // light yellow: display only
constexpr uint32_t QV_COLOUR_CHANGED = 0xC8C8FF;   // light red: typed into, not yet written
constexpr uint32_t QV_COLOUR_ERROR = 0x0000FF;     // red: refused input, bad status
constexpr uint32_t QV_COLOUR_HIGHLIGHT = 0x96FF32; // green: the firmware version
constexpr uint32_t QV_COLOUR_TEXT = 0x3C0000;      // dark navy: the text of every field

// 0x00BBGGRR as a QColor(r, g, b).
inline QColor QvColour(uint32_t bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

// A QColor as 0x00BBGGRR (alpha dropped).
inline uint32_t QvColourRef(const QColor &colour)
{
    return uint32_t(colour.red()) | (uint32_t(colour.green()) << 8) | (uint32_t(colour.blue()) << 16);
}

// Gives `widget` and its children (a box's edit field and drop-down list)
// `background` and `text` while enabled; while disabled the background is
// the palette's button colour of the moment. Repaints.
void QvPaintColours(QWidget *widget, uint32_t background, uint32_t text);
