// Where core/wkhtmltopdf ends its pages: never on a heading, and not on a
// paragraph's first line or one line before its end where moving lines
// mends it. KeepRules' choices on laid-out pages, and PDFs of pages the
// tests write, every word of which stays.
#include "PageGeometry.h"
#include "PdfInspection.h"
#include "PrivateHome.h"
#include "RendererRun.h"
#include "TestFiles.h"
#include "layout/KeepRules.h"
#include "page/PageStyle.h"
#include "page/ParagraphMarks.h"
#include "page/PictureFitter.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <mupdf/fitz/version.h>

namespace {

// A page of 10 pt body text with lines 13.5 pt apart and 50 letters to a
// line, from 40 pt down to 546 pt.
constexpr float kBody = 10;
constexpr float kLineHeight = 1.35f;
constexpr float kLetters = 50;
constexpr float kTop = 40;
constexpr float kBottom = 546;

// MuPDF before 1.22 fits a picture to the room left below a page's text
// less the margins around it, which leaves the text after it for the next
// page. From 1.22 on it fits it to the whole room and lays that text out
// below the room, so the renderer leaves such a picture for the next page.
constexpr bool kPicturesFitTheRoomLeft = FZ_VERSION_MAJOR == 1 && FZ_VERSION_MINOR < 22;

PlacedMark Heading(float top, float bottom)
{
    return {true, 0, 0, 0, top, bottom};
}

// A paragraph's own element, placed from top down to bottom.
PlacedMark Start(int paragraph, float top, float bottom, int letters)
{
    return {false, paragraph, kStartBlock, letters, top, bottom};
}

// The last word of a paragraph, on the line starting at top.
PlacedMark Last(int paragraph, float top)
{
    return {false, paragraph, kLastWord | kAfterBlank, 0, top + 1.75f, top + 11.75f, false, 2};
}

// The blank before a paragraph's last word, alone where a line ends: the
// word itself lies on the next page.
PlacedMark BlankBeforeLast(int paragraph, float top)
{
    return {false, paragraph, kLastWord | kAfterBlank, 0, top + 1.75f, top + 11.75f, false, 1};
}

PagePlacement Page(std::vector<PlacedMark> marks, float contentBottom = kBottom)
{
    return {kTop, kBottom, contentBottom, std::move(marks)};
}

const QStringList kWords = {"the", "river", "harbour", "evening", "letters", "government", "important",
                            "development", "information", "understanding", "of", "and", "was", "with"};

// Words of a paragraph, the same every run: its number opens it and an end
// mark closes it, so a line tells which paragraph it belongs to.
QByteArray Paragraph(int number, int words)
{
    QByteArray text = "P" + QByteArray::number(number) + "x";
    for (int w = 0; w < words; ++w)
        text += ' ' + kWords[(number * 7 + w * 3) % kWords.size()].toLatin1();
    return text + " E" + QByteArray::number(number) + "x.";
}

// The body lines of each page: inside the text area, page numbers aside.
QList<QList<PdfLine>> BodyLines(const PdfInspection &pdf)
{
    QList<QList<PdfLine>> pages;
    for (int page = 0; page < pdf.pageCount(); ++page) {
        QList<PdfLine> lines;
        for (const PdfLine &line : pdf.lines(page)) {
            if (!QRegularExpression(QStringLiteral("^\\d+$")).match(line.text).hasMatch())
                lines << line;
        }
        pages << lines;
    }
    return pages;
}

// The text of all pages, a word hyphenated across lines or pages whole.
QString AllText(const PdfInspection &pdf)
{
    QString text;
    for (const QList<PdfLine> &lines : BodyLines(pdf)) {
        for (const PdfLine &line : lines) {
            text += line.text;
            if (line.text.size() > 1 && line.text.endsWith(u'-') && line.text[line.text.size() - 2].isLetter())
                text.chop(1);
            else
                text += u' ';
        }
    }
    return text;
}

// Where a page ends on a paragraph's first line while the paragraph goes
// on, or begins with its last line alone; empty when no page does.
QString LonelyLine(const QList<QList<PdfLine>> &pages)
{
    const QRegularExpression start(QStringLiteral("\\bP(\\d+)x\\b"));
    const QRegularExpression end(QStringLiteral("\\bE(\\d+)x\\."));
    for (int page = 0; page + 1 < pages.size(); ++page) {
        if (pages[page].isEmpty() || pages[page + 1].isEmpty())
            continue;
        const QString last = pages[page].last().text;
        const QString next = pages[page + 1].first().text;
        if (start.match(last).hasMatch() && !end.match(last).hasMatch())
            return QStringLiteral("page %1 ends on %2").arg(page).arg(last);
        if (end.match(next).hasMatch() && !start.match(next).hasMatch())
            return QStringLiteral("page %1 begins with %2").arg(page + 1).arg(next);
    }
    return {};
}

// A word of the page that the PDF lacks; empty when every one is there.
QString MissingWord(const QStringList &words, const PdfInspection &pdf)
{
    QMap<QString, int> missing;
    for (const QString &word : words)
        ++missing[word];
    for (const QString &word : AllText(pdf).split(u' ', Qt::SkipEmptyParts))
        --missing[word];
    for (auto it = missing.cbegin(); it != missing.cend(); ++it) {
        if (it.value() > 0)
            return it.key();
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(PagePlacement)
Q_DECLARE_METATYPE(PageEnd::Action)

class TestPageBreaks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void judge_data();
    void judge();
    void judgeProbe_data();
    void judgeProbe();
    void marksRead_data();
    void marksRead();

    void headingsOpenTheNextPage();
    void noLonelyLines();
    void tallHeadingsAndPictures();
    void picturesTakeTheRoomLeft_data();
    void picturesTakeTheRoomLeft();
    void picturesLeaveNoLonelyLines_data();
    void picturesLeaveNoLonelyLines();
    void tallPicturesLeaveRoomForMargins_data();
    void tallPicturesLeaveRoomForMargins();

private:
    RendererRun render(const QByteArray &html, int widthMm, int heightMm);
    QString pdfPath() const { return dir->filePath(QStringLiteral("out.pdf")); }

    std::unique_ptr<QTemporaryDir> dir;
};

void TestPageBreaks::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY2(QFileInfo::exists(RendererPath()), "core/wkhtmltopdf is not built");
}

void TestPageBreaks::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("page"))));
}

RendererRun TestPageBreaks::render(const QByteArray &html, int widthMm, int heightMm)
{
    const QString page = dir->filePath(QStringLiteral("page/page.html"));
    if (!WriteAll(page, html))
        return {};
    return RunRenderer({QStringLiteral("--no-page-numbers"), QStringLiteral("--page-width"), QString::number(widthMm),
                        QStringLiteral("--page-height"), QString::number(heightMm), page, pdfPath()});
}

void TestPageBreaks::judge_data()
{
    QTest::addColumn<PagePlacement>("page");
    QTest::addColumn<PageEnd::Action>("action");
    QTest::addColumn<float>("from");  // where the new end may lie
    QTest::addColumn<float>("to");
    QTest::newRow("a paragraph ends at the foot") << Page({Start(1, 40, 546, 1800), Last(1, 532.5)}) << PageEnd::Keep
                                                  << 0.f << 0.f;
    QTest::newRow("a heading ends the page") << Page({Start(1, 40, 500, 1500), Last(1, 486.5), Heading(510, 530)}, 540)
                                             << PageEnd::Cut << 510.f << 530.f;
    QTest::newRow("two headings end the page")
        << Page({Start(1, 40, 460, 1500), Last(1, 446.5), Heading(480, 500), Heading(505, 520)}, 530) << PageEnd::Cut
        << 480.f << 500.f;
    QTest::newRow("three headings end the page")
        << Page({Start(1, 40, 440, 1500), Last(1, 426.5), Heading(460, 480), Heading(485, 500), Heading(505, 520)}, 530)
        << PageEnd::Cut << 460.f << 480.f;
    QTest::newRow("a page of headings (contents)")
        << Page({Heading(40, 60), Heading(65, 85), Heading(90, 110), Heading(115, 135), Heading(140, 160)}, 546)
        << PageEnd::Keep << 0.f << 0.f;
    QTest::newRow("a heading over one line of its text")
        << Page({Start(1, 40, 480, 1500), Last(1, 466.5), Heading(490, 510), Start(2, 532.5, 546, 900)})
        << PageEnd::Cut << 490.f << 510.f;
    QTest::newRow("a heading with a picture below") << Page({Heading(300, 320)}, 540) << PageEnd::Keep << 0.f << 0.f;
    QTest::newRow("a heading the page begins with") << Page({Heading(40, 60)}, 62) << PageEnd::Nothing << 0.f << 546.f;
    QTest::newRow("a paragraph's first line at the foot")
        << Page({Start(1, 40, 300, 800), Last(1, 286.5), Start(2, 532.5, 546, 900)}) << PageEnd::Cut << 532.5f << 546.f;
    QTest::newRow("a paragraph's first line heads the page")
        << Page({Start(1, 40, 53.5, 900)}) << PageEnd::Nothing << 0.f << 546.f;
    QTest::newRow("a paragraph with many lines to come") << Page({Start(1, 100, 546, 5000)}) << PageEnd::Keep << 0.f
                                                         << 0.f;
    QTest::newRow("a paragraph near its end") << Page({Start(1, 400, 546, 600)}) << PageEnd::Probe << 546.f << 570.f;
    QTest::newRow("text going on from the page before") << Page({}) << PageEnd::Keep << 0.f << 0.f;
    QTest::newRow("only the blank before a last word")
        << Page({Start(1, 40, 300, 800), Last(1, 286.5), Start(2, 532.5, 546, 900), BlankBeforeLast(2, 532.5)})
        << PageEnd::Cut << 532.5f << 546.f;
}

void TestPageBreaks::judge()
{
    QFETCH(PagePlacement, page);
    QFETCH(PageEnd::Action, action);
    QFETCH(float, from);
    QFETCH(float, to);
    const PageEnd end = KeepRules(kBody, kLineHeight, kLetters).Judge(page);
    QCOMPARE(end.action, action);
    if (action != PageEnd::Keep)
        QVERIFY2(end.y > from && end.y < to, qPrintable(QString::number(end.y)));
}

void TestPageBreaks::judgeProbe_data()
{
    QTest::addColumn<PagePlacement>("page");
    QTest::addColumn<PagePlacement>("probe");
    QTest::addColumn<PageEnd::Action>("action");
    QTest::addColumn<float>("from");
    QTest::addColumn<float>("to");
    QTest::newRow("the last line alone on the next page")
        << Page({Start(1, 400, 546, 600)}) << Page({Start(1, 400, 559.5, 600), Last(1, 546)}) << PageEnd::Cut
        << 519.f << 546.f;
    QTest::newRow("and only two lines on the page")
        << Page({Start(1, 519, 546, 150)}) << Page({Start(1, 519, 559.5, 150), Last(1, 546)}) << PageEnd::Cut
        << 519.f << 532.5f;
    QTest::newRow("two lines or more to come") << Page({Start(1, 400, 546, 600)})
                                                << Page({Start(1, 400, 559.5, 600)}) << PageEnd::Keep << 0.f << 0.f;
    QTest::newRow("only the blank before the last word came")
        << Page({Start(1, 400, 546, 600)}) << Page({Start(1, 400, 559.5, 600), BlankBeforeLast(1, 546)})
        << PageEnd::Keep << 0.f << 0.f;
}

// After a look with room for one more line: the paragraph's last line came
// into it alone.
void TestPageBreaks::judgeProbe()
{
    QFETCH(PagePlacement, page);
    QFETCH(PagePlacement, probe);
    QFETCH(PageEnd::Action, action);
    QFETCH(float, from);
    QFETCH(float, to);
    const PageEnd end = KeepRules(kBody, kLineHeight, kLetters).JudgeProbe(page, probe);
    QCOMPARE(end.action, action);
    if (action != PageEnd::Keep)
        QVERIFY2(end.y > from && end.y < to, qPrintable(QString::number(end.y)));
}

void TestPageBreaks::marksRead_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<bool>("mark");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("paragraph");
    QTest::addColumn<int>("letters");
    QTest::newRow("a paragraph's element") << QByteArray(ParagraphMarkId({12, kStartBlock, 345}).c_str()) << true
                                           << int(kStartBlock) << 12 << 345;
    QTest::newRow("a last word") << QByteArray(ParagraphMarkId({7, kLastWord, 0}).c_str()) << true << int(kLastWord) << 7
                                 << 0;
    QTest::newRow("a first and last word")
        << QByteArray(ParagraphMarkId({3, kStartWord | kLastWord | kAfterBlank, 9}).c_str()) << true
        << int(kStartWord | kLastWord | kAfterBlank) << 3 << 9;
    QTest::newRow("the book's own id") << QByteArray("chapter-1") << false << 0 << 0 << 0;
    QTest::newRow("a heading's id") << QByteArray("norlit-heading-4") << false << 0 << 0 << 0;
}

// Ids the paginator reads back are the marks' and only theirs.
void TestPageBreaks::marksRead()
{
    QFETCH(QByteArray, id);
    QFETCH(bool, mark);
    QFETCH(int, flags);
    QFETCH(int, paragraph);
    QFETCH(int, letters);
    ParagraphMark read;
    QCOMPARE(ReadParagraphMark(id.constData(), read), mark);
    if (mark) {
        QCOMPARE(read.flags, flags);
        QCOMPARE(read.paragraph, paragraph);
        QCOMPARE(read.letters, letters);
    }
}

// Chapters of one to nine one-line paragraphs bring headings to every
// place on the page; none is a page's last line, and every line of text
// is there once.
void TestPageBreaks::headingsOpenTheNextPage()
{
    QByteArray body;
    QStringList expected;
    for (int c = 1; c <= 60; ++c) {
        body += "<h2>Chapter " + QByteArray::number(c) + "</h2>\n";
        expected << QStringLiteral("Chapter %1").arg(c);
        for (int p = 0; p <= c % 9; ++p) {
            body += "<p>Line " + QByteArray::number(c) + "." + QByteArray::number(p) + " of few words.</p>\n";
            expected << QStringLiteral("Line %1.%2 of few words.").arg(c).arg(p);
        }
    }
    QCOMPARE(render(HtmlPage(body), 105, 148).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const QList<QList<PdfLine>> pages = BodyLines(pdf);
    QVERIFY(pages.size() > 10);
    int headingsAtTop = 0;
    for (int page = 0; page + 1 < pages.size(); ++page) {
        QVERIFY(!pages[page].isEmpty());
        const QString last = pages[page].last().text;
        QVERIFY2(!last.startsWith(QStringLiteral("Chapter")),
                 qPrintable(QStringLiteral("page %1: %2").arg(page).arg(last)));
        headingsAtTop += pages[page + 1].first().text.startsWith(QStringLiteral("Chapter"));
    }
    QVERIFY(headingsAtTop >= 2);
    const QString text = AllText(pdf);
    for (const QString &line : expected)
        QCOMPARE(text.count(line + u' '), 1);
}

// Paragraphs of three to twelve lines: no page ends on a paragraph's first
// line or leaves its last line alone at the top of the next page, and every
// word is there.
void TestPageBreaks::noLonelyLines()
{
    QByteArray body;
    QStringList words;
    for (int p = 1; p <= 80; ++p) {
        const QByteArray paragraph = Paragraph(p, 18 + (p * 13) % 70);
        body += "<p>" + paragraph + "</p>\n";
        words << QString::fromLatin1(paragraph).split(u' ');
    }
    QCOMPARE(render(HtmlPage(body), 105, 148).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const QList<QList<PdfLine>> pages = BodyLines(pdf);
    QVERIFY(pages.size() > 10);
    const QString lonely = LonelyLine(pages);
    QVERIFY2(lonely.isEmpty(), qPrintable(lonely));
    const QString missing = MissingWord(words, pdf);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

// A heading taller than a page, and a heading over a picture that fills
// most of a page, are laid out as they come, all their text there.
void TestPageBreaks::tallHeadingsAndPictures()
{
    QByteArray tall;
    for (int w = 0; w < 150; ++w)
        tall += "heading" + QByteArray::number(w) + ' ';
    QVERIFY(WriteAll(dir->filePath(QStringLiteral("page/picture.png")), BlankBitmapPng(600, 700)));
    QByteArray body = "<p>" + Paragraph(1, 40) + "</p><h1 style=\"font-size:3em\">" + tall + "</h1><p>"
                      + Paragraph(2, 40) + "</p>";
    for (int p = 3; p < 9; ++p)
        body += "<p>" + Paragraph(p, 30) + "</p>";
    body += "<h2>Pictured</h2><p><img src=\"picture.png\"></p><p>" + Paragraph(9, 30) + "</p>";
    QCOMPARE(render(HtmlPage(body), 105, 148).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const QString text = AllText(pdf);
    QVERIFY(text.contains(QStringLiteral("heading0 ")) && text.contains(QStringLiteral("heading149 ")));
    for (int p = 1; p <= 9; ++p)
        QVERIFY(text.contains(QStringLiteral("E%1x.").arg(p)));
    QVERIFY(text.contains(QStringLiteral("Pictured")));
}

void TestPageBreaks::picturesTakeTheRoomLeft_data()
{
    QTest::addColumn<double>("textShare");   // of the text area's height, above the picture
    QTest::addColumn<int>("page");           // where the picture lies
    QTest::addColumn<double>("leastScale");  // of its own size
    QTest::addColumn<double>("mostScale");
    QTest::newRow("room for more than half of it") << 0.35 << (kPicturesFitTheRoomLeft ? 0 : 1)
                                                    << (kPicturesFitTheRoomLeft ? 0.5 : 0.98)
                                                    << (kPicturesFitTheRoomLeft ? 0.95 : 1.02);
    QTest::newRow("room for less than half of it") << 0.75 << 1 << 0.98 << 1.02;
}

// A picture taller than the room left below a page's text is shown in that
// room, smaller, when it keeps at least half its size there (where MuPDF
// leaves the room below it free); else it opens the next page at its size.
// The text after it follows it.
void TestPageBreaks::picturesTakeTheRoomLeft()
{
    QFETCH(double, textShare);
    QFETCH(int, page);
    QFETCH(double, leastScale);
    QFETCH(double, mostScale);
    const PageGeometry geometry = MakePageGeometry(105, 148);
    const double height = geometry.textArea.y1 - geometry.textArea.y0;
    const int lines = int(textShare * height / (geometry.bodyPoints * kBodyLineHeight));
    QByteArray body;
    for (int line = 0; line < lines; ++line)
        body += "<div>Line " + QByteArray::number(line) + ".</div>\n";
    // 96 pixels to the inch: 0.8 of the text area's height.
    const int pixels = int(0.8 * height * 96 / 72);
    QVERIFY(WriteAll(dir->filePath(QStringLiteral("page/picture.png")), BlankBitmapPng(pixels / 4, pixels)));
    body += "<div><img src=\"picture.png\"></div><p>" + Paragraph(1, 30) + "</p>";
    QCOMPARE(render(HtmlPage(body), 105, 148).exitCode, 0);
    PdfInspection pdf(pdfPath());
    QVERIFY(pdf.text(0).contains(QStringLiteral("Line %1.").arg(lines - 1)));
    QVERIFY(pdf.pictures(1 - page).isEmpty());
    const QList<PdfPicture> pictures = pdf.pictures(page);
    QCOMPARE(pictures.size(), 1);
    const double scale = pictures[0].box.height() / (0.8 * height);
    QVERIFY2(scale >= leastScale && scale <= mostScale, qPrintable(QString::number(scale)));
    QVERIFY(pictures[0].box.bottom() <= geometry.textArea.y1 + 0.5);
    QVERIFY(AllText(pdf).contains(QStringLiteral("E1x.")));
}

void TestPageBreaks::picturesLeaveNoLonelyLines_data()
{
    QTest::addColumn<double>("textShare");  // of the text area's height, above the picture
    QTest::addColumn<int>("lines");         // of the paragraph after it
    QTest::addColumn<int>("page");          // where the picture lies
    QTest::newRow("two lines after a picture in half the room") << 0.45 << 2 << 1;
    QTest::newRow("two lines after a picture in most of the room") << 0.3 << 2 << 1;
    QTest::newRow("five lines after it") << 0.35 << 5 << 1;
    QTest::newRow("a line after it, which ends there") << 0.35 << 1 << (kPicturesFitTheRoomLeft ? 0 : 1);
}

// A picture in a paragraph of its own, shown smaller in the room left below
// a page's text: MuPDF fits it to the room less the paragraphs' margins,
// which leaves a line free below it whatever the room. The picture takes
// the room only where the paragraph after it is not split there; it is
// shown once, beside all the text.
void TestPageBreaks::picturesLeaveNoLonelyLines()
{
    QFETCH(double, textShare);
    QFETCH(int, lines);
    QFETCH(int, page);
    const PageGeometry geometry = MakePageGeometry(105, 148);
    const double height = geometry.textArea.y1 - geometry.textArea.y0;
    const double lineHeight = geometry.bodyPoints * kBodyLineHeight;
    const double lineLetters = (geometry.textArea.x1 - geometry.textArea.x0) / (geometry.bodyPoints * kAverageCharacterEm);
    QByteArray body;
    for (int line = 0; line < int(textShare * height / (2 * lineHeight)); ++line)
        body += "<p>Line " + QByteArray::number(line) + ".</p>\n";
    const int pixels = int(0.8 * height * 96 / 72);
    QVERIFY(WriteAll(dir->filePath(QStringLiteral("page/picture.png")), BlankBitmapPng(pixels / 2, pixels)));
    // Words of eight letters with their blanks, about.
    const QByteArray after = Paragraph(1, std::max(1, int((lines - 0.5) * lineLetters / 8)));
    const QByteArray next = Paragraph(2, 20);
    body += "<p><img src=\"picture.png\"></p>\n<p>" + after + "</p>\n<p>" + next + "</p>";
    QCOMPARE(render(HtmlPage(body), 105, 148).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const QList<QList<PdfLine>> pages = BodyLines(pdf);
    const QString lonely = LonelyLine(pages);
    QVERIFY2(lonely.isEmpty(), qPrintable(lonely));
    for (int other = 0; other < pdf.pageCount(); ++other)
        QCOMPARE(pdf.pictures(other).size(), other == page ? 1 : 0);
    const QString missing = MissingWord(QString::fromLatin1(after + ' ' + next).split(u' '), pdf);
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

void TestPageBreaks::tallPicturesLeaveRoomForMargins_data()
{
    QTest::addColumn<QByteArray>("style");
    QTest::addColumn<double>("ownShare");  // the height it asks for, of the text area's; 0: none
    QTest::newRow("no style") << QByteArray() << 0.0;
    QTest::newRow("a line height") << QByteArray("line-height:1.2") << 0.0;
    QTest::newRow("a largest width") << QByteArray("max-width:100% !important") << 0.0;
    QTest::newRow("a least height") << QByteArray("min-height:2em") << 0.0;
    QTest::newRow("a height inside a quoted name") << QByteArray("font-family:'Height;height:9pt'") << 0.0;
    QTest::newRow("an automatic height") << QByteArray("height: AUTO !important") << 0.0;
    QTest::newRow("a height of its own") << QByteArray("margin:0;height:HIGHpt") << 0.5;
    QTest::newRow("a width of its own") << QByteArray("max-height:100%; width : WIDEpt") << 0.6;
}

// A picture taller than the text area is laid out a few lines shorter
// than it, so that any MuPDF finds a page for it with its margins, unless
// its width or height is the book's own; other sizes in its style are not.
void TestPageBreaks::tallPicturesLeaveRoomForMargins()
{
    QFETCH(QByteArray, style);
    QFETCH(double, ownShare);
    const PageGeometry geometry = MakePageGeometry(105, 148);
    const double height = geometry.textArea.y1 - geometry.textArea.y0;
    // About four times as high as wide, and half as high again as the text area.
    const int pixels = int(1.5 * height * 96 / 72);
    QVERIFY(WriteAll(dir->filePath(QStringLiteral("page/picture.png")), BlankBitmapPng(pixels / 4, pixels)));
    const double width = ownShare * height * (pixels / 4) / pixels;
    const QByteArray own = style.replace("HIGH", QByteArray::number(ownShare * height, 'f', 2))
                               .replace("WIDE", QByteArray::number(width, 'f', 2));
    const QByteArray body = "<div><img src=\"picture.png\" style=\"" + own + "\"></div><p>" + Paragraph(1, 10) + "</p>";
    QCOMPARE(render(HtmlPage(body), 105, 148).exitCode, 0);
    PdfInspection pdf(pdfPath());
    const QList<PdfPicture> pictures = pdf.pictures(0);
    QCOMPARE(pictures.size(), 1);
    const double expected = ownShare > 0 ? ownShare * height : PictureFitter::MaxHeight(geometry);
    QVERIFY2(std::abs(pictures[0].box.height() - expected) < 1,
             qPrintable(QStringLiteral("%1, not %2").arg(pictures[0].box.height()).arg(expected)));
    QVERIFY(AllText(pdf).contains(QStringLiteral("E1x.")));
}

QTEST_GUILESS_MAIN(TestPageBreaks)
#include "test_page_breaks.moc"
