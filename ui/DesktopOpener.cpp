#include "DesktopOpener.h"

#include "SystemError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// How soon after its start a failure of the opener is reported.
constexpr qint64 ReportWithinMs = 5000;
constexpr int PollMs = 100;
constexpr int SlowPollMs = 2000;

// Reaps the opener when it ends; reports a failure that comes soon enough.
class OpenerWatch : public QObject
{
public:
    OpenerWatch(pid_t pid, std::function<void(int)> onFailure)
        : QObject(QCoreApplication::instance()), pid(pid), onFailure(std::move(onFailure))
    {
        started.start();
        connect(&timer, &QTimer::timeout, this, &OpenerWatch::Poll);
        timer.start(PollMs);
    }

private:
    void Poll()
    {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0) {
            if (started.elapsed() > ReportWithinMs)
                timer.setInterval(SlowPollMs);
            return;
        }
        timer.stop();
        const int exitStatus = ended < 0 ? -1
            : WIFEXITED(status)          ? WEXITSTATUS(status)
                                         : 128 + WTERMSIG(status);
        if (exitStatus != 0 && started.elapsed() <= ReportWithinMs && onFailure)
            onFailure(exitStatus);
        deleteLater();
    }

    const pid_t pid;
    std::function<void(int)> onFailure;
    QElapsedTimer started;
    QTimer timer;
};

} // namespace

bool StartDesktopOpener(const QString &path, std::function<void(int)> onFailure, QString &error)
{
    const QByteArray target = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    char program[] = "xdg-open";
    char *argv[] = {program, const_cast<char *>(target.constData()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Descriptors opened without close-on-exec are this program's own.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, program, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        error = SystemErrorText(result);
        return false;
    }
    new OpenerWatch(pid, std::move(onFailure));
    return true;
}
