#include "ToolProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <new>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer reserves terabytes of address space and reports crashes itself.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The 5 MB dictionary, the largest sample book, takes some 12 s of CPU and
// under 100 MB in either tool. A sanitized build runs several times slower,
// and maps every large block afresh (system time), so it gets the wall
// clock's limit for CPU too.
constexpr rlim_t kCpuSeconds = kSanitized ? 300 : 60;
constexpr rlim_t kCpuHardSeconds = kCpuSeconds + 5;
constexpr rlim_t kMemoryBytes = rlim_t(1) << 30;
constexpr unsigned kWallClockSeconds = 300;

char g_scratchFile[4096];
char g_signalStack[64 * 1024];
char g_tooLong[256];
char g_crashed[256];
int g_reasonFd = STDERR_FILENO;

void WriteLine(const char *text)
{
    const ssize_t ignored = write(g_reasonFd, text, std::strlen(text));
    (void)ignored;
}

// Signal handlers may only copy what was prepared before.
void KeepLine(char (&buffer)[256], const char *text)
{
    std::strncpy(buffer, text, sizeof buffer - 2);
    buffer[sizeof buffer - 2] = '\0';
    std::strcat(buffer, "\n");
}

[[noreturn]] void Abandon(const char *reason)
{
    if (g_scratchFile[0])
        unlink(g_scratchFile);
    WriteLine(reason);
    _exit(3);
}

void OnFatalSignal(int signal)
{
    Abandon(signal == SIGXCPU || signal == SIGALRM ? g_tooLong : g_crashed);
}

// Asked to stop: the scratch file goes, then the signal ends the process
// as it would have.
void OnStopSignal(int signal)
{
    if (g_scratchFile[0])
        unlink(g_scratchFile);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

void CatchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void OnOutOfMemory()
{
    Abandon("out of memory\n");
}

void LowerLimit(int resource, rlim_t soft, rlim_t hard)
{
    rlimit limit {};
    if (getrlimit(resource, &limit) != 0)
        return;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > hard)
        limit.rlim_max = hard;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > soft)
        limit.rlim_cur = soft;
    if (limit.rlim_cur > limit.rlim_max)
        limit.rlim_cur = limit.rlim_max;
    setrlimit(resource, &limit);
}

void CatchSignals()
{
    stack_t stack {};
    stack.ss_sp = g_signalStack;
    stack.ss_size = sizeof g_signalStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGXCPU, SIGALRM})
        sigaction(signal, &action, nullptr);
}

} // namespace

void InstallToolLimits(const ToolLimitTexts &texts)
{
    KeepLine(g_tooLong, texts.tooLong);
    KeepLine(g_crashed, texts.crashed);
    LowerLimit(RLIMIT_CPU, kCpuSeconds, kCpuHardSeconds);
    if (!kSanitized)
        LowerLimit(RLIMIT_AS, kMemoryBytes, kMemoryBytes);
    // A core file would land in the working folder, outside the output folder.
    LowerLimit(RLIMIT_CORE, 0, 0);
    if (!kSanitized)
        CatchSignals();
    CatchStopSignals();
    std::set_new_handler(OnOutOfMemory);
    // CPU time does not grow while the process waits on a stalled file system.
    alarm(kWallClockSeconds);
}

void SilenceLibraries()
{
    const int reasonFd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (reasonFd < 0 || nullFd < 0) {
        if (reasonFd >= 0)
            close(reasonFd);
        if (nullFd >= 0)
            close(nullFd);
        return;
    }
    g_reasonFd = reasonFd;
    dup2(nullFd, STDOUT_FILENO);
    dup2(nullFd, STDERR_FILENO);
    close(nullFd);
}

void WriteMessage(const std::string &message)
{
    std::string line = message;
    for (char &c : line) {
        if (c == '\n' || c == '\r' || c == '\0')
            c = ' ';
    }
    WriteLine((line + "\n").c_str());
}

void SetScratchFile(const char *path)
{
    if (!path || std::strlen(path) >= sizeof g_scratchFile) {
        g_scratchFile[0] = '\0';
        return;
    }
    std::memcpy(g_scratchFile, path, std::strlen(path) + 1);
}
