/*
 * Deletes temporary files abandoned beside a destination by copies that never finished. RemoveFor
 * lists a folder the first time it is asked about it, then picks the cached names that belong to
 * the destination and lets RemoveIfAbandoned judge them by type, age and lock.
 */
#include "LeftoverCopies.h"

#include "FileCopy.h"
#include "Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype SuffixLength = 6;

// Opened without following a link or waiting on a FIFO, and removed only
// when it is an old regular file that nobody holds locked.
bool RemoveIfAbandoned(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info {};
    const qint64 oldest = QDateTime::currentSecsSinceEpoch() - LeftoverCopies::MinAgeSeconds;
    // The lock is tried last, so a file too young or of another kind is never locked.
    const bool abandoned = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
        && qint64(info.st_mtim.tv_sec) < oldest && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool removed = abandoned && ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

} // namespace

QStringList LeftoverCopies::RemoveFor(const QString &destination)
{
    const QString folder = FolderPart(destination);
    auto found = candidates.find(folder);
    if (found == candidates.end()) {
        const QStringList names = QDir(folder).entryList(
            {QStringLiteral(".tessaly-*")}, QDir::Files | QDir::Hidden | QDir::System);
        found = candidates.insert(folder, names);
    }
    const QString prefix = TemporaryPrefix(FileNamePart(destination));
    QStringList removed;
    for (auto it = found->begin(); it != found->end();) {
        // The exact length keeps out longer names that merely start with the prefix.
        if (it->size() == prefix.size() + SuffixLength && it->startsWith(prefix)) {
            const QString path = folder + u'/' + *it;
            if (RemoveIfAbandoned(path))
                removed << path;
            // Dropped even when not removed, so this object does not try it again.
            it = found->erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}
