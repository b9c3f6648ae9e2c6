// QvEdit: the single-line value field. Its background tells the user what
// kind of field it is and what happened to it: read-only (light yellow),
// editable (light blue), typed into but not yet written (light red), a
// colour a panel gave it (red for refused input, green for the firmware
// version), or disabled (the palette's button colour).
#pragma once

#include <QLineEdit>
#include <QString>
#include <cstdint>
#include <string>

#include "qv_colours.h"

class TempString;

class QvEdit : public QLineEdit
{
    Q_OBJECT

  public:
    // Editable colours, change marking off, not read-only; the thousands
    // separator is the one of QLocale() at this moment.
    explicit QvEdit(QWidget *parent = nullptr);
    ~QvEdit() override;

    // Read-only: base colour light yellow; editable: base colour light blue.
    // Sets the edit's read-only state and recolours (UpdateColour).
    void SetReadOnly(bool readOnly);

    // From now on the user's typing marks the field changed (light red).
    // Called for editable fields right after SetReadOnly(false).
    void SetChangeMarking();

    // Sets the text. With change marking on, also clears the changed mark and
    // recolours (UpdateColour); with it off, the colour stays as it is.
    // While a PutOffTexts lives, the text itself is put off (text() keeps
    // the old one) until ApplyPutOffTexts; the mark and the colour change at
    // once.
    void SetValueText(const QString &text);
    void SetValueText(const char *utf8Text);
    void SetValueText(const std::string &utf8Text);
    void SetValueText(const TempString &text);

    // The field's text as a number, by ParseNumberText (number_text.h) with
    // the thousands separator read at construction. Never fails; text that is
    // no number reads as 0.
    int64_t GetNumber() const;

    // The field's whole text as a number, by ParseWholeNumberText
    // (number_text.h) with the thousands separator read at construction:
    // true with *value set only when the whole text is one number; *value is
    // left alone otherwise. For what is to be written to the module.
    bool GetWholeNumber(int64_t *value) const;

    // Makes `bgr` (0x00BBGGRR) both the painted and the base colour, so that
    // EnableEdit(true) brings it back; the flags are not touched.
    void SetBackColour(uint32_t bgr);

    // Enable: light red if marked changed, else the base colour. Disable: the
    // button colour read at construction. Then enables or disables the widget.
    void EnableEdit(bool enable);

    // Light yellow if read-only; else light red if marked changed; else light
    // blue. Resets the text colour to dark navy and repaints.
    void UpdateColour();

    // State, for the owner and the tests.
    uint32_t CurrentColour() const { return m_currentColour; }
    uint32_t BaseColour() const { return m_baseColour; }
    uint32_t DisabledColour() const { return m_disabledColour; }
    uint32_t TextColour() const { return m_textColour; }
    bool IsChanged() const { return m_changed; }
    bool IsReadOnlyField() const { return m_readOnly; }
    bool HasChangeMarking() const { return m_changeMarking; }
    const QString &ThousandsSeparator() const { return m_thousandsSeparator; }

    // While one lives, SetValueText puts the texts of the fields off: setting
    // a field's text lays it out anew, which between two exchanges would
    // hold the next request back. The program applies them while the line
    // carries the next exchange (and before every pass of the window's
    // events); the end of the scope applies what is left. Scopes nest.
    class PutOffTexts
    {
      public:
        PutOffTexts();
        ~PutOffTexts();
        PutOffTexts(const PutOffTexts &) = delete;
        PutOffTexts &operator=(const PutOffTexts &) = delete;
    };

    // Sets every put-off text, in the order the fields got them.
    static void ApplyPutOffTexts();

  protected:
    void changeEvent(QEvent *event) override;

  private:
    // setText, showing the text's start.
    void ShowText(const QString &text);
    void OnTextEdited();
    void ApplyColours();

    QString m_putOffText;
    bool m_textPutOff = false;

    uint32_t m_currentColour = QV_COLOUR_EDITABLE;
    uint32_t m_baseColour = QV_COLOUR_EDITABLE;
    uint32_t m_disabledColour = 0;
    bool m_changed = false;
    bool m_readOnly = false;
    QString m_thousandsSeparator;
    uint32_t m_textColour = QV_COLOUR_TEXT;
    bool m_changeMarking = false;
};
