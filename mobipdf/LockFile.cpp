#include "LockFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A bound keeps a file system that never lets us win from looping for ever.
constexpr int Attempts = 100;

} // namespace

LockOutcome LockFileNow(const QString &path, int &fd, int &error)
{
    fd = -1;
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const int file =
            ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (file < 0) {
            error = errno;
            return LockOutcome::Failed;
        }
        // Each open has a lock of its own, so two threads of one process
        // exclude each other as two processes do.
        if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
            const int lockError = errno;
            ::close(file);
            if (lockError == EWOULDBLOCK)
                return LockOutcome::Busy;
            error = lockError;
            return LockOutcome::Failed;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(file, &held) == 0 && ::stat(name.constData(), &named) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            fd = file;
            return LockOutcome::Locked;
        }
        ::close(file);
    }
    error = EAGAIN;
    return LockOutcome::Failed;
}
