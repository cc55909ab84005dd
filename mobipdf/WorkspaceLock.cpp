/*
 * Polls for an flock on the workspace's .lock file and holds it through an open descriptor.
 */
#include "WorkspaceLock.h"

#include <QFile>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

WorkspaceLock::WorkspaceLock(const QString &workspace, const std::function<bool()> &keepWaiting)
{
    const QByteArray path = QFile::encodeName(workspace + QStringLiteral("/.lock"));
    const int file = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0)
        return;
    // Tries again every 50 ms while another holder or a signal is the cause; otherwise, or once
    // keepWaiting() refuses, fd stays -1.
    while (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || !keepWaiting()) {
            ::close(file);
            return;
        }
        ::usleep(50 * 1000);
    }
    fd = file;
}

WorkspaceLock::~WorkspaceLock()
{
    if (fd >= 0)
        ::close(fd); // closing releases the lock
}
