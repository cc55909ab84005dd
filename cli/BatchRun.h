#pragma once

#include "BookClaim.h"
#include "BookList.h"
#include "CommandLine.h"
#include "ConsoleReport.h"
#include "EngineTypes.h"
#include "JsonReport.h"
#include "MobiPdfEng.h"
#include "Options.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <atomic>
#include <memory>
#include <vector>

// One conversion run from the command line: several jobs, each an engine
// with its own worker, take the books one at a time in list order; every
// book is reported as it ends, and the results become the exit status.
// Each book is claimed before it is looked at (see BookClaim): a book that
// another run is converting comes back at the end of the list, and a PDF
// that another run made meanwhile counts as up to date.
class BatchRun : public QObject
{
    Q_OBJECT

public:
    explicit BatchRun(const ConvertRequest &request, QObject *parent = nullptr);
    ~BatchRun() override;

    // Converts the books and returns the exit status: 0 when every book
    // converted (or, with --update, was up to date), 1 when any failed or
    // was skipped, 2 when the report cannot be written, 128 + the signal's
    // number when a signal stopped the run.
    int Exec();

    // Stops every job as the window's Stop button stops its run; main
    // thread only.
    void Stop(int signalNumber);

    // The signal that stopped the run, or 0.
    int StopSignal() const { return stopSignal; }

private:
    struct Job;

    void RunJobs();
    static int32_t OnEngineEvent(void *userData, int32_t kind, int32_t index, int32_t value);
    int32_t AnswerOverwrite(Job &job);
    void ItemChanged(Job &job, ItemState state);
    void JobEnded(Job &job);
    bool StartNextBook(Job &job);
    void StartBook(Job &job, int book, std::unique_ptr<BookClaim> claim);
    bool IsUpToDate(const BookEntry &book) const;
    bool MadeByAnotherRun(int book) const;
    void ReportSkippedBooks();
    void ReportUnstartedBooks();
    void BookEnded(int book, BookOutcome outcome, const QString &reason, double seconds = 0,
                   int32_t pages = -1);
    int ExitStatus() const;

    const ConvertRequest request;
    COptions options;
    MobiPdfEng checker; // main thread: which books it takes, and their PDFs
    QList<BookEntry> books;
    QList<FileStamp> pdfsAtStart; // by book
    QString workspace;
    QList<int> queue; // books to convert, in order; claimed ones again at the end
    QSet<int> deferred; // books found claimed by another run
    qsizetype nextInQueue = 0;
    int busyJobs = 0;
    bool stopping = false;
    int stopSignal = 0;
    ConsoleReport report;
    JsonReport json;
    std::atomic<int> converted{0};
    std::atomic<int> failed{0};
    std::atomic<int> skipped{0}; // for a fault: the book or its PDF is in the way
    std::atomic<int> upToDate{0}; // skipped with nothing to do for it
    std::atomic<int> stopped{0};
    // Last, so that they go first: their workers call back into the above.
    std::vector<std::unique_ptr<Job>> jobs;
};
