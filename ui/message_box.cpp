#include "message_box.h"

#include <QApplication>
#include <QMessageBox>

#include "qv_edit.h"

namespace {

MessageBoxFunction &Replacement()
{
    static MessageBoxFunction replacement;
    return replacement;
}

bool s_quiet = false;

} // namespace

void ShowMessageBox(const QString &text)
{
    if (s_quiet)
        return;
    // The box shows over the fields as they are now.
    QvEdit::ApplyPutOffTexts();
    if (Replacement()) {
        Replacement()(text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // The texts name files the user chose; a name such as "<b>new</b>.bin"
    // is shown as it is, not taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void SetMessageBoxesQuiet(bool quiet)
{
    s_quiet = quiet;
}

MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction replacement)
{
    MessageBoxFunction previous = std::move(Replacement());
    Replacement() = std::move(replacement);
    return previous;
}
