#pragma once

#include "MobiPdfEng.h"

#include <QList>
#include <QSemaphore>
#include <QStringList>

// Driving MobiPdfEng runs end to end, and what they leave in the workspace.

struct RunResult {
    QList<int32_t> itemStates;
    EngineState end = EngineState::Idle;
};

// Drives a MobiPdfEng run and waits for its end; replaces existing PDFs.
class Runner
{
public:
    explicit Runner(MobiPdfEng &eng) : eng(eng) {}

    RunResult Run(const QStringList &books, const QString &outDir);
    void Begin(const QStringList &books, const QString &outDir);
    RunResult Wait();

private:
    static int32_t Callback(void *data, int32_t kind, int32_t index, int32_t value);

    MobiPdfEng &eng;
    QSemaphore ended;
};

// Whatever conversions left in the workspace besides their slots' lock files.
QStringList WorkspaceLeftovers();
// Processes whose command line holds the text, such as the workspace's path:
// tools that a stop failed to end. Each as its number and command line.
QStringList ProcessesNaming(const QString &text);
