/*
 * Gives tests a file system of a chosen size that they can fill, switch to read-only and measure.
 * The constructor mounts it and the destructor detaches it, while the free functions take plain
 * paths. Mount size, free room and file sizes go through the same rounding to 4096-byte blocks, so
 * their results can be set against each other.
 */
#include "TmpfsMount.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr qint64 Block = 4096;

// Adding 4095 before the division carries a partial block up: 1 gives 4096, 4096 stays as it is,
// 4097 gives 8192 and 0 stays 0.
qint64 RoundUp(qint64 bytes)
{
    return (bytes + Block - 1) / Block * Block;
}

QByteArray Options(qint64 sizeBytes)
{
    return "size=" + QByteArray::number(RoundUp(sizeBytes) / 1024) + "k,mode=0755";
}

} // namespace

TmpfsMount::TmpfsMount(const QString &folder, qint64 sizeBytes, bool readOnly)
    : folder(folder), sizeBytes(sizeBytes)
{
    const QByteArray path = QFile::encodeName(folder);
    const unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    if (::mount("tmpfs", path.constData(), "tmpfs", flags, Options(sizeBytes).constData()) != 0) {
        error = QStringLiteral("cannot mount a tmpfs here (%1): the test needs root")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mounted = true;
}

TmpfsMount::~TmpfsMount()
{
    // Lazy detaching succeeds even while a test still holds a file open below the folder.
    if (mounted)
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

bool TmpfsMount::SetReadOnly(bool readOnly)
{
    // A remount replaces the old flags, so nosuid and nodev are repeated here or they would be
    // lost.
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    return ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", flags,
                   Options(sizeBytes).constData()) == 0;
}

bool LeaveRoom(const QString &folder, qint64 room)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    const qint64 free = qint64(info.f_bavail) * qint64(info.f_frsize);
    const qint64 filler = free - RoundUp(room);
    if (filler < 0)
        return false;
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // posix_fallocate rejects a length of zero, so a file system that already has exactly the
    // wanted room counts as filled.
    const bool filled = filler == 0 || ::posix_fallocate(fd, 0, filler) == 0;
    ::close(fd);
    return filled;
}

qint64 BlocksBytesOfFile(const QString &file)
{
    return RoundUp(QFileInfo(file).size());
}

qint64 BlocksBytes(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += BlocksBytesOfFile(it.next());
    return total;
}
