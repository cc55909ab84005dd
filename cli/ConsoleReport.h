#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <mutex>

enum class BookOutcome {
    Converted,
    Failed,
    Skipped,
    UpToDate, // skipped, but no fault: nothing to do for it
    Stopped,
};

// Everything tessaly-convert tells the user during a run, on standard error.
// The jobs' worker threads report books as they end while the main thread
// redraws the progress line, so every write goes through one lock, and each
// line is written whole.
class ConsoleReport
{
    Q_DECLARE_TR_FUNCTIONS(ConsoleReport)

public:
    ConsoleReport(int bookCount, bool quiet);
    // Before the first book is reported, once the run knows its books.
    void SetBookCount(int count) { bookCount = count; }

    // Only on a terminal, and not when quiet.
    bool ShowsProgress() const { return showProgress; }

    // number counts from 1 in the order the books were given. The reason,
    // shown in parentheses, says why a book failed or was skipped, or what
    // the PDF of a converted one differs in from what was asked. When quiet,
    // only books that failed or were skipped for a fault get a line.
    void BookStarted(int number, const QString &name);
    void BookEnded(int number, const QString &name, BookOutcome outcome, const QString &reason);
    void RunStopped();
    // "3 converted, 12 up to date, 1 failed": the books converted, then
    // only the kinds of end that happened.
    void Summary(int converted, int upToDate, int failed, int skipped, int stopped);
    // Redraws the progress line once a book has been converting for a while:
    // the book that has been converting longest, how many others are, and
    // how many books of the run have ended.
    void DrawProgress();
    // A line that is no book's, such as why the run cannot start.
    void Message(const QString &text);

private:
    void WriteLine(const QString &line);
    void ClearProgressLocked();
    QString ProgressLineLocked(int columns) const;

    std::mutex mutex;
    int bookCount;
    const bool quiet;
    const bool showProgress;
    struct Converting {
        QString name;
        QElapsedTimer timer;
    };

    int booksEnded = 0;
    QMap<int, Converting> converting; // by number
    int spinnerStep = 0;
    bool progressShown = false;
};

// The text with control and other unprintable characters replaced, so that
// names and tool output cannot drive the terminal.
QString PrintableText(const QString &text);
