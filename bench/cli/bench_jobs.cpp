// Throughput of tessaly-convert with one job and with two on 30 test books
// (the test books repeated), in the same run; two unsharded runs of one job
// each, side by side on the same books, against the one run with two jobs;
// and the pipeline's own cost per book beyond the time of its two tools run
// by hand on the same books.
// Usage: bench_jobs [--rounds N]   (default 3; the medians are compared)
// Targets, on a machine with two processors: --jobs 2 gives at least 1.7
// times the throughput of --jobs 1; the two runs side by side take at most
// 1.2 times as long as --jobs 2 (they share the books, each made once).

#include "BenchSupport.h"
#include "BookWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {

constexpr int Copies = 6;

QList<QPair<QString, BookRecipe>> TestBooks()
{
    BookRecipe plain;
    plain.format = BookRecipe::Format::PalmDoc;
    plain.markup = QStringLiteral("<html><body><p>Plain text of a few words.</p></body></html>");
    BookRecipe shortBook;
    shortBook.markup = QStringLiteral("<html><body><p>A short book.</p></body></html>");
    return {{"pictures", SampleBook()}, {"hybrid", SampleHybridBook()}, {"plain", plain},
            {"short", shortBook},       {"long", LongBook(300)}};
}

QStringList WriteBooks(const QString &folder)
{
    QStringList books;
    const auto recipes = TestBooks();
    for (int copy = 0; copy < Copies; ++copy) {
        for (const auto &[name, recipe] : recipes) {
            const QString path = QStringLiteral("%1/%2-%3.mobi").arg(folder, name).arg(copy);
            if (!WriteBookFile(path, recipe))
                return {};
            books << path;
        }
    }
    return books;
}

QStringList ConverterArguments(int jobs, const QStringList &books, const QString &out)
{
    return QStringList{QStringLiteral("-q"), QStringLiteral("--jobs"), QString::number(jobs),
                       QStringLiteral("-o"), out} + books;
}

// Each run starts from an empty output folder, so that every book is made.
void EmptyFolder(const QString &folder)
{
    QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);
}

int PdfCount(const QString &folder)
{
    return int(QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files).size());
}

double ConverterSeconds(int jobs, const QStringList &books, const QString &out,
                        const QProcessEnvironment &env)
{
    EmptyFolder(out);
    QElapsedTimer timer;
    timer.start();
    const int status = RunProgram(QStringLiteral(TESSALY_CONVERT), ConverterArguments(jobs, books, out), env);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (status != 0 || PdfCount(out) != books.size())
        std::fprintf(stderr, "warning: tessaly-convert --jobs %d ended with %d, %d PDFs\n", jobs, status,
                     PdfCount(out));
    return seconds;
}

// Two runs of one job each, started together on the same books and output
// folder, as two people (or two cron jobs) would start them.
double SideBySideSeconds(const QStringList &books, const QString &out, const QProcessEnvironment &env)
{
    EmptyFolder(out);
    QProcess runs[2];
    QElapsedTimer timer;
    timer.start();
    for (QProcess &run : runs) {
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.setStandardOutputFile(QProcess::nullDevice());
        run.start(QStringLiteral(TESSALY_CONVERT), ConverterArguments(1, books, out));
    }
    QList<int> statuses;
    for (QProcess &run : runs) {
        run.waitForFinished(-1);
        statuses << (run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (statuses != QList<int>{0, 0} || PdfCount(out) != books.size())
        std::fprintf(stderr, "warning: the runs side by side ended with %d and %d, %d PDFs\n", statuses[0],
                     statuses[1], PdfCount(out));
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = RoundsOption(app.arguments());
    QTemporaryDir home;
    QTemporaryDir library;
    QTemporaryDir out1;
    QTemporaryDir out2;
    QTemporaryDir outSide;
    QTemporaryDir byHand;
    const QStringList books = WriteBooks(library.path());
    if (books.isEmpty() || !home.isValid() || !out1.isValid() || !out2.isValid() || !outSide.isValid()
        || !byHand.isValid())
        return 1;
    const QProcessEnvironment env = PrivateEnvironment(home.path());
    const double count = double(books.size());

    std::printf("%lld books, %d rounds, %d processors\n", static_cast<long long>(books.size()),
                rounds, QThread::idealThreadCount());
    std::printf("%-7s %10s %10s %12s %10s %8s %11s %14s\n", "round", "--jobs 1", "--jobs 2", "side by side",
                "tools only", "1 / 2", "side / 2", "overhead/book");
    QList<double> one, two, side, tools;
    for (int round = 0; round < rounds; ++round) {
        // Alternate the order so that no side always runs first.
        double t1 = 0;
        double t2 = 0;
        double ts = 0;
        if (round % 2 == 0) {
            t1 = ConverterSeconds(1, books, out1.path(), env);
            t2 = ConverterSeconds(2, books, out2.path(), env);
            ts = SideBySideSeconds(books, outSide.path(), env);
        } else {
            ts = SideBySideSeconds(books, outSide.path(), env);
            t2 = ConverterSeconds(2, books, out2.path(), env);
            t1 = ConverterSeconds(1, books, out1.path(), env);
        }
        const double t0 = ToolsByHandSeconds(books, byHand.path(), env);
        one << t1;
        two << t2;
        side << ts;
        tools << t0;
        std::printf("%-7d %9.2fs %9.2fs %11.2fs %9.2fs %8.2f %11.2f %12.1fms\n", round + 1, t1, t2, ts, t0,
                    t1 / t2, ts / t2, (t1 - t0) / count * 1000);
    }
    const double t1 = Median(one);
    const double t2 = Median(two);
    const double ts = Median(side);
    const double t0 = Median(tools);
    std::printf("%-7s %9.2fs %9.2fs %11.2fs %9.2fs %8.2f %11.2f %12.1fms\n", "median", t1, t2, ts, t0, t1 / t2,
                ts / t2, (t1 - t0) / count * 1000);
    std::printf("throughput: --jobs 1 %.2f books/s, --jobs 2 %.2f books/s, ratio %.2f (target 1.70)\n",
                count / t1, count / t2, t1 / t2);
    std::printf("two unsharded runs side by side: %.2f s against %.2f s for --jobs 2, ratio %.2f (target 1.20)\n",
                ts, t2, ts / t2);
    return 0;
}
