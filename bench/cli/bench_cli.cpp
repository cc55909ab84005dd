// Times the whole corpus (without large/) through tessaly-convert against
// core/mobi2html and core/wkhtmltopdf run by hand on the same books, in the
// same run, and prints both times and their ratio.
// Usage: bench_cli [--rounds N]   (default 3; the medians are compared)

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace {

double ConverterSeconds(const QStringList &books, const QString &out,
                        const QProcessEnvironment &env)
{
    QElapsedTimer timer;
    timer.start();
    const int status = RunProgram(QStringLiteral(TESSALY_CONVERT),
                                  QStringList{QStringLiteral("-q"), QStringLiteral("--overwrite"),
                                              QStringLiteral("-o"), out} + books,
                                  env);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (status != 0 && status != 1)
        std::fprintf(stderr, "warning: tessaly-convert ended with %d\n", status);
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = RoundsOption(app.arguments());
    if (!CorpusPresent())
        return 1;
    const QStringList books = CorpusBooks();

    QTemporaryDir home;
    QTemporaryDir converterOut;
    QTemporaryDir byHandWork;
    if (!home.isValid() || !converterOut.isValid() || !byHandWork.isValid())
        return 1;
    const QProcessEnvironment env = PrivateEnvironment(home.path());

    std::printf("%lld books, %d rounds\n", static_cast<long long>(books.size()), rounds);
    std::printf("%-8s %16s %10s %7s\n", "round", "tessaly-convert", "by hand", "ratio");
    QList<double> converterTimes;
    QList<double> byHandTimes;
    for (int round = 0; round < rounds; ++round) {
        // Alternate the order so neither side always runs on a warm cache.
        double converter = 0;
        double byHand = 0;
        if (round % 2 == 0) {
            byHand = ToolsByHandSeconds(books, byHandWork.path(), env);
            converter = ConverterSeconds(books, converterOut.path(), env);
        } else {
            converter = ConverterSeconds(books, converterOut.path(), env);
            byHand = ToolsByHandSeconds(books, byHandWork.path(), env);
        }
        converterTimes << converter;
        byHandTimes << byHand;
        std::printf("%-8d %15.3fs %9.3fs %7.3f\n", round + 1, converter, byHand, converter / byHand);
    }
    const double converter = Median(converterTimes);
    const double byHand = Median(byHandTimes);
    std::printf("%-8s %15.3fs %9.3fs %7.3f\n", "median", converter, byHand, converter / byHand);
    return 0;
}
