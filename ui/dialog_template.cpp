#include "dialog_template.h"

#include <QButtonGroup>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOptionComplex>

#include "png_image_ctrl.h"
#include "qv_combo.h"
#include "qv_edit.h"

namespace {

// Windows' MulDiv: the product divided, rounded half away from zero.
int MulDivRounded(int value, int numerator, int denominator)
{
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : -((-product + half) / denominator));
}

// Frames as the original draws them: the top line runs through the middle
// of the title, and the title starts one and a half average characters in
// from the left edge, so that the blanks at the start of a title keep it
// clear of the button that sits on the frame's corner.
class FrameTitleStyle : public QProxyStyle
{
  public:
    explicit FrameTitleStyle(int indent)
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows"))), m_indent(indent)
    {
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                         const QWidget *widget) const override
    {
        QRect rect = QProxyStyle::subControlRect(control, option, part, widget);
        if (control == CC_GroupBox && (part == SC_GroupBoxLabel || part == SC_GroupBoxCheckBox))
            rect.moveLeft(option->rect.left() + m_indent);
        return rect;
    }

  private:
    int m_indent;
};

QWidget *CreateControl(QDialog &dialog, const DlgControl &control, const std::function<QIcon(int)> &iconFor,
                       QButtonGroup *&radioGroup)
{
    const QString text = QString::fromUtf8(control.text ? control.text : "");
    switch (control.kind) {
    case DlgKind::GroupBox:
        return new QGroupBox(text, &dialog);
    case DlgKind::Label: {
        auto *label = new QLabel(text, &dialog);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    case DlgKind::Icon: {
        // A static icon shows the icon at its own size, as the original does.
        auto *label = new QLabel(&dialog);
        label->setPixmap(iconFor(text.toInt()).pixmap(32, 32));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    case DlgKind::Edit: {
        auto *edit = new QvEdit(&dialog);
        if (control.style & DLG_READ_ONLY)
            edit->SetReadOnly(true);
        edit->setAlignment((control.style & DLG_RIGHT ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        edit->setText(text);
        return edit;
    }
    case DlgKind::Combo:
        // QvCombo keeps its items in text order; every box of the templates
        // is sorted.
        return new QvCombo(&dialog);
    case DlgKind::PushButton:
    case DlgKind::DefPushButton: {
        auto *button = new QPushButton(text, &dialog);
        button->setAutoDefault(false);
        button->setDefault(control.kind == DlgKind::DefPushButton);
        return button;
    }
    case DlgKind::RadioButton: {
        auto *radio = new QRadioButton(text, &dialog);
        if (radioGroup == nullptr || (control.style & DLG_GROUP)) {
            radioGroup = new QButtonGroup(&dialog);
            radioGroup->setExclusive(true);
        }
        radioGroup->addButton(radio);
        return radio;
    }
    case DlgKind::Picture:
        return new PngImageCtrl(&dialog);
    }
    return nullptr;
}

} // namespace

DialogUnits DialogUnits::ForFont(const QFont &font)
{
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return DialogUnits{(width / 26 + 1) / 2, metrics.height()};
}

int DialogUnits::ToPixelsX(int x) const
{
    return MulDivRounded(x, baseX, 4);
}

int DialogUnits::ToPixelsY(int y) const
{
    return MulDivRounded(y, baseY, 8);
}

QRect DialogUnits::ToPixels(int x, int y, int w, int h) const
{
    return QRect(ToPixelsX(x), ToPixelsY(y), ToPixelsX(w), ToPixelsY(h));
}

QFont DialogFont()
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

QString DlgControlName(int id)
{
    return id == DLG_NO_ID ? QString() : QString::number(id);
}

DialogUnits BuildDialog(QDialog &dialog, const DlgTemplate &dlgTemplate, const std::function<QIcon(int)> &iconFor)
{
    dialog.setFont(DialogFont());
    const DialogUnits units = DialogUnits::ForFont(dialog.font());
    dialog.setWindowTitle(QString::fromUtf8(dlgTemplate.caption));
    dialog.setFixedSize(units.ToPixelsX(dlgTemplate.w), units.ToPixelsY(dlgTemplate.h));

    QButtonGroup *radioGroup = nullptr;
    QList<QWidget *> frames;
    for (const DlgControl &control : dlgTemplate.controls) {
        QWidget *widget = CreateControl(dialog, control, iconFor, radioGroup);
        widget->setObjectName(DlgControlName(control.id));
        const int height = control.kind == DlgKind::Combo ? DLG_COMBO_CLOSED_HEIGHT : control.h;
        widget->setGeometry(units.ToPixels(control.x, control.y, control.w, height));
        if (control.kind == DlgKind::GroupBox)
            frames.append(widget);
    }
    // A frame drawn over the controls it surrounds would hide them and take
    // their clicks. The style is made after the controls so that it outlives
    // them when the dialog is destroyed.
    if (!frames.isEmpty()) {
        auto *frameStyle = new FrameTitleStyle(units.baseX * 3 / 2);
        frameStyle->setParent(&dialog);
        for (QWidget *frame : frames) {
            frame->setStyle(frameStyle);
            frame->lower();
        }
    }
    return units;
}
