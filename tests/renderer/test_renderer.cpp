// core/wkhtmltopdf on HTML pages written by the tests: page size, margins
// and text, page breaks, the cover page, bookmarks, links, metadata, what
// the renderer refuses to read, big pictures and broken pages.
#include "BookWriter.h"
#include "PdfInspection.h"
#include "PrivateHome.h"
#include "RendererRun.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;

// The text area the renderer is expected to use: margins of 15/210 of the
// shorter side of the page, all round.
QRectF TextArea(int widthMm, int heightMm)
{
    // On 210 x 297 this is 15 mm, about 42.5 points; on 180 x 120 the height is the shorter side
    // and gives 120 * 15 / 210, about 8.6 mm.
    const double margin = std::min(widthMm, heightMm) * 15.0 / 210.0 * kPointsPerMm;
    // Built from two opposite corners, not from a corner and a size, so the second point is the
    // page size less one margin.
    return QRectF(QPointF(margin, margin),
                  QPointF(widthMm * kPointsPerMm - margin, heightMm * kPointsPerMm - margin));
}

// Drops the white space and keeps the order, so that first(), last() and the measured edges refer
// to printed marks. Callers that match phrases with spaces in them use the unfiltered list.
QList<PdfChar> Visible(const QList<PdfChar> &chars)
{
    QList<PdfChar> visible;
    for (const PdfChar &c : chars) {
        if (!QChar::isSpace(c.c))
            visible << c;
    }
    return visible;
}

// Numbered filler, each word followed by a space: Words(2, 5) gives "word5 word6 ". A different
// first number keeps paragraphs from repeating each other.
QByteArray Words(int count, int first = 0)
{
    QByteArray text;
    for (int i = first; i < first + count; ++i)
        text += "word" + QByteArray::number(i) + ' ';
    return text;
}

// The element is empty and asks for the break through its inline style as well as carrying the
// class, so it can be spliced in between any two pieces of a test page.
const QByteArray kBreak = "<div class=\"mobi2html-pagebreak\" style=\"page-break-before: always\"></div>";

// Builds the comment that goes into the page head: a marker line, then one line per entry. An
// entry is level, target and title separated by tabs, with an empty target allowed.
QByteArray TocComment(const QList<QByteArray> &lines)
{
    QByteArray comment = "<!--mobi2html-toc\n";
    for (const QByteArray &line : lines)
        comment += line + '\n';
    return comment + "-->\n";
}

// Where the text of the element with the words starts: its page and top.
struct TextPlace {
    // Stays -1 when the words are not found; real pages count from 0.
    int page = -1;
    double top = 0;
};

// Searches the pages in order and returns the first match, so the words must be unique up to the
// place meant, and must not run over a page end.
TextPlace FindText(const PdfInspection &pdf, const QString &words)
{
    for (int page = 0; page < pdf.pageCount(); ++page) {
        const QList<PdfChar> chars = pdf.chars(page);
        QString text;
        for (const PdfChar &c : chars)
            text += QString::fromUcs4(reinterpret_cast<const char32_t *>(&c.c), 1);
        // The position in the text doubles as an index into chars. That holds while each character
        // takes one UTF-16 unit, as the ASCII phrases of these tests do.
        const qsizetype at = text.indexOf(words);
        if (at >= 0)
            return {page, chars[at].box.top()};
    }
    return {};
}

} // namespace

// Each test writes HTML into a fresh temporary folder, runs the renderer on it, and then judges
// the exit code, the two output streams and the PDF as PdfInspection reads it back. Qt Test calls
// initTestCase once and init before every test function and every data row, so no row sees the
// files of another.
class TestRenderer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // Qt Test pairs these slots by name: badArguments_data fills a table, and badArguments then
    // runs once per row, reading its values with QFETCH. A renamed test needs its _data slot
    // renamed with it.
    void badArguments_data();
    void badArguments();
    void pageSizeMarginsAndText_data();
    void pageSizeMarginsAndText();
    void bookStyleSetsSizes();
    void reportsPagesAndStaysQuiet();
    void pageBreaks_data();
    void pageBreaks();
    void readingOrderAroundBlocks();
    void listingsStayMonospacedAndWrap();
    void nestedListsKeepSmallBullets();
    void picturesFitTheTextArea_data();
    void picturesFitTheTextArea();
    void coverAlone_data();
    void coverAlone();
    void bookmarksFromTableOfContents();
    void bookmarksFromHeadings();
    void links();
    void metadata();
    void fontsSubsetAndStreamsCompressed();
    void readsOnlyThePageFolder();
    void neverFetchesFromTheNetwork();
    void hugePictures_data();
    void hugePictures();
    void brokenPagesFailCleanly_data();
    void brokenPagesFailCleanly();
    void existingPdfReplacedOnlyOnSuccess();

private:
    QString writePage(const QByteArray &html, const QString &name = QStringLiteral("page.html"));
    // The PDF goes beside the page folder, not into it.
    QString pdfPath() const { return dir->filePath(QStringLiteral("out.pdf")); }

    // Replaced by init for each test; dropping the old QTemporaryDir deletes its folder with
    // everything in it.
    std::unique_ptr<QTemporaryDir> dir;
};

// A failure here makes Qt Test skip all the test functions, so an unbuilt renderer gives one clear
// message instead of a failure in every test.
void TestRenderer::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY2(QFileInfo::exists(RendererPath()), "core/wkhtmltopdf is not built");
}

// The page gets a subfolder of its own, which leaves room beside it for the PDF and for files the
// renderer must not read. WriteAll can then count on the folder being there.
void TestRenderer::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("page"))));
}

// The name is relative to the page folder. An empty string comes back when writing fails, and the
// tests then notice it through the failed run.
QString TestRenderer::writePage(const QByteArray &html, const QString &name)
{
    const QString path = dir->filePath(QStringLiteral("page/") + name);
    if (!WriteAll(path, html))
        return QString();
    return path;
}

void TestRenderer::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("no output") << QStringList{"--page-width", "210", "--page-height", "297", "p.html"};
    // From here on each row gives both file names and spoils the options instead: zero, a sign, a
    // fraction, a value of 5001, a repeated option that leaves the height unset, or an unknown
    // option in place of the width.
    QTest::newRow("width zero") << QStringList{"--page-width", "0", "--page-height", "297", "p.html", "o.pdf"};
    QTest::newRow("negative") << QStringList{"--page-width", "-5", "--page-height", "297", "p.html", "o.pdf"};
    QTest::newRow("not whole") << QStringList{"--page-width", "210.5", "--page-height", "297", "p.html", "o.pdf"};
    QTest::newRow("too large") << QStringList{"--page-width", "210", "--page-height", "5001", "p.html", "o.pdf"};
    QTest::newRow("width twice") << QStringList{"--page-width", "210", "--page-width", "297", "p.html", "o.pdf"};
    QTest::newRow("unknown option") << QStringList{"--zoom", "2", "--page-height", "297", "p.html", "o.pdf"};
}

void TestRenderer::badArguments()
{
    QFETCH(QStringList, arguments);
    const RendererRun run = RunRenderer(arguments);
    // Compared with exactly 2, whereas the tests for broken pages ask just for a code above 0.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.oneErrorLine(), run.err.constData());
    QVERIFY(run.out.isEmpty());
    // The rows name the output without a folder, so it is looked for in the current folder of the
    // test.
    QVERIFY(!QFileInfo::exists(QStringLiteral("o.pdf")));
}

void TestRenderer::pageSizeMarginsAndText_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // The expected margins run from 7.5 mm on A6 to about 71 mm on B0, so a fixed margin cannot
    // pass all the rows. In the landscape row the height is the shorter side, which catches a
    // margin taken from the width.
    QTest::newRow("A4") << 210 << 297;
    QTest::newRow("A6") << 105 << 148;
    QTest::newRow("B0") << 1000 << 1414;
    QTest::newRow("custom landscape") << 180 << 120;
}

// The page is exactly the size asked for; the text stays inside margins that
// grow with the page, and the body text is 11.5 pt.
void TestRenderer::pageSizeMarginsAndText()
{
    QFETCH(int, width);
    QFETCH(int, height);
    // 40 paragraphs of 60 words, the second starting at word60. Each is long enough to wrap, which
    // the check of the right edge relies on.
    QByteArray body;
    for (int i = 0; i < 40; ++i)
        body += "<p>" + Words(60, i * 60) + "</p>\n";
    const QString page = writePage(HtmlPage(body));
    const RendererRun run = RenderPage(page, pdfPath(), width, height);
    QCOMPARE(run.exitCode, 0);

    PdfInspection pdf(pdfPath());
    QVERIFY(pdf.isOpen());
    QVERIFY(pdf.pageCount() >= 1);
    const QRectF area = TextArea(width, height);
    for (int page = 0; page < pdf.pageCount(); ++page) {
        const QSizeF size = pdf.pageSize(page);
        QVERIFY2(qAbs(size.width() - width * kPointsPerMm) < 0.01 && qAbs(size.height() - height * kPointsPerMm) < 0.01,
                 qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
        const QList<PdfChar> chars = Visible(pdf.chars(page));
        QVERIFY(!chars.isEmpty());
        // The edges start at the opposite extremes, so the first character sets all four and the
        // later ones can only widen the box.
        double left = 1e9, right = 0, top = 1e9, bottom = 0;
        for (const PdfChar &c : chars) {
            left = std::min(left, c.box.left());
            right = std::max(right, c.box.right());
            top = std::min(top, c.box.top());
            bottom = std::max(bottom, c.box.bottom());
        }
        const QString where = QStringLiteral("page %1: text %2..%3 x %4..%5, area %6..%7 x %8..%9")
                                  .arg(page).arg(left).arg(right).arg(top).arg(bottom)
                                  .arg(area.left()).arg(area.right()).arg(area.top()).arg(area.bottom());
        QVERIFY2(qAbs(left - area.left()) < 1.5, qPrintable(where));
        // Lines are ragged on the right: a word that does not fit moves down and leaves a gap. The
        // longest line of each page must still end within 60 points of the margin, so a right
        // margin that is too wide fails as well as text running over it.
        QVERIFY2(right <= area.right() + 1 && right > area.right() - 60, qPrintable(where));
        // Glyph boxes reach a little above and below the lines they sit on.
        QVERIFY2(top >= area.top() - 4 && bottom <= area.bottom() + 4, qPrintable(where));
        QCOMPARE(MostCommonSize(chars), 11.5);
    }
    // At A4 the side margins are 15 mm.
    if (width == 210)
        QVERIFY(qAbs(area.left() / kPointsPerMm - 15) < 0.01);
}

void TestRenderer::bookStyleSetsSizes()
{
    // Both rules match the second paragraph and the class wins over the plain p. An em in
    // font-size counts from the parent, here the body, so 18 pt, twice the paragraph's own 9 pt,
    // would be wrong.
    const QString page = writePage(HtmlPage("<p>" + Words(50) + "</p><p class=\"big\">" + Words(50, 50) + "</p>",
                                            "<style>p { font-size: 9pt } .big { font-size: 2em }</style>"));
    QCOMPARE(RenderPage(page, pdfPath()).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const QList<PdfChar> chars = Visible(pdf.chars(0));
    QVERIFY(!chars.isEmpty());
    QCOMPARE(chars.first().size, 9.0);
    QCOMPARE(chars.last().size, 23.0);  // 2em of the 11.5 pt body
}

void TestRenderer::reportsPagesAndStaysQuiet()
{
    const QString page = writePage(HtmlPage("<p>one</p>" + kBreak + "<p>two</p>"));
    const RendererRun run = RenderPage(page, pdfPath());
    QCOMPARE(run.exitCode, 0);
    // The output is compared whole, so an extra line or a missing line end fails. The count is
    // then checked against the pages really in the file.
    QCOMPARE(run.out, QByteArray("pages 2\n"));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(PdfInspection(pdfPath()).pageCount(), 2);
}

void TestRenderer::pageBreaks_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("pages");  // each page's text, in order
    // The break is a block inside inline elements, so the elements around it have to be divided
    // between three pages.
    QTest::newRow("before inline content inside an inline element")
        << QByteArray("<center><b>one" + kBreak + "two" + kBreak + "three</b></center>")
        << QStringList{"one", "two", "three"};
    // The tag comes in both cases and without an end tag. In HTML the slash does not close an
    // unknown element, so the text behind it would count as its content unless the tag gets
    // special treatment.
    QTest::newRow("Mobipocket tag") << QByteArray("<p>one</p><mbp:pagebreak/><p>two</p><MBP:PAGEBREAK/>three")
                                    << QStringList{"one", "two", "three"};
    // Three breaks with nothing but a line end between them must not leave blank pages; the count
    // of two catches that.
    QTest::newRow("breaks in a row make one")
        << QByteArray("<p>one</p>" + kBreak + kBreak + "\n" + kBreak + "<p>two</p>") << QStringList{"one", "two"};
    QTest::newRow("break after") << QByteArray("<p style=\"page-break-after: always\">one</p><p>two</p>")
                                 << QStringList{"one", "two"};
    QTest::newRow("parts of the book")
        << QByteArray("<div class=\"mobi2html-part\">one</div>\n<div class=\"mobi2html-part\">two</div>")
        << QStringList{"one", "two"};
    // Only white space follows the break, so a second page would be blank.
    QTest::newRow("no break at the end") << QByteArray("<p>one</p>" + kBreak + "\n ") << QStringList{"one"};
    // More than the renderer lays out in one piece: every break still counts.
    QByteArray many;
    QStringList manyPages;
    for (int i = 0; i < 400; ++i) {
        // Every entry ends with a break, the last one too, so 400 pages come out only if that
        // final break adds none.
        many += "<b>entry" + QByteArray::number(i) + "</b><br/> " + Words(60) + "<br/> " + kBreak;
        manyPages << QStringLiteral("entry%1 ").arg(i);
    }
    QTest::newRow("four hundred entries") << QByteArray("<center><b>" + many + "</b></center>") << manyPages;
}

void TestRenderer::pageBreaks()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, pages);
    const QString page = writePage(HtmlPage(body));
    const RendererRun run = RenderPage(page, pdfPath());
    QCOMPARE(run.exitCode, 0);
    PdfInspection pdf(pdfPath());
    // Comes before the loop because a failed QCOMPARE leaves the function, so the loop asks for no
    // page that is not there.
    QCOMPARE(pdf.pageCount(), pages.size());
    // Only the start of each page is compared, since the long row has filler behind each entry.
    for (int i = 0; i < pages.size(); ++i)
        QVERIFY2(pdf.text(i).startsWith(pages[i].trimmed()), qPrintable(QStringLiteral("page %1: %2").arg(i).arg(pdf.text(i).left(80))));
}

// MuPDF by itself moves text that follows a block inside an inline element
// in front of the block.
void TestRenderer::readingOrderAroundBlocks()
{
    // Two shapes of the same problem: a paragraph inside font and a div inside span, each with
    // text before and after it in the same inline element.
    const QString page = writePage(HtmlPage("<font size=\"4\">first words<p>second words</p>third words</font>"
                                            "<span>fourth<div>fifth</div>sixth</span>"));
    QCOMPARE(RenderPage(page, pdfPath()).exitCode, 0);
    QCOMPARE(PdfInspection(pdfPath()).text(0),
             QStringLiteral("first words second words third words fourth fifth sixth"));
}

void TestRenderer::listingsStayMonospacedAndWrap()
{
    // The run of 300 letters has no space to break at, so it has to be broken inside the word to
    // stay on the page.
    const QByteArray longLine = "int value = compute(" + QByteArray(300, 'x') + ");";
    const QString page = writePage(HtmlPage("<p>Prose.</p><pre>int main()\n{\n        " + longLine + "\n}</pre>",
                                            "<style>pre { font-family: \"Courier New\"; }</style>"));
    QCOMPARE(RenderPage(page, pdfPath()).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const QList<PdfChar> chars = Visible(pdf.chars(0));
    const QRectF area = TextArea(210, 297);
    QList<PdfChar> listing;
    for (const PdfChar &c : chars) {
        QVERIFY2(c.box.right() <= area.right() + 1, "a listing line runs off the page");
        // The first visible character belongs to the line "Prose.", so what starts below its box
        // is the listing.
        if (c.box.top() > chars.first().box.bottom())
            listing << c;
    }
    // The x's alone make 300 characters, so a long line that was cut off instead of wrapped fails
    // here.
    QVERIFY(listing.size() > 300);
    for (const PdfChar &c : listing)
        QVERIFY2(c.font.contains(QStringLiteral("Mono")) || c.font.contains(QStringLiteral("Courier")), qPrintable(c.font));
    // The indentation of the third line survives.
    const int opening = int(QByteArray("intmain(){").size());
    // White space has been filtered out, so the ten characters of "intmain(){" come first: index 9
    // is the brace and index 10 the "i" of the indented "int value".
    const PdfChar &brace = listing[opening - 1];
    const PdfChar &indented = listing[opening];
    QCOMPARE(QChar(char16_t(brace.c)), QChar(u'{'));
    // The brace stands at the start of its line, so its left edge is the reference. The eight
    // leading spaces have to move the third line more than 30 points further in.
    QVERIFY2(indented.box.left() > brace.box.left() + 30, "indentation lost");
}

void TestRenderer::nestedListsKeepSmallBullets()
{
    const QString page =
        writePage(HtmlPage("<ul><li>one<ul><li>two<ul><li>three</li></ul></li></ul></li></ul><p>after</p>"));
    QCOMPARE(RenderPage(page, pdfPath()).exitCode, 0);
    const QList<PdfChar> chars = Visible(PdfInspection(pdfPath()).chars(0));
    QList<PdfChar> marks;
    for (const PdfChar &c : chars) {
        // The text of this page is letters only, so any other visible character is a list mark.
        if (!QChar(char32_t(c.c)).isLetter())
            marks << c;
    }
    QCOMPARE(marks.size(), 3);
    // The bullet of the text font at the text's size, not a symbol font's.
    for (const PdfChar &mark : marks) {
        // The same bullet, U+2022, is expected at all three depths, not a different shape for each
        // level as browsers draw by default.
        QCOMPARE(mark.c, 0x2022u);
        QCOMPARE(mark.size, chars.first().size);
        QCOMPARE(mark.font, chars.last().font);
    }
    // Each deeper level must be indented further than the one around it.
    QVERIFY(marks[0].box.left() < marks[1].box.left() && marks[1].box.left() < marks[2].box.left());
}

void TestRenderer::picturesFitTheTextArea_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // The A4 text area is about 510 x 757 points. At 96 pixels to the inch, 3000 pixels would take
    // 2250 points, so the first two rows have to shrink, one to the width and one to the height.
    QTest::newRow("wide") << 3000 << 200;
    QTest::newRow("tall") << 200 << 3000;
    QTest::newRow("small stays small") << 40 << 30;
}

void TestRenderer::picturesFitTheTextArea()
{
    QFETCH(int, width);
    QFETCH(int, height);
    // The picture lies next to page.html because the page names it without a folder.
    QVERIFY(WriteAll(dir->filePath(QStringLiteral("page/pic.png")), MakePng(width, height, Qt::darkGreen)));
    const QString page = writePage(HtmlPage("<p>Before.</p><p><img src=\"pic.png\"/></p><p>After.</p>"));
    QCOMPARE(RenderPage(page, pdfPath()).exitCode, 0);
    PdfInspection pdf(pdfPath());
    // Pictures are gathered from all pages, since a tall one may not fit below the first
    // paragraph.
    QList<PdfPicture> pictures;
    for (int i = 0; i < pdf.pageCount(); ++i)
        pictures += pdf.pictures(i);
    QCOMPARE(pictures.size(), 1);
    const QRectF area = TextArea(210, 297).adjusted(-0.5, -0.5, 0.5, 0.5);
    QVERIFY2(area.contains(pictures[0].box), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(pictures[0].box.x())
                                                              .arg(pictures[0].box.y()).arg(pictures[0].box.width())
                                                              .arg(pictures[0].box.height())));
    // MuPDF rounds the size down to whole points.
    QVERIFY(qAbs(pictures[0].box.width() / pictures[0].box.height() / (double(width) / height) - 1) < 0.03);
    // A pixel is 0.75 points, so 40 x 30 pixels are 30 x 22.5 points and the picture is not
    // enlarged to fill the line. With the height rounded down to 22 the ratio is about 2.3% off,
    // which the 3% allowed above covers.
    if (width == 40)
        QVERIFY(qAbs(pictures[0].box.width() - 30) < 0.5);  // 96 pixels to the inch
}

void TestRenderer::coverAlone_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QSize>("size");
    QTest::newRow("cover before the text")
        << QByteArray("<div class=\"mobi2html-cover\"><img src=\"cover.jpg\" alt=\"\"/></div>\n<p>Chapter text.</p>")
        << QSize(300, 400);
    // Here the class sits on the picture itself, deep inside a part of the book, instead of on a
    // div around it.
    QTest::newRow("text opens with its cover")
        << QByteArray("<div class=\"mobi2html-part\"><p><img class=\"mobi2html-cover\" src=\"cover.jpg\"/></p>"
                      "<p>Chapter text.</p></div>")
        << QSize(600, 300);
    // Unlike a picture in the text, a small cover is enlarged.
    QTest::newRow("small cover fills the page") << QByteArray("<div class=\"mobi2html-cover\"><img src=\"cover.jpg\"/></div>"
                                                             "<p>Chapter text.</p>")
                                                << QSize(40, 60);
}

// The cover is alone on the first page, as large as the text area holds it,
// in the middle.
void TestRenderer::coverAlone()
{
    QFETCH(QByteArray, body);
    QFETCH(QSize, size);
    QVERIFY(WriteAll(dir->filePath(QStringLiteral("page/cover.jpg")),
                     MakeJpeg(size.width(), size.height(), QColor(20, 40, 120))));
    const QString page = writePage(HtmlPage(body));
    QCOMPARE(RenderPage(page, pdfPath()).exitCode, 0);
    PdfInspection pdf(pdfPath());
    QCOMPARE(pdf.pageCount(), 2);
    // No character may share the page with the cover, and the last two checks make sure that the
    // text follows and the cover is not repeated there.
    QVERIFY(Visible(pdf.chars(0)).isEmpty());
    const QList<PdfPicture> cover = pdf.pictures(0);
    QCOMPARE(cover.size(), 1);
    const QRectF area = TextArea(210, 297);
    const QRectF box = cover[0].box;
    // One side must fill the text area, depending on the shape. The area is 180 x 267 mm, a ratio
    // of about 0.674: 300 x 400 and 600 x 300 are wider than that and meet the width, while 40 x
    // 60, at 0.667, meets the height. The next check keeps the other side inside.
    QVERIFY(qAbs(box.width() - area.width()) < 0.5 || qAbs(box.height() - area.height()) < 0.5);
    QVERIFY(box.width() <= area.width() + 0.5 && box.height() <= area.height() + 0.5);
    QVERIFY(qAbs(box.center().x() - area.center().x()) < 0.5);
    QVERIFY(qAbs(box.center().y() - area.center().y()) < 0.5);
    QCOMPARE(pdf.text(1), QStringLiteral("Chapter text."));
    QVERIFY(pdf.pictures(1).isEmpty());
}

void TestRenderer::bookmarksFromTableOfContents()
{
    // The titles differ from the wording at their targets, so a bookmark named after the page text
    // would be noticed. The entity must come out as a plain "&".
    const QByteArray toc = TocComment({"1\t#one\tPart One", "2\t#a\tSection A", "2\t#b\tSection Q &amp; A",
                                       "1\t#two\tPart Two", "2\t\tNo target", "1\t#nowhere\tMissing target"});
    // The targets are of different kinds: a heading, a paragraph, a span inside a paragraph and a
    // div around one.
    const QByteArray body = "<h1 id=\"one\">Part One heading</h1><p>" + Words(20) + "</p>" + kBreak
                            + "<p id=\"a\">Section A text</p>" + "<p>" + Words(400) + "</p>"
                            + "<p><span id=\"b\">Section B text</span></p>" + kBreak
                            + "<div id=\"two\"><p>Part Two text</p></div>";
    const QString page = writePage(HtmlPage(body, toc + "<title>T</title>"));
    QCOMPARE(RenderPage(page, pdfPath()).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const QList<PdfBookmark> marks = pdf.bookmarks();
    const auto [titles, levels, pages] = Outline(marks);
    QCOMPARE(titles, (QStringList{"Part One", "Section A", "Section Q & A", "Part Two", "No target", "Missing target"}));
    QCOMPARE(levels, (QList<int>{1, 2, 2, 1, 2, 1}));
    // The last two entries have no usable target and are expected where the entry before them
    // points, at Part Two. They keep their place in the outline instead of being dropped.
    const QStringList targets = {"Part One heading", "Section A text", "Section B text", "Part Two text",
                                 "Part Two text", "Part Two text"};
    // The titles have been compared by now, so there are six bookmarks and targets[i] stays in
    // range.
    for (int i = 0; i < marks.size(); ++i) {
        const TextPlace place = FindText(pdf, targets[i]);
        QCOMPARE(marks[i].page, place.page);
        // The bookmark's height and the top of the glyph boxes need not agree exactly, so 6 points
        // of difference are allowed.
        QVERIFY2(qAbs(marks[i].y - place.top) < 6, qPrintable(QStringLiteral("%1: %2 vs %3").arg(titles[i]).arg(marks[i].y).arg(place.top)));
    }
    // The table of contents is never printed.
    for (int i = 0; i < pdf.pageCount(); ++i)
        QVERIFY(!pdf.text(i).contains(QStringLiteral("mobi2html")));
}

void TestRenderer::bookmarksFromHeadings()
{
    // There is no table of contents in the head, so the outline has to come from h1 to h3. The h4
    // is left out, markup inside a heading is flattened to its text, and it makes no difference
    // whether a heading has an id of its own.
    const QByteArray body = "<h1>Alpha</h1><p>one</p><h2 id=\"own\">Beta</h2><p>two</p>" + kBreak
                            + "<h3>Gamma <i>sharp</i></h3><h4>Delta</h4><p>three</p>" + kBreak + "<h1>Epsilon</h1>";
    const QString page = writePage(HtmlPage(body));
    QCOMPARE(RenderPage(page, pdfPath()).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const auto [titles, levels, pages] = Outline(pdf.bookmarks());
    QCOMPARE(titles, (QStringList{"Alpha", "Beta", "Gamma sharp", "Epsilon"}));
    QCOMPARE(levels, (QList<int>{1, 2, 3, 1}));
    QCOMPARE(pages, (QList<int>{0, 0, 1, 2}));
}

void TestRenderer::links()
{
    // The first paragraph holds the two links that must work, one with bold text inside. The
    // second holds three that lead nowhere and one web address, on a line of its own so that the
    // colour check can tell them apart.
    const QByteArray body = "<p><a href=\"#target\">jump</a> and <a href=\"#target\">a <b>bold</b> jump</a></p>"
                            "<p><a href=\"#nowhere\">dead</a> <a href=\"notes.html#x\">stale</a> "
                            "<a href=\"javascript:alert(1)\">script</a> <a href=\"http://example.com/x?a=1&amp;b=2\">web</a></p>"
                            + kBreak + "<p>" + Words(30) + "</p>" + kBreak + "<p>" + Words(200)
                            + "</p><p id=\"target\">Target paragraph</p>";
    const QString page = writePage(HtmlPage(body));
    QCOMPARE(RenderPage(page, pdfPath()).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const TextPlace target = FindText(pdf, QStringLiteral("Target paragraph"));
    // Two breaks come before the target, which puts it on the third page, number 2 counted from 0.
    QCOMPARE(target.page, 2);

    const QList<PdfLink> links = pdf.links(0);
    QList<PdfLink> internal;
    QStringList external;
    for (const PdfLink &link : links) {
        if (link.external)
            external << link.uri;
        else
            internal << link;
    }
    // Just the web address may be left as an outside link, with its "&amp;" decoded; the script
    // and the link to another file must be gone.
    QCOMPARE(external, QStringList{"http://example.com/x?a=1&b=2"});
    // The link with bold text inside has to stay one link, not one for each change of font.
    QCOMPARE(internal.size(), 2);
    const QList<PdfChar> chars = pdf.chars(0);
    for (const PdfLink &link : internal) {
        QCOMPARE(link.targetPage, target.page);
        QVERIFY2(qAbs(link.targetY - target.top) < 6, qPrintable(QString::number(link.targetY)));
        QString covered;
        for (const PdfChar &c : chars) {
            // A character counts as covered when its centre lies in the link, because glyph boxes
            // can stick out over the edge. The half point on each side allows for rounding.
            if (link.rect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(c.box.center()))
                covered += QChar(char32_t(c.c));
        }
        covered = covered.trimmed();
        QVERIFY2(covered == QStringLiteral("jump") || covered == QStringLiteral("a bold jump"), qPrintable(covered));
    }
    // Links that lead nowhere read as plain text.
    for (const PdfChar &c : chars) {
        // The letters d, s, t and l occur in "dead", "stale" and "script" but not in "web", so the
        // live link may have a colour of its own. The limit on height leaves out the working links
        // on the first line.
        if (QStringLiteral("dstl").contains(QChar(char32_t(c.c))) && c.box.top() > internal[0].rect.bottom())
            QCOMPARE(c.color, 0);
    }
}

void TestRenderer::metadata()
{
    const QByteArray head = "<title>A Title &amp; More</title><meta name=\"author\" content=\"Ann One\">"
                            "<meta name=\"author\" content=\"Bob Two\"><meta name=\"description\" content=\"What it is about\">"
                            "<meta name=\"keywords\" content=\"first, second\">";
    QByteArray html = HtmlPage("<p>Text.</p>", head);
    // Works only while HtmlPage writes a bare "<html>"; otherwise nothing is replaced and the
    // language check below fails.
    html.replace("<html>", "<html lang=\"de-AT\">");
    const QString page = writePage(html);
    QCOMPARE(RenderPage(page, pdfPath()).exitCode, 0);
    PdfInspection pdf(pdfPath());
    QCOMPARE(pdf.info(QStringLiteral("Title")), QStringLiteral("A Title & More"));
    // The two author tags are joined with "; " in page order.
    QCOMPARE(pdf.info(QStringLiteral("Author")), QStringLiteral("Ann One; Bob Two"));
    QCOMPARE(pdf.info(QStringLiteral("Subject")), QStringLiteral("What it is about"));
    QCOMPARE(pdf.info(QStringLiteral("Keywords")), QStringLiteral("first, second"));
    QCOMPARE(pdf.info(QStringLiteral("Creator")), QStringLiteral("Norlit 1.0"));
    QCOMPARE(pdf.language(), QStringLiteral("de-AT"));
}

// Fonts are cut down to the glyphs used, and text copied from the PDF reads
// as written, ligatures included.
void TestRenderer::fontsSubsetAndStreamsCompressed()
{
    // The sentence is full of ligature candidates: ffi in "office" and "difficult", ff in "staff",
    // fi in "find", fl in "fly". With bold, italic and pre the page needs four fonts, which is the
    // least number expected below.
    const QString page = writePage(HtmlPage("<p>The office staff find it difficult to fly.</p>"
                                            "<p><b>Bold</b> <i>italic</i></p><pre>code</pre>"));
    QCOMPARE(RenderPage(page, pdfPath()).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const QList<PdfFont> fonts = pdf.fonts();
    QVERIFY(fonts.size() >= 4);
    for (const PdfFont &font : fonts) {
        QVERIFY2(font.embedded, qPrintable(font.name));
        // PDF marks a font subset with six capital letters and a plus sign before the name.
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z]{6}\\+")).match(font.name).hasMatch(), qPrintable(font.name));
    }
    QCOMPARE(pdf.uncompressedStreams(), 0);
    QVERIFY(pdf.text(0).startsWith(QStringLiteral("The office staff find it difficult to fly.")));
    // A rough upper limit in bytes that fonts embedded whole would be likely to exceed.
    QVERIFY(QFileInfo(pdfPath()).size() < 30000);
}

// Only the page's own folder is read: not what lies beside it, nor above,
// nor behind a link, nor by absolute name.
void TestRenderer::readsOnlyThePageFolder()
{
    const QString outside = dir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    // The name begins with "page", so a check that merely compares the start of the path would let
    // this folder through.
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("page-more"))));
    // Every picture has a size of its own, so the one that reaches the PDF can be told by its
    // pixels.
    QVERIFY(WriteAll(dir->filePath(QStringLiteral("page/inside.png")), MakePng(37, 23, Qt::darkGreen)));
    QVERIFY(WriteAll(dir->filePath(QStringLiteral("secret.png")), MakePng(41, 19, Qt::red)));
    QVERIFY(WriteAll(dir->filePath(QStringLiteral("page-more/s.png")), MakePng(29, 31, Qt::blue)));
    QVERIFY(WriteAll(outside + QStringLiteral("/linked.png"), MakePng(43, 17, Qt::yellow)));
    QVERIFY(WriteAll(outside + QStringLiteral("/inner.png"), MakePng(47, 13, Qt::cyan)));
    QVERIFY(WriteAll(dir->filePath(QStringLiteral("evil.css")), "body { color: #ff0000 }"));
    // Both links lie inside the page folder but lead out of it, one as a file and one as a folder,
    // so a check of the path text alone would accept them.
    QVERIFY(QFile::link(outside + QStringLiteral("/linked.png"), dir->filePath(QStringLiteral("page/link.png"))));
    QVERIFY(QFile::link(outside, dir->filePath(QStringLiteral("page/sub"))));
    const QByteArray absolute = dir->filePath(QStringLiteral("secret.png")).toUtf8();
    // The same few files are asked for in different spellings: with "..", with an encoded slash,
    // by absolute path, as a file address and through the links. Taken as text,
    // "./sub/../../secret.png" also ends at secret.png beside the page folder.
    const QByteArray body = "<p>Pictures:</p><p><img src=\"inside.png\"/>"
                            "<img src=\"../secret.png\"/><img src=\"..%2Fsecret.png\"/><img src=\"" + absolute + "\"/>"
                            "<img src=\"file://" + absolute + "\"/><img src=\"../page-more/s.png\"/>"
                            "<img src=\"link.png\"/><img src=\"sub/inner.png\"/><img src=\"./sub/../../secret.png\"/></p>";
    const QString page = writePage(HtmlPage(body, "<link rel=\"stylesheet\" href=\"../evil.css\"/>"
                                                  "<style>@import url(\"../evil.css\");</style>"));
    const RendererRun run = RenderPage(page, pdfPath());
    // Refused files do not make the run fail; the page is printed without them.
    QCOMPARE(run.exitCode, 0);
    PdfInspection pdf(pdfPath());
    const QList<PdfPicture> pictures = pdf.pictures(0);
    QCOMPARE(pictures.size(), 1);
    QCOMPARE(QSize(pictures[0].width, pictures[0].height), QSize(37, 23));
    // Colour 0 is black. The style sheet outside the folder is asked for by link and by @import,
    // and reading it either way would turn the text red.
    for (const PdfChar &c : pdf.chars(0))
        QCOMPARE(c.color, 0);
}

// Web addresses in pictures, style sheets and fonts are never fetched.
void TestRenderer::neverFetchesFromTheNetwork()
{
    // Given no port, listen() takes a free one, which then goes into the addresses of the page.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(server.serverPort());
    // Four ways to load something from a style: a linked sheet, an import, a font and a background
    // picture.
    const QByteArray head = "<link rel=\"stylesheet\" href=\"" + base + "/s.css\"/>"
                            "<style>@import url(\"" + base + "/i.css\");\n"
                            "@font-face { font-family: Far; src: url(\"" + base + "/f.ttf\"); }\n"
                            "body { font-family: Far; background-image: url(\"" + base + "/b.png\"); }</style>";
    // Adds a plain picture, an address without a scheme and a picture inside SVG. The ordinary
    // link is the one web address that should reach the PDF.
    const QByteArray body = "<p><img src=\"" + base + "/p.png\"/><img src=\"//127.0.0.1:"
                            + QByteArray::number(server.serverPort()) + "/q.png\"/>"
                            "<a href=\"" + base + "/page\">a web link</a></p>"
                            "<svg width=\"10\" height=\"10\"><image href=\"" + base + "/v.png\" width=\"10\" height=\"10\"/></svg>";
    const QString page = writePage(HtmlPage(body, head));
    const RendererRun run = RenderPage(page, pdfPath());
    QCOMPARE(run.exitCode, 0);
    // A connection made during the run waits in the listen queue, so asking afterwards still finds
    // it. The call returns false after 200 ms without one.
    QVERIFY(!server.waitForNewConnection(200));
    // Covers a connection already accepted, should an event loop have run during the rendering.
    QVERIFY(!server.hasPendingConnections());
    // The web link stays a link.
    const QList<PdfLink> links = PdfInspection(pdfPath()).links(0);
    QCOMPARE(links.size(), 1);
    QCOMPARE(links[0].uri, QString::fromUtf8(base + "/page"));
}

void TestRenderer::hugePictures_data()
{
    QTest::addColumn<QString>("name");
    // The expected outcome: true when a smaller copy is printed, false when the picture is left
    // out.
    QTest::addColumn<bool>("scaledDown");
    QTest::newRow("PNG larger than the renderer decodes") << "huge.png" << false;
    QTest::newRow("JPEG larger than the renderer decodes") << "huge.jpg" << true;
}

// A picture too large to decode is scaled down or left out, saying so,
// while the rest of the page prints.
void TestRenderer::hugePictures()
{
    QFETCH(QString, name);
    QFETCH(bool, scaledDown);
    if (name.endsWith(QStringLiteral(".png"))) {
        // 81 million pixels, about twice the 40 million allowed below.
        QVERIFY(WriteAll(dir->filePath(QStringLiteral("page/") + name), BlankBitmapPng(9000, 9000)));
    } else {
        // 42 million pixels, just over the limit checked below. One grey byte per pixel keeps the
        // test's own memory use at about 42 MB.
        QImage big(7000, 6000, QImage::Format_Grayscale8);
        big.fill(90);
        QVERIFY(big.save(dir->filePath(QStringLiteral("page/") + name), "JPEG"));
    }
    QVERIFY(WriteAll(dir->filePath(QStringLiteral("page/small.png")), MakePng(30, 20, Qt::darkGreen)));
    const QString page = writePage(HtmlPage("<p>Before the picture.</p><p><img src=\"" + name.toUtf8()
                                            + "\"/></p><p><img src=\"small.png\"/></p><p>After the picture.</p>"));
    const RendererRun run = RenderPage(page, pdfPath());
    QCOMPARE(run.exitCode, 0);
    // The run succeeds and still writes a line to the error stream, so that line is a warning and
    // must name the picture.
    QVERIFY2(run.oneErrorLine(), run.err.constData());
    QVERIFY(run.err.contains(name.toUtf8()));
    QVERIFY2(run.err.contains(scaledDown ? "scaled down" : "left out"), run.err.constData());

    PdfInspection pdf(pdfPath());
    // Text and pictures are collected over all pages, because the big picture can push what
    // follows it onto another one.
    QString text;
    QList<PdfPicture> pictures;
    for (int i = 0; i < pdf.pageCount(); ++i) {
        text += pdf.text(i) + u' ';
        pictures += pdf.pictures(i);
    }
    QVERIFY(text.contains(QStringLiteral("Before the picture.")) && text.contains(QStringLiteral("After the picture.")));
    // The small picture must come through in both rows; the JPEG adds its scaled copy.
    QCOMPARE(pictures.size(), scaledDown ? 2 : 1);
    for (const PdfPicture &picture : pictures) {
        // 1LL makes the product 64 bits wide, so sizes too large for an int cannot wrap round and
        // pass.
        QVERIFY(1LL * picture.width * picture.height <= 40'000'000LL);
        QVERIFY(TextArea(210, 297).adjusted(-0.5, -0.5, 0.5, 0.5).contains(picture.box));
    }
}

void TestRenderer::brokenPagesFailCleanly_data()
{
    // The name of the case, which the test turns into files; "missing" writes nothing at all.
    QTest::addColumn<QString>("kind");
    QTest::newRow("no such page") << "missing";
    QTest::newRow("empty page") << "empty";
    QTest::newRow("binary bytes") << "binary";
    QTest::newRow("a folder, not a page") << "folder";
    QTest::newRow("the page is a link") << "link";
    QTest::newRow("a picture left out, then no output folder") << "picture and no output folder";
    QTest::newRow("output folder missing") << "no output folder";
    QTest::newRow("output is a folder") << "output folder";
}

void TestRenderer::brokenPagesFailCleanly()
{
    QFETCH(QString, kind);
    QString page = dir->filePath(QStringLiteral("page/page.html"));
    QString pdf = pdfPath();
    if (kind == QStringLiteral("empty")) {
        QVERIFY(WriteAll(page, QByteArray()));
    } else if (kind == QStringLiteral("binary")) {
        QByteArray bytes;
        // 7919 is odd, so the values run through all 256 bytes before they repeat: 0, 239, 222 and
        // so on. The result is the same on every run.
        for (int i = 0; i < 5000; ++i)
            bytes += char((i * 7919) % 256);
        bytes[10] = '\0';
        QVERIFY(WriteAll(page, bytes));
    } else if (kind == QStringLiteral("folder")) {
        // A folder is created under the very name of the page.
        QVERIFY(QDir().mkpath(page));
    } else if (kind == QStringLiteral("link")) {
        // The real page is sound and lies outside the page folder, so the link is the one thing
        // the renderer can object to.
        QVERIFY(WriteAll(dir->filePath(QStringLiteral("real.html")), HtmlPage("<p>hello</p>")));
        QVERIFY(QFile::link(dir->filePath(QStringLiteral("real.html")), page));
    } else if (kind == QStringLiteral("picture and no output folder")) {
        // The picture alone would give a warning and the missing folder an error, yet a single
        // line is expected from the two.
        QVERIFY(WriteAll(dir->filePath(QStringLiteral("page/huge.png")), BlankBitmapPng(9000, 9000)));
        QVERIFY(WriteAll(page, HtmlPage("<p>hello</p><img src=\"huge.png\"/>")));
        pdf = dir->filePath(QStringLiteral("nowhere/out.pdf"));
    } else if (kind != QStringLiteral("missing")) {
        QVERIFY(WriteAll(page, HtmlPage("<p>hello</p>")));
        // Two kinds are left at this point. Either the PDF is to go into a folder that does not
        // exist, or its own path is taken by a folder.
        if (kind.endsWith(QStringLiteral("no output folder")))
            pdf = dir->filePath(QStringLiteral("nowhere/out.pdf"));
        else
            QVERIFY(QDir().mkpath(pdf));
    }
    // Taken after the setup and right before the run, so the comparison at the end shows any
    // half-written PDF or temporary file left behind.
    const QStringList before = FolderEntries(dir->path());
    const RendererRun run = RenderPage(page, pdf);
    QVERIFY(run.exitCode > 0);
    QVERIFY2(run.oneErrorLine(), run.err.constData());
    QVERIFY(run.out.isEmpty());
    QCOMPARE(FolderEntries(dir->path()), before);
}

void TestRenderer::existingPdfReplacedOnlyOnSuccess()
{
    // The order matters: the failing run comes first and must leave the old file as it was, then a
    // good run replaces it.
    QVERIFY(WriteAll(pdfPath(), "old contents"));
    QVERIFY(RenderPage(dir->filePath(QStringLiteral("page/missing.html")), pdfPath()).exitCode > 0);
    QCOMPARE(ReadAll(pdfPath()), QByteArray("old contents"));
    const QString page = writePage(HtmlPage("<p>new</p>"));
    QCOMPARE(RenderPage(page, pdfPath()).exitCode, 0);
    QVERIFY(ReadAll(pdfPath()).startsWith("%PDF"));
    // Nothing but the PDF and the page folder made by init may remain, so a temporary file used
    // for the replacement must be gone.
    QCOMPARE(FolderEntries(dir->path()), (QStringList{"out.pdf", "page"}));
}

// Starts the tests without a GUI application, so no display is needed; drawing into a QImage works
// without one. The moc file has to be included here because the Q_OBJECT class is declared in a
// source file.
QTEST_GUILESS_MAIN(TestRenderer)
#include "test_renderer.moc"
