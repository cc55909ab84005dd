#pragma once

#include "BookList.h"
#include "CommandLine.h"
#include "ConsoleReport.h"
#include "EngineTypes.h"
#include "MobiPdfEng.h"
#include "Options.h"

#include <QList>
#include <QObject>
#include <QSet>

// One conversion run from the command line: hands the books to the engine,
// reports each as it ends and turns the results into the exit status.
class BatchRun : public QObject
{
    Q_OBJECT

public:
    explicit BatchRun(const ConvertRequest &request, QObject *parent = nullptr);
    ~BatchRun() override;

    // Converts the books and returns the exit status: 0 when every book
    // converted, 1 when any failed or was skipped, 128 + the signal's number
    // when a signal stopped the run.
    int Exec();

    // Stops the run as the window's Stop button does; main thread only.
    void Stop(int signalNumber);

private:
    static int32_t OnEngineEvent(void *userData, int32_t kind, int32_t index, int32_t value);
    int32_t AnswerOverwrite(int32_t index);
    void ItemChanged(int32_t index, ItemState state);
    void QueueSkippedBooks();
    int ExitStatus() const;

    const ConvertRequest request;
    COptions options;
    QList<BookEntry> books;
    QList<int> bookOfItem; // engine item index -> index into books
    QSet<int32_t> declinedItems; // worker thread only
    ConsoleReport report;
    // Counted on the worker thread, read after it has been joined.
    int converted = 0;
    int failed = 0;
    int skipped = 0;
    int stopSignal = 0;
    // Last, so that it goes first: its worker calls back into the above.
    MobiPdfEng engine;
};
