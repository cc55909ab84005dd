#pragma once

#include "MobiPdfEng.h"

#include <QList>
#include <QSemaphore>
#include <QSizeF>
#include <QStringList>

// Driving MobiPdfEng runs end to end, and reading the PDFs they make.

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

// Standard output of a program (pdfinfo, pdftotext, pdfimages).
QString RunProgram(const QString &program, const QStringList &args);
QSizeF PageSizePoints(const QString &pdf);
// The PDF's text split on white space.
QStringList PdfWords(const QString &pdf);
int ImageCount(const QString &pdf);
// Scratch files of conversions left in the workspace.
QStringList WorkspaceLeftovers();
