#include "qv_combo.h"

#include <QLineEdit>
#include <QWheelEvent>

QvCombo::QvCombo(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // What the user types stays as typed: Qt's completion would turn COM1
    // into a listed COM10, and that port would be opened.
    setCompleter(nullptr);
    connect(lineEdit(), &QLineEdit::textEdited, this, &QvCombo::UserEditedText);
    // The mouse wheel does not give the box the focus: turned while passing
    // over it, it would choose another port, channel or input.
    setFocusPolicy(Qt::StrongFocus);
    ApplyColours();
}

void QvCombo::wheelEvent(QWheelEvent *event)
{
    // A box the user has not clicked into leaves the wheel to the window.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

QvCombo::~QvCombo() = default;

void QvCombo::SetBackColour(uint32_t bgr)
{
    m_backColour = bgr;
    m_paintedColour = bgr;
    ApplyColours();
}

void QvCombo::EnableCombo(bool enable)
{
    m_paintedColour = enable ? m_backColour : QvColourRef(palette().color(QPalette::Active, QPalette::Button));
    ApplyColours();
    setEnabled(enable);
}

int QvCombo::AddString(const QString &text)
{
    int index = 0;
    while (index < count() && QString::compare(itemText(index), text, Qt::CaseInsensitive) <= 0)
        ++index;
    insertItem(index, text);
    return index;
}

void QvCombo::showPopup()
{
    emit PopupAboutToShow();
    QComboBox::showPopup();
}

void QvCombo::ApplyColours()
{
    QvPaintColours(this, m_paintedColour, m_textColour);
}
