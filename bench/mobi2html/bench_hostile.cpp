// Hostile books against plain ones of the same kind, measured in the same run.
//
// Tag soup: core/mobi2html on books of 100,000 unclosed tags (title, script,
// noembed, textarea, style, div), each against a plain book of the same
// size; the median time of each as a ratio of the plain book's.
//
// Picture budget: the peak memory of core/mobi2html and of the GIF rewriting
// (run in a process of its own, as this program with --rewrite) on books
// holding picture bombs, against a book with the same number of small
// pictures.
#include "BenchSupport.h"
#include "BookDamage.h"
#include "BookWriter.h"
#include "ImageRewrite.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char **environ;

namespace {

constexpr int Rounds = 5;
constexpr int SoupTags = 100000;

struct Measure {
    double milliseconds = 0;
    long peakKilobytes = 0;
    int exitCode = -1;
};

// Runs the command as a child of a small process (this program with
// --measure), because a child's peak memory counts its parent's from before
// the exec.
Measure RunOnce(const QStringList &command)
{
    ArgumentVector argv(QStringList{QCoreApplication::applicationFilePath(), "--measure"} + command);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    Measure measure;
    char report[128] = {};
    if (spawned == 0) {
        size_t got = 0;
        ssize_t n = 0;
        while (got + 1 < sizeof report && (n = read(pipeFds[0], report + got, sizeof report - 1 - got)) > 0)
            got += size_t(n);
        waitpid(pid, nullptr, 0);
        std::sscanf(report, "%lf %ld %d", &measure.milliseconds, &measure.peakKilobytes, &measure.exitCode);
    }
    close(pipeFds[0]);
    return measure;
}

// --measure COMMAND...: runs it with its output discarded and prints its
// wall time in milliseconds, peak memory in KiB and exit code.
int MeasureChild(char **command)
{
    timeval start {};
    gettimeofday(&start, nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(command[0], command);
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0)
        return 1;
    timeval end {};
    gettimeofday(&end, nullptr);
    const double ms = double(end.tv_sec - start.tv_sec) * 1e3 + double(end.tv_usec - start.tv_usec) / 1e3;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.3f %ld %d\n", ms, usage.ru_maxrss, code);
    return 0;
}

struct Summary {
    double milliseconds = 0;
    double peakKilobytes = 0;
    int exitCode = -1;
};

// Runs the command before each round of the baseline, so drift hits both.
std::pair<Summary, Summary> Compare(const QStringList &subject, const QStringList &baseline)
{
    QList<double> times[2];
    QList<double> peaks[2];
    int exits[2] = {-1, -1};
    for (int round = 0; round < Rounds; ++round) {
        int which = 0;
        for (const QStringList *command : {&subject, &baseline}) {
            const Measure m = RunOnce(*command);
            times[which].push_back(m.milliseconds);
            peaks[which].push_back(double(m.peakKilobytes));
            exits[which] = m.exitCode;
            ++which;
        }
    }
    return {{Median(times[0]), Median(peaks[0]), exits[0]}, {Median(times[1]), Median(peaks[1]), exits[1]}};
}

BookRecipe PlainRecipe(const QString &markup)
{
    BookRecipe recipe;
    recipe.title = "Bench";
    recipe.compression = BookRecipe::Compression::None;
    recipe.markup = "<html><head></head><body>" + markup + "</body></html>";
    return recipe;
}

QString Soup(const QString &tag)
{
    QString soup;
    for (int i = 0; i < SoupTags; ++i)
        soup += QString("<%1>w%2 ").arg(tag).arg(i);
    return soup;
}

QString PlainOfSize(qsizetype size)
{
    QString text;
    for (int i = 0; text.size() < size; ++i)
        text += QString("<p>w%1</p>\n").arg(i);
    return text;
}

QString Pictures(int count)
{
    QString markup;
    for (int i = 0; i < count; ++i)
        markup += "<p>Picture " + QString::number(i) + " <img " + PictureRef(i) + "/></p>\n";
    return markup;
}

QString SaveBook(const QString &folder, const QString &name, const BookRecipe &recipe)
{
    const QString path = folder + "/" + name + ".mobi";
    WriteBookFile(path, recipe);
    return path;
}

int Rewrite(const QString &page)
{
    return ReplaceGifImages(page).isEmpty() ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything else, so the measuring process stays small.
    if (argc > 2 && std::strcmp(argv[1], "--measure") == 0)
        return MeasureChild(argv + 2);
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--rewrite")
        return Rewrite(QString::fromLocal8Bit(argv[2]));

    const QString tool = QCoreApplication::applicationDirPath() + "/core/mobi2html";
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir temp;
    const QString dir = temp.path();

    std::printf("Tag soup: %d unclosed tags against a plain book of the same size, %d rounds\n", SoupTags, Rounds);
    std::printf("%-10s %10s %12s %12s %8s\n", "tag", "book KB", "soup ms", "plain ms", "ratio");
    for (const QString tag : {"title", "script", "noembed", "textarea", "style", "div"}) {
        const QString soup = Soup(tag);
        const QString soupBook = SaveBook(dir, "soup-" + tag, PlainRecipe(soup));
        const QString plainBook = SaveBook(dir, "plain-" + tag, PlainRecipe(PlainOfSize(soup.size())));
        const auto [s, p] = Compare({tool, soupBook, dir + "/out-soup"}, {tool, plainBook, dir + "/out-plain"});
        std::printf("%-10s %10lld %12.1f %12.1f %8.2f%s\n", qPrintable(tag), QFileInfo(soupBook).size() / 1024,
                    s.milliseconds, p.milliseconds, s.milliseconds / p.milliseconds,
                    s.exitCode == 0 && p.exitCode == 0 ? "" : "  (a run failed)");
    }

    std::printf("\nPicture budget: peak memory against the same book with small pictures, %d rounds\n", Rounds);
    struct Bomb {
        const char *name;
        QList<QByteArray> pictures;
    };
    QList<QByteArray> small;
    QList<QByteArray> gifs5600;
    for (int i = 0; i < 12; ++i) {
        small << GifBomb(100, 100);
        gifs5600 << GifBomb(5600, 5600);
    }
    const QList<Bomb> bombs = {
        {"one 16000x16000 PNG", {PngBomb(16000, 16000)}},
        {"twelve 5600x5600 GIFs", gifs5600},
        {"one 9000x9000 GIF", {GifBomb(9000, 9000)}},
    };
    std::printf("%-24s %-16s %12s %12s %8s\n", "book", "step", "bomb MB", "plain MB", "ratio");
    for (const Bomb &bomb : bombs) {
        BookRecipe bombRecipe = PlainRecipe(Pictures(int(bomb.pictures.size())));
        bombRecipe.pictures = bomb.pictures;
        BookRecipe plainRecipe = PlainRecipe(Pictures(int(bomb.pictures.size())));
        plainRecipe.pictures = small.mid(0, bomb.pictures.size());
        const QString bombBook = SaveBook(dir, "bomb", bombRecipe);
        const QString plainBook = SaveBook(dir, "plain", plainRecipe);
        const QString bombPage = dir + "/out-bomb";
        const QString plainPage = dir + "/out-plain";
        QDir(bombPage).removeRecursively();
        QDir(plainPage).removeRecursively();
        const auto [ub, up] = Compare({tool, bombBook, bombPage}, {tool, plainBook, plainPage});
        const auto [rb, rp] = Compare({self, "--rewrite", bombPage + "/bomb.html"},
                                      {self, "--rewrite", plainPage + "/plain.html"});
        const auto row = [&](const char *step, const Summary &b, const Summary &p) {
            std::printf("%-24s %-16s %12.1f %12.1f %8.2f%s\n", bomb.name, step, b.peakKilobytes / 1024.0,
                        p.peakKilobytes / 1024.0, b.peakKilobytes / p.peakKilobytes,
                        b.exitCode == 0 && p.exitCode == 0 ? "" : "  (a run failed)");
        };
        row("core/mobi2html", ub, up);
        row("GIF rewriting", rb, rp);
    }
    return 0;
}
