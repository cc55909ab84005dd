#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <climits>
#include <cstdlib>
#include <sys/auxv.h>
#include <time.h>

namespace {

// The name the program was started by, links resolved; empty when it was
// a relative name (the working folder may have changed since).
QString StartedAs()
{
    const auto *name = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    if (!name || name[0] != '/')
        return QString();
    char resolved[PATH_MAX];
    return realpath(name, resolved) ? QFile::decodeName(resolved) : QString();
}

// Works before (and without) a QCoreApplication. Where /proc is not mounted
// (a minimal chroot, some containers), the name the program was started by
// stands in for it.
QString ExecutablePath()
{
    const QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return path.isEmpty() ? StartedAs() : path;
}

} // namespace

QString ToolPath(const QString &name)
{
    QString path = ExecutablePath();
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral(TESSALY_INSTALLED_CORE_DIR "/") + name;
    path.truncate(slash);
    path += QStringLiteral("/core/");
    path += name;
    return path;
}

QString WorkspaceFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString folder = data + QStringLiteral("/Tessaly");
    QDir().mkpath(folder);
    return folder;
}

int32_t TickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

QString MakeWorkspaceName(const QString &prefix)
{
    return WorkspaceFolder() + u'/' + prefix + QString::number(TickCount());
}

QString FileNamePart(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString FolderPart(const QString &path)
{
    if (path.size() < 2)
        return QString();
    const qsizetype slash = path.lastIndexOf(u'/', path.size() - 2);
    return slash > 0 ? path.left(slash) : QString();
}
