#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the main thread: the
// handler only writes the signal's number into a pipe, which the event loop
// watches.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // False when the pipe could not be made; the signals then end the program.
    bool Installed() const { return notifier != nullptr; }

signals:
    void Received(int signalNumber);

private:
    void ReadPipe();

    QSocketNotifier *notifier = nullptr;
};

// Ends the process by the signal's default action, as if it had never been
// caught, so whoever started the program (a shell, a session manager) sees it
// die by that signal. Called once the program has cleaned up after the stop;
// standard output and error are flushed first.
[[noreturn]] void EndBySignal(int signalNumber);
