#include "TessalyEng.h"

#include "Paths.h"
#include "SystemError.h"
#include "ToolGuard.h"
#include "Trace.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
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
constexpr int GroupEndMs = 1000;
// A longer pause between two looks at the tool means this process was
// stopped (or starved); the wall clock counts at most this much of it.
constexpr qint64 MaxCountedGapMs = 1000;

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

// What the child of vfork needs, prepared before it exists: it shares our
// memory and may only make system calls.
struct ChildPlan {
    char *const *argv;
    int nullFd;
    int outputFd; // -1: output discarded
    int heldFd;   // -1: none; else above 3, becomes the tool's descriptor 3
    pid_t parent;
};

// The tool gets a session of its own, so no terminal can stop it (it has
// none to read) and no signal to our group reaches it by chance; it dies
// with the thread that runs it, so that a kill -9 of the program ends it;
// standard input is /dev/null, output and errors go into the pipe, and of
// our descriptors it keeps only the held one.
[[noreturn]] void ExecInChild(const ChildPlan &plan, volatile int &failure)
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &byDefault, nullptr);
    int error = 0;
    if (setsid() < 0)
        error = errno;
    else if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        error = errno;
    else if (getppid() != plan.parent)
        error = ESRCH; // the program died before the line above
    if (error == 0) {
        dup2(plan.nullFd, STDIN_FILENO);
        dup2(plan.outputFd >= 0 ? plan.outputFd : plan.nullFd, STDOUT_FILENO);
        dup2(STDOUT_FILENO, STDERR_FILENO);
        int firstToClose = STDERR_FILENO + 1;
        if (plan.heldFd >= 0)
            dup2(plan.heldFd, firstToClose++);
        // Descriptors that other threads opened without close-on-exec stay ours.
        closefrom(firstToClose);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(plan.argv[0], plan.argv, environ);
        error = errno;
    }
    failure = error;
    _exit(127);
}

// /bin/sh script, with standard output and error into outputFd (or
// discarded when it is -1) and heldFd (if not -1) as descriptor 3; -1 when
// the child could not be started, with error saying why.
pid_t SpawnScript(const QString &script, int outputFd, int heldFd, int &error)
{
    const QByteArray scriptPath = QFile::encodeName(script);
    char shell[] = "/bin/sh";
    char *argv[] = {shell, const_cast<char *>(scriptPath.constData()), nullptr};
    ChildPlan plan{argv, -1, outputFd, -1, getpid()};
    plan.nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (plan.nullFd < 0 || !MoveAboveStdio(plan.nullFd)) {
        error = errno;
        CloseFd(plan.nullFd);
        return -1;
    }
    // Out of the way of the descriptors the child sets up first.
    if (heldFd >= 0)
        plan.heldFd = fcntl(heldFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 2);

    // Our signal handlers must not run in the child, on our memory: it
    // starts with every signal blocked and sets them to their defaults.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    volatile int failure = 0;
    const pid_t pid = vfork();
    if (pid == 0)
        ExecInChild(plan, failure);
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    CloseFd(plan.nullFd);
    CloseFd(plan.heldFd);
    if (pid < 0) {
        error = forkError;
        return -1;
    }
    if (failure != 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        error = failure;
        return -1;
    }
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

// Whether a process of the group is still alive (not yet a zombie). Without
// /proc nothing can be told: no.
bool GroupHasLiveMember(pid_t group)
{
    DIR *processes = opendir("/proc");
    if (!processes)
        return false;
    bool alive = false;
    char path[sizeof(dirent::d_name) + 16];
    char text[512];
    while (const dirent *entry = readdir(processes)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const ssize_t size = read(fd, text, sizeof text - 1);
        close(fd);
        if (size <= 0)
            continue;
        text[size] = '\0';
        // "pid (name) state parent group ...": the name may hold blanks and ')'.
        const char *nameEnd = std::strrchr(text, ')');
        char state = 0;
        long parent = 0;
        long memberOf = 0;
        if (nameEnd && std::sscanf(nameEnd + 1, " %c %ld %ld", &state, &parent, &memberOf) == 3
            && memberOf == group && state != 'Z' && state != 'X') {
            alive = true;
            break;
        }
    }
    closedir(processes);
    return alive;
}

// What the tool started dies of the group's signal a moment after the tool.
void WaitForGroupToEnd(pid_t group, int ms)
{
    for (int waited = 0; waited < ms && GroupHasLiveMember(group); waited += GraceStepMs)
        Nap(GraceStepMs);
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

QString WriteToolScript(const QString &command, const QString &folder, QString *error)
{
    const QString base = folder.isEmpty() ? WorkspaceFolder() : folder;
    const uint32_t tick = uint32_t(TickCount());
    QString path;
    QFile file;
    // Several workers may write their scripts within one millisecond: the
    // first free number is taken, never another worker's script.
    for (uint32_t attempt = 0;; ++attempt) {
        path = base + QStringLiteral("/tessaly") + QString::number(int32_t(tick + attempt))
            + QStringLiteral(".sh");
        file.setFileName(path);
        // The command names the user's files: keep it private.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            break;
        if (file.error() != QFileDevice::OpenError || !QFile::exists(path) || attempt >= 1000) {
            if (error)
                *error = file.errorString();
            return QString();
        }
    }
    // exec: the shell has nothing left to do, so spare it a fork.
    const QByteArray text = command.toUtf8() + "\nexec rm -f " + ShellQuote(path).toUtf8() + '\n';
    if (file.write(text) != text.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        file.close();
        QFile::remove(path);
        return QString();
    }
    file.close();
    return path;
}

bool TessalyEng::RunTool(const QString &command)
{
    toolStartError.clear();
    toolScriptUnwritten = false;
    toolTimedOut = false;
    const QString script = WriteToolScript(command, toolFolder, &toolStartError);
    if (script.isEmpty()) {
        toolScriptUnwritten = true;
        TraceFailure("CreateProcess");
        return false;
    }
    int childStdoutWrite = -1;
    OpenOutputPipe(childStdoutRead, childStdoutWrite);
    int spawnError = 0;
    childProcess = SpawnScript(script, childStdoutWrite, toolHeldFd, spawnError);
    // Only the child may hold the write end, or the pipe never reaches its end.
    CloseFd(childStdoutWrite);
    const bool started = childProcess >= 0;
    if (started) {
        AddToolGroup(childProcess);
        const bool ended = WaitForTool();
        EndChild(!ended);
    } else {
        toolStartError = SystemErrorText(spawnError);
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
    QElapsedTimer sinceLook;
    sinceLook.start();
    qint64 runningMs = 0;
    for (;;) {
        if (state.load() != Running)
            return false;
        // Time this process spent stopped does not count: a tool stopped
        // with it has not been running either.
        runningMs += std::min<qint64>(sinceLook.restart(), MaxCountedGapMs);
        if (!toolTimedOut && runningMs >= toolTimeLimitMs) {
            // Whatever its state: a stopped tool dies of this too.
            toolTimedOut = true;
            kill(-childProcess, SIGKILL);
            Trace(QStringLiteral("The tool ran out of time and was ended.\n"));
        }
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
    RemoveToolGroup(childProcess);
    while (waitpid(childProcess, nullptr, 0) < 0 && errno == EINTR) {
    }
    // A stop is over when nothing of the tool runs any more.
    if (stopRequested || toolTimedOut)
        WaitForGroupToEnd(childProcess, GroupEndMs);
    childProcess = -1;
}
