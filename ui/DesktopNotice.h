#pragma once

#include <QString>

// A notification on the desktop through the freedesktop.org notification
// service, under the program's name and icon. Without a session bus or a
// service there, nothing happens and nothing is reported.
void NotifyDesktop(const QString &summary, const QString &body);

// Replaces the service, so tests see what would be shown; nullptr brings
// the service back.
using NotifyDesktopHook = void (*)(const QString &summary, const QString &body);
void SetNotifyDesktopHook(NotifyDesktopHook hook);
