// Times core/mobi2html on every sample book, large/ included, and prints each
// time beside the size of the page it wrote. The baseline, measured in the
// same run and interleaved with the books, is the tool refusing an empty file:
// process start and library loading, without any unpacking.
#include "BenchSupport.h"
#include "Corpus.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int Rounds = 5;

struct Timing {
    qint64 nanoseconds = -1;
    int exitCode = -1;
};

Timing RunOnce(const QString &tool, const QString &book, const QString &folder)
{
    QDir(folder).removeRecursively();
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(tool, {book, folder});
    if (!process.waitForFinished(180000))
        return {};
    return {timer.nsecsElapsed(), process.exitCode()};
}

qint64 FolderSize(const QString &folder)
{
    qint64 size = 0;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files))
        size += info.size();
    return size;
}

QStringList Books(const QString &corpus)
{
    QStringList books;
    QDirIterator it(corpus, {"*.mobi"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        books << it.next();
    books.sort();
    return books;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!CorpusPresent())
        return 1;
    const QString tool = CoreTool("mobi2html");
    const QString corpus = CorpusFolder();
    QTemporaryDir temp;
    const QString empty = temp.path() + "/empty.mobi";
    QFile(empty).open(QIODevice::WriteOnly);
    const QString folder = temp.path() + "/out";

    QList<double> baseline;
    std::printf("%-45s %10s %10s %8s %10s %8s\n", "book", "book KB", "page KB", "files KB", "median ms",
                "x start");
    for (const QString &book : Books(corpus)) {
        QList<double> times;
        int exitCode = 0;
        for (int round = 0; round < Rounds; ++round) {
            baseline.push_back(RunOnce(tool, empty, folder).nanoseconds);
            const Timing timing = RunOnce(tool, book, folder);
            times.push_back(timing.nanoseconds);
            exitCode = timing.exitCode;
        }
        const QString name = QDir(corpus).relativeFilePath(book);
        const QString page = folder + "/" + QFileInfo(book).completeBaseName() + ".html";
        const double ms = Median(times) / 1e6;
        std::printf("%-45s %10.1f %10.1f %8.1f %10.2f %8.2f%s\n", qPrintable(name),
                    QFileInfo(book).size() / 1024.0, QFileInfo(page).size() / 1024.0,
                    FolderSize(folder) / 1024.0, ms, ms / (Median(baseline) / 1e6),
                    exitCode == 0 ? "" : "  (refused)");
    }
    std::printf("baseline (refusing an empty file): %.2f ms median over %lld runs\n", Median(baseline) / 1e6,
                static_cast<long long>(baseline.size()));
    return 0;
}
