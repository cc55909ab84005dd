#include "BenchPipeline.h"

#include "MobiPdfEng.h"

#include <QElapsedTimer>
#include <QSemaphore>

namespace {

int32_t OnEvent(void *data, int32_t kind, int32_t, int32_t value)
{
    if (kind == int32_t(EngineEvent::EngineStateChanged)
        && (value == int32_t(EngineState::Finished) || value == int32_t(EngineState::Stopped)))
        static_cast<QSemaphore *>(data)->release();
    return 1;
}

} // namespace

PipelineRun RunPipeline(const QString &book, const QString &outputFolder)
{
    QSemaphore ended;
    MobiPdfEng engine;
    engine.AddFile(book);
    engine.SetCallback(&OnEvent, &ended);
    engine.SetOutputFolder(outputFolder);
    QElapsedTimer timer;
    timer.start();
    engine.Start();
    ended.acquire();
    engine.WaitForWorker();
    PipelineRun run;
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.converted = engine.GetItem(0).state == int32_t(ItemState::Finished);
    return run;
}
