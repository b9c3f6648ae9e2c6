// QvCombo: an editable selector box (COM port, IP transmit channel, ASI input
// port) in the colours of the value fields. Items added with AddString are
// kept in text order. `activated` tells that the user chose an item,
// UserEditedText that the user typed into the box's text, PopupAboutToShow
// that the drop-down list is about to open.
#pragma once

#include <QComboBox>
#include <QString>
#include <cstdint>

#include "qv_colours.h"

class QvCombo : public QComboBox
{
    Q_OBJECT

  public:
    // Editable, typed text is not added to the list, light blue background,
    // dark navy text.
    explicit QvCombo(QWidget *parent = nullptr);
    ~QvCombo() override;

    // Makes `bgr` (0x00BBGGRR) the background colour and repaints.
    void SetBackColour(uint32_t bgr);

    // Enable: paints the background colour; disable: the palette's button
    // colour at this moment (the background colour is kept). Then enables or
    // disables the widget.
    void EnableCombo(bool enable);

    // Inserts the item at its place in text order (case-insensitive, after
    // equal texts) and returns its index.
    int AddString(const QString &text);

    uint32_t BackColour() const { return m_backColour; }
    uint32_t PaintedColour() const { return m_paintedColour; }
    uint32_t TextColour() const { return m_textColour; }

    // Emits PopupAboutToShow, then opens the drop-down list with the items
    // the box holds at that moment.
    void showPopup() override;

  protected:
    // The wheel chooses another item only while the box has the focus.
    void wheelEvent(QWheelEvent *event) override;

  signals:
    // The user changed the text in the box's edit field (not the program).
    void UserEditedText(const QString &text);
    // The drop-down list is about to open; a receiver may still change the
    // items it will show.
    void PopupAboutToShow();

  private:
    void ApplyColours();

    uint32_t m_paintedColour = QV_COLOUR_EDITABLE;
    uint32_t m_backColour = QV_COLOUR_EDITABLE;
    uint32_t m_textColour = QV_COLOUR_TEXT;
};
