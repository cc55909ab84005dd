// The renderer against the route it replaced, in the same run: the sample
// books and the 5 MB dictionary through the pipeline (core/mobi2html, the
// GIF rewriting, core/wkhtmltopdf), against core/mobi2html, the same
// rewriting and Debian's wkhtmltopdf 0.12.6 with the flags the old launcher
// gave it. Prints the times, the dictionary's peak memory and the PDFs'
// bytes with their ratios.
// Usage: bench_renderer [--books-only]
// The old route needs Debian's wkhtmltopdf: bench/renderer/setup-baseline.
//
// bench_renderer --design compares the page design with the plain page of
// the same renderer in one run: each unpacked book rendered as the program
// does (page numbers, running heads, justified and hyphenated text) and
// plainly (--no-page-numbers, and the page's language set to one without
// hyphenation patterns), the two in turn, best of three runs each. Prints
// the times, the dictionary's and the peak memory, with their ratios.
//
// bench_renderer --mutool compares the renderer with MuPDF's own converter
// on the same pages in one run: each unpacked book, the 5 MB dictionary
// among them, rendered at A4 by core/wkhtmltopdf and by `mutool convert`
// (Debian's mupdf-tools) at the same page size, the two in turn, best of
// three runs each. Prints the times and peak memory with their ratios.

#include "BenchPipeline.h"
#include "BenchSupport.h"
#include "Corpus.h"
#include "ImageRewrite.h"
#include "Options.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <vector>

extern char **environ;

namespace {

const QString Baseline = QStringLiteral("/usr/bin/wkhtmltopdf");
const QString Mutool = QStringLiteral("/usr/bin/mutool");
constexpr int kWidth = 210;
constexpr int kHeight = 297;

struct Result {
    double seconds = 0;
    long peakKb = 0;  // the largest resident size of any step
    qint64 bytes = 0;
    bool ok = false;
};

// Runs a program to its end; its peak resident size in KB, or -1 when it
// did not end normally (or, when exitCodeMatters, did not end with 0).
long RunMeasured(const QStringList &arguments, const QList<QByteArray> &extraEnvironment = {},
                 bool exitCodeMatters = true)
{
    ArgumentVector argv(arguments);
    std::vector<QByteArray> envStorage(extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char *> envp;
    for (QByteArray &entry : envStorage)
        envp.push_back(entry.data());
    for (char **entry = environ; *entry; ++entry)
        envp.push_back(*entry);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || (exitCodeMatters && WEXITSTATUS(status) != 0))
        return -1;
    return usage.ru_maxrss;
}

// The new route as the program runs it.
Result ThroughPipeline(const QString &book, const QString &outDir)
{
    const PipelineRun run = RunPipeline(book, outDir);
    Result result;
    result.seconds = run.seconds;
    result.ok = run.converted;
    result.bytes = QFileInfo(outDir + u'/' + QFileInfo(book).completeBaseName() + QStringLiteral(".pdf")).size();
    return result;
}

// The same steps by hand, with either renderer, measuring each step's memory.
Result ByHand(const QString &book, const QString &work, bool baseline)
{
    const QString html = work + QStringLiteral("/html");
    const QString pdf = work + QStringLiteral("/out.pdf");
    QDir(html).removeRecursively();
    QFile::remove(pdf);
    Result result;
    QElapsedTimer timer;
    timer.start();
    const long unpack = RunMeasured({CoreTool(QStringLiteral("mobi2html")), book, html});
    const QString page = ReplaceGifImages(html + u'/' + QFileInfo(book).completeBaseName() + QStringLiteral(".html"));
    long render = -1;
    const QStringList size = {QStringLiteral("--page-width"), QString::number(kWidth), QStringLiteral("--page-height"),
                              QString::number(kHeight), page, pdf};
    if (baseline)
        render = RunMeasured(QStringList{Baseline, "--quiet", "--disable-javascript", "--encoding", "utf-8",
                                         "--disable-local-file-access", "--allow", html} + size,
                             {"QT_QPA_PLATFORM=offscreen"}, false);
    else
        render = RunMeasured(QStringList{CoreTool(QStringLiteral("wkhtmltopdf"))} + size);
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.peakKb = std::max(unpack, render);
    // The pipeline never looked at the old renderer's exit status, only at its PDF.
    result.ok = unpack >= 0 && render >= 0 && !page.isEmpty() && QFileInfo::exists(pdf);
    result.bytes = QFileInfo(pdf).size();
    QDir(html).removeRecursively();
    return result;
}

double Ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

struct Rendering {
    double seconds = 0;
    long peakKb = 0;
    bool ok = false;
};

// The best of three runs of the command: its seconds and largest peak.
Rendering BestOfThree(const QStringList &command)
{
    Rendering best;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        const long peak = RunMeasured(command);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (peak < 0)
            return {};
        if (!best.ok || seconds < best.seconds)
            best.seconds = seconds;
        best.peakKb = std::max(best.peakKb, peak);
        best.ok = true;
    }
    return best;
}

// The best of three renderings of the page, designed or plain.
Rendering Render(const QString &page, const QString &pdf, bool plain)
{
    QStringList arguments = {CoreTool(QStringLiteral("wkhtmltopdf"))};
    if (plain)
        arguments << QStringLiteral("--no-page-numbers");
    arguments << QStringLiteral("--page-width") << QString::number(kWidth) << QStringLiteral("--page-height")
              << QString::number(kHeight) << page << pdf;
    return BestOfThree(arguments);
}

// The unpacked page, and a copy of it in a language without hyphenation
// patterns ("zxx": no linguistic content).
bool Unpack(const QString &book, const QString &html, QString &page, QString &plainPage)
{
    QDir(html).removeRecursively();
    if (RunMeasured({CoreTool(QStringLiteral("mobi2html")), book, html}) < 0)
        return false;
    page = ReplaceGifImages(html + u'/' + QFileInfo(book).completeBaseName() + QStringLiteral(".html"));
    QFile in(page);
    if (page.isEmpty() || !in.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = in.readAll();
    const qsizetype open = text.indexOf("<html");
    if (open < 0)
        return false;
    const qsizetype lang = text.indexOf(" lang=\"", open);
    if (lang >= 0 && lang < text.indexOf('>', open))
        text.insert(lang + 7, "zxx-");
    else
        text.insert(open + 5, " lang=\"zxx\"");
    plainPage = html + QStringLiteral("/plain.html");
    QFile out(plainPage);
    return out.open(QIODevice::WriteOnly) && out.write(text) == text.size();
}

// The page at A4 by the renderer, and by mutool convert laying out the same
// page at the same size in points; the dictionary's figures once more.
int CompareWithMutool(const QStringList &books, const QString &dictionary)
{
    QTemporaryDir work;
    const QString html = work.filePath(QStringLiteral("html"));
    const QString pdf = work.filePath(QStringLiteral("out.pdf"));
    const QString width = QString::number(kWidth * 72.0 / 25.4, 'f', 1);
    const QString height = QString::number(kHeight * 72.0 / 25.4, 'f', 1);
    std::printf("%-34s %9s %9s %6s %9s %9s %6s\n", "book", "ours s", "mutool s", "ratio", "ours MB", "mutool MB",
                "ratio");
    for (const QString &book : books) {
        QString page, plainPage;
        if (!Unpack(book, html, page, plainPage)) {
            std::fprintf(stderr, "warning: %s did not unpack\n", qPrintable(book));
            continue;
        }
        const Rendering ours = BestOfThree({CoreTool(QStringLiteral("wkhtmltopdf")), QStringLiteral("--page-width"),
                                            QString::number(kWidth), QStringLiteral("--page-height"),
                                            QString::number(kHeight), page, pdf});
        const Rendering mutool = BestOfThree({Mutool, QStringLiteral("convert"), QStringLiteral("-W"), width,
                                              QStringLiteral("-H"), height, QStringLiteral("-o"), pdf, page});
        if (!ours.ok || !mutool.ok) {
            std::fprintf(stderr, "warning: %s did not render (ours %d, mutool %d)\n", qPrintable(book), ours.ok,
                         mutool.ok);
            continue;
        }
        std::printf("%-34s %9.3f %9.3f %6.3f %9.1f %9.1f %6.3f\n", qPrintable(QFileInfo(book).fileName()),
                    ours.seconds, mutool.seconds, Ratio(ours.seconds, mutool.seconds), ours.peakKb / 1024.0,
                    mutool.peakKb / 1024.0, Ratio(ours.peakKb, mutool.peakKb));
        if (book == dictionary)
            std::printf("dictionary: time ratio %.3f against mutool convert (target: at most 0.35 of the old "
                        "route), peak memory %.0f MB (target: at most 400 MB)\n",
                        Ratio(ours.seconds, mutool.seconds), ours.peakKb / 1024.0);
    }
    return 0;
}

int CompareDesign(const QStringList &books)
{
    QTemporaryDir work;
    const QString html = work.filePath(QStringLiteral("html"));
    const QString pdf = work.filePath(QStringLiteral("out.pdf"));
    std::printf("%-34s %9s %9s %6s %9s %9s %6s\n", "book", "design s", "plain s", "ratio", "design MB", "plain MB",
                "ratio");
    double designSeconds = 0, plainSeconds = 0;
    long designPeak = 0, plainPeak = 0;
    for (const QString &book : books) {
        QString page, plainPage;
        if (!Unpack(book, html, page, plainPage)) {
            std::fprintf(stderr, "warning: %s did not unpack\n", qPrintable(book));
            continue;
        }
        const Rendering plain = Render(plainPage, pdf, true);
        const Rendering design = Render(page, pdf, false);
        if (!plain.ok || !design.ok) {
            std::fprintf(stderr, "warning: %s did not render (design %d, plain %d)\n", qPrintable(book), design.ok,
                         plain.ok);
            continue;
        }
        designSeconds += design.seconds;
        plainSeconds += plain.seconds;
        designPeak = std::max(designPeak, design.peakKb);
        plainPeak = std::max(plainPeak, plain.peakKb);
        std::printf("%-34s %9.3f %9.3f %6.3f %9.1f %9.1f %6.3f\n", qPrintable(QFileInfo(book).fileName()),
                    design.seconds, plain.seconds, Ratio(design.seconds, plain.seconds), design.peakKb / 1024.0,
                    plain.peakKb / 1024.0, Ratio(design.peakKb, plain.peakKb));
    }
    std::printf("%-34s %9.3f %9.3f %6.3f %9.1f %9.1f %6.3f\n", "together", designSeconds, plainSeconds,
                Ratio(designSeconds, plainSeconds), designPeak / 1024.0, plainPeak / 1024.0,
                Ratio(designPeak, plainPeak));
    std::printf("  target: time ratio at most 1.15; peak memory at most 400 MB\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The engine's workspace goes into a private home, not the user's.
    QTemporaryDir home;
    UsePrivateEnvironment(home.path());
    qputenv("QT_LOGGING_RULES", "tessaly.trace=false");
    QCoreApplication app(argc, argv);
    if (!CorpusPresent())
        return 1;
    if (app.arguments().contains(QStringLiteral("--mutool"))) {
        if (!QFileInfo::exists(Mutool)) {
            std::fprintf(stderr, "mutool is not installed: apt-get install mupdf-tools\n");
            return 1;
        }
        QStringList books = ConvertibleCorpusBooks();
        const QString dictionary = CorpusBook(QStringLiteral("large/sample-dict-fileversion4.mobi"));
        if (QFileInfo::exists(dictionary))
            books << dictionary;
        return CompareWithMutool(books, dictionary);
    }
    if (app.arguments().contains(QStringLiteral("--design"))) {
        QStringList books = ConvertibleCorpusBooks();
        const QString dictionary = CorpusBook(QStringLiteral("large/sample-dict-fileversion4.mobi"));
        if (QFileInfo::exists(dictionary))
            books << dictionary;
        return CompareDesign(books);
    }
    if (!QFileInfo::exists(Baseline)) {
        std::fprintf(stderr, "Debian's wkhtmltopdf is not installed: run bench/renderer/setup-baseline\n");
        return 1;
    }
    COptions options;
    options.m_nPageWidth = kWidth;
    options.m_nPageHeight = kHeight;
    g_pOptions = &options;

    const QStringList books = ConvertibleCorpusBooks();
    const QString dictionary = CorpusBook(QStringLiteral("large/sample-dict-fileversion4.mobi"));

    QTemporaryDir work;
    const QString newOut = work.filePath(QStringLiteral("new"));
    QDir().mkpath(newOut);
    double newSeconds = 0, oldSeconds = 0;
    qint64 newBytes = 0, oldBytes = 0;
    std::printf("%-34s %9s %9s %6s %10s %10s %6s\n", "book", "new s", "old s", "ratio", "new bytes", "old bytes",
                "ratio");
    for (qsizetype i = 0; i < books.size(); ++i) {
        // Alternate the order so neither route always runs on a warm cache.
        Result fresh, old;
        if (i % 2 == 0) {
            old = ByHand(books[i], work.path(), true);
            fresh = ThroughPipeline(books[i], newOut);
        } else {
            fresh = ThroughPipeline(books[i], newOut);
            old = ByHand(books[i], work.path(), true);
        }
        if (!fresh.ok || !old.ok)
            std::fprintf(stderr, "warning: %s did not convert (new %d, old %d)\n", qPrintable(books[i]), fresh.ok, old.ok);
        newSeconds += fresh.seconds;
        oldSeconds += old.seconds;
        newBytes += fresh.bytes;
        oldBytes += old.bytes;
        std::printf("%-34s %9.3f %9.3f %6.3f %10lld %10lld %6.3f\n", qPrintable(QFileInfo(books[i]).fileName()),
                    fresh.seconds, old.seconds, Ratio(fresh.seconds, old.seconds), fresh.bytes, old.bytes,
                    Ratio(fresh.bytes, old.bytes));
    }
    std::printf("%-34s %9.3f %9.3f %6.3f %10lld %10lld %6.3f\n", "books together", newSeconds, oldSeconds,
                Ratio(newSeconds, oldSeconds), newBytes, oldBytes, Ratio(newBytes, oldBytes));
    std::printf("  targets: time ratio at most 0.50, bytes ratio at most 0.50\n");

    if (app.arguments().contains(QStringLiteral("--books-only")) || !QFileInfo::exists(dictionary))
        return 0;
    const Result fresh = ThroughPipeline(dictionary, newOut);
    const Result freshMemory = ByHand(dictionary, work.path(), false);
    const Result old = ByHand(dictionary, work.path(), true);
    std::printf("\n%-34s %9.3f %9.3f %6.3f %10lld %10lld %6.3f\n", "dictionary (5 MB)", fresh.seconds, old.seconds,
                Ratio(fresh.seconds, old.seconds), fresh.bytes, old.bytes, Ratio(fresh.bytes, old.bytes));
    std::printf("  target: time ratio at most 0.35\n");
    std::printf("%-34s %9s %9s %6s %10lld %10lld %6.3f\n", "all PDFs, dictionary included", "", "", "",
                newBytes + fresh.bytes, oldBytes + old.bytes, Ratio(newBytes + fresh.bytes, oldBytes + old.bytes));
    std::printf("dictionary peak memory: new %.0f MB, old %.0f MB, ratio %.3f (target: new at most 400 MB)\n",
                freshMemory.peakKb / 1024.0, old.peakKb / 1024.0, Ratio(freshMemory.peakKb, old.peakKb));
    if (!fresh.ok || !freshMemory.ok || !old.ok)
        std::fprintf(stderr, "warning: the dictionary did not convert (new %d/%d, old %d)\n", fresh.ok, freshMemory.ok,
                     old.ok);
    return 0;
}
