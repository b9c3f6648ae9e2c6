/*
 * Writes a field's colours into its widget's palette, separately for the enabled and disabled
 * states, once a comparison shows that something differs.
 */
#include "qv_colours.h"

#include <QPalette>
#include <QWidget>

void QvPaintColours(QWidget *widget, uint32_t background, uint32_t text)
{
    // A field refreshed with its colours unchanged costs no new palette and
    // no repaint.
    const QPalette &current = widget->palette();
    // The button colour may have changed since the last call, so the disabled background is
    // compared too.
    bool same = current.color(QPalette::Disabled, QPalette::Base) == current.color(QPalette::Active, QPalette::Button);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        same = same && current.color(group, QPalette::Base) == QvColour(background) &&
               current.color(group, QPalette::Text) == QvColour(text) &&
               current.color(group, QPalette::ButtonText) == QvColour(text);
    }
    if (same)
        return;
    QPalette colours = widget->palette();
    // Setting both groups keeps the colours the same when the window loses activation.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Base, QvColour(background));
        colours.setColor(group, QPalette::Text, QvColour(text));
        colours.setColor(group, QPalette::ButtonText, QvColour(text));
    }
    // The loop leaves the Button role alone, so this is still the palette's own colour.
    colours.setColor(QPalette::Disabled, QPalette::Base, colours.color(QPalette::Active, QPalette::Button));
    widget->setPalette(colours);
    widget->update();
}
