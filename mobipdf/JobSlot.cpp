#include "JobSlot.h"

#include "MobiPdfEng.h"
#include "SystemError.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far more than any machine runs at once; a bound keeps a broken lock
// (one that never succeeds) from looping for ever.
constexpr int MaxSlots = 4096;

} // namespace

JobSlot::JobSlot(const QString &workspace)
{
    for (int number = 1; number <= MaxSlots; ++number) {
        const QString base = workspace + QStringLiteral("/job") + QString::number(number);
        const QByteArray lockPath = QFile::encodeName(base + QStringLiteral(".lock"));
        const int file = ::open(lockPath.constData(),
                                O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (file < 0) {
            error = SystemErrorText(errno);
            return;
        }
        // Each open has a lock of its own, so two workers of one process
        // exclude each other as two processes do.
        if (::flock(file, LOCK_EX | LOCK_NB) == 0) {
            fd = file;
            if (!TakeFolder(base)) {
                ::close(fd);
                fd = -1;
            }
            return;
        }
        const int lockError = errno;
        ::close(file);
        if (lockError != EWOULDBLOCK) {
            error = SystemErrorText(lockError);
            return;
        }
    }
    error = SystemErrorText(EAGAIN);
}

JobSlot::~JobSlot()
{
    if (fd < 0)
        return;
    RemoveFolder(folder);
    ::close(fd); // closing releases the lock
}

bool JobSlot::TakeFolder(const QString &path)
{
    RemoveFolder(path);
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
        error = SystemErrorText(errno);
        return false;
    }
    folder = path;
    return true;
}
