#include "BatchRun.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

constexpr int ProgressIntervalMs = 250;

QString Tr(const char *text)
{
    return QCoreApplication::translate("tessaly-convert", text);
}

} // namespace

BatchRun::BatchRun(const ConvertRequest &request, QObject *parent)
    : QObject(parent), request(request), report(int(request.books.size()), request.quiet)
{
}

BatchRun::~BatchRun()
{
    engine.ShutDown();
    if (g_pOptions == &options)
        g_pOptions = nullptr;
}

int BatchRun::Exec()
{
    books = CheckBooks(request.books, engine, request.outputFolder);
    QueueSkippedBooks();
    if (engine.ItemCount() > 0) {
        // The run's own settings: the user's saved window settings stay untouched.
        options.m_strOutputPath = request.outputFolder;
        options.m_nPageWidth = request.pageWidth;
        options.m_nPageHeight = request.pageHeight;
        g_pOptions = &options;

        engine.SetCallback(&BatchRun::OnEngineEvent, this);
        engine.SetOutputFolder(request.outputFolder);
        QTimer progress;
        if (report.ShowsProgress()) {
            connect(&progress, &QTimer::timeout, this, [this] { report.DrawProgress(); });
            progress.start(ProgressIntervalMs);
        }
        engine.Start();
        QCoreApplication::exec();
        engine.WaitForWorker();
        if (engine.GetState() == EngineState::Stopped)
            report.RunStopped();
    }
    report.Summary(converted, failed, skipped);
    return ExitStatus();
}

void BatchRun::Stop(int signalNumber)
{
    if (engine.GetState() != EngineState::Running)
        return;
    if (stopSignal == 0)
        stopSignal = signalNumber;
    engine.RequestStop();
}

void BatchRun::QueueSkippedBooks()
{
    for (int i = 0; i < books.size(); ++i) {
        BookEntry &book = books[i];
        if (book.skipReason.isEmpty()) {
            if (engine.AddFile(book.path) >= 0) {
                bookOfItem.append(i);
                continue;
            }
            book.skipReason = Tr("not a .mobi book");
        }
        ++skipped;
        report.BookEnded(i + 1, book.argument, BookOutcome::Skipped, book.skipReason);
    }
}

int BatchRun::ExitStatus() const
{
    if (stopSignal != 0)
        return 128 + stopSignal;
    return failed == 0 && skipped == 0 ? 0 : 1;
}

int32_t BatchRun::OnEngineEvent(void *userData, int32_t kind, int32_t index, int32_t value)
{
    auto *run = static_cast<BatchRun *>(userData);
    switch (static_cast<EngineEvent>(kind)) {
    case EngineEvent::OverwriteQuery:
        return run->AnswerOverwrite(index);
    case EngineEvent::ItemStateChanged:
        run->ItemChanged(index, static_cast<ItemState>(value));
        break;
    case EngineEvent::EngineStateChanged: {
        const auto state = static_cast<EngineState>(value);
        if (state == EngineState::Finished || state == EngineState::Stopped)
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        break;
    }
    }
    return 0;
}

int32_t BatchRun::AnswerOverwrite(int32_t index)
{
    if (request.overwrite)
        return 1;
    declinedItems.insert(index);
    return 0;
}

void BatchRun::ItemChanged(int32_t index, ItemState state)
{
    if (index < 0 || index >= bookOfItem.size())
        return;
    const int number = bookOfItem[index] + 1;
    const QString &name = books[bookOfItem[index]].argument;
    switch (state) {
    case ItemState::Running:
        report.BookStarted(number, name);
        break;
    case ItemState::Finished:
        ++converted;
        report.BookEnded(number, name, BookOutcome::Converted, QString());
        break;
    case ItemState::Failed:
        ++failed;
        report.BookEnded(number, name, BookOutcome::Failed, engine.GetItem(index).reason);
        break;
    case ItemState::Stopped:
        ++skipped;
        if (declinedItems.contains(index))
            report.BookEnded(number, name, BookOutcome::Skipped,
                             Tr("the PDF exists; --overwrite replaces it"));
        else
            report.BookEnded(number, name, BookOutcome::Stopped, QString());
        break;
    case ItemState::New:
    case ItemState::Waiting:
        break;
    }
}
