/*
 * Builds a message box on the stack for each call, maps the caller's icon to Qt's and blocks in
 * the box's own event loop until the user answers.
 */
#include "qt/QtDialogs.h"

#include <QMessageBox>

namespace corvella::qt {

namespace {

QMessageBox::Icon ToQt(TMessageIcon icon)
{
    switch (icon) {
    case TMessageIcon::Error:
        return QMessageBox::Critical;
    case TMessageIcon::Warning:
        return QMessageBox::Warning;
    case TMessageIcon::Information:
        return QMessageBox::Information;
    }
    // Reached only by a value that no case names; the box then has no icon.
    return QMessageBox::NoIcon;
}

} // namespace

void TQtDialogs::ShowMessage(QWidget *owner, const QString &text, const QString &caption,
                             TMessageIcon icon)
{
    QMessageBox box(ToQt(icon), caption, text, QMessageBox::Ok, owner);
    // Qt's default is to guess, and it would render text that looks like HTML as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace corvella::qt
