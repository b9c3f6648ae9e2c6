#include "qv_edit.h"

#include <QEvent>
#include <QLocale>
#include <QMenu>

#include <utility>
#include <vector>

#include "number_text.h"
#include "temp_string.h"

namespace {

// The GUI thread's fields whose texts are put off, in the order they got them.
int s_putOffScopes = 0;
std::vector<QvEdit *> s_putOffFields;

} // namespace

QvEdit::QvEdit(QWidget *parent) : QLineEdit(parent)
{
    m_disabledColour = QvColourRef(palette().color(QPalette::Active, QPalette::Button));
    m_thousandsSeparator = QLocale().groupSeparator();
    // Only the user's typing marks a field changed; setText does not emit textEdited.
    connect(this, &QLineEdit::textEdited, this, &QvEdit::OnTextEdited);
    ApplyColours();
}

QvEdit::~QvEdit()
{
    if (m_textPutOff)
        std::erase(s_putOffFields, this);
}

QvEdit::PutOffTexts::PutOffTexts()
{
    ++s_putOffScopes;
}

QvEdit::PutOffTexts::~PutOffTexts()
{
    if (--s_putOffScopes == 0)
        ApplyPutOffTexts();
}

void QvEdit::ApplyPutOffTexts()
{
    // One field at a time off the list: whatever a text change sets off
    // (even deleting a field still listed) finds the list as it is.
    while (!s_putOffFields.empty()) {
        QvEdit *field = s_putOffFields.front();
        s_putOffFields.erase(s_putOffFields.begin());
        field->m_textPutOff = false;
        field->ShowText(std::exchange(field->m_putOffText, QString()));
    }
}

void QvEdit::ShowText(const QString &text)
{
    setText(text);
    // A text wider than the field shows its start, as a Windows edit field
    // does; QLineEdit would show its end, and a 17-digit counter would read
    // as its last 12 digits.
    if (!hasFocus())
        setCursorPosition(0);
}

void QvEdit::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    m_baseColour = readOnly ? QV_COLOUR_READ_ONLY : QV_COLOUR_EDITABLE;
    UpdateColour();
    setReadOnly(readOnly);
}

void QvEdit::SetChangeMarking()
{
    m_changeMarking = true;
}

void QvEdit::SetValueText(const QString &text)
{
    if (s_putOffScopes > 0) {
        m_putOffText = text;
        if (!m_textPutOff) {
            m_textPutOff = true;
            s_putOffFields.push_back(this);
        }
    } else {
        ShowText(text);
    }
    if (m_changeMarking) {
        m_changed = false;
        UpdateColour();
    }
}

void QvEdit::SetValueText(const char *utf8Text)
{
    SetValueText(QString::fromUtf8(utf8Text ? utf8Text : ""));
}

void QvEdit::SetValueText(const std::string &utf8Text)
{
    SetValueText(QString::fromStdString(utf8Text));
}

void QvEdit::SetValueText(const TempString &text)
{
    SetValueText(text.Text());
}

namespace {

std::u16string_view Utf16View(const QString &text)
{
    return std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
}

} // namespace

int64_t QvEdit::GetNumber() const
{
    const QString current = text();
    return ParseNumberText(Utf16View(current), Utf16View(m_thousandsSeparator));
}

bool QvEdit::GetWholeNumber(int64_t *value) const
{
    const QString current = text();
    return ParseWholeNumberText(Utf16View(current), Utf16View(m_thousandsSeparator), value);
}

void QvEdit::SetBackColour(uint32_t bgr)
{
    m_baseColour = bgr;
    m_currentColour = bgr;
    ApplyColours();
}

void QvEdit::EnableEdit(bool enable)
{
    if (enable)
        m_currentColour = (m_changeMarking && m_changed) ? QV_COLOUR_CHANGED : m_baseColour;
    else
        m_currentColour = m_disabledColour;
    ApplyColours();
    setEnabled(enable);
}

void QvEdit::changeEvent(QEvent *event)
{
    // A field disabled while its context menu is open (its group cleared
    // when the port was lost) would leave the menu open and deaf to the
    // keyboard: the menu is a child of the field and is disabled with it.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        for (QMenu *menu : findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
            menu->close();
    }
    QLineEdit::changeEvent(event);
}

void QvEdit::UpdateColour()
{
    if (m_readOnly)
        m_currentColour = QV_COLOUR_READ_ONLY;
    else if (m_changeMarking && m_changed)
        m_currentColour = QV_COLOUR_CHANGED;
    else
        m_currentColour = QV_COLOUR_EDITABLE;
    m_textColour = QV_COLOUR_TEXT;
    ApplyColours();
}

void QvEdit::OnTextEdited()
{
    if (!m_readOnly && m_changeMarking) {
        m_changed = true;
        UpdateColour();
    }
}

void QvEdit::ApplyColours()
{
    QvPaintColours(this, m_currentColour, m_textColour);
}
