#include "TessalyEng.h"

#include "Paths.h"
#include "Trace.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int32_t Running = static_cast<int32_t>(EngineState::Running);
constexpr int ChunkSize = 4096;
// Bounds one drain, so a tool that writes without pause cannot hold off the
// stop check and the exit check.
constexpr int ChunksPerDrain = 256;
constexpr int PollMs = 500;
// After the tool has ended, only a process it left behind can still hold the
// pipe open: give such a process this long to go quiet, and no more in all.
constexpr int QuietAfterExitMs = 100;
constexpr int DrainAfterExitMs = 1000;
constexpr int MaxNapMs = 100;
constexpr int TermGraceMs = 300;
constexpr int GraceStepMs = 10;

void TraceFailure(const char *text)
{
    Trace(QString::fromLatin1(text));
    Trace(QStringLiteral("\n"));
}

void CloseFd(int &fd)
{
    if (fd >= 0) {
        // Linux releases the descriptor even when close reports EINTR.
        close(fd);
        fd = -1;
    }
}

void Nap(int ms)
{
    poll(nullptr, 0, ms);
}

// The child's standard input, output and error are 0, 1 and 2: pipe ends
// that landed there (our own were closed) would be clobbered while the
// child's descriptors are set up.
bool MoveAboveStdio(int &fd)
{
    if (fd > STDERR_FILENO)
        return true;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        return false;
    close(fd);
    fd = moved;
    return true;
}

// On failure both ends stay -1 and the tool runs with its output discarded.
void OpenOutputPipe(int &readEnd, int &writeEnd)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        TraceFailure("StdoutRd CreatePipe");
        return;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    // A roomier pipe lets a chatty tool run ahead between our wake-ups.
    fcntl(readEnd, F_SETPIPE_SZ, 1 << 20);
    const bool ready = MoveAboveStdio(readEnd) && MoveAboveStdio(writeEnd)
        && fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) | O_NONBLOCK) == 0;
    if (!ready) {
        TraceFailure("Stdout SetHandleInformation");
        CloseFd(readEnd);
        CloseFd(writeEnd);
    }
}

void SetUpChildFiles(posix_spawn_file_actions_t &actions, int outputFd)
{
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Descriptors that other threads opened without close-on-exec stay ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
}

void SetUpChildProcess(posix_spawnattr_t &attributes)
{
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&attributes,
        POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // A group of its own, so that a stop reaches whatever the tool starts.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
}

// /bin/sh script, with standard output and error into outputFd (or
// discarded when it is -1); -1 when the child could not be started.
pid_t SpawnScript(const QString &script, int outputFd)
{
    const QByteArray scriptPath = QFile::encodeName(script);
    char shell[] = "/bin/sh";
    char *argv[] = {shell, const_cast<char *>(scriptPath.constData()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    SetUpChildFiles(actions, outputFd);
    SetUpChildProcess(attributes);
    pid_t pid = -1;
    if (posix_spawn(&pid, shell, &actions, &attributes, argv, environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Leaves an ended child unreaped, so its process group id cannot be reused
// while we may still signal the group.
bool HasExited(pid_t pid)
{
    siginfo_t info{};
    int result;
    do
        result = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (result < 0 && errno == EINTR);
    return result < 0 || info.si_pid == pid;
}

bool WaitForExit(pid_t pid, int ms)
{
    for (int waited = 0; waited < ms; waited += GraceStepMs) {
        if (HasExited(pid))
            return true;
        Nap(GraceStepMs);
    }
    return HasExited(pid);
}

} // namespace

QString ShellQuote(const QString &text)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += u'\'';
    for (const QChar c : text) {
        if (c == u'\'')
            quoted += QStringLiteral("'\\''");
        else
            quoted += c;
    }
    quoted += u'\'';
    return quoted;
}

QString WriteToolScript(const QString &command)
{
    const QString path = MakeWorkspaceName(QStringLiteral("tessaly")) + QStringLiteral(".sh");
    // exec: the shell has nothing left to do, so spare it a fork.
    const QByteArray text = command.toUtf8() + "\nexec rm -f " + ShellQuote(path).toUtf8() + '\n';
    QFile file(path);
    // The command names the user's files: keep it private.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QString();
    if (file.write(text) != text.size() || !file.flush()) {
        file.close();
        QFile::remove(path);
        return QString();
    }
    file.close();
    return path;
}

bool TessalyEng::RunTool(const QString &command)
{
    const QString script = WriteToolScript(command);
    if (script.isEmpty()) {
        TraceFailure("CreateProcess");
        return false;
    }
    int childStdoutWrite = -1;
    OpenOutputPipe(childStdoutRead, childStdoutWrite);
    childProcess = SpawnScript(script, childStdoutWrite);
    // Only the child may hold the write end, or the pipe never reaches its end.
    CloseFd(childStdoutWrite);
    const bool started = childProcess >= 0;
    if (started) {
        const bool ended = WaitForTool();
        EndChild(!ended);
    } else {
        TraceFailure("CreateProcess");
    }
    CloseFd(childStdoutRead);
    QFile::remove(script);
    return started && state.load() == Running;
}

// True when the child has ended (it is left unreaped), false when a stop
// request came first.
bool TessalyEng::WaitForTool()
{
    bool exited = false;
    QElapsedTimer sinceExit;
    int napMs = 1;
    for (;;) {
        if (state.load() != Running)
            return false;
        if (!exited && HasExited(childProcess)) {
            exited = true;
            sinceExit.start();
        }
        if (childStdoutRead < 0) {
            if (exited)
                return true;
            // The output has ended but the child lingers: usually it is just
            // finishing its exit, so look again soon, then less often.
            Nap(napMs);
            napMs = std::min(napMs * 2, MaxNapMs);
            continue;
        }
        if (exited && sinceExit.elapsed() >= DrainAfterExitMs)
            return true;
        pollfd output{childStdoutRead, POLLIN, 0};
        const int ready = poll(&output, 1, exited ? QuietAfterExitMs : PollMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            if (exited)
                return true;
            continue;
        }
        if (ready < 0 || !ReadToolOutput())
            CloseFd(childStdoutRead);
    }
}

// Passes on what the pipe holds now; false once the pipe has ended.
bool TessalyEng::ReadToolOutput()
{
    for (int chunk = 0; chunk < ChunksPerDrain; ++chunk) {
        const ssize_t count = read(childStdoutRead, readBuffer, ChunkSize);
        if (count > 0) {
            readBuffer[count] = '\0';
            TraceBytes(readBuffer);
            OnToolOutput(readBuffer);
            if (state.load() != Running)
                return true;
            continue;
        }
        if (count == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

void TessalyEng::EndChild(bool stopRequested)
{
    if (childProcess < 0)
        return;
    if (stopRequested) {
        kill(-childProcess, SIGTERM);
        WaitForExit(childProcess, TermGraceMs);
        // Also reaches what the tool started and left behind in its group.
        kill(-childProcess, SIGKILL);
    }
    while (waitpid(childProcess, nullptr, 0) < 0 && errno == EINTR) {
    }
    childProcess = -1;
}
