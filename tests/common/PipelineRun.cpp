/*
 * Drives the engine through one batch and looks for what it leaves behind. Begin loads the books
 * and starts; the engine then reports to the static callback, which releases a semaphore on
 * Finished or Stopped, and Wait takes it. Each Begin therefore needs one Wait: a release left
 * untaken would let the next Wait through too early.
 */
#include "PipelineRun.h"

#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

RunResult Runner::Run(const QStringList &books, const QString &outDir)
{
    Begin(books, outDir);
    return Wait();
}

void Runner::Begin(const QStringList &books, const QString &outDir)
{
    // Without this, a second run would convert the first run's books again.
    eng.ClearItems();
    for (const QString &book : books)
        eng.AddFile(book);
    eng.SetCallback(&Runner::Callback, this);
    eng.SetOutputFolder(outDir);
    eng.Start();
}

RunResult Runner::Wait()
{
    ended.acquire();
    // The item states are read only after this, when the worker no longer changes them.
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

QStringList WorkspaceLeftovers()
{
    QDir ws(WorkspaceFolder());
    QStringList left = ws.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    left.removeIf([](const QString &name) {
        return QRegularExpression("^job[0-9]+\\.lock$").match(name).hasMatch();
    });
    return left;
}

QStringList ProcessesNaming(const QString &text)
{
    QStringList found;
    // Arguments in cmdline are separated by zero bytes, so the text is found only within a single
    // argument.
    const QByteArray needle = QFile::encodeName(text);
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A process may end between the listing and this point; it is passed over.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray cmdline = file.readAll();
        if (cmdline.contains(needle))
            found << pid + u' ' + QString::fromLocal8Bit(cmdline).replace(QChar(0), u' ');
    }
    return found;
}
