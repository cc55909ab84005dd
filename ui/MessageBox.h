#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Every message the program shows to the user goes through ShowMessage: a box
// titled "Norlit", without icon, modal to its owner. The result is the
// QMessageBox::StandardButton that closed it.
int ShowMessage(QWidget *owner, const QString &text,
                QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// Replaces the box, so tests can answer messages without a window. The hook
// receives what ShowMessage received and its result is returned as is.
// nullptr brings back the real box.
using MessageBoxHook = int (*)(QWidget *owner, const QString &text,
                               QMessageBox::StandardButtons buttons);
void SetMessageHook(MessageBoxHook hook);
