/*
 * Guards a book's conversion with a lock file and takes stamps of files for comparison. The PDF's
 * path is hashed into a lock path at construction, Take() locks that path, and the descriptor it
 * then keeps is the claim until the destructor unlinks and closes it. RemoveAbandonedClaims()
 * proves a lock file unowned by locking it itself.
 */
#include "BookClaim.h"

#include "LockFile.h"
#include "SystemError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 128 bits of the hash: no two PDFs of one workspace will share a name.
constexpr int HashDigits = 32;

} // namespace

BookClaim::BookClaim(const QString &workspace, const QString &destination)
    : lockPath(LockPathFor(workspace, destination))
{
}

BookClaim::~BookClaim()
{
    // Without the lock the file may be another run's claim, so it must stay.
    if (fd < 0)
        return;
    // Removed while still locked: whoever opened it meanwhile finds, once
    // the lock is theirs, that it is no longer the claim's file.
    ::unlink(QFile::encodeName(lockPath).constData());
    ::close(fd);
}

BookClaim::State BookClaim::Take()
{
    if (fd >= 0)
        return State::Held;
    int lockError = 0;
    switch (LockFileNow(lockPath, fd, lockError)) {
    case LockOutcome::Locked:
        return State::Held;
    case LockOutcome::Busy:
        return State::Busy;
    case LockOutcome::Failed:
        break;
    }
    error = SystemErrorText(lockError);
    return State::Failed;
}

QString BookClaim::LockPathFor(const QString &workspace, const QString &destination)
{
    const QFileInfo pdf(destination);
    // The canonical path is empty for a folder that does not exist, hence the fallback. Links are
    // resolved in the folder part alone; the file name enters the key as given. The resulting name
    // has 43 characters however long the path is.
    QString folder = pdf.absoluteDir().canonicalPath();
    if (folder.isEmpty())
        folder = pdf.absolutePath();
    const QByteArray key = QFile::encodeName(folder + u'/' + pdf.fileName());
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return workspace + QStringLiteral("/claim-") + QString::fromLatin1(hash.left(HashDigits))
        + QStringLiteral(".lock");
}

QStringList RemoveAbandonedClaims(const QString &workspace)
{
    QStringList removed;
    const QStringList names = QDir(workspace).entryList(
        {QStringLiteral("claim-*.lock")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString path = workspace + u'/' + name;
        int fd = -1;
        int lockError = 0;
        if (LockFileNow(path, fd, lockError) != LockOutcome::Locked)
            continue;
        ::unlink(QFile::encodeName(path).constData()); // still locked, as a claim is given up
        ::close(fd);
        removed << path;
    }
    return removed;
}

FileStamp StampOf(const QString &path)
{
    FileStamp stamp;
    struct stat info {};
    // Any failure of stat yields the default stamp, so two failed looks compare equal.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
}
