// Times each corpus book through the engine's conversion against running the
// two tools by hand on the same book, in the same run, and prints the ratios.
// Usage: bench_pipeline [--large]   (--large adds the 5 MB dictionary)

#include "BenchPipeline.h"
#include "BenchSupport.h"
#include "Corpus.h"
#include "Options.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

namespace {

double PipelineSeconds(const QString &book, const QString &outDir)
{
    const PipelineRun run = RunPipeline(book, outDir);
    if (!run.converted)
        std::fprintf(stderr, "warning: %s did not convert\n", qPrintable(book));
    return run.seconds;
}

double ByHandSeconds(const QString &book, const QString &work)
{
    const QString html = work + "/html";
    QElapsedTimer timer;
    timer.start();
    RunToolsByHand(book, html, work + "/out.pdf");
    const double seconds = timer.nsecsElapsed() / 1e9;
    QDir(html).removeRecursively();
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    // The engine's workspace goes into a private home, not the user's.
    QTemporaryDir home;
    UsePrivateEnvironment(home.path());
    QCoreApplication app(argc, argv);
    if (!CorpusPresent())
        return 1;
    COptions options;
    options.m_nPageWidth = 210;
    options.m_nPageHeight = 297;
    g_pOptions = &options;

    QStringList books = ConvertibleCorpusBooks();
    if (app.arguments().contains("--large"))
        books << CorpusBook("large/sample-dict-fileversion4.mobi");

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
