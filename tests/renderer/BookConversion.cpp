#include "BookConversion.h"

#include "MobiPdfEng.h"
#include "Options.h"

#include <QSemaphore>

namespace {

struct RunEnd {
    QSemaphore ended;
};

int32_t OnEvent(void *data, int32_t kind, int32_t, int32_t value)
{
    auto *end = static_cast<RunEnd *>(data);
    if (kind == int32_t(EngineEvent::OverwriteQuery))
        return 1;
    if (kind == int32_t(EngineEvent::EngineStateChanged)
        && (value == int32_t(EngineState::Finished) || value == int32_t(EngineState::Stopped)))
        end->ended.release();
    return 0;
}

} // namespace

bool ConvertBook(const QString &book, const QString &outputFolder, int widthMm, int heightMm)
{
    COptions options;
    options.m_nPageWidth = widthMm;
    options.m_nPageHeight = heightMm;
    COptions *previous = g_pOptions;
    g_pOptions = &options;
    MobiPdfEng engine;
    RunEnd end;
    engine.AddFile(book);
    engine.SetCallback(&OnEvent, &end);
    engine.SetOutputFolder(outputFolder);
    bool finished = false;
    if (engine.Start()) {
        end.ended.acquire();
        engine.WaitForWorker();
        finished = engine.GetItem(0).state == int32_t(ItemState::Finished);
    }
    g_pOptions = previous;
    return finished;
}
