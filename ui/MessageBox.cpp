/*
 * Shows a message box and returns the button that closed it, unless an installed hook answers
 * instead.
 */
#include "MessageBox.h"

#include <QCoreApplication>

namespace {

MessageBoxHook s_hook = nullptr;

int ShowMessageBox(QWidget *owner, const QString &text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::translate("MessageBox", "Norlit"), text,
                    buttons, owner);
    // File names are shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    // Window modality blocks only the owner's windows; without an owner, exec() makes the box
    // modal to the whole application.
    if (owner)
        box.setWindowModality(Qt::WindowModal);
    box.exec();
    return box.standardButton(box.clickedButton());
}

} // namespace

int ShowMessage(QWidget *owner, const QString &text, QMessageBox::StandardButtons buttons)
{
    if (s_hook)
        return s_hook(owner, text, buttons);
    return ShowMessageBox(owner, text, buttons);
}

void SetMessageHook(MessageBoxHook hook)
{
    s_hook = hook;
}
