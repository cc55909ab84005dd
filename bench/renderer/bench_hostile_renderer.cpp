// Pathological pages through core/wkhtmltopdf, each against a plain page of
// the same text size measured in the same run: CPU time and peak memory,
// their ratios to the plain page's, and whether the case stayed within 30 s
// of CPU and 400 MB.
//
//   bench_hostile_renderer [--rounds N] [--only NAME]
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QProcess>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <functional>

// Each case's HTML is wrapped into a page, written to a temporary folder and rendered by
// core/wkhtmltopdf, followed by a plain page made from its text length. Every rendering goes
// through a second copy of this program, started with --measure, which spawns the renderer, reaps
// it and prints one line of three numbers that Run parses back. The exit status is 0 only when
// each case that ran ended with code 0 inside both budgets; the plain page's figures feed the
// ratios and not the verdict.
extern char **environ;

namespace {

// Both limits are inclusive and apply to the medians. The verdict text in main spells out 30 s and
// 400 MB by hand, so it has to change along with these.
constexpr double kCpuBudget = 30.0;
// Counted in units of 1024 KB, the way Run derives peakMb.
constexpr double kMemoryBudgetMb = 400.0;

// The body is only what goes between the two marker paragraphs of Page; the name is also what
// --only is matched against.
struct Case {
    const char *name;
    QByteArray body;
};

// The defaults are what a run that could not be measured reports: the -1 makes it print as FAILED,
// so its zero time and memory cannot pass for a good result.
struct Measure {
    double cpuSeconds = 0;
    double peakMb = 0;
    int exitCode = -1;
};

QByteArray Repeat(int count, const std::function<QByteArray(int)> &part)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += part(i);
    return out;
}

QByteArray Page(const QByteArray &body, const QByteArray &head = {})
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">" + head + "</head><body><p>Startmark</p>\n" + body
           + "\n<p>Endmark</p></body></html>\n";
}

// The same amount of text in plain paragraphs of ten words.
QByteArray PlainTwin(const QByteArray &page)
{
    // Counts bytes outside tags, so line breaks count and an entity such as &#160; counts as six.
    // The single SVG page gives 20: Startmark 9, Endmark 7 and four line breaks, which makes its
    // twin one paragraph.
    qsizetype letters = 0;
    bool inTag = false;
    for (const char c : page) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            ++letters;
    }
    QByteArray body;
    // Runs on across paragraphs, so no word of the twin's body repeats.
    int word = 0;
    while (body.size() < letters) {
        body += "<p>";
        for (int i = 0; i < 10; ++i)
            body += "word" + QByteArray::number(word++) + ' ';
        body += "</p>\n";
    }
    return Page(body);
}

// Builds every body up front, even those --only will skip, so the calling process already holds
// many megabytes before the first rendering. The lambdas may capture text by reference because
// Repeat calls them before it returns.
QList<Case> Cases()
{
    // Sixty words, word0 to word59, 410 bytes in all.
    const QByteArray text = Repeat(60, [](int i) { return "word" + QByteArray::number(i) + ' '; });
    // Some bodies are small but extreme in layout: 200 nested spans of 2em ask for 2^200 times the
    // base font size, and two 600px margins exceed the 148 mm page, about 559 CSS pixels wide.
    return {
        {"empty headings", Repeat(2000, [&](int) { return "<h1></h1><h2> </h2><h3>&#160;</h3><p>" + text + "</p>"; })},
        {"page-break-after", Repeat(2000, [&](int) { return "<p style=\"page-break-after: always\">" + text + "</p>"; })},
        {"2,000 nested blockquotes", QByteArray("<blockquote>").repeated(2000) + "deep" + QByteArray("</blockquote>").repeated(2000)},
        {"20,000 nested lists", QByteArray("<ul><li>").repeated(20000) + "deep" + QByteArray("</li></ul>").repeated(20000)},
        {"20,000 unclosed nested tables", QByteArray("<table><tr><td>x").repeated(20000) + "<p>deep</p>"},
        {"10,000 columns", "<table><tr>" + Repeat(10000, [](int i) { return "<td>c" + QByteArray::number(i) + "</td>"; }) + "</tr></table>"},
        {"200 nested em sizes", QByteArray("<span style=\"font-size: 2em\">").repeated(200) + "big" + QByteArray("</span>").repeated(200)},
        {"no width left", "<div style=\"margin-left: 600px; margin-right: 600px\">" + text + "</div>"},
        {"negative width", "<div style=\"width: -500px\">" + text + "</div>"},
        {"10,000 floats", Repeat(10000, [](int i) { return "<div style=\"float: left\">f" + QByteArray::number(i) + "</div>"; })},
        {"1 MB word", "<p>" + QByteArray(1 << 20, 'a') + "</p>"},
        {"1 MB pre line", "<pre>" + QByteArray(1 << 20, 'b') + "</pre>"},
        {"50,000 page breaks", Repeat(50000, [](int i) { return "<p style=\"page-break-before: always\">x" + QByteArray::number(i) + "</p>"; })},
        {"100,000 headings", Repeat(100000, [](int i) { return "<h2>h" + QByteArray::number(i) + "</h2>"; })},
        {"200,000 links to ids", Repeat(200000, [](int i) { return "<p id=\"i" + QByteArray::number(i) + "\"><a href=\"#i" + QByteArray::number(i) + "\">l" + QByteArray::number(i) + "</a></p>"; })},
        {"2,000-row table", "<table>" + Repeat(2000, [&](int i) { return "<tr><td>row" + QByteArray::number(i) + "</td><td>" + text.left(120) + "</td></tr>"; }) + "</table>"},
        {"SVG 7000x7000", "<svg width=\"7000\" height=\"7000\"><rect width=\"7000\" height=\"7000\" fill=\"red\"/></svg>"},
        {"1,700 SVGs 7000x7000", Repeat(1700, [](int i) { return "<p>d" + QByteArray::number(i) + "</p><svg width=\"7000\" height=\"7000\"><rect width=\"7000\" height=\"7000\" fill=\"#" + QByteArray::number(0x100000 + i * 0x10101, 16) + "\"/></svg>"; })},
        {"100,000 nested SVG groups", "<svg width=\"100\" height=\"100\">" + QByteArray("<g>").repeated(100000) + "<rect width=\"10\" height=\"10\"/>" + QByteArray("</g>").repeated(100000) + "</svg>"},
    };
}

// Runs the command, waits for it and prints its CPU seconds, peak memory in
// kilobytes and exit code: the work of this program started with --measure,
// a small process, because a child's peak memory counts its parent's from
// before the exec.
int MeasureChild(char **command)
{
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawn does not search PATH, so command[0] has to be a path. The vector needs no
    // copying: it is the tail of main's argv, which ends with a null pointer.
    const int spawned = posix_spawn(&pid, command[0], &actions, nullptr, command, environ);
    posix_spawn_file_actions_destroy(&actions);
    // Nothing is printed on failure; Run then finds no three fields and returns the default
    // Measure.
    if (spawned != 0)
        return 1;
    int status = 0;
    rusage usage {};
    // wait4 gives the usage of this one child along with its status. User and system time are
    // added: 1.25 s and 0.5 s give 1.75.
    if (wait4(pid, &status, 0, &usage) != pid)
        return 1;
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                       + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%f %ld %d\n", cpu, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

Measure Run(const QString &page, const QString &pdf)
{
    QProcess helper;
    helper.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--measure"), CoreTool("wkhtmltopdf"), QStringLiteral("--page-width"),
                  QStringLiteral("148"), QStringLiteral("--page-height"), QStringLiteral("210"), page, pdf});
    // There is no time limit: a case over the CPU budget still runs to its end and is judged
    // afterwards. A helper that did not start also ends up here.
    if (!helper.waitForFinished(-1))
        return {};
    // For example "1.750000 204800 0" becomes 1.75 s, 200 MB and exit code 0.
    const QList<QByteArray> fields = helper.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 3)
        return {};
    Measure measure;
    measure.cpuSeconds = fields[0].toDouble();
    measure.peakMb = fields[1].toDouble() / 1024.0;
    measure.exitCode = fields[2].toInt();
    return measure;
}

// CPU and memory medians are taken separately and may come from different rounds; the exit code is
// the last round's.
Measure Median(const QString &page, const QString &pdf, int rounds)
{
    QList<double> cpu;
    QList<double> memory;
    Measure last;
    for (int i = 0; i < rounds; ++i) {
        last = Run(page, pdf);
        cpu << last.cpuSeconds;
        memory << last.peakMb;
    }
    // The qualifier is needed because the Median in this namespace hides the global one that takes
    // a list.
    last.cpuSeconds = ::Median(cpu);
    last.peakMb = ::Median(memory);
    return last;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QCoreApplication and Cases, which would enlarge the process whose size
    // the child's peak includes. The argc test guarantees at least the command's path after the
    // option.
    if (argc > 2 && std::strcmp(argv[1], "--measure") == 0)
        return MeasureChild(argv + 2);
    QCoreApplication app(argc, argv);
    const int rounds = RoundsOption(app.arguments(), 1);
    const qsizetype only = app.arguments().indexOf(QStringLiteral("--only"));
    // A case-sensitive part of a name is enough: "SVG" selects three cases. With no name after
    // --only, all cases run.
    const QString wanted = only >= 0 && only + 1 < app.arguments().size() ? app.arguments()[only + 1] : QString();
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    std::printf("%-26s %8s %8s %8s %8s %8s %9s %s\n", "page", "cpu s", "peak MB", "plain s", "plain MB",
                "cpu x", "memory x", "verdict");
    bool allWithin = true;
    for (const Case &item : Cases()) {
        if (!wanted.isEmpty() && !QString::fromUtf8(item.name).contains(wanted))
            continue;
        const QByteArray hostile = Page(item.body);
        QFile::remove(work.filePath("hostile.pdf"));
        QFile file(work.filePath("hostile.html"));
        if (!file.open(QIODevice::WriteOnly) || file.write(hostile) != hostile.size())
            return 1;
        // Closing flushes the buffered bytes, so the renderer reads the complete page.
        file.close();
        QFile twin(work.filePath("plain.html"));
        if (!twin.open(QIODevice::WriteOnly) || twin.write(PlainTwin(hostile)) < 0)
            return 1;
        twin.close();
        const Measure bad = Median(work.filePath("hostile.html"), work.filePath("hostile.pdf"), rounds);
        const Measure plain = Median(work.filePath("plain.html"), work.filePath("plain.pdf"), rounds);
        const bool within = bad.exitCode == 0 && bad.cpuSeconds <= kCpuBudget && bad.peakMb <= kMemoryBudgetMb;
        allWithin = allWithin && within;
        std::printf("%-26s %8.2f %8.1f %8.2f %8.1f %8.2f %9.2f %s\n", item.name, bad.cpuSeconds, bad.peakMb,
                    plain.cpuSeconds, plain.peakMb, plain.cpuSeconds > 0 ? bad.cpuSeconds / plain.cpuSeconds : 0.0,
                    plain.peakMb > 0 ? bad.peakMb / plain.peakMb : 0.0,
                    within ? "within 30 s, 400 MB" : bad.exitCode != 0 ? "FAILED" : "OVER BUDGET");
        // Shows each row before the next case starts, which may take long, even when the output
        // goes to a pipe.
        std::fflush(stdout);
    }
    return allWithin ? 0 : 1;
}
