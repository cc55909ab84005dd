// Mutates HTML pages and runs core/wkhtmltopdf on each, checking what the
// renderer promises whatever page it is given: it never crashes or hangs;
// it exits 0 exactly when it wrote the PDF; on failure it leaves nothing
// behind and says why in one line; it writes nothing but its PDF; and when
// the mutation left the page's first and last words as visible text, the
// PDF shows them on its pages.
//
//   fuzz_renderer [--cases N] [--seed S] [--jobs J] [--timeout SECONDS]
//                 [--tool PATH] [--unpacker PATH] [--keep DIR]
//
// The seeds are pages written here (headings, lists, tables, style sheets,
// pictures, links and a table of contents) and the pages core/mobi2html
// writes from the test book writer's books. Each case applies one to four
// mutations: hostile tags and nesting, CSS properties and values, entities,
// cut, repeated or changed bytes. Case n depends only on the seed and n. A
// finding is kept (the page and what went wrong) in --keep, by default
// fuzz-findings in the working folder. Against a sanitizer build, reports
// go to files in each case's folder and count as crashes.
#include "BookWriter.h"
#include "PdfInspection.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

namespace {

// Marker words placed at the start and end of every seed's body. Spot keeps insertions between
// them and RunCase looks for them in the PDF, so a seed must not use them anywhere else.
const QByteArray kFirst = "Fuzzfirstword";
const QByteArray kLast = "Fuzzlastword";

// tool and unpacker start out empty; main fills in the paths beside the program before the command
// line may replace them.
struct Options {
    int cases = 2000;
    quint64 seed = 1;
    int jobs = 2;
    int timeoutSeconds = 90;
    QString tool;
    QString unpacker;
    QString keep = QStringLiteral("fuzz-findings");
};

// RunCase writes each of the files into the page's folder under its key, so a key has to match the
// name used in the markup.
struct Seed {
    QString name;
    QByteArray page;
    QMap<QString, QByteArray> files;  // pictures beside the page
};

// ---------------------------------------------------------------- seeds

QByteArray Page(const QByteArray &body, const QByteArray &head = {})
{
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n" + head + "</head>\n<body>\n<p>" + kFirst
           + "</p>\n" + body + "\n<p>" + kLast + "</p>\n</body>\n</html>\n";
}

// Builds its pages in memory and needs no other program, so the list of seeds is not empty even
// when the unpacker yields nothing. main relies on that when it picks a seed for a case.
QList<Seed> WrittenSeeds()
{
    QList<Seed> seeds;
    QByteArray words;
    for (int i = 0; i < 120; ++i)
        words += "word" + QByteArray::number(i) + ' ';
    seeds.append({"headings", Page("<h1>One</h1><p>" + words + "</p><h2></h2><h3 id=\"c\">Three</h3><p>" + words
                                   + "</p><div class=\"mobi2html-pagebreak\"></div><h1>Four</h1><p>" + words + "</p>"),
                  {}});
    seeds.append({"lists", Page("<ul><li>a<ul><li>b</li><li>c<ol><li>d</li></ol></li></ul></li><li>" + words
                                + "</li></ul><dl><dt>t</dt><dd>" + words + "</dd></dl>"),
                  {}});
    QByteArray rows;
    // The first 60 bytes of words are exactly word0 to word9, six bytes each with the blank.
    for (int i = 0; i < 40; ++i)
        rows += "<tr><td>r" + QByteArray::number(i) + "</td><td>" + words.left(60) + "</td></tr>";
    seeds.append({"table", Page("<table border=\"1\"><thead><tr><th>h</th><th>i</th></tr></thead>" + rows + "</table>"), {}});
    seeds.append({"styled",
                  Page("<div class=\"ch\"><p class=\"x\">" + words + "</p><blockquote><p>" + words
                           + "</p></blockquote><pre>line one\n  line two</pre></div><div class=\"ch\"><p>" + words + "</p></div>",
                       "<style>.ch { page-break-before: always; margin: 1em 2em } .x { text-indent: -1em; "
                       "font-size: 1.2em; float: left; width: 40% } p { line-height: 1.5 }</style>"),
                  {}});
    // The comment in the head lists contents entries as level, target and title, parted by tabs;
    // both targets exist in the body.
    seeds.append({"links", Page("<p><a href=\"#t\">to t</a> <a href=\"http://example.com/\">web</a></p><p>" + words
                                + "</p><p id=\"t\">target <a name=\"n\"></a></p>",
                                "<!--mobi2html-toc\n1\t#t\tTarget\n2\t#n\tName\n-->\n"),
                  {}});
    seeds.append({"pictures", Page("<p><img src=\"a.png\" width=\"50\"/> " + words + "</p><p><img src=\"b.jpg\"/></p>"
                                   "<svg width=\"100\" height=\"50\"><g><rect width=\"90\" height=\"40\" fill=\"red\"/></g></svg>"),
                  {{"a.png", MakePng(60, 40, Qt::blue)}, {"b.jpg", MakeJpeg(80, 60, Qt::green)}}});
    return seeds;
}

// Pages core/mobi2html writes from test books, with the first and last
// words of the book as the markers.
QList<Seed> UnpackedSeeds(const QString &unpacker, const QString &folder)
{
    QList<Seed> seeds;
    const QList<QPair<QString, BookRecipe>> books = {{"sample", SampleBook()}, {"long", LongBook(3)}};
    for (const auto &[name, recipe] : books) {
        BookRecipe marked = recipe;
        // The markers go around the book's own markup before the book is written, so they pass
        // through the unpacker like the rest of its text.
        marked.markup = "<p>" + QString::fromLatin1(kFirst) + "</p>" + marked.markup + "<p>" + QString::fromLatin1(kLast) + "</p>";
        const QString book = folder + "/" + name + ".mobi";
        const QString out = folder + "/" + name;
        // A book that cannot be written or unpacked is skipped, so a missing unpacker makes the
        // set of seeds smaller but does not stop the run.
        if (!WriteBookFile(book, marked))
            continue;
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start(unpacker, {book, out});
        // Also false when the unpacker could not start. After a timeout the QProcess destructor
        // ends it.
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            continue;
        Seed seed{"mobi2html-" + name, {}, {}};
        for (const QString &file : QDir(out).entryList(QDir::Files)) {
            if (file.endsWith(".html"))
                seed.page = ReadAll(out + "/" + file);
            else
                seed.files.insert(file, ReadAll(out + "/" + file));
        }
        if (!seed.page.isEmpty())
            seeds.append(seed);
    }
    return seeds;
}

// ---------------------------------------------------------------- mutations

// Markup and style that are shown (or take no room): the markers stay visible.
const QList<QByteArray> &ShownTokens()
{
    // A token added here must not hide text. Case 0 in Mutator::Once leaves visible set after
    // inserting one, so a marker hidden by it would be reported as lost text.
    static const QList<QByteArray> tokens = {
        "<h1>", "</h1>", "<h2></h2>", "<h3> </h3>", "<h4>&#160;</h4>", "<h1><div>x</div></h1>", "<div>", "</div>",
        "<p>", "</p>", "<span>", "</span>", "<table>", "<tr>", "<td>", "</td>", "</tr>", "</table>", "<ul>", "<li>",
        "</li>", "</ul>", "<ol>", "<blockquote>", "</blockquote>", "<pre>", "</pre>", "<br/>", "<hr/>",
        "<img src=\"a.png\">", "<img src=\"missing.png\">", "<img src=\"data:image/png;base64,iVBORw0KGgo=\">",
        "<svg width=\"7000\" height=\"7000\"><circle r=\"9\"/></svg>", "<a href=\"#t\">", "</a>", "<a id=\"t\"></a>",
        "<div class=\"mobi2html-pagebreak\"></div>", "<mbp:pagebreak/>", "&amp;", "&#0;", "&#xD800;", "&nbsp;",
        "&#x10FFFF;", "\xc2\xad", "\xe2\x80\x8b", "\xef\xbb\xbf", "<sup>", "<sub>", "<font size=\"+7\">",
        "<center>", "<dl><dt>", "<col span=\"1000\">", "<td colspan=\"1000\">", "<td rowspan=\"1000\">",
        "<p style=\"page-break-after: always\">", "<p style=\"page-break-before: always\">",
        "<div style=\"break-before: page\">"};
    return tokens;
}

// Any property can meet any value, so many of the declarations are invalid, such as a float of
// 1e9em. A property added here that can hide text or move it off the page also belongs in the
// checks in Mutator::Once that clear visible.
const QList<QByteArray> &StyleProperties()
{
    static const QList<QByteArray> properties = {
        "width", "height", "margin", "margin-left", "margin-top", "padding", "text-indent", "font-size",
        "line-height", "float", "position", "page-break-before", "page-break-after", "page-break-inside",
        "break-before", "white-space", "letter-spacing", "word-spacing", "border", "columns", "display",
        "overflow-wrap", "text-align", "vertical-align", "list-style-type", "counter-increment", "top", "left"};
    return properties;
}

// The values run from plain keywords to lengths far beyond any page, with a string and a url()
// that point outside the page's folder.
const QList<QByteArray> &StyleValues()
{
    static const QList<QByteArray> values = {
        "-500px", "100000px", "1e9em", "0", "-1", "always", "avoid", "left", "right", "absolute", "fixed",
        "block", "inline", "inline-block", "table", "table-cell", "list-item", "flex", "pre", "nowrap",
        "1000%", "-100%", "auto", "inherit", "calc(100% - 1e9px)", "9999999999999999999999pt", "0.0001px",
        "italic", "break-word", "\"\\2f dev\\2f zero\"", "url(/etc/passwd)"};
    return values;
}

// Draws every choice from one generator, so a seed and a page lead to the same mutations again.
// The order and number of the draws are part of that: one more call to Below shifts all later
// choices, and cases kept earlier no longer repeat.
class Mutator {
public:
    Mutator(quint64 seed)
        : random_(seed)
    {
    }

    // Gives 0 to limit - 1, and 0 for a limit of 0. A plain modulo gives the same numbers with
    // every standard library, which std::uniform_int_distribution does not promise.
    quint64 Below(quint64 limit) { return limit ? random_() % limit : 0; }

    // Mutates the page; visible is cleared when a mutation may hide text.
    QByteArray Mutate(const QByteArray &page, QStringList &steps, bool &visible)
    {
        QByteArray out = page;
        // One to four steps, each working on the result of the one before. Once only clears
        // visible and does not set it again, so a single step that may hide text settles it for
        // the case.
        const int count = 1 + int(Below(4));
        for (int i = 0; i < count; ++i)
            out = Once(out, steps, visible);
        return out;
    }

private:
    // Somewhere inside the body, after the first marker and before the last.
    qsizetype Spot(const QByteArray &page)
    {
        const qsizetype from = page.indexOf(kFirst);
        // The last occurrence, because case 4 may have copied the end marker along with a slice.
        const qsizetype to = page.lastIndexOf(kLast);
        // An earlier step may have damaged or cut off a marker; then any position will do, the end
        // of the page included.
        if (from < 0 || to <= from)
            return qsizetype(Below(quint64(page.size() + 1)));
        // Only between tags, so no marker is split.
        qsizetype at = from + kFirst.size() + qsizetype(Below(quint64(to - from - kFirst.size())));
        // Moves on to the next tag, or to the end marker when there is none, so the insertion goes
        // in front of a tag and not inside it.
        while (at < to && page[at] != '<')
            ++at;
        return at;
    }

    QByteArray Once(const QByteArray &page, QStringList &steps, bool &visible)
    {
        QByteArray out = page;
        // Eight kinds of mutation with equal odds; the default branch takes the value 7.
        switch (Below(8)) {
        case 0: {
            const QByteArray &token = ShownTokens()[qsizetype(Below(quint64(ShownTokens().size())))];
            // One insertion in four repeats its token, up to 3000 times, so a single opening tag
            // can become deep nesting.
            const int times = Below(4) == 0 ? 1 + int(Below(3000)) : 1;
            out.insert(Spot(out), token.repeated(times));
            steps << QString("insert %1 x%2").arg(QString::fromUtf8(token)).arg(times);
            break;
        }
        case 1: {
            const QByteArray property = StyleProperties()[qsizetype(Below(quint64(StyleProperties().size())))];
            const QByteArray value = StyleValues()[qsizetype(Below(quint64(StyleValues().size())))];
            const QByteArray selector = QList<QByteArray>{"p", "div", "h1", "body", "html", "*", "td", "li", "span",
                                                          "table", "img", "svg"}[qsizetype(Below(12))];
            const QByteArray rule = "<style>" + selector + " { " + property + ": " + value + " }</style>";
            // Just before the end of the head the rule follows the seed's own style sheet, and so
            // wins over its rules of equal specificity. Without a </head>, which an earlier step
            // may have destroyed, it goes at the very start.
            const qsizetype head = out.indexOf("</head>");
            out.insert(head < 0 ? 0 : head, rule);
            // These can hide text or move it off the page, so the markers are no longer required
            // in the PDF. Case 2 has a similar list, without columns; a change to one may be
            // needed in the other.
            if (property == "display" || property == "position" || property == "top" || property == "left"
                || property == "font-size" || property == "columns")
                visible = false;
            steps << "sheet " + QString::fromUtf8(selector + " { " + property + ": " + value + " }");
            break;
        }
        case 2: {
            const QByteArray property = StyleProperties()[qsizetype(Below(quint64(StyleProperties().size())))];
            const QByteArray value = StyleValues()[qsizetype(Below(quint64(StyleValues().size())))];
            // The div is left open, so the style also covers what follows the spot, until the
            // parser closes it.
            const QByteArray tag = "<div style=\"" + property + ": " + value + "\">";
            out.insert(Spot(out), tag);
            if (property == "display" || property == "position" || property == "top" || property == "left"
                || property == "font-size")
                visible = false;
            steps << "style " + QString::fromUtf8(property + ": " + value);
            break;
        }
        case 3: {
            const int depth = 1 + int(Below(5000));
            // Entries such as "ul><li" count on the brackets added below, which make them
            // "<ul><li>". None of the up to 5000 levels is closed.
            const QByteArray tag = QList<QByteArray>{"div", "blockquote", "ul><li", "span", "table><tr><td", "b", "em", "section"}[qsizetype(Below(8))];
            const qsizetype at = Spot(out);
            out.insert(at, ("<" + tag + ">").repeated(depth));
            steps << QString("nest %1 x%2").arg(QString::fromUtf8(tag)).arg(depth);
            break;
        }
        case 4: {
            // Repeats a slice of the page.
            const qsizetype from = Spot(out);
            // The slice starts at a tag where Spot found one but may end inside another. The
            // longest is 3999 bytes, so 20 copies add just under 80000.
            const qsizetype length = qsizetype(Below(4000));
            const QByteArray slice = out.mid(from, length);
            out.insert(Spot(out), slice.repeated(1 + int(Below(20))));
            steps << QString("repeat %1 bytes").arg(slice.size());
            break;
        }
        case 5: {
            // An empty page gives 0 here, and the bound in the loop then keeps any byte from being
            // written.
            const qsizetype at = qsizetype(Below(quint64(out.size())));
            const int count = 1 + int(Below(8));
            for (int i = 0; i < count && at + i < out.size(); ++i)
                out[at + i] = char(Below(256));
            // Random bytes can break a marker or turn the text after them into a tag or comment,
            // so a missing marker would prove nothing.
            visible = false;
            steps << QString("bytes at %1").arg(at);
            break;
        }
        case 6: {
            const qsizetype at = qsizetype(Below(quint64(out.size())));
            out.truncate(at);
            // The cut may have removed the end marker.
            visible = false;
            steps << QString("cut at %1").arg(at);
            break;
        }
        default: {
            // One letter up to 300000 times: a single word without a place to break the line.
            const QByteArray word = QByteArray(1 + int(Below(300000)), char('a' + Below(26)));
            out.insert(Spot(out), Below(2) ? "<pre>" + word + "</pre>" : word);
            steps << QString("long word of %1").arg(word.size());
            break;
        }
        }
        return out;
    }

    std::mt19937_64 random_;
};

// ---------------------------------------------------------------- one run

enum class Verdict { Converted, Refused, Crash, Hang, Contract, Outside, Sanitizer, LostText };

// The names are keys in the summary and part of the file names of kept findings, so they hold no
// blanks or slashes. A new verdict needs a case here, or it is shown as "?".
const char *VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Converted: return "converted";
    case Verdict::Refused: return "refused";
    case Verdict::Crash: return "crash";
    case Verdict::Hang: return "hang";
    case Verdict::Contract: return "contract";
    case Verdict::Outside: return "outside";
    case Verdict::Sanitizer: return "sanitizer";
    case Verdict::LostText: return "lost-text";
    }
    return "?";
}

// detail explains the verdict. For Refused it is the renderer's error line, by which main groups
// the reasons.
struct Result {
    Verdict verdict = Verdict::Converted;
    QString detail;
};

// Maps each path below root to a hash of its content, or to a fixed word for a folder, so that
// comparing two snapshots shows new and changed entries. Hidden and system entries are included.
QMap<QString, QByteArray> Snapshot(const QString &root, const QString &except)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The added slash keeps a neighbour whose name merely starts the same way from being
        // skipped too.
        if (path == except || path.startsWith(except + "/"))
            continue;
        files.insert(path, it.fileInfo().isDir() ? QByteArray("folder")
                                                 : QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha1));
    }
    return files;
}

// The same three characters that Shows tries at the end of a page; the two lists have to agree.
bool IsHyphen(char32_t c)
{
    return c == '-' || c == 0xad || c == 0x2010;
}

// The letters each page shows on the page itself, hyphens kept; a letter
// past the page's edge reads as a blank.
QStringList PageTexts(const PdfInspection &pdf)
{
    QStringList pages;
    for (int page = 0; page < pdf.pageCount(); ++page) {
        const QRectF bounds(QPointF(0, 0), pdf.pageSize(page));
        QString text;
        // Nothing is put between lines, so a word broken over two lines reads as one once Shows
        // has removed the hyphen. The glyph's centre decides, so a letter that slightly crosses
        // the edge still counts as shown.
        for (const PdfChar &c : pdf.chars(page))
            text += bounds.contains(c.box.center()) ? QString::fromUcs4(reinterpret_cast<const char32_t *>(&c.c), 1)
                                                    : QStringLiteral(" ");
        pages << text;
    }
    return pages;
}

// Whether the PDF shows the word on a page, read whole where it is
// hyphenated at a line's end, or at a page's end and going on at the top
// of the next.
bool Shows(const PdfInspection &pdf, const QString &word)
{
    const QStringList pages = PageTexts(pdf);
    for (int page = 0; page < pages.size(); ++page) {
        // A copy, because the search across pages below still needs the hyphens.
        QString joined = pages[page];
        joined.removeIf([](QChar c) { return IsHyphen(c.unicode()); });
        if (joined.contains(word))
            return true;
        // Tries every way to divide the word between this page and the next; the last page has no
        // next one. For Fuzzlastword at split 4, this page must hold "Fuzz" with a hyphen and the
        // next one "lastword".
        for (qsizetype split = 1; page + 1 < pages.size() && split < word.size(); ++split) {
            const QString head = word.left(split);
            const QString tail = word.mid(split);
            const bool endsPage = pages[page].contains(head + u'-') || pages[page].contains(head + QChar(0x2010))
                                  || pages[page].contains(head + QChar(0xad));
            // Both parts may stand anywhere on their pages, since a page number can follow the
            // first and a running head can come before the second.
            if (endsPage && pages[page + 1].contains(tail))
                return true;
        }
    }
    return false;
}

// Sets up a folder for the case, runs the renderer in it and judges the outcome. The first check
// that applies gives the verdict: timeout, sanitizer report, signal, exit code, the rules for PDF
// and error line, stray files, and last the markers, which are looked for only when visible is
// set.
Result RunCase(const Options &options, const QString &caseFolder, const Seed &seed, const QByteArray &page,
               bool visible)
{
    // home and tmp become the renderer's HOME and TMPDIR, so files it leaves there show up in the
    // snapshot.
    for (const char *sub : {"page", "home", "tmp", "reports"})
        QDir(caseFolder).mkpath(sub);
    const QString pagePath = caseFolder + "/page/page.html";
    WriteAll(pagePath, page);
    for (auto it = seed.files.cbegin(); it != seed.files.cend(); ++it)
        WriteAll(caseFolder + "/page/" + it.key(), it.value());
    const QString pdf = caseFolder + "/out.pdf";
    const QString reports = caseFolder + "/reports";
    // Taken once the page and its pictures are in place, so they do not count as changes. Reports
    // are left out because they are judged on their own.
    const QMap<QString, QByteArray> before = Snapshot(caseFolder, reports);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", caseFolder + "/home");
    environment.insert("TMPDIR", caseFolder + "/tmp");
    // The sanitizers add the process id to log_path, so a child process of the renderer gets a
    // report file of its own. Leaks are not looked for.
    environment.insert("ASAN_OPTIONS", "log_path=" + reports + "/asan:detect_leaks=0:abort_on_error=0");
    environment.insert("UBSAN_OPTIONS", "log_path=" + reports + "/ubsan:print_stacktrace=1");
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(caseFolder + "/tmp");
    process.start(options.tool, {"--page-width", "148", "--page-height", "210", pagePath, pdf});
    if (!process.waitForFinished(options.timeoutSeconds * 1000)) {
        process.kill();
        // Waits for the killed process to end, as the caller removes its folder next.
        process.waitForFinished();
        return {Verdict::Hang, QString("no end after %1 s").arg(options.timeoutSeconds)};
    }
    const QByteArray err = process.readAllStandardError();
    const QByteArray out = process.readAllStandardOutput();
    const int code = process.exitCode();
    // Checked before the exit code, because a sanitizer report can come with an ordinary one: by
    // default UBSan goes on after reporting, and the run may still exit 0.
    if (!QDir(reports).entryList(QDir::Files).isEmpty()) {
        QString report;
        for (const QString &name : QDir(reports).entryList(QDir::Files))
            report += QString::fromUtf8(ReadAll(reports + "/" + name).left(4000));
        return {Verdict::Sanitizer, report};
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return {Verdict::Crash, "ended by a signal"};
    // With this message, exit code 3 is taken as the renderer stopping at a time limit of its own,
    // so it counts as a hang and not as a crash.
    if (code == 3 && err.contains("took too long"))
        return {Verdict::Hang, QString::fromUtf8(err.trimmed())};
    if (code != 0 && code != 1)
        return {Verdict::Crash, QString("exit %1: %2").arg(code).arg(QString::fromUtf8(err.trimmed()))};
    const bool written = QFileInfo(pdf).isFile();
    // Success needs both the file and a first line on stdout that starts with "pages ".
    if (code == 0 && (!written || !out.startsWith("pages ")))
        return {Verdict::Contract, "exit 0 without a PDF"};
    // A failure must leave no PDF and write exactly one complete line to stderr; silence breaks
    // the rule as much as two lines do.
    if (code == 1 && (written || err.count('\n') != 1 || !err.endsWith('\n')))
        return {Verdict::Contract, "failure: " + QString::fromUtf8(err)};

    const QMap<QString, QByteArray> after = Snapshot(caseFolder, reports);
    QStringList changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        // A path that was not there before gives an empty value, which equals neither a hash nor
        // the folder mark, so new entries count as changed.
        if (it.key() != pdf && before.value(it.key()) != it.value())
            changed << it.key().mid(caseFolder.size());
    }
    if (!changed.isEmpty())
        return {Verdict::Outside, changed.join(' ')};
    // Comes after the search for stray files, so a refused page must leave nothing behind either.
    if (code == 1)
        return {Verdict::Refused, QString::fromUtf8(err.trimmed())};
    if (visible) {
        // A PDF that cannot be opened has no pages here, so it ends as lost text.
        PdfInspection inspection(pdf);
        for (const QByteArray &word : {kFirst, kLast}) {
            if (!Shows(inspection, QString::fromLatin1(word)))
                return {Verdict::LostText, QString::fromLatin1(word) + " is not on a page"};
        }
    }
    return {Verdict::Converted, QString::fromUtf8(err.trimmed())};
}

// ---------------------------------------------------------------- the run

bool ParseOptions(const QStringList &arguments, Options &options)
{
    // Starts at 1 to skip the program's name. An unknown option or a number that does not parse
    // gives false, and options may be partly filled by then.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        bool ok = true;
        // hasValue is part of each test, so an option that comes last without its value falls
        // through to the final branch and is refused.
        if (argument == "--cases" && hasValue)
            options.cases = arguments[++i].toInt(&ok);
        else if (argument == "--seed" && hasValue)
            options.seed = arguments[++i].toULongLong(&ok);
        else if (argument == "--jobs" && hasValue)
            options.jobs = qMax(1, arguments[++i].toInt(&ok));
        else if (argument == "--timeout" && hasValue)
            options.timeoutSeconds = arguments[++i].toInt(&ok);
        else if (argument == "--tool" && hasValue)
            options.tool = arguments[++i];
        else if (argument == "--unpacker" && hasValue)
            options.unpacker = arguments[++i];
        else if (argument == "--keep" && hasValue)
            options.keep = arguments[++i];
        else
            return false;
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    // applicationDirPath needs the application object, so the defaults are set after it and before
    // the command line, which may replace them.
    options.tool = QCoreApplication::applicationDirPath() + "/core/wkhtmltopdf";
    options.unpacker = QCoreApplication::applicationDirPath() + "/core/mobi2html";
    if (!ParseOptions(app.arguments(), options)) {
        std::fprintf(stderr, "usage: fuzz_renderer [--cases N] [--seed S] [--jobs J] [--timeout SECONDS] "
                             "[--tool PATH] [--unpacker PATH] [--keep DIR]\n");
        // 2 stands for a run that could not start, 1 for a run with findings.
        return 2;
    }
    QTemporaryDir temp;
    if (!temp.isValid())
        return 2;
    QList<Seed> seeds = WrittenSeeds();
    QDir(temp.path()).mkpath("books");
    seeds += UnpackedSeeds(options.unpacker, temp.path() + "/books");

    std::printf("fuzzing %s: %d cases from %lld seeds, seed %llu, %d jobs\n", qPrintable(options.tool), options.cases,
                static_cast<long long>(seeds.size()), static_cast<unsigned long long>(options.seed), options.jobs);
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    // Hands each case number to exactly one worker, however the threads are scheduled.
    std::atomic<int> next{0};
    // Guards the counts, the reasons, the kept files and the printed findings. The cases
    // themselves run without it, so they overlap.
    std::mutex lock;
    QMap<QString, int> counts;
    QMap<QString, int> reasons;
    int findings = 0;
    const auto work = [&] {
        for (int n = next++; n < options.cases; n = next++) {
            // Each case has its own generator, so its mutations do not depend on the number of
            // jobs or on timing. Seed 1 and case 5 give 1000003 + 5 = 1000008.
            Mutator mutator(options.seed * 1000003u + quint64(n));
            // The pick is a modulo of the number of seeds, so repeating a case takes the same list
            // of seeds.
            const Seed &seed = seeds[qsizetype(mutator.Below(quint64(seeds.size())))];
            QStringList steps;
            bool visible = true;
            const QByteArray page = mutator.Mutate(seed.page, steps, visible);
            const QString caseFolder = temp.path() + QString("/case%1").arg(n);
            const Result result = RunCase(options, caseFolder, seed, page, visible);
            // Removed at once, so the disk holds about one case folder per job; page and result
            // stay in memory for the report.
            QDir(caseFolder).removeRecursively();

            std::lock_guard<std::mutex> guard(lock);
            counts[VerdictName(result.verdict)]++;
            if (result.verdict == Verdict::Refused)
                reasons[result.detail]++;
            // Both are proper ends for a mutated page; every other verdict is a finding and is
            // kept.
            if (result.verdict == Verdict::Converted || result.verdict == Verdict::Refused)
                continue;
            ++findings;
            QDir().mkpath(options.keep);
            const QString stem = QString("%1/%2-case%3").arg(options.keep, VerdictName(result.verdict)).arg(n);
            WriteAll(stem + ".html", page);
            // Records the seed, the case number and the steps beside the page.
            WriteAll(stem + ".txt", QString("seed %1, case %2, from %3: %4\n%5\n")
                                        .arg(options.seed).arg(n).arg(seed.name, steps.join("; "), result.detail)
                                        .toUtf8());
            std::printf("FINDING %s case %d (%s: %s): %s\n", VerdictName(result.verdict), n, qPrintable(seed.name),
                        qPrintable(steps.join("; ").left(300)), qPrintable(result.detail.left(300)));
            std::fflush(stdout);
        }
    };
    std::vector<std::thread> workers;
    for (int j = 0; j < options.jobs; ++j)
        workers.emplace_back(work);
    // The workers use locals of main by reference, so they must end before main does. After the
    // joins the totals can be read without the lock.
    for (std::thread &worker : workers)
        worker.join();

    std::printf("%d cases in %.1f s:", options.cases, double(timer.elapsed()) / 1000.0);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        std::printf(" %s %d,", qPrintable(it.key()), it.value());
    std::printf(" findings %d\nreasons given:\n", findings);
    for (auto it = reasons.cbegin(); it != reasons.cend(); ++it)
        std::printf("  %6d  %s\n", it.value(), qPrintable(it.key()));
    return findings == 0 ? 0 : 1;
}
