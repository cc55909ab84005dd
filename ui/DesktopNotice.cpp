#include "DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>

namespace {

NotifyDesktopHook s_hook = nullptr;

constexpr int ServerDecidesTimeout = -1;

} // namespace

void NotifyDesktop(const QString &summary, const QString &body)
{
    if (s_hook) {
        s_hook(summary, body);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QString desktopEntry = QGuiApplication::desktopFileName();
    QVariantMap hints;
    if (!desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    call << QStringLiteral("Norlit") << uint(0) << QStringLiteral("tessaly") << summary
         << body << QStringList() << hints << ServerDecidesTimeout;
    // The reply, or the error of a bus without the service, is of no use.
    bus.send(call);
}

void SetNotifyDesktopHook(NotifyDesktopHook hook)
{
    s_hook = hook;
}
