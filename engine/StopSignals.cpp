#include "StopSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int Handled[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler, so a plain global.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a stop request: losing this one is harmless.
    [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &number, 1);
    errno = savedErrno;
}

constexpr int HandledCount = sizeof Handled / sizeof Handled[0];
struct sigaction g_previous[HandledCount];

// A signal ignored by whoever started us (a background job's SIGINT, nohup's
// SIGHUP) stays ignored.
void InstallHandlers()
{
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < HandledCount; ++i) {
        sigaction(Handled[i], nullptr, &g_previous[i]);
        if (g_previous[i].sa_handler != SIG_IGN)
            sigaction(Handled[i], &action, nullptr);
    }
}

void RestoreHandlers()
{
    for (int i = 0; i < HandledCount; ++i)
        sigaction(Handled[i], &g_previous[i], nullptr);
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_signalPipe[0] = g_signalPipe[1] = -1;
        return;
    }
    notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::ReadPipe);
    InstallHandlers();
}

StopSignals::~StopSignals()
{
    if (!notifier)
        return;
    RestoreHandlers();
    delete notifier;
    close(g_signalPipe[0]);
    close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
}

void StopSignals::ReadPipe()
{
    unsigned char number = 0;
    while (read(g_signalPipe[0], &number, 1) == 1)
        emit Received(number);
}

void EndBySignal(int signalNumber)
{
    std::fflush(nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(signalNumber);
    // Only reached for a signal whose default action leaves a process alive.
    _exit(128 + signalNumber);
}
