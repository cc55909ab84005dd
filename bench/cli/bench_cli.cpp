// Times the whole corpus (without large/) through tessaly-convert against
// core/mobi2html and core/wkhtmltopdf run by hand on the same books, in the
// same run, and prints both times and their ratio.
// Usage: bench_cli [--rounds N]   (default 3; the medians are compared)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

const QString CoreDir = QStringLiteral(TESSALY_CORE_DIR);

// Both sides get a private home, so the user's workspace stays untouched.
QProcessEnvironment PrivateEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    return env;
}

int RunProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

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

double ByHandSeconds(const QStringList &books, const QString &work,
                     const QProcessEnvironment &env)
{
    const QString html = work + QStringLiteral("/html");
    QElapsedTimer timer;
    timer.start();
    for (const QString &book : books) {
        const QString base = QFileInfo(book).completeBaseName();
        RunProgram(CoreDir + QStringLiteral("/mobi2html"), {book, html}, env);
        const QString page = html + u'/' + base + QStringLiteral(".html");
        if (QFileInfo::exists(page)) {
            RunProgram(CoreDir + QStringLiteral("/wkhtmltopdf"),
                       {QStringLiteral("--page-width"), QStringLiteral("210"),
                        QStringLiteral("--page-height"), QStringLiteral("297"), page,
                        work + u'/' + base + QStringLiteral(".pdf")},
                       env);
        }
        QDir(html).removeRecursively();
    }
    return timer.nsecsElapsed() / 1e9;
}

double Median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Rounds(const QStringList &args)
{
    const qsizetype at = args.indexOf(QStringLiteral("--rounds"));
    const int rounds = at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : 3;
    return std::max(rounds, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = Rounds(app.arguments());

    const QDir corpus(QStringLiteral(TESSALY_CORPUS_DIR));
    QStringList books;
    for (const QString &name : corpus.entryList({QStringLiteral("*.mobi")}, QDir::Files, QDir::Name))
        books << corpus.filePath(name);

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
            byHand = ByHandSeconds(books, byHandWork.path(), env);
            converter = ConverterSeconds(books, converterOut.path(), env);
        } else {
            converter = ConverterSeconds(books, converterOut.path(), env);
            byHand = ByHandSeconds(books, byHandWork.path(), env);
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
