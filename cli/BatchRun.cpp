#include "BatchRun.h"

#include "Paths.h"
#include "StopSignals.h"
#include "SystemError.h"
#include "Trace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cerrno>
#include <sys/stat.h>

namespace {

constexpr int ProgressIntervalMs = 250;
// How soon a job looks again when every book left is another run's.
constexpr int ClaimRetryMs = 200;

QString Tr(const char *text)
{
    return QCoreApplication::translate("tessaly-convert", text);
}

// Creates the folders of relative below root, which must itself exist: a
// run must not bring back an output folder that was deleted under it.
// Returns why it could not, or an empty text.
QString MakeSubfolders(const QString &root, const QString &relative)
{
    if (!QFileInfo(root).isDir())
        return Tr("the output folder is missing");
    QString path = root;
    for (const QString &part : relative.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        int error = 0;
        if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && errno != EEXIST)
            error = errno;
        else if (!QFileInfo(path).isDir())
            error = ENOTDIR;
        if (error != 0)
            return Tr("cannot create the folder %1: %2").arg(path, SystemErrorText(error));
    }
    return QString();
}

const char *StatusWord(BookOutcome outcome)
{
    switch (outcome) {
    case BookOutcome::Converted:
        return "converted";
    case BookOutcome::Failed:
        return "failed";
    case BookOutcome::Skipped:
    case BookOutcome::UpToDate:
    case BookOutcome::Stopped:
        break;
    }
    return "skipped";
}

} // namespace

struct BatchRun::Job {
    explicit Job(BatchRun &run) : run(run) {}

    BatchRun &run;
    int book = -1; // set by the main thread before each start
    QElapsedTimer timer;
    QString declined; // worker thread: why the existing PDF stays
    bool declinedAsFresh = false;
    std::unique_ptr<BookClaim> claim; // the book's, while the job has one
    MobiPdfEng engine; // last, so that its worker ends first
};

BatchRun::BatchRun(const ConvertRequest &request, QObject *parent)
    : QObject(parent), request(request), report(0, request.quiet)
{
}

BatchRun::~BatchRun()
{
    for (const auto &job : jobs)
        job->engine.ShutDown();
    if (g_pOptions == &options)
        g_pOptions = nullptr;
}

int BatchRun::Exec()
{
    if (!request.reportPath.isEmpty()) {
        QString error;
        if (!json.Open(request.reportPath, error)) {
            report.Message(Tr("The report \"%1\" cannot be written: %2.")
                               .arg(request.reportPath, error));
            return UsageErrorStatus;
        }
    }
    books = ShareOf(CollectBooks(request.books, checker, request.outputFolder),
                    request.shardIndex, request.shardCount);
    // What the PDFs were before this run: one that changes later is the
    // work of another run.
    for (const BookEntry &book : books)
        pdfsAtStart.append(book.destination.isEmpty() ? FileStamp() : StampOf(book.destination));
    report.SetBookCount(int(books.size()));
    ReportSkippedBooks();

    RunJobs();
    if (stopping) {
        ReportUnstartedBooks();
        report.RunStopped();
    }
    report.Summary(converted, upToDate, failed, skipped, stopped);
    return ExitStatus();
}

void BatchRun::RunJobs()
{
    // The run's own settings: the user's saved window settings stay untouched.
    options.m_strOutputPath = request.outputFolder;
    options.m_nPageWidth = request.pageWidth;
    options.m_nPageHeight = request.pageHeight;
    options.m_nTextSize = request.textSize;
    options.m_bPageNumbers = request.pageNumbers;
    g_pOptions = &options;

    // Until now a signal ends the program at once, as nothing needs undoing;
    // from here on it stops the jobs, which end their tools and clean up.
    StopSignals stopSignals;
    connect(&stopSignals, &StopSignals::Received, this, &BatchRun::Stop);
    workspace = WorkspaceFolder();
    const qsizetype jobCount = std::min<qsizetype>(request.jobs, queue.size());
    for (qsizetype i = 0; i < jobCount; ++i) {
        jobs.push_back(std::make_unique<Job>(*this));
        jobs.back()->engine.SetClaimedByOwner(true);
        if (StartNextBook(*jobs.back()))
            ++busyJobs;
    }
    if (busyJobs > 0) {
        QTimer progress;
        if (report.ShowsProgress()) {
            connect(&progress, &QTimer::timeout, this, [this] { report.DrawProgress(); });
            progress.start(ProgressIntervalMs);
        }
        QCoreApplication::exec();
    }
    for (const auto &job : jobs)
        job->engine.WaitForWorker();
}

void BatchRun::Stop(int signalNumber)
{
    if (stopping)
        return;
    stopping = true;
    stopSignal = signalNumber;
    for (const auto &job : jobs)
        job->engine.RequestStop();
}

void BatchRun::ReportSkippedBooks()
{
    for (int i = 0; i < books.size(); ++i) {
        if (books[i].skipReason.isEmpty())
            queue.append(i);
        else
            BookEnded(i, BookOutcome::Skipped, books[i].skipReason);
    }
}

void BatchRun::ReportUnstartedBooks()
{
    for (; nextInQueue < queue.size(); ++nextInQueue)
        BookEnded(queue[nextInQueue], BookOutcome::Stopped, QString());
}

// Main thread: hands the job the next book of the queue; false when none is
// left or the run is stopping. A book that another run is converting goes
// to the end of the queue; when no book left is free, the job looks again
// a little later (and is still busy meanwhile).
bool BatchRun::StartNextBook(Job &job)
{
    job.engine.WaitForWorker();
    job.book = -1;
    job.claim.reset();
    qsizetype busyInARow = 0;
    while (!stopping && nextInQueue < queue.size()) {
        const int book = queue[nextInQueue++];
        const BookEntry &entry = books[book];
        const QString folderError = MakeSubfolders(request.outputFolder, entry.subfolder);
        if (!folderError.isEmpty()) {
            BookEnded(book, BookOutcome::Failed, folderError);
            continue;
        }
        auto claim = std::make_unique<BookClaim>(workspace, entry.destination);
        switch (claim->Take()) {
        case BookClaim::State::Held:
            break;
        case BookClaim::State::Failed:
            BookEnded(book, BookOutcome::Failed, WorkspaceFailure(claim->Error()));
            continue;
        case BookClaim::State::Busy:
            if (!deferred.contains(book)) {
                deferred.insert(book);
                Trace(QStringLiteral("Another run is converting %1: it comes back at the end.\n")
                          .arg(entry.path));
            }
            queue.append(book);
            // Everything left has just been found claimed.
            if (++busyInARow >= queue.size() - nextInQueue) {
                QTimer::singleShot(ClaimRetryMs, this, [this, &job] { JobEnded(job); });
                return true;
            }
            continue;
        }
        if (MadeByAnotherRun(book) || (request.update && IsUpToDate(entry))) {
            BookEnded(book, BookOutcome::UpToDate, Tr("up to date"));
            continue;
        }
        StartBook(job, book, std::move(claim));
        return true;
    }
    return false;
}

void BatchRun::StartBook(Job &job, int book, std::unique_ptr<BookClaim> claim)
{
    job.book = book;
    job.claim = std::move(claim);
    job.declined.clear();
    job.declinedAsFresh = false;
    job.engine.ClearItems();
    job.engine.AddFile(books[book].path);
    job.engine.SetOutputFolder(FolderPart(books[book].destination));
    job.engine.SetCallback(&BatchRun::OnEngineEvent, &job);
    job.engine.Start();
}

void BatchRun::JobEnded(Job &job)
{
    if (StartNextBook(job))
        return;
    if (--busyJobs == 0)
        QCoreApplication::quit();
}

// The PDF exists and is not older than the book.
bool BatchRun::IsUpToDate(const BookEntry &book) const
{
    const QFileInfo pdf(book.destination);
    return pdf.exists() && pdf.lastModified() >= QFileInfo(book.path).lastModified();
}

// The PDF changed since this run began, and it is not older than the book:
// another run converted it, whatever this run was asked to do with PDFs
// that were there before it.
bool BatchRun::MadeByAnotherRun(int book) const
{
    const FileStamp now = StampOf(books[book].destination);
    return now.exists && now != pdfsAtStart[book] && IsUpToDate(books[book]);
}

int BatchRun::ExitStatus() const
{
    if (stopSignal != 0)
        return 128 + stopSignal;
    return failed == 0 && skipped == 0 && stopped == 0 ? 0 : 1;
}

int32_t BatchRun::OnEngineEvent(void *userData, int32_t kind, int32_t index, int32_t value)
{
    Job &job = *static_cast<Job *>(userData);
    if (index > 0)
        return 0; // a job converts one book at a time
    switch (static_cast<EngineEvent>(kind)) {
    case EngineEvent::OverwriteQuery:
        return job.run.AnswerOverwrite(job);
    case EngineEvent::ItemStateChanged:
        job.run.ItemChanged(job, static_cast<ItemState>(value));
        break;
    case EngineEvent::EngineStateChanged: {
        const auto state = static_cast<EngineState>(value);
        if (state == EngineState::Finished || state == EngineState::Stopped)
            QMetaObject::invokeMethod(&job.run, [&job] { job.run.JobEnded(job); },
                                      Qt::QueuedConnection);
        break;
    }
    }
    return 0;
}

// Worker thread. With --update a PDF older than its book is replaced.
int32_t BatchRun::AnswerOverwrite(Job &job)
{
    if (request.update) {
        if (!IsUpToDate(books[job.book]))
            return 1;
        job.declined = Tr("up to date");
        job.declinedAsFresh = true;
        return 0;
    }
    if (request.overwrite)
        return 1;
    job.declined = Tr("the PDF exists; --overwrite replaces it");
    return 0;
}

// Worker thread.
void BatchRun::ItemChanged(Job &job, ItemState state)
{
    const int number = job.book + 1;
    const double seconds = job.timer.isValid() ? job.timer.nsecsElapsed() / 1e9 : 0;
    switch (state) {
    case ItemState::Running:
        job.timer.start();
        report.BookStarted(number, books[job.book].shown);
        break;
    case ItemState::Finished: {
        // The line says what the PDF differs in from what was asked.
        const ConvertItem item = job.engine.GetItem(0);
        const QString note = QString(item.note).replace(u'\n', QStringLiteral("; "));
        BookEnded(job.book, BookOutcome::Converted, note, seconds, item.pages);
        break;
    }
    case ItemState::Failed:
        BookEnded(job.book, BookOutcome::Failed, job.engine.GetItem(0).reason, seconds);
        break;
    case ItemState::Stopped: {
        const QString reason =
            job.declined.isEmpty() ? job.engine.GetItem(0).reason : job.declined;
        if (job.declinedAsFresh)
            BookEnded(job.book, BookOutcome::UpToDate, reason, seconds);
        else if (reason.isEmpty())
            BookEnded(job.book, BookOutcome::Stopped, QString(), seconds);
        else
            BookEnded(job.book, BookOutcome::Skipped, reason, seconds);
        break;
    }
    case ItemState::New:
    case ItemState::Waiting:
        break;
    }
}

// Any thread: one line for the person, one for the report.
void BatchRun::BookEnded(int book, BookOutcome outcome, const QString &reason, double seconds,
                         int32_t pages)
{
    switch (outcome) {
    case BookOutcome::Converted:
        ++converted;
        break;
    case BookOutcome::Failed:
        ++failed;
        break;
    case BookOutcome::UpToDate:
        ++upToDate;
        break;
    case BookOutcome::Skipped:
        ++skipped;
        break;
    case BookOutcome::Stopped:
        ++stopped;
        break;
    }
    const BookEntry &entry = books[book];
    report.BookEnded(book + 1, entry.shown, outcome, reason);
    BookRecord record;
    record.book = entry.path;
    record.pdf = entry.destination;
    record.status = QString::fromLatin1(StatusWord(outcome));
    record.reason = outcome == BookOutcome::Stopped     ? Tr("the converting stopped")
                    : outcome == BookOutcome::Converted ? QString()
                                                        : reason;
    record.seconds = seconds;
    record.pages = pages;
    json.Write(record);
}
