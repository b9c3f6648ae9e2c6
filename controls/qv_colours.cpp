#include "qv_colours.h"

#include <QPalette>
#include <QWidget>

void QvPaintColours(QWidget *widget, uint32_t background, uint32_t text)
{
    QPalette colours = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Base, QvColour(background));
        colours.setColor(group, QPalette::Text, QvColour(text));
        colours.setColor(group, QPalette::ButtonText, QvColour(text));
    }
    colours.setColor(QPalette::Disabled, QPalette::Base, colours.color(QPalette::Active, QPalette::Button));
    widget->setPalette(colours);
    widget->update();
}
