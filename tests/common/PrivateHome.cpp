/*
 * Creates one temporary folder per process and points the environment at it. The folder is static,
 * so a later call sets the same paths again instead of making another.
 */
#include "PrivateHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

QString UsePrivateHome()
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/norlit-home-XXXXXX"));
    if (!home.isValid())
        return QString();
    const QString root = home.path();
    const QString runtime = root + QStringLiteral("/run");
    // The XDG rules want the runtime folder open to its owner alone.
    if (!QDir().mkpath(runtime)
        || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return QString();
    const struct {
        const char *name;
        QString value;
    } variables[] = {
        {"HOME", root},
        {"XDG_CONFIG_HOME", root + QStringLiteral("/.config")},
        {"XDG_DATA_HOME", root + QStringLiteral("/.local/share")},
        {"XDG_STATE_HOME", root + QStringLiteral("/.local/state")},
        {"XDG_CACHE_HOME", root + QStringLiteral("/.cache")},
        {"XDG_RUNTIME_DIR", runtime},
    };
    // A failure here leaves the variables before it already changed.
    for (const auto &variable : variables) {
        if (!qputenv(variable.name, QFile::encodeName(variable.value)))
            return QString();
    }
    return root;
}
