// Times each corpus book through the engine's conversion against running the
// two tools by hand on the same book, in the same run, and prints the ratios.
// Usage: bench_pipeline [--large]   (--large adds the 5 MB dictionary)

#include "MobiPdfEng.h"
#include "Options.h"
#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <cstdio>

namespace {

QSemaphore g_ended;

int32_t OnEvent(void *, int32_t kind, int32_t, int32_t value)
{
    if (kind == int32_t(EngineEvent::EngineStateChanged)
        && (value == int32_t(EngineState::Finished) || value == int32_t(EngineState::Stopped)))
        g_ended.release();
    return 1;
}

double PipelineSeconds(const QString &book, const QString &outDir)
{
    MobiPdfEng eng;
    eng.AddFile(book);
    eng.SetCallback(&OnEvent, nullptr);
    eng.SetOutputFolder(outDir);
    QElapsedTimer timer;
    timer.start();
    eng.Start();
    g_ended.acquire();
    eng.WaitForWorker();
    if (eng.GetItem(0).state != int32_t(ItemState::Finished))
        std::fprintf(stderr, "warning: %s did not convert\n", qPrintable(book));
    return timer.nsecsElapsed() / 1e9;
}

bool RunProgram(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

double ByHandSeconds(const QString &book, const QString &work)
{
    const QString html = work + "/html";
    QElapsedTimer timer;
    timer.start();
    RunProgram(ToolPath("mobi2html"), {book, html});
    const QString page = html + "/" + QFileInfo(book).completeBaseName() + ".html";
    RunProgram(ToolPath("wkhtmltopdf"), {"--page-width", "210", "--page-height", "297", page, work + "/out.pdf"});
    const double seconds = timer.nsecsElapsed() / 1e9;
    QDir(html).removeRecursively();
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    // The engine's workspace goes into a private home, not the user's.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    COptions options;
    options.m_nPageWidth = 210;
    options.m_nPageHeight = 297;
    g_pOptions = &options;

    const QDir corpus(QStringLiteral(TESSALY_CORPUS_DIR));
    QStringList books;
    for (const QString &name : corpus.entryList({"*.mobi"}, QDir::Files, QDir::Name)) {
        if (!name.contains("drm"))
            books << corpus.filePath(name);
    }
    if (app.arguments().contains("--large"))
        books << corpus.filePath("large/sample-dict-fileversion4.mobi");

    QTemporaryDir work;
    double pipelineTotal = 0;
    double byHandTotal = 0;
    std::printf("%-36s %10s %10s %7s\n", "book", "pipeline", "by hand", "ratio");
    for (qsizetype i = 0; i < books.size(); ++i) {
        const QString &book = books[i];
        // Alternate the order so neither side always runs on a warm cache.
        double byHand = 0;
        double pipeline = 0;
        if (i % 2 == 0) {
            byHand = ByHandSeconds(book, work.path());
            pipeline = PipelineSeconds(book, work.path());
        } else {
            pipeline = PipelineSeconds(book, work.path());
            byHand = ByHandSeconds(book, work.path());
        }
        pipelineTotal += pipeline;
        byHandTotal += byHand;
        std::printf("%-36s %9.3fs %9.3fs %7.3f\n", qPrintable(QFileInfo(book).fileName()), pipeline, byHand,
                    pipeline / byHand);
    }
    std::printf("%-36s %9.3fs %9.3fs %7.3f  (target: at most 1.10)\n", "total", pipelineTotal, byHandTotal,
                pipelineTotal / byHandTotal);
    return 0;
}
