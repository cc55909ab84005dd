// core/wkhtmltopdf on pages MuPDF cannot take as they are: each gives a PDF
// whose pages show all of its text, simplified where it must be, and
// links, bookmarks and the output file never cost the book.
#include "BookWriter.h"
#include "CliRun.h"
#include "PdfInspection.h"
#include "PrivateHome.h"
#include "RendererRun.h"
#include "TestFiles.h"
#include "page/NestingLimit.h"
#include "page/StyleDeclarations.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <mupdf/fitz/version.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;

// MuPDF lays a table longer than a page out over pages itself from 1.25 on,
// repeating no header; before, the renderer lays such a table out a row at
// a time and repeats its header itself.
constexpr bool kRowByRowTables = FZ_VERSION_MAJOR == 1 && FZ_VERSION_MINOR < 25;

QByteArray Repeat(int count, const std::function<QByteArray(int)> &part)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += part(i);
    return out;
}

QByteArray Words(int count)
{
    return Repeat(count, [](int i) { return "word" + QByteArray::number(i) + ' '; });
}

// The text each page shows: letters whose box lies on the page, so that
// text laid out below the page or past its side does not count.
QStringList ShownText(const PdfInspection &pdf)
{
    QStringList pages;
    for (int page = 0; page < pdf.pageCount(); ++page) {
        const QRectF bounds(QPointF(0, 0), pdf.pageSize(page));
        QString text;
        QRectF last;
        bool hyphen = false;
        for (const PdfChar &c : pdf.chars(page)) {
            // A new line, or a gap, parts words; a hyphen at a line's end
            // joins them.
            const bool newLine = c.box.left() < last.left() - 1 || qAbs(c.box.top() - last.top()) > last.height() / 2;
            if (QChar::isSpace(c.c) || (newLine && !hyphen) || c.box.left() > last.right() + last.height() / 2)
                text += u' ';
            last = c.box;
            hyphen = c.c == '-' || c.c == 0xad || c.c == 0x2010;
            if (QChar::isSpace(c.c) || hyphen)
                continue;
            if (bounds.contains(c.box.center()))
                text += QString::fromUcs4(reinterpret_cast<const char32_t *>(&c.c), 1);
            else
                text += u'\u00b7';
        }
        pages << text;
    }
    return pages;
}

bool Shows(const QStringList &pages, const QString &word)
{
    const QRegularExpression whole(QStringLiteral("(^|[^A-Za-z0-9])") + QRegularExpression::escape(word)
                                   + QStringLiteral("($|[^A-Za-z0-9])"));
    for (const QString &page : pages) {
        if (page.contains(whole))
            return true;
    }
    return false;
}

// The page's text as the tags leave it.
QByteArray WithoutTags(const QByteArray &html)
{
    QByteArray text;
    bool inTag = false;
    for (const char c : html) {
        if (c == '<' || c == '>')
            inTag = c == '<';
        else if (!inTag)
            text += c;
    }
    return text;
}

QByteArray Nested(int depth, const QByteArray &open, const QByteArray &inside, const QByteArray &close)
{
    return open.repeated(depth) + inside + close.repeated(depth);
}

struct Pathological {
    QByteArray body;
    QByteArray head;
    QStringList alsoShown;  // words besides the markers that must show
};

} // namespace

class TestRendererRobust : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void pathologicalPagesKeepAllTheirText_data();
    void pathologicalPagesKeepAllTheirText();
    void deepNestingCutBeforeParsing_data();
    void deepNestingCutBeforeParsing();
    void styleDeclarationsRead_data();
    void styleDeclarationsRead();
    void sheetBreaksByTheirSelectors_data();
    void sheetBreaksByTheirSelectors();
    void picturesInThePageKeepTheBudget_data();
    void picturesInThePageKeepTheBudget();
    void manyLargeDrawingsShareOneBudget();
    void picturesHeldPackedUntilWritten();
    void tableInATableAfterABreakEndsTheBook();
    void simplifiedPieceLeavesTheRestAlone();
    void tableRowTallerThanAPageKeepsItsStyle();
    void tableHeadersRepeatOnEveryPage_data();
    void tableHeadersRepeatOnEveryPage();
    void tableHeaderNeverEndsAPage();
    void linkAndBookmarkToABlankLastPage();
    void pagesOfSpacingParagraphsLeftOut();
    void textTheBookHidesIsNotLost_data();
    void textTheBookHidesIsNotLost();
    void idsAtPageBreaksOpenTheirPage();
    void manyBookmarks();
    void outputMustBeARegularFile_data();
    void outputMustBeARegularFile();
    void stopSignalRemovesThePartFile();
    void bookWithEmptyHeadingsConverts();

private:
    QString writePage(const QByteArray &html);
    QString pdfPath() const { return dir->filePath(QStringLiteral("out.pdf")); }

    std::unique_ptr<QTemporaryDir> dir;
};

void TestRendererRobust::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY2(QFileInfo::exists(RendererPath()), "core/wkhtmltopdf is not built");
}

void TestRendererRobust::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("page"))));
}

QString TestRendererRobust::writePage(const QByteArray &html)
{
    const QString path = dir->filePath(QStringLiteral("page/page.html"));
    return WriteAll(path, html) ? path : QString();
}

void TestRendererRobust::pathologicalPagesKeepAllTheirText_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QStringList>("alsoShown");
    QTest::addColumn<int>("widthMm");
    QTest::addColumn<int>("heightMm");

    const QByteArray text = Words(60);
    const auto add = [](const char *name, const Pathological &page, int width = 148, int height = 210) {
        QTest::newRow(name) << page.body << page.head << page.alsoShown << width << height;
    };
    add("tables in tables 40 deep",
        {Nested(40, "<table><tr><td>cell ", "<p>innermost</p>", "</td></tr></table>"), {}, {"innermost"}});
    add("empty, blank and no-break-space headings",
        {"<h1></h1><p>one</p><h2> </h2><p>two</p><h3>&#160;</h3><h4><div>inblock</div></h4><h1 id=\"a\"></h1>",
         {},
         {"one", "two", "inblock"}});
    const QByteArray afterInline = Repeat(
        6, [&](int i) { return "<p style=\"page-break-after: always\">para" + QByteArray::number(i) + " " + text + "</p>"; });
    const QByteArray afterSheet = Repeat(
        6, [&](int i) { return "<p class=\"c\">para" + QByteArray::number(i) + " " + text + "</p>"; });
    const QStringList paras = {"para0", "para1", "para2", "para3", "para4", "para5"};
    add("page-break-after inline, A4", {afterInline, {}, paras}, 210, 297);
    add("page-break-after inline, A6", {afterInline, {}, paras}, 105, 148);
    add("page-break-after in a sheet, A4", {afterSheet, "<style>.c { page-break-after: always }</style>", paras},
        210, 297);
    add("page-break-after in a sheet, A6", {afterSheet, "<style>.c { page-break-after: always }</style>", paras},
        105, 148);
    // Chapters past the first cut of the page, each opening with its break.
    add("page-break-before on every heading",
        {Repeat(120, [&](int i) { return "<h2>Chapter" + QByteArray::number(i) + "</h2><p>" + text + text + "</p>"; }),
         "<style>h2 { page-break-before: always }</style>",
         {"Chapter0", "Chapter60", "Chapter119"}});
    add("a break opening the page", {"<div style=\"page-break-before: always\"></div><p style=\"break-before: page\">first</p>", {}, {"first"}});
    add("2,000 nested blockquotes",
        {QByteArray("<blockquote>").repeated(2000) + "deep" + QByteArray("</blockquote>").repeated(2000), {}, {"deep"}});
    add("a '<' of text before tags nested past the cut",
        {QByteArray("<em>").repeated(1100) + "x <<em>deepmark", {}, {"deepmark"}});
    add("5,000 nested lists",
        {QByteArray("<ul><li>").repeated(5000) + "deep" + QByteArray("</li></ul>").repeated(5000), {}, {"deep"}});
    // Unclosed tables: every start tag is a parse error at the whole depth.
    add("20,000 nested tables without end tags",
        {QByteArray("<table><tr><td>x ").repeated(20000) + "<p>deep</p>", {}, {"deep"}});
    add("a table of 2,000 columns",
        {"<table><tr>" + Repeat(2000, [](int i) { return "<td>col" + QByteArray::number(i) + "</td>"; }) + "</tr></table>",
         {},
         {"col0", "col999", "col1999"}});
    add("a table of 200 rows",
        {"<table>" + Repeat(200, [&](int i) { return "<tr><td>row" + QByteArray::number(i) + "</td><td>" + Words(8) + "</td></tr>"; })
             + "</table>",
         {},
         {"row0", "row1", "row57", "row58", "row120", "row198", "row199"}});
    add("nested em font sizes",
        {QByteArray("<span style=\"font-size: 2em\">").repeated(200) + "big" + QByteArray("</span>").repeated(200), {}, {"big"}});
    add("font sizes growing in a sheet",
        {QByteArray("<span>").repeated(100) + "grown" + QByteArray("</span>").repeated(100),
         "<style>span { font-size: 1.5em }</style>",
         {"grown"}});
    add("margins that leave no width",
        {"<div style=\"margin-left: 600px; margin-right: 600px\">narrow text here</div>", {}, {"narrow"}});
    add("a negative width", {"<div style=\"width: -500px\">negative width text</div>", {}, {"negative"}});
    add("a negative width in a sheet",
        {"<div class=\"w\">sheet width text</div>", "<style>.w { width: -500px; margin-left: -900px }</style>", {"sheet"}});
    // Letters no form of the piece keeps on the page (a noncharacter gets no
    // line break) must not cost the block the book's sheet pushes off it.
    add("a block pushed off the page beside a run too wide",
        {"<p>" + text + " " + QByteArray("&#x10FFFF;").repeated(300) + "</p><div>offmark</div>",
         "<style>div { margin-left: -500px }</style>",
         {"offmark"}});
    // MuPDF breaks a word longer than the line a letter too late when it
    // holds letters of two bytes; the margin, opening a page, fails the
    // piece as written and every form that keeps the book's style.
    add("a margin past any page before a word too long for the line",
        {"<div style=\"page-break-before: always; margin-top: 100000px\">x b&#233;b&#233;" + QByteArray(59, 'b')
             + " pastmargin</div>",
         {},
         {"pastmargin"}});
    // The book's sheet pulls every paragraph up by the page's width:
    // MuPDF lays the last ones out above the page and draws nothing of them.
    add("paragraphs pulled up past the page",
        {"<p>" + Words(120) + QByteArray(100, 's') + "<div style=\"border: block\"></p><p><img src=\"data:image/png;base64,"
             + MakePng(80, 60, Qt::green).toBase64()
             + "\"/></p><svg width=\"100\" height=\"50\"><g><rect width=\"90\" height=\"40\" fill=\"red\"/></g></svg>",
         "<style>p { margin-top: -100% }</style>",
         {"word119"}});
    add("a letter taller than the page", {"<p style=\"font-size: 2000pt\">W</p><p>after</p>", {}, {"after"}});
    add("html and body inline",
        {"<p>shown</p>", "<style>html, body { display: inline }</style>", {"shown"}});
    add("2,000 floats",
        {Repeat(2000, [](int i) { return "<div style=\"float: left\">f" + QByteArray::number(i) + "</div>"; }),
         {},
         {"f0", "f1999"}});
    add("100,000 nested SVG groups",
        {"<svg width=\"100\" height=\"100\">" + QByteArray("<g>").repeated(100000) + "<rect width=\"10\" height=\"10\"/>"
             + QByteArray("</g>").repeated(100000) + "</svg>",
         {},
         {}});
    add("a 200 KB word", {"<p>" + QByteArray(200000, 'a') + "</p>", {}, {}});
    add("a heading of a 100 KB word",
        {"<h2>Longtitle " + QByteArray(100000, 'h') + "</h2><p>" + text + "</p>", {}, {"Longtitle", "word59"}});
    add("a 200 KB pre line", {"<pre>" + QByteArray(200000, 'b') + "</pre>", {}, {}});
    add("20,000 headings",
        {Repeat(20000, [](int i) { return "<h2>head" + QByteArray::number(i) + "</h2>"; }), {}, {"head0", "head19999"}});
    add("20,000 links to ids",
        {Repeat(20000, [](int i) { return "<p id=\"i" + QByteArray::number(i) + "\"><a href=\"#i" + QByteArray::number(i) + "\">link" + QByteArray::number(i) + "</a></p>"; }),
         {},
         {"link0", "link19999"}});
    add("5,000 page breaks",
        {Repeat(5000, [](int i) { return "<p style=\"page-break-before: always\">brk" + QByteArray::number(i) + "</p>"; }),
         {},
         {"brk0", "brk2500", "brk4999"}});
}

void TestRendererRobust::pathologicalPagesKeepAllTheirText()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, head);
    QFETCH(QStringList, alsoShown);
    QFETCH(int, widthMm);
    QFETCH(int, heightMm);
    const QString page = writePage(HtmlPage("<p>Startmark</p>\n" + body + "\n<p>Endmark</p>", head));
    const RendererRun run = RenderPage(page, pdfPath(), widthMm, heightMm);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(!run.err.contains("Corrupt"), run.err.constData());
    PdfInspection pdf(pdfPath());
    QVERIFY(pdf.isOpen());
    QVERIFY(qAbs(pdf.pageSize(0).width() - widthMm * kPointsPerMm) < 1);
    const QStringList shown = ShownText(pdf);
    for (const QString &word : QStringList{QStringLiteral("Startmark"), QStringLiteral("Endmark")} + alsoShown)
        QVERIFY2(Shows(shown, word), qPrintable(word + QStringLiteral(" is not on a page")));
}

void TestRendererRobust::deepNestingCutBeforeParsing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QByteArray>("gone");  // what leaves the page with the tags, besides them
    QTest::addColumn<int>("reopened");     // formatting the parser opens again around the deepest text
    QTest::addColumn<QByteArray>("after"); // markup after the deep part, which keeps its tags
    // <html> and <body> are the first two levels.
    QTest::newRow("nested to the limit") << Nested(62, "<div>", "deep", "</div>") << false << QByteArray() << 0 << QByteArray();
    QTest::newRow("one level past the limit") << Nested(63, "<div>", "deep", "</div>") << true << QByteArray() << 0 << QByteArray();
    QTest::newRow("an ordinary page")
        << QByteArray("<h1>Title</h1><p>One <b>bold</b> and <i>it</i>.</p><ul><li>a<li>b</ul>"
                      "<table><tr><td>cell<td>cell</table><p>two<br>lines</p>")
        << false << QByteArray() << 0 << QByteArray();
    QTest::newRow("thousands of paragraphs and items left open")
        << QByteArray("<p>para").repeated(3000) + "<ul>" + QByteArray("<li>item").repeated(3000) + "</ul>" << false
        << QByteArray() << 0 << QByteArray();
    QTest::newRow("many drawings closing themselves")
        << "<svg width=\"10\" height=\"10\">" + QByteArray("<rect width=\"1\" height=\"1\"/>").repeated(3000)
               + "</svg>"
        << false << QByteArray() << 0 << QByteArray();
    QTest::newRow("nested lists") << Nested(300, "<ul><li>", "deep", "</li></ul>") << true << QByteArray() << 0 << QByteArray();
    QTest::newRow("end tags of nothing between the starts")
        << Nested(300, "<div>text</span>", "deep", "</div>") << true << QByteArray() << 0 << QByteArray();
    QTest::newRow("divs written as closing themselves")
        << QByteArray("<div/>level").repeated(300) << true << QByteArray() << 0 << QByteArray();
    QTest::newRow("drawing groups")
        << "<svg width=\"10\" height=\"10\">" + Nested(300, "<g>", "<rect width=\"1\" height=\"1\"/>", "</g>")
               + "</svg>"
        << true << QByteArray() << 0 << QByteArray();
    QTest::newRow("a style sheet deep down")
        << Nested(300, "<div>", "<style>p { color: red }</style>deep", "</div>") << true
        << QByteArray("p { color: red }") << 0 << QByteArray();
    QTest::newRow("bold opened again deep down")
        << "<p><b>bold</p>" + Nested(300, "<div>", "deep", "</div>") << true << QByteArray() << 1 << QByteArray();
    // The list item's end tag closes every em; the parser records it as
    // each em's end, but it is the item's own and must stay, as must all
    // that follows at the top levels.
    const QByteArray after = "</li></ul><dl><dt>term</dt><dd>middle</dd></dl><p>Last</p>";
    QTest::newRow("emphasis left open in a list item")
        << "<ul><li>word " + QByteArray("<em>").repeated(300) + after << true << QByteArray() << 3 << after;
}

// A page nested past the limit comes out within it, with all its text (a
// style sheet down there goes) and the tags above the limit as they were;
// any other page is left as it is.
void TestRendererRobust::deepNestingCutBeforeParsing()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, cut);
    QFETCH(QByteArray, gone);
    QFETCH(int, reopened);
    QFETCH(QByteArray, after);
    constexpr size_t kLimit = 64;
    const QByteArray page = "<!DOCTYPE html><html><head><title>t</title></head><body>" + body + "</body></html>";
    const std::string result = NestingLimit::Cut(std::string_view(page.constData(), size_t(page.size())), kLimit);
    QCOMPARE(!result.empty(), cut);
    if (!cut) {
        QVERIFY(NestingLimit::Depth(page.toStdString()) <= kLimit);
        return;
    }
    QVERIFY(NestingLimit::Depth(page.toStdString()) > kLimit);
    QVERIFY(NestingLimit::Depth(result) <= kLimit + size_t(reopened));
    const QByteArray shallow = QByteArray::fromStdString(result);
    QByteArray text = WithoutTags(page);
    if (!gone.isEmpty())
        text.replace(gone, "");
    QCOMPARE(WithoutTags(shallow), text);
    // The tags of the first levels stay where they were.
    const qsizetype head = page.indexOf("<body>") + 6 + 30 * 4;
    QCOMPARE(shallow.left(head), page.left(head));
    QVERIFY(shallow.contains(after));
}

void TestRendererRobust::styleDeclarationsRead_data()
{
    QTest::addColumn<QByteArray>("style");
    QTest::addColumn<QStringList>("read");  // property=value, one a declaration
    QTest::newRow("plain") << QByteArray("width:10px;Height : 2em ;") << QStringList{"width=10px", "height=2em"};
    QTest::newRow("important") << QByteArray("height: auto ! IMPORTANT; color:red!important")
                               << QStringList{"height=auto", "color=red"};
    QTest::newRow("a semicolon quoted")
        << QByteArray("font-family:\"a;b\", 'c;d'; width:1px") << QStringList{"font-family=\"a;b\", 'c;d'", "width=1px"};
    QTest::newRow("a semicolon in a comment")
        << QByteArray("width:/* x; height:1px */2px;top:0") << QStringList{"width=/* x; height:1px */2px", "top=0"};
    QTest::newRow("no colon, and blanks") << QByteArray(" ;bare; :lonely; ;") << QStringList{"=", "=lonely"};
    QTest::newRow("an unclosed quote") << QByteArray("content:'open; width:1px") << QStringList{"content='open; width:1px"};
}

// A style attribute's declarations, each with its property and its value.
void TestRendererRobust::styleDeclarationsRead()
{
    QFETCH(QByteArray, style);
    QFETCH(QStringList, read);
    const std::string text = style.toStdString();
    QStringList got;
    for (const StyleDeclaration &declaration : ReadDeclarations(text))
        got << QString::fromStdString(declaration.property + '=' + std::string(declaration.value));
    QCOMPARE(got, read);
}

void TestRendererRobust::sheetBreaksByTheirSelectors_data()
{
    QTest::addColumn<QByteArray>("rule");
    QTest::addColumn<int>("pages");
    QTest::newRow("tag") << QByteArray("h2 { page-break-before: always }") << 4;
    QTest::newRow("class and child") << QByteArray(".book > h2.t { page-break-before: always }") << 4;
    QTest::newRow("descendant") << QByteArray("div h2 { break-before: page }") << 4;
    QTest::newRow("id, after") << QByteArray("#b { page-break-after: always }") << 2;
    QTest::newRow("in a media block") << QByteArray("@media all { h2 { page-break-before: right } }") << 4;
    QTest::newRow("another ancestor") << QByteArray(".other h2 { page-break-before: always }") << 1;
    QTest::newRow("a selector of another kind") << QByteArray("h2:nth-child(3) { page-break-before: always }") << 1;
}

// Breaks from the page's style sheet start pages where their selectors
// match; none reaches MuPDF, so none costs text.
void TestRendererRobust::sheetBreaksByTheirSelectors()
{
    QFETCH(QByteArray, rule);
    QFETCH(int, pages);
    const QByteArray body = "<div class=\"book\"><h2 class=\"t\">Alpha</h2><p>one</p><h2 class=\"t\" id=\"b\">Beta</h2>"
                            "<p>two</p><h2 class=\"t\">Gamma</h2><p>three</p></div>";
    const RendererRun run = RenderPage(writePage(HtmlPage("<p>Startmark</p>" + body, "<style>" + rule + "</style>")),
                                       pdfPath(), 148, 210);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    PdfInspection pdf(pdfPath());
    QCOMPARE(pdf.pageCount(), pages);
    const QStringList shown = ShownText(pdf);
    for (const char *word : {"Startmark", "Alpha", "Beta", "Gamma", "three"})
        QVERIFY2(Shows(shown, QString::fromLatin1(word)), word);
}

void TestRendererRobust::picturesInThePageKeepTheBudget_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("note");
    QTest::newRow("an SVG drawing of 7000 by 7000")
        << QByteArray("<svg width=\"7000\" height=\"7000\"><rect width=\"7000\" height=\"7000\" fill=\"red\"/></svg>")
        << QByteArray("(drawing in the page) (9333x9333) scaled down");
    QTest::newRow("a 9000 by 9000 PNG in a data: address")
        << "<p><img src=\"data:image/png;base64," + BlankBitmapPng(9000, 9000).toBase64() + "\"/></p>"
        << QByteArray("(picture in the page) (9000x9000) left out");
    QTest::newRow("an SVG file of 7000 by 7000")
        << QByteArray("<p><img src=\"big.svg\"/></p>") << QByteArray("big.svg (7000x7000) left out");
}

// Pictures that are not files of their own, or are drawings, keep the
// budget that picture files keep.
void TestRendererRobust::picturesInThePageKeepTheBudget()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, note);
    QVERIFY(WriteAll(dir->filePath(QStringLiteral("page/big.svg")),
                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"7000\" height=\"7000\">"
                     "<rect width=\"7000\" height=\"7000\" fill=\"blue\"/></svg>"));
    const RendererRun run = RenderPage(writePage(HtmlPage("<p>Startmark</p>" + body + "<p>Endmark</p>")), pdfPath(),
                                       148, 210);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(run.err.contains(note), run.err.constData());
    PdfInspection pdf(pdfPath());
    const QStringList shown = ShownText(pdf);
    QVERIFY(Shows(shown, QStringLiteral("Startmark")));
    QVERIFY(Shows(shown, QStringLiteral("Endmark")));
    for (int page = 0; page < pdf.pageCount(); ++page) {
        for (const PdfPicture &picture : pdf.pictures(page))
            QVERIFY(qint64(picture.width) * picture.height <= 40'000'000);
    }
}

// Each large drawing costs its pixels to draw, so past a budget for the
// whole page the next ones are drawn small; every one is still shown.
void TestRendererRobust::manyLargeDrawingsShareOneBudget()
{
    constexpr int kDrawings = 27;
    QByteArray body = "<p>Startmark</p>";
    for (int i = 0; i < kDrawings; ++i)
        body += "<p>Drawing" + QByteArray::number(i) + "</p><svg width=\"7000\" height=\"7000\"><rect width=\"7000\" "
                "height=\"7000\" fill=\"#" + QByteArray::number(0x102030 + i * 0x10101, 16) + "\"/></svg>";
    const RendererRun run = RenderPage(writePage(HtmlPage(body + "<p>Endmark</p>")), pdfPath(), 148, 210);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    PdfInspection pdf(pdfPath());
    const QStringList shown = ShownText(pdf);
    QVERIFY(Shows(shown, QStringLiteral("Startmark")));
    QVERIFY(Shows(shown, QStringLiteral("Endmark")));
    int full = 0;
    int small = 0;
    qint64 total = 0;
    for (int page = 0; page < pdf.pageCount(); ++page) {
        for (const PdfPicture &picture : pdf.pictures(page)) {
            const qint64 pixels = qint64(picture.width) * picture.height;
            total += pixels;
            (pixels > 250'000 ? full : small)++;
        }
    }
    QCOMPARE(full + small, kDrawings);
    // 4000 by 4000 each, until 400 million pixels are drawn.
    QVERIFY2(full == 25 && small == 2, qPrintable(QString("%1 full, %2 small").arg(full).arg(small)));
    QVERIFY(total <= 400'000'000 + 500'000);
}

// A hundred pictures whose samples (300 MB) pass the renderer's memory are
// held packed from page to page, so the book fits; every one is written.
void TestRendererRobust::picturesHeldPackedUntilWritten()
{
    constexpr int kPictures = 100;
    QByteArray body = "<p>Startmark</p>";
    for (int i = 0; i < kPictures; ++i) {
        const QString name = QStringLiteral("p%1.png").arg(i);
        QVERIFY(WriteAll(dir->filePath("page/" + name), PlainColourPng(1000, 1000, 0x203040 + quint32(i) * 0x020101)));
        body += "<p>Picture" + QByteArray::number(i) + "</p><p><img src=\"" + name.toLatin1() + "\"/></p>";
    }
    const QString page = writePage(HtmlPage(body + "<p>Endmark</p>"));
    const RendererRun run = RunRenderer({QStringLiteral("--page-width"), QStringLiteral("148"),
                                         QStringLiteral("--page-height"), QStringLiteral("210"), page, pdfPath()},
                                        120000, 256LL << 20);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    PdfInspection pdf(pdfPath());
    const QStringList shown = ShownText(pdf);
    QVERIFY(Shows(shown, QStringLiteral("Endmark")));
    int pictures = 0;
    for (int i = 0; i < pdf.pageCount(); ++i)
        pictures += int(pdf.pictures(i).size());
    QCOMPARE(pictures, kPictures);
}

// MuPDF lays out a table within a table that opens a page after a forced
// break as nothing and calls the page done; at the end of the book nothing
// came after it to show that text was missing.
void TestRendererRobust::tableInATableAfterABreakEndsTheBook()
{
    const QByteArray body = "<p>" + Words(60) + "</p><div style=\"page-break-before: always\"></div>"
                            "<table><tr><td><table><tr><td><p>Innerword</p></td></tr></table></td></tr></table>";
    const RendererRun run = RenderPage(writePage(HtmlPage(body)), pdfPath(), 148, 210);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    PdfInspection pdf(pdfPath());
    QCOMPARE(pdf.pageCount(), 2);
    const QStringList shown = ShownText(pdf);
    QVERIFY(Shows(shown, QStringLiteral("Innerword")));
}

// The piece that needs simplifying is laid out plainly, with one note; the
// chapters around it keep the book's style.
void TestRendererRobust::simplifiedPieceLeavesTheRestAlone()
{
    const QByteArray head = "<style>.green { color: #00aa00 } .c { page-break-before: always }</style>";
    const QByteArray body = "<p class=\"green\">Firstchapter text</p>"
                            "<div class=\"c\" style=\"margin-left: 700px; margin-right: 700px\">Squeezed text</div>"
                            "<p class=\"green c\">Lastchapter text</p>";
    const RendererRun run = RenderPage(writePage(HtmlPage(body, head)), pdfPath(), 148, 210);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(run.oneErrorLine() && run.err.contains("laid out simply"), run.err.constData());
    PdfInspection pdf(pdfPath());
    QCOMPARE(pdf.pageCount(), 3);
    const QStringList shown = ShownText(pdf);
    QVERIFY(Shows(shown, QStringLiteral("Squeezed")));
    for (const int page : {0, 2}) {
        const QList<PdfChar> chars = pdf.chars(page);
        QVERIFY(!chars.isEmpty());
        QCOMPARE(chars.first().color, 0x00aa00);
    }
}

// A row MuPDF cannot split between pages goes cell under cell before the
// table loses the book's markup.
void TestRendererRobust::tableRowTallerThanAPageKeepsItsStyle()
{
    const QByteArray head = "<style>.green { color: #00aa00 }</style>";
    const QByteArray body = "<table><tr><td><p class=\"green\">Firstcell " + Words(700) + "</p></td><td>"
                            "<p class=\"green\">Secondcell " + Words(700) + "</p></td></tr></table>";
    const RendererRun run = RenderPage(writePage(HtmlPage(body, head)), pdfPath(), 105, 148);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(!run.err.contains("plain text") && !run.err.contains("style"), run.err.constData());
    PdfInspection pdf(pdfPath());
    const QStringList shown = ShownText(pdf);
    for (const QString &word : {QStringLiteral("Firstcell"), QStringLiteral("Secondcell"), QStringLiteral("word699")})
        QVERIFY2(Shows(shown, word), qPrintable(word));
    int green = 0;
    for (int page = 0; page < pdf.pageCount(); ++page) {
        for (const PdfChar &c : pdf.chars(page))
            green += c.color == 0x00aa00 && !QChar::isSpace(c.c);
    }
    QVERIFY(green > 700 * 4);
}

void TestRendererRobust::tableHeadersRepeatOnEveryPage_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<bool>("repeated");
    const auto rows = [](int count) {
        return Repeat(count, [](int i) { return "<tr><td>row" + QByteArray::number(i) + "</td><td>" + Words(6) + "</td></tr>"; });
    };
    QTest::newRow("a thead") << "<table><thead><tr><th id=\"h\">HeadA</th><th>HeadB</th></tr></thead><tbody>" + rows(150)
                                    + "</tbody></table>"
                             << true;
    QTest::newRow("two rows in a thead")
        << "<table><thead><tr><th>HeadA</th><th>HeadB</th></tr><tr><td>SubA</td><td>SubB</td></tr></thead>" + rows(150)
               + "</table>"
        << true;
    QTest::newRow("a first row of th cells")
        << "<table><tr><th>HeadA</th> <th>HeadB</th></tr>" + rows(150) + "</table>" << true;
    QTest::newRow("a first row that is no header")
        << "<table><tr><th>HeadA</th><td>HeadB</td></tr>" + rows(150) + "</table>" << false;
    QTest::newRow("a table of more than one piece")
        << "<table><thead><tr><th>HeadA</th><th>HeadB</th></tr></thead>"
               + Repeat(1200, [](int i) { return "<tr><td>row" + QByteArray::number(i) + "</td><td>" + Words(8) + "</td></tr>"; })
               + "</table>"
        << true;
}

// A table longer than a page shows every row once, and, laid out row by
// row, its header rows at the top of every page it goes on over.
void TestRendererRobust::tableHeadersRepeatOnEveryPage()
{
    QFETCH(QByteArray, table);
    QFETCH(bool, repeated);
    const RendererRun run = RenderPage(writePage(HtmlPage("<p>Startmark</p>" + table + "<p>Endmark</p>")), pdfPath(), 148, 210);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    PdfInspection pdf(pdfPath());
    const QStringList shown = ShownText(pdf);
    QVERIFY(Shows(shown, QStringLiteral("Startmark")));
    QVERIFY(Shows(shown, QStringLiteral("Endmark")));
    const QRegularExpression row(QStringLiteral("(^|[^A-Za-z0-9])row(\\d+)($|[^A-Za-z0-9])"));
    const QRegularExpression head(QStringLiteral("HeadA\\s+HeadB"));
    const bool twoRows = table.contains("SubA");
    QList<int> seen;
    int pagesWithRows = 0;
    for (int page = 0; page < shown.size(); ++page) {
        int first = -1;
        for (auto it = row.globalMatch(shown[page]); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            first = first < 0 ? int(match.capturedStart(2)) : first;
            seen << match.captured(2).toInt();
        }
        if (first < 0)
            continue;
        ++pagesWithRows;
        const QString before = shown[page].left(first);
        const qsizetype heads = before.count(head);
        if (!kRowByRowTables)
            continue;
        QCOMPARE(heads, repeated || pagesWithRows == 1 ? 1 : 0);
        if (twoRows)
            QVERIFY(before.contains(QStringLiteral("SubA SubB")));
        QCOMPARE(shown[page].count(head), heads);
    }
    QVERIFY(pagesWithRows > 1);
    for (int i = 0; i < seen.size(); ++i)
        QCOMPARE(seen[i], i);
}

// Wherever the table starts on its page, its header rows go with its
// first row: a page that shows the header shows a row after it.
void TestRendererRobust::tableHeaderNeverEndsAPage()
{
    if (!kRowByRowTables)
        QSKIP("MuPDF lays the table out over pages itself");
    const QByteArray table = "<table><thead><tr><th>HeadA</th><th>HeadB</th></tr><tr><td>SubA</td><td>SubB</td></tr></thead>"
                             + Repeat(40, [](int i) { return "<tr><td>row" + QByteArray::number(i) + "</td><td>" + Words(6) + "</td></tr>"; })
                             + "</table>";
    const QRegularExpression headThenRow(QStringLiteral("HeadA\\s+HeadB\\s+SubA\\s+SubB\\s+row\\d+"));
    for (int filler = 380; filler < 440; filler += 4) {
        const QByteArray body = "<p>Startmark " + QByteArray("filler ").repeated(filler) + "</p>" + table + "<p>Endmark</p>";
        const RendererRun run = RenderPage(writePage(HtmlPage(body)), pdfPath(), 148, 210);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QStringList shown = ShownText(PdfInspection(pdfPath()));
        for (int page = 0; page < shown.size(); ++page) {
            const qsizetype heads = shown[page].count(QStringLiteral("HeadA"));
            QVERIFY2(heads == shown[page].count(headThenRow),
                     qPrintable(QStringLiteral("%1 words before the table, page %2: %3").arg(filler).arg(page).arg(shown[page].right(60))));
        }
    }
}

// An anchor after the last page break lies on a blank page that is left
// out: its link and bookmark lead to the last page instead.
void TestRendererRobust::linkAndBookmarkToABlankLastPage()
{
    const QByteArray toc = "<!--mobi2html-toc\n1\t#start\tStart\n1\t#end\tThe end\n-->\n";
    const QByteArray body = "<p id=\"start\"><a href=\"#end\">to the end</a></p>"
                            "<div class=\"mobi2html-pagebreak\"></div><p>" + Words(50) + "</p>"
                            "<div class=\"mobi2html-pagebreak\"></div><a id=\"end\"></a>";
    const RendererRun run = RenderPage(writePage(HtmlPage(body, toc)), pdfPath(), 148, 210);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    PdfInspection pdf(pdfPath());
    QCOMPARE(pdf.pageCount(), 2);
    const auto [titles, levels, pages] = Outline(pdf.bookmarks());
    QCOMPARE(titles, (QStringList{"Start", "The end"}));
    QCOMPARE(pages, (QList<int>{0, 1}));
    const QList<PdfLink> links = pdf.links(0);
    QCOMPARE(links.size(), 1);
    QCOMPARE(links.first().targetPage, 1);
}

// Pages that would show only blank blocks (paragraphs and headings of a
// no-break space, spacers of a book) are left out; an id among them leads
// to the page the text goes on on.
void TestRendererRobust::pagesOfSpacingParagraphsLeftOut()
{
    const QByteArray spacers = QByteArray("<p>&#160;</p><h4>&#160;</h4><h3> </h3>").repeated(60);
    const QByteArray body = "<p>Startmark <a href=\"#mid\">to the middle</a></p>" + spacers
                            + "<p id=\"mid\">&#160;</p>" + spacers + "<p>Endmark</p>";
    const RendererRun run = RenderPage(writePage(HtmlPage(body)), pdfPath(), 148, 210);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(!run.err.contains("simpl"), run.err.constData());
    PdfInspection pdf(pdfPath());
    QCOMPARE(pdf.pageCount(), 2);
    const QStringList shown = ShownText(pdf);
    QVERIFY(Shows({shown.first()}, QStringLiteral("Startmark")));
    QVERIFY(Shows({shown.last()}, QStringLiteral("Endmark")));
    const QList<PdfLink> links = pdf.links(0);
    QCOMPARE(links.size(), 1);
    QCOMPARE(links.first().targetPage, 1);
}

void TestRendererRobust::textTheBookHidesIsNotLost_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("hidden");  // a word that must not show; empty for none
    const QByteArray shown = "<p>Shownmark " + Words(60) + "</p>";
    const QByteArray hidden = "<p class=\"h\">Hiddenmark " + Words(50) + "</p>";
    QTest::newRow("a sheet's display: none") << shown + hidden << QByteArray("<style>.h { display : none }</style>")
                                             << QStringLiteral("Hiddenmark");
    QTest::newRow("an attribute's visibility: hidden")
        << shown + "<p style=\"visibility:hidden\">Hiddenmark " + Words(50) + "</p>" << QByteArray()
        << QStringLiteral("Hiddenmark");
    QByteArray spaced = "<p>Shownmark";
    for (int i = 0; i < 150; ++i)
        spaced += "&#x200B;ab&#xFEFF;c";
    QTest::newRow("characters of no width between the letters") << spaced + "</p>" << QByteArray() << QString();
    QTest::newRow("hyphens of the book's own")
        << "<p>Shownmark " + QByteArray("a-b-c-d &#x2010;&#x2010; ").repeated(60) + "</p>" << QByteArray() << QString();
}

// Letters the book hides with its style, or that MuPDF draws as nothing,
// are not text lost: the page keeps the book's style.
void TestRendererRobust::textTheBookHidesIsNotLost()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, head);
    QFETCH(QString, hidden);
    const RendererRun run = RenderPage(writePage(HtmlPage(body, head)), pdfPath(), 148, 210);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(!run.err.contains("simpl") && !run.err.contains("edge"), run.err.constData());
    PdfInspection pdf(pdfPath());
    const QStringList shown = ShownText(pdf);
    QVERIFY(Shows(shown, QStringLiteral("Shownmark")));
    if (!hidden.isEmpty())
        QVERIFY(!Shows(shown, hidden));
}

// Ids next to forced breaks of every kind, in pages with more breaks than
// one piece of the layout holds: a link and a bookmark to an id after a
// break open the page the break starts, to an id before it the page it
// ends.
void TestRendererRobust::idsAtPageBreaksOpenTheirPage()
{
    const QByteArray brk = "<div class=\"mobi2html-pagebreak\" style=\"page-break-before: always\"></div>";
    const auto opening = [&](int kind, const QByteArray &id, const QByteArray &title) -> QByteArray {
        const QByteArray heading = "<h2>" + title + "</h2>";
        switch (kind) {
        case 0: return brk + "<a id=\"" + id + "\"></a>" + heading;
        case 1: return "<h2 id=\"" + id + "\" style=\"page-break-before: always\">" + title + "</h2>";
        case 2: return "<div style=\"page-break-after: always\"></div><div><div id=\"" + id + "\"></div>" + heading + "</div>";
        case 3: return brk + "<a id=\"" + id + "\"></a>" + brk + heading;
        case 4: return "<mbp:pagebreak/><h2 id=\"" + id + "\">" + title + "</h2>";
        default: return brk + "<section id=\"" + id + "\">" + heading + "</section>";
        }
    };
    const int chapters = 150;
    QByteArray toc = "<!--mobi2html-toc\n";
    QByteArray contents;
    QByteArray chaptersMarkup;
    for (int i = 0; i < chapters; ++i) {
        const QByteArray n = QByteArray::number(i);
        toc += "1\t#c" + n + "\tChapter " + n + "\n1\t#e" + n + "\tEnd " + n + "\n";
        contents += "<p><a href=\"#c" + n + "\">to " + n + "</a></p>";
        chaptersMarkup += opening(i % 6, "c" + n, "Title" + n) + "<p>" + Words(i % 3 ? 20 : 150) + "close" + n + "</p>"
                          + "<a id=\"e" + n + "\"></a>";
    }
    toc += "-->\n";
    const RendererRun run = RenderPage(writePage(HtmlPage(contents + chaptersMarkup, toc)), pdfPath(), 148, 210);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    PdfInspection pdf(pdfPath());
    QList<PdfLink> links;
    for (int page = 0; page < pdf.pageCount(); ++page) {
        QList<PdfLink> onPage = pdf.links(page);
        std::sort(onPage.begin(), onPage.end(), [](const PdfLink &a, const PdfLink &b) { return a.rect.top() < b.rect.top(); });
        links += onPage;
    }
    QCOMPARE(links.size(), chapters);
    const QList<PdfBookmark> marks = pdf.bookmarks();
    QCOMPARE(marks.size(), 2 * chapters);
    int previousPage = -1;
    for (int i = 0; i < chapters; ++i) {
        const int page = pdf.pageWithText(QStringLiteral("Title%1").arg(i));
        QVERIFY2(page > previousPage, qPrintable(QStringLiteral("Title%1 on page %2").arg(i).arg(page)));
        previousPage = page;
        QVERIFY2(pdf.text(page).startsWith(QStringLiteral("Title%1").arg(i)), qPrintable(pdf.text(page).left(40)));
        QCOMPARE(links[i].targetPage, page);
        QCOMPARE(marks[2 * i].page, page);
        QCOMPARE(marks[2 * i + 1].page, pdf.pageWithText(QStringLiteral("close%1").arg(i)));
    }
}

// MuPDF's writer walks the chain of bookmarks recursively.
void TestRendererRobust::manyBookmarks()
{
    const int count = 90000;
    QByteArray toc = "<!--mobi2html-toc\n";
    QByteArray body;
    for (int i = 0; i < count; ++i) {
        toc += "1\t#m" + QByteArray::number(i) + "\tMark " + QByteArray::number(i) + "\n";
        body += "<span id=\"m" + QByteArray::number(i) + "\">m" + QByteArray::number(i) + "</span> ";
    }
    toc += "-->\n";
    const RendererRun run = RenderPage(writePage(HtmlPage("<p>" + body + "</p>", toc)), pdfPath(), 148, 210);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    PdfInspection pdf(pdfPath());
    const QList<PdfBookmark> marks = pdf.bookmarks();
    QCOMPARE(marks.size(), count);
    QCOMPARE(marks.last().title, QStringLiteral("Mark 89999"));
    QCOMPARE(marks.last().page, pdf.pageCount() - 1);
}

void TestRendererRobust::outputMustBeARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a folder") << "folder";
}

void TestRendererRobust::outputMustBeARegularFile()
{
    QFETCH(QString, kind);
    const QString output = dir->filePath(QStringLiteral("output"));
    if (kind == QStringLiteral("fifo"))
        QCOMPARE(mkfifo(QFile::encodeName(output).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(output));
    const QStringList before = FolderEntries(dir->path());
    const RendererRun run = RenderPage(writePage(HtmlPage("<p>text</p>")), output, 148, 210);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.oneErrorLine() && run.err.contains("not a regular file"), run.err.constData());
    QCOMPARE(FolderEntries(dir->path()), before);
    QFileInfo info(output);
    QVERIFY(kind == QStringLiteral("fifo") ? !info.isFile() && info.exists() : info.isDir());
}

// SIGTERM while the PDF is being written leaves no scratch file behind.
void TestRendererRobust::stopSignalRemovesThePartFile()
{
    // Enough pages that writing them takes a while.
    const QByteArray body = Repeat(3000, [](int i) { return "<p style=\"page-break-before: always\">p" + QByteArray::number(i) + "</p>"; });
    const QString page = writePage(HtmlPage(body));
    QProcess process;
    process.start(RendererPath(), {QStringLiteral("--page-width"), QStringLiteral("148"), QStringLiteral("--page-height"),
                                   QStringLiteral("210"), page, pdfPath()});
    QVERIFY(process.waitForStarted());
    bool sawPart = false;
    QElapsedTimer timer;
    timer.start();
    while (!sawPart && process.state() == QProcess::Running && timer.elapsed() < 60000) {
        for (const QString &name : FolderEntries(dir->path()))
            sawPart = sawPart || name.startsWith(QStringLiteral(".out.pdf.part-"));
        if (!sawPart)
            QThread::usleep(200);
    }
    if (!sawPart)
        QSKIP("the renderer wrote its PDF too fast to be stopped while writing");
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    // It may have put the PDF in place just before the signal came.
    for (const QString &name : FolderEntries(dir->path()))
        QVERIFY2(name == QStringLiteral("page") || name == QStringLiteral("out.pdf"), qPrintable(name));
}

void TestRendererRobust::bookWithEmptyHeadingsConverts()
{
    QVERIFY(WriteTestBooks(BooksFolder()));
    BookRecipe recipe;
    recipe.title = QStringLiteral("Empty Headings");
    recipe.markup = QStringLiteral("<h1></h1><p>Openingmark words</p><h2> </h2><h3>&#160;</h3>"
                                   "<mbp:pagebreak/><h1><a name=\"x\"></a></h1><p>Closingmark words</p>");
    const QString book = Book(QStringLiteral("headings.mobi"));
    QVERIFY(WriteBookFile(book, recipe));
    QTemporaryDir out;
    const Result result = Run({QStringLiteral("-o"), out.path(), book});
    QVERIFY2(!result.crashed && result.exitCode == 0, qPrintable(result.err));
    const QString pdfFile = out.filePath(QStringLiteral("headings.pdf"));
    QVERIFY2(IsPdf(pdfFile), qPrintable(TreeOf(out.path()).join(u' ')));
    PdfInspection pdf(pdfFile);
    const QStringList shown = ShownText(pdf);
    QVERIFY(Shows(shown, QStringLiteral("Openingmark")));
    QVERIFY(Shows(shown, QStringLiteral("Closingmark")));
}

QTEST_GUILESS_MAIN(TestRendererRobust)
#include "test_renderer_robust.moc"
