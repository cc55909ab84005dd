/*
 * Converts one book by running the engine with temporary global page options.
 */
#include "BookConversion.h"

#include "MobiPdfEng.h"
#include "Options.h"
#include "PipelineRun.h"

bool ConvertBook(const QString &book, const QString &outputFolder, int widthMm, int heightMm)
{
    COptions options;
    options.m_nPageWidth = widthMm;
    options.m_nPageHeight = heightMm;
    COptions *previous = g_pOptions;
    g_pOptions = &options;
    MobiPdfEng engine;
    Runner runner(engine);
    const RunResult run = runner.Run({book}, outputFolder);
    // Put back before options is destroyed, or the global would be left pointing at a dead object.
    g_pOptions = previous;
    return run.itemStates == QList<int32_t>{int32_t(ItemState::Finished)};
}
