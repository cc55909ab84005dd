/*
 * Tests how GIF references in an HTML page are turned into references to JPEG copies, first as a
 * plain change of bytes and then through real files. RewriteImageRefs runs over a table of inputs;
 * ReplaceGifImages and ConvertGifsToJpeg work in a temporary folder that init() makes anew before
 * each test, so a listing of that folder shows just what a call added. Fixtures go in through
 * gif() and WriteAll, and results come back as bytes from ReadOrMark or as decoded pictures.
 * Pictures in one test have different sizes, so the size of a JPEG tells which GIF it was made
 * from.
 */
#include "TestFiles.h"
#include "PrivateHome.h"
#include "GifFixture.h"
#include "ImageRewrite.h"
#include "TmpfsMount.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Literal bytes, NULs included.
template <size_t N>
QByteArray Bytes(const char (&text)[N])
{
    // N counts the NUL that ends the literal, so N - 1 drops that one and keeps those inside.
    // Without the explicit length the text would end at its first NUL.
    return QByteArray(text, N - 1);
}

// A page that cannot be opened gives a marker instead of an empty array, so a test that expects an
// empty page does not pass when the page is missing.
QByteArray ReadOrMark(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// JPEG is lossy, so the colour checks take ranges: here a channel may be up to 19 below 255, and
// 235 already fails.
bool IsWhite(QRgb c)
{
    return qRed(c) > 235 && qGreen(c) > 235 && qBlue(c) > 235;
}

bool IsRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}

bool IsBlue(QRgb c)
{
    return qRed(c) < 60 && qGreen(c) < 60 && qBlue(c) > 200;
}

// GIF stores numbers low byte first: 9000 is 0x2328 and goes out as 0x28, 0x23. Only the low 16
// bits are kept.
void AppendLittle16(QByteArray &out, int value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

// A GIF whose logical screen is width x height around one grey pixel: Qt
// decodes the whole screen, yet reports the frame's size.
QByteArray GifScreen(int width, int height)
{
    // The file takes 35 bytes whatever the screen size (6 + 4 + 9 + 10 + 6), so a huge picture
    // costs nothing to write.
    QByteArray gif("GIF89a");
    AppendLittle16(gif, width);
    AppendLittle16(gif, height);
    // The lengths are given because these pieces contain NULs, at which append() would otherwise
    // stop.
    gif.append("\x80\x00\x00\x80\x80\x80\xff\xff\xff", 9);
    gif.append(",\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    gif.append("\x02\x02\x44\x01\x00;", 6);
    return gif;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data fills the table for the slot it is named after, which then runs once per row, with init()
// before each row.
class TestImageRewrite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void rewriteImageRefs_data();
    void rewriteImageRefs();

    void gifFixtureDecodes();

    void writesJpegsBesideUnchangedPage();
    void transparentPixelsBecomeWhite();
    void pageSpellingOfGifFoundFirst();
    void pageSpellingThenFoldedSpelling();
    void unreadablePageWritesNothing_data();
    void unreadablePageWritesNothing();
    void readErrorIsFailure();
    void pageWithoutGifsCopiedByteForByte_data();
    void pageWithoutGifsCopiedByteForByte();
    void lengthGrowsTwoBytesPerRewrite();
    void samePictureTwiceReplacesOldJpeg();
    void folderInValueNeedsExistingFolder();
    void nonAsciiNamesAreUtf8();
    void existingNewPageReplaced();
    void convertGifsToJpegOnList();
    void gifOverBudgetLeftOutOfPage();
    void largeGifWithinBudgetConverted();
    void fullDiskWritesNoPage_data();
    void fullDiskWritesNoPage();

private:
    QString folder() const { return m_dir->path(); }
    QString pathOf(const QString &name) const { return folder() + QLatin1Char('/') + name; }
    // A failed QVERIFY returns from this helper only: the test is marked as failed, but its
    // remaining lines still run.
    void gif(const QString &name, int w, int h, bool withHole = false)
    {
        QVERIFY(WriteGif(pathOf(name), MakeGifPicture(w, h, withHole)));
    }

    // Assigning a new folder in init() deletes the previous one with all its files, so tests need
    // not clean up after themselves.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestImageRewrite::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
}

void TestImageRewrite::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// The entries column holds each rewritten value with .GIF folded to .gif, but before the prefix
// and the new extension: pic.GIF is listed as pic.gif and appears in the page as __pic.jpg.
void TestImageRewrite::rewriteImageRefs_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QList<QByteArray>>("entries");

    using L = QList<QByteArray>;
    QTest::newRow("upper-case extension folded")
        << QByteArray(R"(<img src="pic.GIF">)") << QByteArray(R"(<img src="__pic.jpg">)") << L{"pic.gif"};
    // Just the two spellings .gif and .GIF count; a value with neither is left alone and not
    // listed.
    QTest::newRow("mixed case untouched")
        << QByteArray(R"(<img src="a.Gif"><img src="b.gIF">)")
        << QByteArray(R"(<img src="a.Gif"><img src="b.gIF">)") << L{};
    QTest::newRow("every .gif replaced")
        << QByteArray(R"(src="x.gif.gif")") << QByteArray(R"(src="__x.jpg.jpg")") << L{"x.gif.gif"};
    // Folding comes first, so A.GIF.gif is listed as A.gif.gif and both extensions then become
    // .jpg. The rest of the name keeps its case.
    QTest::newRow(".GIF and .gif in one value")
        << QByteArray(R"(src="A.GIF.gif")") << QByteArray(R"(src="__A.jpg.jpg")") << L{"A.gif.gif"};
    // The query stays in the listed entry too, so an entry is not necessarily the name of a file.
    QTest::newRow("query kept")
        << QByteArray(R"(src="a.gif?v=1")") << QByteArray(R"(src="__a.jpg?v=1")") << L{"a.gif?v=1"};
    QTest::newRow(".gif not at the end")
        << QByteArray(R"(src="a.gif.png")") << QByteArray(R"(src="__a.jpg.png")") << L{"a.gif.png"};
    // The prefix goes before the whole value, which names another folder, __images, and not
    // another file in images. folderInValueNeedsExistingFolder() shows what follows from that.
    QTest::newRow("prefix before the folder part")
        << QByteArray(R"(<img src="images/p.gif" alt="p">)")
        << QByteArray(R"(<img src="__images/p.jpg" alt="p">)") << L{"images/p.gif"};
    QTest::newRow("empty value")
        << QByteArray(R"(<img src=""><img src="">)") << QByteArray(R"(<img src=""><img src="">)") << L{};
    QTest::newRow("unclosed quote ends the scan")
        << QByteArray(R"(<img src="a.gif"><img src="b.gif)")
        << QByteArray(R"(<img src="__a.jpg"><img src="b.gif)") << L{"a.gif"};
    // Tags are not parsed: a value ends at the next double quote, wherever that is, so markup can
    // end up in an entry.
    QTest::newRow("value runs to the next quote")
        << QByteArray(R"(<p src="x.gif>t</p><i title="y">)")
        << QByteArray(R"(<p src="__x.jpg>t</p><i title="y">)") << L{"x.gif>t</p><i title="};
    QTest::newRow("no src at all")
        << QByteArray("<html><body><p>gif.gif src=</p></body></html>\r\n")
        << QByteArray("<html><body><p>gif.gif src=</p></body></html>\r\n") << L{};
    // Duplicates are listed as often as they occur.
    QTest::newRow("two references to one picture")
        << QByteArray(R"(<img src="p.gif"><img src="p.gif">)")
        << QByteArray(R"(<img src="__p.jpg"><img src="__p.jpg">)") << L{"p.gif", "p.gif"};
    // The search is for the exact bytes src=" so upper case, single quotes, no quotes or spaces
    // around the equals sign do not match.
    QTest::newRow("other spellings of the attribute not matched")
        << QByteArray(R"(<img SRC="a.gif"><img src='b.gif'><img src=c.gif><img src = "d.gif">)")
        << QByteArray(R"(<img SRC="a.gif"><img src='b.gif'><img src=c.gif><img src = "d.gif">)") << L{};
    QTest::newRow("found in comments and text")
        << QByteArray(R"(<!-- src="c.gif" --> say src="t.GIF" here)")
        << QByteArray(R"(<!-- src="__c.jpg" --> say src="__t.jpg" here)") << L{"c.gif", "t.gif"};
    // The first value is the text src= up to the next quote. It holds no GIF, so the search goes
    // on inside it and finds q.gif; skipping the whole value would miss that reference.
    QTest::newRow("search resumes inside an untouched value")
        << QByteArray(R"(<a src="src="q.gif">)") << QByteArray(R"(<a src="src="__q.jpg">)") << L{"q.gif"};
    // Here the first value, x.gif src=, is rewritten and the search goes on after it. What is left
    // starts at the quote before y.gif, so that name is not found.
    QTest::newRow("search resumes past a rewritten value")
        << QByteArray(R"(<a src="x.gif src="y.gif">)") << QByteArray(R"(<a src="__x.jpg src="y.gif">)")
        << L{"x.gif src="};
    QTest::newRow("adjacent attributes")
        << QByteArray(R"(src="a.gif"src="b.GIF")") << QByteArray(R"(src="__a.jpg"src="__b.jpg")")
        << L{"a.gif", "b.gif"};
    // The byte 0xff cannot occur in UTF-8, so a page that was decoded to text and encoded again
    // would not come back the same.
    QTest::newRow("bytes beyond ASCII and NUL kept")
        << Bytes("\xff\0<img src=\"\xc3\xa9t\xc3\xa9.gif\">\0\r\n")
        << Bytes("\xff\0<img src=\"__\xc3\xa9t\xc3\xa9.jpg\">\0\r\n") << L{"\xc3\xa9t\xc3\xa9.gif"};
    QTest::newRow("empty text") << QByteArray() << QByteArray() << L{};
}

void TestImageRewrite::rewriteImageRefs()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(QList<QByteArray>, entries);

    QByteArray html = input;
    // The list starts with an entry of its own to show that new ones are appended and old ones
    // kept.
    QList<QByteArray> list{"earlier"};
    RewriteImageRefs(html, list);

    QCOMPARE(html, expected);
    QCOMPARE(list, QList<QByteArray>{"earlier"} + entries);
    // Each rewritten value grows by the two bytes of the prefix, since .gif and .jpg are equally
    // long. Rows without entries must keep their length.
    QCOMPARE(html.size(), input.size() + 2 * entries.size());
}

// Checks the fixture itself, since the tests below rely on its red left side and on the hole
// reaching the bottom right corner.
void TestImageRewrite::gifFixtureDecodes()
{
    gif("f.gif", 9, 5, true);
    const QImage image(pathOf("f.gif"), "GIF");
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(9, 5));
    QVERIFY(IsRed(image.pixel(0, 0)));
    QCOMPARE(qAlpha(image.pixel(8, 4)), 0);
}

void TestImageRewrite::writesJpegsBesideUnchangedPage()
{
    gif("pic.gif", 12, 8);
    gif("b.gif", 20, 10);
    // The three references cover a file that exists only in the folded spelling, one that does not
    // exist, and one spelled as in the page.
    const QByteArray page = "<html>\n<img src=\"pic.GIF\">\n<img src=\"gone.gif\">\n<img src=\"b.gif\">\n</html>\n";
    QVERIFY(WriteAll(pathOf("book.html"), page));

    const QString result = ReplaceGifImages(pathOf("book.html"));

    QCOMPARE(result, pathOf("new_book.html"));
    QCOMPARE(ReadOrMark(pathOf("book.html")), page);
    // The reference to the missing picture is rewritten as well, although no JPEG is made for it.
    QCOMPARE(ReadOrMark(result),
             QByteArray("<html>\n<img src=\"__pic.jpg\">\n<img src=\"__gone.jpg\">\n<img src=\"__b.jpg\">\n</html>\n"));
    QCOMPARE(FolderEntries(folder()),
             QStringList({"__b.jpg", "__pic.jpg", "b.gif", "book.html", "new_book.html", "pic.gif"}));

    const QByteArray jpegMagic("\xff\xd8\xff", 3);
    QVERIFY(ReadOrMark(pathOf("__pic.jpg")).startsWith(jpegMagic));
    const QImage pic(pathOf("__pic.jpg"), "JPEG");
    QCOMPARE(pic.size(), QSize(12, 8));
    // The samples lie near the left and right edges, away from the border between the colours,
    // where JPEG blurs them.
    QVERIFY(IsRed(pic.pixel(1, 4)));
    QVERIFY(IsBlue(pic.pixel(10, 4)));
    QCOMPARE(QImage(pathOf("__b.jpg"), "JPEG").size(), QSize(20, 10));
}

void TestImageRewrite::transparentPixelsBecomeWhite()
{
    gif("clear.gif", 16, 8, true);
    QVERIFY(WriteAll(pathOf("p.html"), R"(<img src="clear.gif">)"));

    QVERIFY(!ReplaceGifImages(pathOf("p.html")).isEmpty());

    // JPEG has no alpha channel, so the transparent pixels of the GIF must be given a colour.
    const QImage jpeg(pathOf("__clear.jpg"), "JPEG");
    QCOMPARE(jpeg.size(), QSize(16, 8));
    QVERIFY(IsRed(jpeg.pixel(2, 4)));
    QVERIFY(IsWhite(jpeg.pixel(13, 4)));
    QVERIFY(IsWhite(jpeg.pixel(15, 0)));
}

void TestImageRewrite::pageSpellingOfGifFoundFirst()
{
    // Two files whose names differ only in case need a case-sensitive file system. The size 30 x 6
    // shows that the spelling in the page was tried before the folded one.
    gif("shout.GIF", 30, 6);
    gif("shout.gif", 7, 3);
    QVERIFY(WriteAll(pathOf("p.html"), R"(<img src="shout.GIF">)"));

    ReplaceGifImages(pathOf("p.html"));

    QCOMPARE(QImage(pathOf("__shout.jpg"), "JPEG").size(), QSize(30, 6));
}

void TestImageRewrite::pageSpellingThenFoldedSpelling()
{
    gif("only.GIF", 11, 4);
    gif("lower.gif", 5, 9);
    // only.GIF is found as spelled and lower.GIF by its folded name. The third reference,
    // only.gif, has no file, and its failure must leave the __only.jpg of the first in place.
    QVERIFY(WriteAll(pathOf("p.html"), R"(<img src="only.GIF"><img src="lower.GIF"><img src="only.gif">)"));

    ReplaceGifImages(pathOf("p.html"));

    QCOMPARE(QImage(pathOf("__only.jpg"), "JPEG").size(), QSize(11, 4));
    QCOMPARE(QImage(pathOf("__lower.jpg"), "JPEG").size(), QSize(5, 9));
}

void TestImageRewrite::unreadablePageWritesNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("makeFolder");
    QTest::newRow("missing page") << "none.html" << false;
    QTest::newRow("folder instead of page") << "dir.html" << true;
}

void TestImageRewrite::unreadablePageWritesNothing()
{
    QFETCH(QString, name);
    QFETCH(bool, makeFolder);
    gif("pic.gif", 4, 4);
    if (makeFolder)
        QVERIFY(QDir(folder()).mkdir(name));
    // Taken after the folder is made, so that any difference comes from the call.
    const QStringList before = FolderEntries(folder());

    QCOMPARE(ReplaceGifImages(pathOf(name)), QString());

    QCOMPARE(FolderEntries(folder()), before);
}

// Offset 0 of this Linux file stands for address 0 of the process, which is not mapped. A failed
// read must not pass for an empty page, which is a valid one.
void TestImageRewrite::readErrorIsFailure()
{
    // Opens, but reading its first byte fails.
    QCOMPARE(ReplaceGifImages(QStringLiteral("/proc/self/mem")), QString());
}

void TestImageRewrite::pageWithoutGifsCopiedByteForByte_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::newRow("empty") << QByteArray();
    // The name a.gif stands in plain text here, not in a src value, so it is no reference.
    QTest::newRow("no src") << Bytes("<html>\r\n<p>\xe2\x82\xac a.gif</p>\0\r\n</html>");
    QTest::newRow("src without gif") << QByteArray("<img src=\"a.png\">\n<img src=\"b.Gif\">\n");
}

void TestImageRewrite::pageWithoutGifsCopiedByteForByte()
{
    QFETCH(QByteArray, page);
    QVERIFY(WriteAll(pathOf("p.html"), page));

    const QString result = ReplaceGifImages(pathOf("p.html"));

    // The new page is written even when there is nothing to replace, so the caller gets a path it
    // can use in either case.
    QCOMPARE(result, pathOf("new_p.html"));
    QVERIFY(QFile::exists(result));
    QCOMPARE(ReadOrMark(result), page);
    QCOMPARE(FolderEntries(folder()), QStringList({"new_p.html", "p.html"}));
}

void TestImageRewrite::lengthGrowsTwoBytesPerRewrite()
{
    // The mixed line ends would change the length if the page were read or written in text mode.
    // Three references add 3 * 2 = 6 bytes, though none of the pictures exists.
    const QByteArray page = "<p>\r\n<img src=\"a.gif\">\r\n<img src=\"b.GIF\">\n\r<img src=\"c/d.gif?x\">\r\n";
    QVERIFY(WriteAll(pathOf("p.html"), page));

    const QString result = ReplaceGifImages(pathOf("p.html"));

    QCOMPARE(QFileInfo(result).size(), qint64(page.size() + 3 * 2));
}

void TestImageRewrite::samePictureTwiceReplacesOldJpeg()
{
    gif("p.gif", 6, 6);
    // The old file is no picture, so decoding __p.jpg at 6 x 6 proves that it was replaced.
    QVERIFY(WriteAll(pathOf("__p.jpg"), "stale"));
    QVERIFY(WriteAll(pathOf("p.html"), R"(<img src="p.gif"><img src="p.gif">)"));

    const QString result = ReplaceGifImages(pathOf("p.html"));

    QCOMPARE(ReadOrMark(result), QByteArray(R"(<img src="__p.jpg"><img src="__p.jpg">)"));
    QCOMPARE(QImage(pathOf("__p.jpg"), "JPEG").size(), QSize(6, 6));
}

void TestImageRewrite::folderInValueNeedsExistingFolder()
{
    QVERIFY(QDir(folder()).mkdir("images"));
    gif("images/p.gif", 8, 2);
    QVERIFY(WriteAll(pathOf("p.html"), R"(<img src="images/p.gif">)"));

    // Without a folder __images the JPEG cannot be saved, and the call neither creates the folder
    // nor puts the copy in images. Once the folder exists, the same call succeeds.
    ReplaceGifImages(pathOf("p.html"));
    QVERIFY(!QFileInfo::exists(pathOf("__images")));
    QCOMPARE(FolderEntries(pathOf("images")), QStringList{"p.gif"});

    QVERIFY(QDir(folder()).mkdir("__images"));
    ReplaceGifImages(pathOf("p.html"));
    QCOMPARE(QImage(pathOf("__images/p.jpg"), "JPEG").size(), QSize(8, 2));
}

void TestImageRewrite::nonAsciiNamesAreUtf8()
{
    gif(QString::fromUtf8("\xc3\xa9t\xc3\xa9.gif"), 3, 5);
    // The page has .GIF and the file .gif, so folding must also work in a name with bytes beyond
    // ASCII.
    QVERIFY(WriteAll(pathOf("p.html"), "<img src=\"\xc3\xa9t\xc3\xa9.GIF\">"));

    ReplaceGifImages(pathOf("p.html"));

    QCOMPARE(QImage(pathOf(QString::fromUtf8("__\xc3\xa9t\xc3\xa9.jpg")), "JPEG").size(), QSize(3, 5));
}

void TestImageRewrite::existingNewPageReplaced()
{
    // The old page has 41 bytes and the new one 19; if the file were not cut to length, the end of
    // the old text would remain.
    QVERIFY(WriteAll(pathOf("new_p.html"), "an older and longer page than the new one"));
    QVERIFY(WriteAll(pathOf("p.html"), R"(<img src="x.gif">)"));

    const QString result = ReplaceGifImages(pathOf("p.html"));

    QCOMPARE(ReadOrMark(result), QByteArray(R"(<img src="__x.jpg">)"));
    QCOMPARE(FolderEntries(folder()), QStringList({"new_p.html", "p.html"}));
}

void TestImageRewrite::convertGifsToJpegOnList()
{
    gif("a.gif", 10, 3);
    gif("b.gif.gif", 4, 4);
    QVERIFY(WriteAll(pathOf("text.gif"), "not a picture"));

    // A missing file and one that is no picture are passed over without ending the run: b.gif.gif
    // comes last and is still converted. Its copy, __b.jpg.jpg, is named by the same rule as
    // references in a page.
    ConvertGifsToJpeg(folder(), {"a.gif", "missing.gif", "text.gif", "b.gif.gif"});

    QCOMPARE(QImage(pathOf("__a.jpg"), "JPEG").size(), QSize(10, 3));
    QCOMPARE(QImage(pathOf("__b.jpg.jpg"), "JPEG").size(), QSize(4, 4));
    QCOMPARE(FolderEntries(folder()), QStringList({"__a.jpg", "__b.jpg.jpg", "a.gif", "b.gif.gif", "text.gif"}));
}

void TestImageRewrite::gifOverBudgetLeftOutOfPage()
{
    QVERIFY(WriteAll(pathOf("bomb.gif"), GifScreen(9000, 9000)));
    gif("small.gif", 6, 4);
    // bomb.gif has 81 million pixels. Both references to it go, in either spelling, each together
    // with the space before it, while the tab before the src that stays is kept. A missing picture
    // is treated differently: its reference stays, as writesJpegsBesideUnchangedPage() shows.
    const QByteArray page = "<p><img src=\"bomb.gif\" alt=\"b\"/>\n<img\tsrc=\"small.gif\"/>"
                            "<img alt=\"c\" src=\"bomb.GIF\"></p>";
    QVERIFY(WriteAll(pathOf("p.html"), page));

    const QString result = ReplaceGifImages(pathOf("p.html"));

    QCOMPARE(result, pathOf("new_p.html"));
    // Not decoded, no JPEG, and no reference the renderer would show as broken.
    QCOMPARE(ReadOrMark(result), QByteArray("<p><img alt=\"b\"/>\n<img\tsrc=\"__small.jpg\"/><img alt=\"c\"></p>"));
    QCOMPARE(FolderEntries(folder()), QStringList({"__small.jpg", "bomb.gif", "new_p.html", "p.html", "small.gif"}));
}

void TestImageRewrite::largeGifWithinBudgetConverted()
{
    // 36 million pixels: over Qt's own default limit, within the budget.
    QVERIFY(WriteAll(pathOf("wide.gif"), GifScreen(6000, 6000)));
    QVERIFY(WriteAll(pathOf("p.html"), R"(<img src="wide.gif">)"));

    const QString result = ReplaceGifImages(pathOf("p.html"));

    QCOMPARE(ReadOrMark(result), QByteArray(R"(<img src="__wide.jpg">)"));
    // QImageReader takes the size from the header, so the 36 million pixels need not be decoded
    // again.
    QCOMPARE(QImageReader(pathOf("__wide.jpg"), "JPEG").size(), QSize(6000, 6000));
}

void TestImageRewrite::fullDiskWritesNoPage_data()
{
    QTest::addColumn<int>("gifSide");
    QTest::addColumn<int>("pageBytes");
    // Both rows run with 64 KB free. The noisy 1500 x 1500 picture makes a JPEG too big for that;
    // in the second row the 12 x 12 copy fits, but the page of 400000 bytes does not.
    QTest::newRow("while a JPEG copy is written") << 1500 << 100;
    QTest::newRow("while the page is written") << 12 << 400000;
}

// A write that fails for want of room says so, and leaves no page (and no
// part of one) behind.
void TestImageRewrite::fullDiskWritesNoPage()
{
    QFETCH(int, gifSide);
    QFETCH(int, pageBytes);
    const QString disk = pathOf("disk");
    QVERIFY(QDir().mkdir(disk));
    TmpfsMount mount(disk, 8 * 1024 * 1024);
    // Where a tmpfs cannot be mounted the test is skipped with the reason, not failed.
    if (!mount.Mounted())
        QSKIP(qPrintable(mount.Error()));
    QImage noise(gifSide, gifSide, QImage::Format_Indexed8);
    noise.setColorCount(256);
    for (int i = 0; i < 256; ++i)
        noise.setColor(i, qRgb(i, (i * 7) & 255, (i * 13) & 255));
    // Neighbouring pixels jump about the palette, as in 0 at (0, 0), 31 at (1, 0) and 49 at (1,
    // 1), so the picture compresses badly and its JPEG stays large.
    for (int y = 0; y < gifSide; ++y)
        for (int x = 0; x < gifSide; ++x)
            noise.setPixel(x, y, uint((x * 31 + y * 17 + x * y) & 255));
    QVERIFY(WriteGif(disk + QStringLiteral("/pic.gif"), noise));
    QVERIFY(WriteAll(disk + QStringLiteral("/p.html"),
                     "<img src=\"pic.gif\">" + QByteArray(pageBytes, 'x')));
    // The room is taken only now, since the GIF and the page must be on the disk first.
    QVERIFY(LeaveRoom(disk, 64 * 1024));

    QString writeError;
    const QString result = ReplaceGifImages(disk + QStringLiteral("/p.html"), &writeError);
    // The path comes back even though the write failed. Only writeError tells of the failure; an
    // empty result stands for a page that could not be read.
    QCOMPARE(result, disk + QStringLiteral("/new_p.html"));
    QCOMPARE(writeError, QStringLiteral("No space left on device"));
    QVERIFY(!QFileInfo::exists(result));
    QCOMPARE(FolderEntries(disk).filter(QStringLiteral(".tessaly-")), QStringList());
}

// The class is defined in this source file, so the moc output must be included below it for its
// meta-object to be built.
QTEST_MAIN(TestImageRewrite)
#include "test_image_rewrite.moc"
