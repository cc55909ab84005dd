/*
 * Starts conversions, blocks until they end, and reads the PDFs made through command line tools.
 * Begin gives the engine its books and a callback, which releases a semaphore once the engine
 * reports Finished or Stopped. Wait takes that permit before it reads the item states, so a Wait
 * must follow its own Begin.
 */
#include "PipelineRun.h"

#include "Paths.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

RunResult Runner::Run(const QStringList &books, const QString &outDir)
{
    Begin(books, outDir);
    return Wait();
}

void Runner::Begin(const QStringList &books, const QString &outDir)
{
    eng.ClearItems();
    for (const QString &book : books)
        eng.AddFile(book);
    eng.SetCallback(&Runner::Callback, this);
    eng.SetOutputFolder(outDir);
    eng.Start();
}

RunResult Runner::Wait()
{
    // A run that ended before this call has left its permit in the semaphore, so the wait then
    // returns at once.
    ended.acquire();
    eng.WaitForWorker();
    RunResult r;
    for (int32_t i = 0; i < eng.ItemCount(); ++i)
        r.itemStates << eng.GetItem(i).state;
    r.end = eng.GetState();
    return r;
}

int32_t Runner::Callback(void *data, int32_t kind, int32_t, int32_t value)
{
    auto *self = static_cast<Runner *>(data);
    if (kind == int32_t(EngineEvent::OverwriteQuery))
        return 1;
    if (kind == int32_t(EngineEvent::EngineStateChanged)
        && (value == int32_t(EngineState::Finished) || value == int32_t(EngineState::Stopped)))
        self->ended.release();
    return 0;
}

QString RunProgram(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QSizeF PageSizePoints(const QString &pdf)
{
    const QString info = RunProgram("pdfinfo", {pdf});
    // "Page size: 595 x 842 pts" gives 595 by 842; without such a line the size returned is an
    // invalid QSizeF.
    const auto m = QRegularExpression("Page size:\\s+([\\d.]+) x ([\\d.]+) pts").match(info);
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

QStringList PdfWords(const QString &pdf)
{
    return RunProgram("pdftotext", {pdf, "-"}).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
}

int ImageCount(const QString &pdf)
{
    int images = 0;
    const QStringList lines = RunProgram("pdfimages", {"-list", pdf}).split('\n');
    // Two heading lines come first. Masks have another word in the type column and are not
    // counted.
    for (const QString &line : lines.mid(2)) {
        const QStringList cols = line.split(' ', Qt::SkipEmptyParts);
        if (cols.size() > 2 && cols[2] == "image")
            ++images;
    }
    return images;
}

QStringList WorkspaceLeftovers()
{
    QDir ws(WorkspaceFolder());
    // The first two names match as prefixes, html only as the whole name.
    return ws.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).filter(
        QRegularExpression("^(tmpmobi|tessaly|html$)"));
}
