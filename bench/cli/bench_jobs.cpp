// Throughput of tessaly-convert with one job and with two on 30 test books
// (the test books repeated), in the same run, and the pipeline's own cost
// per book beyond the time of its two tools run by hand on the same books.
// Usage: bench_jobs [--rounds N]   (default 3; the medians are compared)
// Target: --jobs 2 gives at least 1.7 times the throughput of --jobs 1 on a
// machine with two processors.

#include "BenchSupport.h"
#include "BookWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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

double ConverterSeconds(int jobs, const QStringList &books, const QString &out,
                        const QProcessEnvironment &env)
{
    QElapsedTimer timer;
    timer.start();
    const int status = RunProgram(QStringLiteral(TESSALY_CONVERT),
                                  QStringList{QStringLiteral("-q"), QStringLiteral("--overwrite"),
                                              QStringLiteral("--jobs"), QString::number(jobs),
                                              QStringLiteral("-o"), out} + books,
                                  env);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (status != 0)
        std::fprintf(stderr, "warning: tessaly-convert --jobs %d ended with %d\n", jobs, status);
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
    QTemporaryDir byHand;
    const QStringList books = WriteBooks(library.path());
    if (books.isEmpty() || !home.isValid() || !out1.isValid() || !out2.isValid() || !byHand.isValid())
        return 1;
    const QProcessEnvironment env = PrivateEnvironment(home.path());
    const double count = double(books.size());

    std::printf("%lld books, %d rounds, %d processors\n", static_cast<long long>(books.size()),
                rounds, QThread::idealThreadCount());
    std::printf("%-7s %11s %11s %11s %8s %16s\n", "round", "--jobs 1", "--jobs 2", "tools only",
                "ratio", "overhead/book");
    QList<double> one, two, tools;
    for (int round = 0; round < rounds; ++round) {
        // Alternate the order so that neither side always runs first.
        double t1 = 0;
        double t2 = 0;
        if (round % 2 == 0) {
            t1 = ConverterSeconds(1, books, out1.path(), env);
            t2 = ConverterSeconds(2, books, out2.path(), env);
        } else {
            t2 = ConverterSeconds(2, books, out2.path(), env);
            t1 = ConverterSeconds(1, books, out1.path(), env);
        }
        const double t0 = ToolsByHandSeconds(books, byHand.path(), env);
        one << t1;
        two << t2;
        tools << t0;
        std::printf("%-7d %10.2fs %10.2fs %10.2fs %8.2f %14.1fms\n", round + 1, t1, t2, t0, t1 / t2,
                    (t1 - t0) / count * 1000);
    }
    const double t1 = Median(one);
    const double t2 = Median(two);
    const double t0 = Median(tools);
    std::printf("%-7s %10.2fs %10.2fs %10.2fs %8.2f %14.1fms\n", "median", t1, t2, t0, t1 / t2,
                (t1 - t0) / count * 1000);
    std::printf("throughput: --jobs 1 %.2f books/s, --jobs 2 %.2f books/s, ratio %.2f (target 1.70)\n",
                count / t1, count / t2, t1 / t2);
    return 0;
}
