#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <mutex>

enum class BookOutcome {
    Converted,
    Failed,
    Skipped,
    Stopped,
};

// Everything tessaly-convert tells the user during a run, on standard error.
// The worker thread reports books as they end while the main thread redraws
// the progress line, so every write goes through one lock.
class ConsoleReport
{
    Q_DECLARE_TR_FUNCTIONS(ConsoleReport)

public:
    ConsoleReport(int bookCount, bool quiet);

    // Only on a terminal, and not when quiet.
    bool ShowsProgress() const { return showProgress; }

    // number counts from 1 in the order the books were given.
    void BookStarted(int number, const QString &name);
    void BookEnded(int number, const QString &name, BookOutcome outcome, const QString &reason);
    void RunStopped();
    void Summary(int converted, int failed, int skipped);
    // Redraws the progress line of a book that has been converting for a while.
    void DrawProgress();

private:
    void WriteLine(const QString &line);
    void ClearProgressLocked();
    QString ProgressLineLocked(int columns) const;

    std::mutex mutex;
    const int bookCount;
    const bool quiet;
    const bool showProgress;
    int booksEnded = 0;
    int currentNumber = 0; // 0 while no book converts
    QString currentName;
    QElapsedTimer currentTimer;
    int spinnerStep = 0;
    bool progressShown = false;
};

// The text with control and other unprintable characters replaced, so that
// names and tool output cannot drive the terminal.
QString PrintableText(const QString &text);
