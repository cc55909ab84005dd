#include "ToolGuard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// More than the tools that can run at once, one per job.
constexpr int MaxGroups = 1024;
// How soon a stop or a resumption of this process reaches the tools.
constexpr int WatchMs = 50;
// How often the guard looks whether this process is still there when the
// kernel cannot tell it (no pidfd).
constexpr int LookMs = 250;
constexpr char GuardName[] = "tessaly-guard";

// Shared between this process and the guard: the memory is mapped shared
// before the guard is made.
struct GuardTable {
    std::atomic<int32_t> groups[MaxGroups];
    std::atomic<int32_t> count;
};
static_assert(std::atomic<int32_t>::is_always_lock_free);

std::atomic<GuardTable *> g_table{nullptr};
int g_wakeFd = -1; // written when the first tool of a while starts
std::once_flag g_startOnce;

// What the guard needs, prepared before it exists: from its start on it may
// only make system calls (it is a copy of a process that may have threads).
struct GuardSetUp {
    GuardTable *table;
    pid_t parent;
    int parentFd; // a pidfd for the parent, or -1
    int wakeFd;
    char statPath[64];
};

void SignalGroups(GuardTable &table, int signal)
{
    for (auto &slot : table.groups) {
        const pid_t group = slot.load();
        if (group > 0)
            kill(-group, signal);
    }
}

// 'T' after a stop signal, 't' under a tracer's stop.
bool ParentStopped(const GuardSetUp &setUp)
{
    const int fd = open(setUp.statPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[512];
    const ssize_t size = read(fd, text, sizeof text);
    close(fd);
    // "pid (name) S ...": the name may hold ')' itself, the fields after it never.
    ssize_t nameEnd = -1;
    for (ssize_t i = 0; i < size; ++i) {
        if (text[i] == ')')
            nameEnd = i;
    }
    return nameEnd >= 0 && nameEnd + 2 < size
        && (text[nameEnd + 2] == 'T' || text[nameEnd + 2] == 't');
}

bool ParentGone(const GuardSetUp &setUp, const pollfd &parent)
{
    if (setUp.parentFd >= 0)
        return (parent.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return kill(setUp.parent, 0) != 0 && errno == ESRCH;
}

[[noreturn]] void Watch(const GuardSetUp &setUp)
{
    GuardTable &table = *setUp.table;
    bool stopped = false;
    for (;;) {
        const bool busy = stopped || table.count.load() > 0;
        pollfd fds[2] = {{setUp.parentFd, POLLIN, 0}, {setUp.wakeFd, POLLIN, 0}};
        const int timeout = busy ? WatchMs : (setUp.parentFd >= 0 ? -1 : LookMs);
        const int ready = poll(fds, 2, timeout);
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            uint64_t wakes = 0;
            [[maybe_unused]] const ssize_t drained = read(setUp.wakeFd, &wakes, sizeof wakes);
        }
        if (ParentGone(setUp, fds[0])) {
            SignalGroups(table, SIGKILL);
            _exit(0);
        }
        const bool nowStopped = ParentStopped(setUp);
        if (nowStopped != stopped) {
            SignalGroups(table, nowStopped ? SIGSTOP : SIGCONT);
            stopped = nowStopped;
        }
    }
}

void CloseRange(int first, int last)
{
    if (first > last)
        return;
    if (syscall(SYS_close_range, unsigned(first), unsigned(last), 0u) == 0)
        return;
    rlimit limit{};
    const int end = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? int(std::min<rlim_t>(limit.rlim_cur, 65536))
        : 65536;
    for (int fd = first; fd <= last && fd < end; ++fd)
        close(fd);
}

// The guard starts as a copy of this process, command line and all: it
// takes its own name there too, so that "pgrep -f", "pkill -f" and ps never
// take it for the program. The command line is the memory between fields
// 48 and 49 of /proc/self/stat.
void RenameCommandLine(const char *name)
{
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char text[2048];
    const ssize_t size = read(fd, text, sizeof text - 1);
    close(fd);
    ssize_t at = size - 1;
    while (at >= 0 && text[at] != ')')
        --at;
    unsigned long fields[2] = {0, 0};
    int field = 2; // the name's
    for (ssize_t i = at + 1; i < size && field <= 49; ++i) {
        if (text[i] == ' ') {
            ++field;
        } else if (field >= 48 && text[i] >= '0' && text[i] <= '9') {
            unsigned long &value = fields[field - 48];
            value = value * 10 + unsigned(text[i] - '0');
        }
    }
    if (fields[0] == 0 || fields[1] <= fields[0])
        return;
    char *line = reinterpret_cast<char *>(fields[0]);
    const size_t room = fields[1] - fields[0];
    size_t i = 0;
    for (; i + 1 < room && name[i]; ++i)
        line[i] = name[i];
    for (; i < room; ++i)
        line[i] = '\0';
}

// Nothing of this process's stays open in the guard: no terminal, no pipe
// of a reader waiting for our end, no lock of a job slot or book.
[[noreturn]] void BecomeGuard(GuardSetUp setUp)
{
    setsid();
    prctl(PR_SET_NAME, GuardName, 0, 0, 0);
    RenameCommandLine(GuardName);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2 && null >= 0; ++fd)
        dup2(null, fd);
    int keep[2] = {setUp.parentFd, setUp.wakeFd};
    if (keep[0] > keep[1])
        std::swap(keep[0], keep[1]);
    int next = 3;
    for (const int fd : keep) {
        if (fd >= 0) {
            CloseRange(next, fd - 1);
            next = fd + 1;
        }
    }
    CloseRange(next, ~0u >> 1);
    struct sigaction byDefault{};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    Watch(setUp);
}

void Start()
{
    void *memory = mmap(nullptr, sizeof(GuardTable), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    GuardSetUp setUp{};
    setUp.table = new (memory) GuardTable();
    setUp.parent = getpid();
    setUp.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    setUp.parentFd = int(syscall(SYS_pidfd_open, setUp.parent, 0));
    std::snprintf(setUp.statPath, sizeof setUp.statPath, "/proc/%d/stat", int(setUp.parent));
    if (setUp.wakeFd < 0) {
        if (setUp.parentFd >= 0)
            close(setUp.parentFd);
        munmap(memory, sizeof(GuardTable));
        return;
    }

    const pid_t middle = fork();
    if (middle == 0) {
        // The guard is made by a child that leaves at once, so it is nobody's
        // child here and no wait of ours ever meets it. A raw clone runs no
        // fork handlers, which this copy of a threaded process must not.
        if (syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0) == 0)
            BecomeGuard(setUp);
        _exit(0);
    }
    if (setUp.parentFd >= 0)
        close(setUp.parentFd);
    if (middle < 0) {
        close(setUp.wakeFd);
        munmap(memory, sizeof(GuardTable));
        return;
    }
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    g_wakeFd = setUp.wakeFd;
    g_table.store(setUp.table);
}

} // namespace

void StartToolGuard()
{
    std::call_once(g_startOnce, Start);
}

void AddToolGroup(pid_t group)
{
    StartToolGuard();
    GuardTable *table = g_table.load();
    if (!table || group <= 0)
        return;
    for (auto &slot : table->groups) {
        int32_t empty = 0;
        if (slot.compare_exchange_strong(empty, int32_t(group))) {
            if (table->count.fetch_add(1) == 0) {
                const uint64_t one = 1;
                [[maybe_unused]] const ssize_t written = write(g_wakeFd, &one, sizeof one);
            }
            return;
        }
    }
}

void RemoveToolGroup(pid_t group)
{
    GuardTable *table = g_table.load();
    if (!table || group <= 0)
        return;
    for (auto &slot : table->groups) {
        int32_t expected = int32_t(group);
        if (slot.compare_exchange_strong(expected, 0)) {
            table->count.fetch_sub(1);
            return;
        }
    }
}
