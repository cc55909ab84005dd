/*
 * Caps the process's CPU time, memory and running time, and turns a crash, a timeout or a failed
 * allocation into one line and exit status 3. The signal handler and the new-handler both end in
 * Abandon, which removes the scratch file last named through SetScratchFile.
 */
#include "ProcessLimits.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <new>

namespace {

char g_scratchFile[4096];
char g_signalStack[64 * 1024];

void WriteLine(const char *text)
{
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

[[noreturn]] void Abandon(const char *reason)
{
    // Only unlink, write and _exit are used, since a signal handler must not touch the heap or
    // stdio.
    if (g_scratchFile[0])
        unlink(g_scratchFile);
    WriteLine(reason);
    _exit(3);
}

void OnFatalSignal(int signal)
{
    if (signal == SIGXCPU || signal == SIGALRM)
        Abandon("took too long to render the page\n");
    Abandon("the page could not be rendered (the renderer crashed)\n");
}

void OnOutOfMemory()
{
    Abandon("out of memory\n");
}

// Lowers limits and never raises them: where a hard limit of 30 is already set, asking for 60
// leaves at most 30.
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
    // After a stack overflow the handler has no other stack to run on.
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGXCPU, SIGALRM})
        sigaction(signal, &action, nullptr);
}

} // namespace

void InstallProcessLimits()
{
    // SIGXCPU comes at the soft limit; the five seconds let the handler finish before the hard
    // limit kills.
    LowerLimit(RLIMIT_CPU, kCpuSeconds, kCpuSeconds + 5);
    LowerLimit(RLIMIT_AS, kMemoryBytes, kMemoryBytes);
    LowerLimit(RLIMIT_CORE, 0, 0);
    CatchSignals();
    std::set_new_handler(OnOutOfMemory);
    // CPU time does not grow while the process waits on a stalled file system.
    alarm(kWallClockSeconds);
}

void SetScratchFile(const char *path)
{
    if (!path || std::strlen(path) >= sizeof g_scratchFile) {
        g_scratchFile[0] = '\0';
        return;
    }
    std::memcpy(g_scratchFile, path, std::strlen(path) + 1);
}
