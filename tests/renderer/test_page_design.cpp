// core/wkhtmltopdf's page design on pages the tests write: the measure and
// size of the body text, justified and hyphenated paragraphs, page numbers
// and their page labels, running heads, hanging indents kept inside the text
// area, and the options that change these (their forms are
// test_render_arguments').
#include "PageGeometry.h"
#include "PdfInspection.h"
#include "PrivateHome.h"
#include "RendererRun.h"
#include "TestFiles.h"
#include "page/Hyphenator.h"
#include "page/TypographyPass.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

// Kept as plain ASCII words of mixed length: most have six letters or more, so the hyphenation
// patterns have something to break, while the short ones let lines end at different places.
// Prose() picks by index modulo the size, so adding, removing or reordering a word changes the
// text of nearly every test page, and with it line and page counts.
const QList<QByteArray> kVocabulary = {
    "the", "of", "and", "to", "in", "was", "that", "for", "with", "from", "they", "which", "would", "there",
    "river", "harbour", "evening", "letters", "government", "important", "development", "information",
    "understanding", "particularly", "international", "responsibility", "relationship", "communication",
    "extraordinary", "independently", "characteristic", "administration", "consideration", "circumstances",
    "architecture", "philosophical", "temperature", "conversation", "imagination", "comprehensive",
    "neighbourhood", "representative", "opportunities", "mathematical", "photographs", "distinguished",
    "contemporary", "investigation", "nevertheless", "approximately", "disappointment"};

// Sentences of real words, long ones among them, the same every run.
QByteArray Prose(int sentences, quint32 seed)
{
    // The sentence length comes from the seed as it stands when the sentence starts, 8 to 19
    // words: seed 1 gives 8 + 1 = 9 words, seed 1000 gives 8 + 4 = 12.
    QByteArray text;
    for (int s = 0; s < sentences; ++s) {
        const int words = 8 + int(seed % 12);
        for (int w = 0; w < words; ++w) {
            // A linear congruential step whose unsigned arithmetic wraps at 32 bits by definition,
            // so it is the same on every platform. The index drops the low eight bits because
            // these repeat with a short period in such a generator.
            seed = seed * 1664525u + 1013904223u;
            QByteArray word = kVocabulary[int((seed >> 8) % quint32(kVocabulary.size()))];
            // The word is a copy, so raising its first letter leaves kVocabulary as it was.
            if (w == 0)
                word[0] = char(QChar::fromLatin1(word[0]).toUpper().toLatin1());
            text += word + (w + 1 == words ? ". " : " ");
        }
    }
    return text;
}

// Chapters of many paragraphs, each chapter after a page break.
QByteArray Chapters(int chapters, int paragraphs)
{
    // Each paragraph gets its own seed, chapter times 1000 plus its index, so paragraph 3 of
    // chapter 2 is built from 2003; seeds stay distinct while a chapter has fewer than 1000
    // paragraphs.
    QByteArray body;
    for (int c = 1; c <= chapters; ++c) {
        if (c > 1)
            body += "<div class=\"mobi2html-pagebreak\"></div>\n";
        // The ids ch1, ch2 and so on are the targets of the contents entries in runningHeads(),
        // and the heading text "Chapter 2" is what that test searches for to find where the
        // chapter starts. Change them together.
        body += "<h1 id=\"ch" + QByteArray::number(c) + "\">Chapter " + QByteArray::number(c) + "</h1>\n";
        for (int p = 0; p < paragraphs; ++p)
            body += "<p>" + Prose(4, quint32(c * 1000 + p)) + "</p>\n";
    }
    return body;
}

// The expected area is taken from the renderer's own MakePageGeometry, not from figures written
// here, so a change of margins there moves these expectations too. measure() checks the margins
// against fixed limits instead.
QRectF TextArea(int widthMm, int heightMm)
{
    const fz_rect area = MakePageGeometry(widthMm, heightMm).textArea;
    return QRectF(QPointF(area.x0, area.y0), QPointF(area.x1, area.y1));
}

// Sizes read back from a PDF may differ slightly from the computed one, so equality has a
// tolerance of 0.05. Headings, page numbers and running heads count as body if their size comes
// that close.
bool IsBodyLine(const PdfLine &line, double body)
{
    return qAbs(line.size - body) < 0.05;
}

// The body size is the one that sets the most characters in the whole document, so a page needs
// clearly more body text than anything else. A document without text gives 0, which no test
// accepts as a body size.
double BodySize(const PdfInspection &pdf)
{
    // Dereferencing a QMap iterator yields its value, so max_element below compares the character
    // counts, and key() then gives the size that has the largest count.
    QMap<double, int> sizes;
    for (int page = 0; page < pdf.pageCount(); ++page) {
        for (const PdfLine &line : pdf.lines(page))
            sizes[line.size] += int(line.text.size());
    }
    return std::max_element(sizes.begin(), sizes.end()) == sizes.end() ? 0 : std::max_element(sizes.begin(), sizes.end()).key();
}

// Lines of body paragraphs other than their last, page by page: a line is
// interior when the next line of the same size follows it closely.
QList<PdfLine> InteriorLines(const PdfInspection &pdf, double body)
{
    // Pages are handled one at a time, so the last body line of a page never counts as interior,
    // even if its paragraph runs on overleaf.
    QList<PdfLine> interior;
    for (int page = 0; page < pdf.pageCount(); ++page) {
        QList<PdfLine> lines;
        for (const PdfLine &line : pdf.lines(page)) {
            if (IsBodyLine(line, body))
                lines << line;
        }
        for (int i = 0; i + 1 < lines.size(); ++i) {
            // The gap runs from the bottom of one line to the top of the next and may be negative
            // where boxes overlap. With a body of 10, gaps above -10 and below 6 count as the same
            // paragraph; a wider one is taken as the space between paragraphs.
            const double gap = lines[i + 1].box.top() - lines[i].box.bottom();
            if (gap > -body && gap < body * 0.6)
                interior << lines[i];
        }
    }
    return interior;
}

// Takes its own copy to sort, so the caller's order survives. With an even count it returns the
// upper of the two middle values: of 60, 62, 66 and 70 it gives 66.
double Median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// The lines in the page's margins: above or below the text area.
QList<PdfLine> MarginLines(const PdfInspection &pdf, int page, const QRectF &area)
{
    // Coordinates grow downwards, so a line above the area has its bottom less than the area's
    // top. A line that merely crosses an edge is not reported; the whole box must lie outside.
    QList<PdfLine> margins;
    for (const PdfLine &line : pdf.lines(page)) {
        if (line.box.bottom() < area.top() || line.box.top() > area.bottom())
            margins << line;
    }
    return margins;
}

} // namespace

// Most tests here follow one path: build HTML from Prose() or Chapters(), run the renderer as a
// separate process through render(), then read the PDF back with PdfInspection and judge its lines
// by size and position. hyphenationPoints() is the exception and calls the typography pass
// directly. Tests share nothing but the temporary directory, which init() replaces.
class TestPageDesign : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void measure_data();
    void measure();
    void textSizeAsked();
    void alignment_data();
    void alignment();
    void hyphenationPoints_data();
    void hyphenationPoints();
    void hyphenatedLinesKeepTheWord_data();
    void hyphenatedLinesKeepTheWord();
    void noHyphensInListingsOrAddresses();
    void pageNumbersAndLabels();
    void runningHeads();
    void noPageNumbersOption();
    void hangingIndentStaysInside();

private:
    QString writePage(const QByteArray &html);
    QString pdfPath() const { return dir->filePath(QStringLiteral("out.pdf")); }
    RendererRun render(const QByteArray &html, int widthMm, int heightMm, const QStringList &options = {});

    std::unique_ptr<QTemporaryDir> dir;
};

// QtTest skips every test function when this one fails, so a renderer that has not been built
// shows as one clear message and not as a failure in each row.
void TestPageDesign::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY2(QFileInfo::exists(RendererPath()), "core/wkhtmltopdf is not built");
}

// QtTest calls this before each test function and each data row. Assigning a new directory
// destroys the previous one with its files, so a test can never read an out.pdf left by an earlier
// row.
void TestPageDesign::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("page"))));
}

// Needs the "page" subdirectory that init() makes. A failed write returns an empty path, which
// render() then passes on in place of the page's name.
QString TestPageDesign::writePage(const QByteArray &html)
{
    const QString path = dir->filePath(QStringLiteral("page/page.html"));
    return WriteAll(path, html) ? path : QString();
}

// Options go before the two file names because the command line refuses an option that follows
// them. Callers check the exit code before they open pdfPath(), which is the same file for every
// render within a test.
RendererRun TestPageDesign::render(const QByteArray &html, int widthMm, int heightMm, const QStringList &options)
{
    return RunRenderer(options
                       + QStringList{QStringLiteral("--page-width"), QString::number(widthMm),
                                     QStringLiteral("--page-height"), QString::number(heightMm), writePage(html), pdfPath()});
}

// "fewest" and "most" bound the median number of characters in an interior line. Only A6 gets the
// lower floor of 35, since a sheet 105 mm wide cannot hold 60 characters at a readable size.
void TestPageDesign::measure_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("fewest");
    QTest::addColumn<int>("most");
    QTest::newRow("A4") << 210 << 297 << 60 << 75;
    QTest::newRow("Letter") << 216 << 279 << 60 << 75;
    QTest::newRow("B5") << 176 << 250 << 60 << 75;
    QTest::newRow("A5") << 148 << 210 << 60 << 75;
    QTest::newRow("A6") << 105 << 148 << 35 << 75;
}

// A comfortable line: 60 to 75 characters on book-sized pages, at least 35
// on small ones with side margins of 7 mm or more; body never below 10 pt.
void TestPageDesign::measure()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, fewest);
    QFETCH(int, most);
    QCOMPARE(render(HtmlPage(Chapters(1, 30)), width, height).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const double body = BodySize(pdf);
    QVERIFY2(body >= 10, qPrintable(QString::number(body)));
    // Only interior lines are measured: the short last lines of paragraphs would pull the median
    // down. The starting values of left and right lie beyond any real line, so the first line
    // replaces both.
    QList<double> lengths;
    double left = 1e9;
    double right = 0;
    for (const PdfLine &line : InteriorLines(pdf, body)) {
        lengths << double(line.text.size());
        left = std::min(left, line.box.left());
        right = std::max(right, line.box.right());
    }
    // Guards the figures that follow: with too few lines the median would mean little, and with
    // none the margins would be judged on the starting values.
    QVERIFY(lengths.size() > 20);
    const double median = Median(lengths);
    QVERIFY2(median >= fewest && median <= most, qPrintable(QString::number(median)));
    // 7 mm is about 19.8 points. The right side is allowed one point less, for glyph boxes that
    // reach slightly past the line's end: on A6, about 297.6 points wide, lines may extend to
    // about 278.8.
    const double leastMargin = 7 * kPointsPerMm;
    QVERIFY2(left >= leastMargin && width * kPointsPerMm - right >= leastMargin - 1,
             qPrintable(QStringLiteral("%1..%2").arg(left).arg(right)));
}

// An asked text size is the body's; the book's own sizes stay relative.
void TestPageDesign::textSizeAsked()
{
    // Six sentences have at least 48 words against 10 in the enlarged paragraph, so BodySize() is
    // sure to pick the plain text. The second paragraph's 1.5em must come out as 14 × 1.5 = 21
    // points.
    const QByteArray html = HtmlPage("<p>" + Prose(6, 1) + "</p><p style=\"font-size:1.5em\">" + Prose(1, 2) + "</p>");
    QCOMPARE(render(html, 148, 210, {QStringLiteral("--text-size"), QStringLiteral("14")}).exitCode, 0);
    PdfInspection pdf(pdfPath());
    QCOMPARE(BodySize(pdf), 14.0);
    const QList<PdfLine> lines = pdf.lines(0);
    QVERIFY(std::any_of(lines.begin(), lines.end(), [](const PdfLine &line) { return qAbs(line.size - 21) < 0.01; }));
}

// "style" is put in a style element in the head, while "before" and "after" wrap the paragraphs.
// Rows with "justified" false cover three ways a book can take alignment out of the renderer's
// hands: a rule, an attribute on a container, and a table cell.
void TestPageDesign::alignment_data()
{
    QTest::addColumn<QByteArray>("style");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("justified");
    QTest::newRow("plain paragraphs") << QByteArray() << QByteArray() << QByteArray() << true;
    QTest::newRow("the book aligns left") << QByteArray("p { text-align: left }") << QByteArray() << QByteArray() << false;
    QTest::newRow("an aligned container") << QByteArray() << QByteArray("<div align=\"center\">") << QByteArray("</div>")
                                          << false;
    QTest::newRow("table cells") << QByteArray() << QByteArray("<table><tr><td>") << QByteArray("</td></tr></table>")
                                 << false;
}

// Body paragraphs are justified, their last lines ragged; what the book
// aligns itself, and table cells, keep their alignment.
void TestPageDesign::alignment()
{
    QFETCH(QByteArray, style);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, justified);
    QByteArray paragraphs;
    for (int p = 0; p < 4; ++p)
        paragraphs += "<p>" + Prose(5, quint32(p + 7)) + "</p>";
    QCOMPARE(render(HtmlPage(before + paragraphs + after, "<style>" + style + "</style>"), 148, 210).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const double body = BodySize(pdf);
    const QList<PdfLine> interior = InteriorLines(pdf, body);
    QVERIFY(interior.size() > 8);
    // The flush edge is the furthest right that any interior line reaches, not the edge of the
    // text area, so the same measure also works inside a table cell or container. At least one
    // line is therefore always counted as flush.
    double right = 0;
    for (const PdfLine &line : interior)
        right = std::max(right, line.box.right());
    const qsizetype flush = std::count_if(interior.begin(), interior.end(),
                                          [&](const PdfLine &line) { return right - line.box.right() < 1.5; });
    const QString figures = QStringLiteral("%1 of %2 flush").arg(flush).arg(interior.size());
    // One line in ten may fall short, as a line with no good break can. The division is on
    // integers: of 27 interior lines, 27 × 9 / 10 = 24 must be flush. Text that is not justified
    // must have fewer than half.
    if (justified)
        QVERIFY2(flush >= interior.size() * 9 / 10, qPrintable(figures));
    else
        QVERIFY2(flush < interior.size() / 2, qPrintable(figures));
    // The paragraphs' last lines stay ragged.
    if (justified) {
        // Looks at the first page only. A last line must stop more than 20 points short to count
        // as ragged, and three are enough from four paragraphs, as one may happen to fill its
        // line.
        const QList<PdfLine> lines = pdf.lines(0);
        const qsizetype ragged = std::count_if(lines.begin(), lines.end(), [&](const PdfLine &line) {
            return IsBodyLine(line, body) && right - line.box.right() > 20;
        });
        QVERIFY(ragged >= 3);
    }
}

void TestPageDesign::hyphenationPoints_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hyphenated");  // '=' marks a soft hyphen
    QTest::newRow("English") << "en" << "incomprehensibility" << "in=com=pre=hen=si=bil=ity";
    QTest::newRow("English, unknown region") << "en-GB" << "incomprehensibility" << "in=com=pre=hen=si=bil=ity";
    // An empty language falls back to English, whereas the last row's "xx", a language that is
    // named but has no patterns, leaves the text alone. Wrong patterns would put breaks in wrong
    // places, so the two cases must stay apart.
    QTest::newRow("no language: English") << "" << "Extraordinary words" << "Ex=tra=or=di=nary words";
    QTest::newRow("German") << "de-DE" << "Donaudampfschifffahrt" << "Do=nau=dampf=schiff=fahrt";
    QTest::newRow("short words stay") << "en" << "Short words only here" << "Short words only here";
    QTest::newRow("web address") << "en" << "see https://example.com/comprehensive here"
                                 << "see https://example.com/comprehensive here";
    QTest::newRow("e-mail address") << "en" << "mail philosophical@example.com" << "mail philosophical@example.com";
    QTest::newRow("host and file names") << "en" << "international.example manuscript.txt"
                                         << "international.example manuscript.txt";
    QTest::newRow("end of a sentence") << "en" << "international." << "in=ter=na=tional.";
    // Digits touching a word on either side keep it whole, while the brackets and comma of the
    // next row do not: the letters inside them are still hyphenated.
    QTest::newRow("letters beside digits") << "en" << "12extraordinary extraordinary2" << "12extraordinary extraordinary2";
    QTest::newRow("punctuation around") << "en" << "(extraordinary)," << "(ex=tra=or=di=nary),";
    QTest::newRow("language without patterns") << "xx" << "extraordinary" << "extraordinary";
}

// Where words may break: the patterns of the language, English when the
// book does not say; never in addresses or words shorter than six letters.
void TestPageDesign::hyphenationPoints()
{
    QFETCH(QString, language);
    QFETCH(QString, text);
    QFETCH(QString, hyphenated);
    // No PDF is made here. The pass is declared last and so destroyed first, while the MuPDF
    // context and the hyphenator it was built from still exist; keep this order.
    MupdfContext mupdf;
    Hyphenator hyphenator;
    TypographyPass pass(mupdf.get(), hyphenator);
    const std::string out = pass.Hyphenate(text.toStdString(), language.toStdString());
    // Soft hyphens (U+00AD) are invisible in most output, so they are turned into '=' before
    // comparing, which also makes a failure message readable.
    QCOMPARE(QString::fromStdString(out).replace(QChar(0xad), u'='), hyphenated);
}

void TestPageDesign::hyphenatedLinesKeepTheWord_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QByteArray>("word");
    QTest::newRow("English") << QByteArray("en") << QByteArray("incomprehensibility");
    QTest::newRow("German") << QByteArray("de") << QByteArray("Donaudampfschifffahrtsgesellschaft");
}

// A word hyphenated across lines keeps its letters in order in the text
// layer, the hyphen last on the first line.
void TestPageDesign::hyphenatedLinesKeepTheWord()
{
    QFETCH(QByteArray, language);
    QFETCH(QByteArray, word);
    QByteArray text;
    // Fillers have at most five letters, too short to be hyphenated, so a line that ends in a
    // hyphen can only have broken the word under test.
    const QList<QByteArray> fillers = {"a", "ab", "abc", "abcd", "abcde"};
    // Between one and four fillers precede each word, starting at a different one each time: "a"
    // for i = 0, "ab abc" for i = 1. This shifts the word along the line, so that breaks fall at
    // different points in it.
    for (int i = 0; i < 40; ++i) {
        for (int f = 0; f <= i % 4; ++f)
            text += fillers[(i + f) % fillers.size()] + ' ';
        text += word + ' ';
    }
    // The page is written out in full because the language must stand on the html element, where
    // it selects the hyphenation patterns.
    const QByteArray html = "<!DOCTYPE html><html lang=\"" + language + "\"><head><meta charset=\"utf-8\"></head><body><p>"
                            + text + "</p></body></html>";
    QCOMPARE(render(html, 105, 148).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const QString whole = QString::fromLatin1(word);
    int split = 0;
    for (int page = 0; page < pdf.pageCount(); ++page) {
        const QList<PdfLine> lines = pdf.lines(page);
        for (int i = 0; i + 1 < lines.size(); ++i) {
            if (!lines[i].text.endsWith(u'-'))
                continue;
            // The last word of the line without its hyphen, joined to the first word of the next
            // line, must give the word back: "incompre-" and "hensibility" make
            // "incomprehensibility". Pairs are taken within a page, so a break across two pages is
            // not examined.
            const QString head = lines[i].text.section(u' ', -1).chopped(1);
            const QString tail = lines[i + 1].text.section(u' ', 0, 0);
            QCOMPARE(head + tail, whole);
            ++split;
        }
        // A reader searching or copying text would stumble over soft hyphens, so none may reach
        // the text layer, whether or not a line broke there.
        QVERIFY(!pdf.text(page).contains(QChar(0xad)));
    }
    // Without this the test would pass on a page where no word was ever split.
    QVERIFY2(split >= 3, qPrintable(QString::number(split)));
}

// Listings and addresses are never hyphenated, however narrow the page.
void TestPageDesign::noHyphensInListingsOrAddresses()
{
    // Three kinds of text that must stay whole, each made of words long enough to hyphenate:
    // addresses both as a link and as plain text, a preformatted listing, and inline code in an
    // ordinary paragraph.
    QByteArray body = "<p>";
    for (int i = 0; i < 30; ++i)
        body += "a <a href=\"https://example.com/\">https://example.com/comprehensive/understanding</a> "
                "philosophical@example.com ";
    body += "</p><pre>";
    for (int i = 0; i < 30; ++i)
        body += "comprehensive understanding international responsibility\n";
    body += "</pre><p><code>";
    for (int i = 0; i < 30; ++i)
        body += "extraordinary characteristic ";
    body += "</code></p>";
    QCOMPARE(render(HtmlPage(body), 74, 105).exitCode, 0);
    PdfInspection pdf(pdfPath());
    for (int page = 0; page < pdf.pageCount(); ++page) {
        // None of the source text contains a hyphen, so a letter followed by one at the end of a
        // line can only come from hyphenation.
        for (const PdfLine &line : pdf.lines(page))
            QVERIFY2(!QRegularExpression(QStringLiteral("\\p{L}-$")).match(line.text).hasMatch(), qPrintable(line.text));
    }
}

// Every page but the first carries its number at the foot, outside the text
// area, smaller than the body; the numbers are the PDF's page numbers, and
// its page labels say the same.
void TestPageDesign::pageNumbersAndLabels()
{
    QCOMPARE(render(HtmlPage(Chapters(2, 40)), 148, 210).exitCode, 0);
    PdfInspection pdf(pdfPath());
    // Enough pages to include several that carry a number, and the start of a second chapter,
    // whose numbering must run on.
    QVERIFY(pdf.pageCount() >= 6);
    const QRectF area = TextArea(148, 210);
    const double body = BodySize(pdf);
    for (int page = 0; page < pdf.pageCount(); ++page) {
        QList<PdfLine> folios;
        for (const PdfLine &line : MarginLines(pdf, page, area)) {
            // MarginLines() also returns the running heads above the text, which are dropped here;
            // only lines at the foot can be page numbers.
            if (line.box.top() > area.bottom())
                folios << line;
        }
        // Labels are checked on every page, the first included: it is labelled "1" although no
        // number is printed on it.
        QCOMPARE(pdf.pageLabel(page), QString::number(page + 1));
        if (page == 0) {
            QVERIFY(folios.isEmpty());
            continue;
        }
        QCOMPARE(folios.size(), 1);
        QCOMPARE(folios[0].text, QString::number(page + 1));
        QVERIFY(folios[0].size < body);
        QVERIFY(folios[0].box.bottom() < pdf.pageSize(page).height());
        // The number is centred on the text area to within one point; the check above it makes
        // sure that it does not run off the sheet.
        QVERIFY(qAbs(folios[0].box.center().x() - area.center().x()) < 1);
    }
}

// Pages that continue a chapter carry a running head above the text area:
// the book's title on even pages, the chapter's on odd ones; a chapter's
// first page has none. Heads are one line, elided to the text area.
void TestPageDesign::runningHeads()
{
    // Long enough that it cannot fit in one line of the text area, so each even page must show it
    // cut short.
    const QByteArray title = "The Book of Many Pages and of a Title Far Too Long to Fit on One Line of a Running Head "
                             "However Small the Type of the Running Head May Be";
    // The contents entries name the chapters differently from their headings, "The First Chapter"
    // against "Chapter 1", so a head with this wording can only have been taken from the entry
    // that points to #ch1.
    const QByteArray toc = "<!--mobi2html-toc\n1\t#ch1\tThe First Chapter\n1\t#ch2\tThe Second Chapter\n-->\n";
    const QByteArray head = toc + "<title>" + title + "</title>\n";
    QCOMPARE(render(HtmlPage(Chapters(2, 40), head), 148, 210).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const QRectF area = TextArea(148, 210);
    const int second = pdf.pageWithText(QStringLiteral("Chapter 2"));
    // Page indexes start at 0. These bounds leave at least two continuing pages in each chapter,
    // hence one even and one odd page number in both, and so the four heads asked for at the end.
    QVERIFY(second > 2 && second + 2 < pdf.pageCount());
    int heads = 0;
    for (int page = 0; page < pdf.pageCount(); ++page) {
        QList<PdfLine> above;
        for (const PdfLine &line : MarginLines(pdf, page, area)) {
            if (line.box.bottom() < area.top())
                above << line;
        }
        if (page == 0 || page == second) {
            QVERIFY2(above.isEmpty(), qPrintable(QString::number(page)));
            continue;
        }
        QCOMPARE(above.size(), 1);
        const PdfLine &line = above[0];
        QVERIFY(line.box.left() >= area.left() - 0.5 && line.box.right() <= area.right() + 0.5);
        // Parity goes by the printed number, not the index: index 1 is page 2 and carries the
        // book's title.
        const bool even = (page + 1) % 2 == 0;
        if (even) {
            // An elided head ends in the ellipsis character (U+2026). What remains after taking
            // that off, and any space before it, must be the unchanged beginning of the title.
            QVERIFY2(line.text.endsWith(QChar(0x2026)), qPrintable(line.text));
            QVERIFY(QString::fromLatin1(title).startsWith(line.text.chopped(1).trimmed()));
        } else {
            QCOMPARE(line.text, page < second ? QStringLiteral("The First Chapter") : QStringLiteral("The Second Chapter"));
        }
        ++heads;
    }
    QVERIFY(heads >= 4);
}

// Without page numbers, no page carries anything outside its text area.
void TestPageDesign::noPageNumbersOption()
{
    // The page has a title and runs to three pages or more, so by default it would carry both
    // running heads and numbers; the one option has to remove both.
    QCOMPARE(render(HtmlPage(Chapters(1, 40), "<title>Title</title>"), 148, 210, {QStringLiteral("--no-page-numbers")})
                 .exitCode,
             0);
    PdfInspection pdf(pdfPath());
    QVERIFY(pdf.pageCount() >= 3);
    for (int page = 0; page < pdf.pageCount(); ++page)
        QVERIFY(MarginLines(pdf, page, TextArea(148, 210)).isEmpty());
}

// A paragraph with a negative width (a hanging indent, as contents pages
// have) keeps every glyph inside the text area.
void TestPageDesign::hangingIndentStaysInside()
{
    // An ordinary paragraph comes first, so the indented entries are laid out on a page that also
    // has normal body text.
    QByteArray body = "<p>" + Prose(3, 5) + "</p>";
    for (int i = 0; i < 6; ++i)
        body += "<p width=\"-14pt\">Contents entry " + QByteArray::number(i) + " " + Prose(2, quint32(i)) + "</p>";
    QCOMPARE(render(HtmlPage(body), 148, 210).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const QRectF area = TextArea(148, 210);
    // Checked glyph by glyph, since a line's first characters are what a negative indent pushes
    // out to the left. Half a point is allowed for glyphs that overhang their origin.
    for (const PdfChar &c : pdf.chars(0))
        QVERIFY2(c.box.left() >= area.left() - 0.5, qPrintable(QStringLiteral("%1 at %2").arg(QChar(c.c)).arg(c.box.left())));
    // Text that was dropped would also satisfy the check above, so an entry from the middle of the
    // list must be present.
    QVERIFY(pdf.text(0).contains(QStringLiteral("Contents entry 3")));
}

// Runs on QCoreApplication, so no display is needed. The moc include has to stay below the class
// because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestPageDesign)
#include "test_page_design.moc"
