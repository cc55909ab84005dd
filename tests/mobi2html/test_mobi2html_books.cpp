// The unpacker on books made for the purpose: hostile, damaged or merely
// imperfect ones.
#include "BookDamage.h"
#include "BookWriter.h"
#include "KindleSamples.h"
#include "PageInspection.h"
#include "PrivateHome.h"
#include "TestFiles.h"

#include <QColor>
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray standardError;
    QByteArray page;
    QByteArray carriedPdf;  // the PDF of a Print Replica book, beside the page
    QStringList files;  // what the output folder holds
};

// Runs the unpacker on the book as the pipeline does: a scratch name, a
// folder that does not exist yet.
Run Unpack(const QByteArray &book)
{
    Run run;
    QTemporaryDir temp;
    const QString path = temp.path() + "/tmpmobi1.mobi";
    const QString folder = temp.path() + "/html";
    if (!WriteAll(path, book))
        return run;
    QProcess process;
    process.start(QCoreApplication::applicationDirPath() + "/core/mobi2html", {path, folder});
    run.finished = process.waitForFinished(120000);
    run.status = process.exitStatus();
    run.exitCode = process.exitCode();
    run.standardError = process.readAllStandardError() + process.readAllStandardOutput();
    run.page = ReadAll(folder + "/tmpmobi1.html");
    run.carriedPdf = ReadAll(folder + "/tmpmobi1.pdf");
    run.files = FolderEntries(folder);
    return run;
}

BookRecipe Book(const QString &body, const QList<QByteArray> &pictures = {})
{
    BookRecipe recipe;
    recipe.title = "Hostile";
    recipe.authors = {"Someone"};
    recipe.markup = "<html><head></head><body>" + body + "</body></html>";
    recipe.pictures = pictures;
    return recipe;
}

QByteArray Written(const BookRecipe &recipe)
{
    return WriteBook(recipe).bytes;
}

QString TenDigits(quint32 offset)
{
    return QString("%1").arg(offset, 10, 10, QLatin1Char('0'));
}

const QString OneLeftOut = "left out 1 picture too large to print (over 40 million pixels)\n";

} // namespace

Q_DECLARE_METATYPE(Run)

class TestMobi2HtmlBooks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void linkPastTheEndDropped_data();
    void linkPastTheEndDropped();
    void unreadableVersion8LinkDropped();
    void blankTitleTakenFromElsewhere_data();
    void blankTitleTakenFromElsewhere();
    void refusedWithItsReason_data();
    void refusedWithItsReason();
    void libraryNoiseNeverShows();
    void replicaCarriesItsPdf();
    void databaseNameLikeASignature_data();
    void databaseNameLikeASignature();
    void remoteResourcesLeftOut();
    void picturesOverBudgetLeftOut_data();
    void picturesOverBudgetLeftOut();
    void tagSoupKeepsItsText();
};

void TestMobi2HtmlBooks::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
}

void TestMobi2HtmlBooks::linkPastTheEndDropped_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<int>("compression");
    QTest::newRow("UTF-8, plain") << int(BookRecipe::Encoding::Utf8) << int(BookRecipe::Compression::None);
    QTest::newRow("Windows-1252, PalmDOC") << int(BookRecipe::Encoding::Cp1252) << int(BookRecipe::Compression::PalmDoc);
}

void TestMobi2HtmlBooks::linkPastTheEndDropped()
{
    QFETCH(int, encoding);
    QFETCH(int, compression);
    BookRecipe recipe = Book("<p>Caf\u00e9 cr\u00e8me %%target:here%%<b>Here</b></p>"
                         "<p><a filepos=%%filepos:here%%>back</a> <a filepos=0004000000>beyond</a></p>"
                         "<p><img " + PictureRef(0) + "/></p>",
                         {MakeJpeg(40, 30, QColor(10, 20, 200))});
    recipe.encoding = BookRecipe::Encoding(encoding);
    recipe.compression = BookRecipe::Compression(compression);
    const WrittenBook book = WriteBook(recipe);

    const Run run = Unpack(book.bytes);

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.standardError, QByteArray());
    const QString page = QString::fromUtf8(run.page);
    const QString id = TenDigits(book.layout.targets["here"]);
    QVERIFY2(page.contains("<a href=\"#" + id + "\">back</a>"), qPrintable(page));
    QVERIFY(page.contains("<a id=\"" + id + "\"></a><b>Here</b>"));
    QVERIFY(page.contains("<a>beyond</a>"));
    QVERIFY(page.contains("Caf\u00e9 cr\u00e8me"));
    QCOMPARE(DanglingAnchors(run.page), QStringList());
    QCOMPARE(SourceValues(run.page), QStringList{"image00000.jpg"});
    QCOMPARE(run.files, QStringList({"image00000.jpg", "tmpmobi1.html"}));
}

void TestMobi2HtmlBooks::unreadableVersion8LinkDropped()
{
    // libmobi cannot decode the position, so it fails to resolve any link.
    BookRecipe recipe = SampleHybridBook();
    recipe.format = BookRecipe::Format::Kf8;
    recipe.kf8Parts[0] += "<p><a href=\"kindle:pos:fid:0000:off:ZZZZZZZZZZ\">nowhere</a></p>\n";

    const Run run = Unpack(Written(recipe));

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.standardError, QByteArray());
    QVERIFY(run.page.contains("<a>nowhere</a>"));
    QVERIFY(!run.page.contains("kindle:"));
    QVERIFY(run.page.contains("Back to Chapter One"));
    // The pictures are still found by their kindle:embed names.
    QCOMPARE(SourceValues(run.page).size(), 4);
    QCOMPARE(RemoteReferences(run.page), QStringList());
}

void TestMobi2HtmlBooks::blankTitleTakenFromElsewhere_data()
{
    QTest::addColumn<QByteArray>("book");
    QTest::addColumn<QString>("title");

    // libmobi keeps a blank last metadata record, then fails on it.
    BookRecipe full = Book("<p>text</p>");
    full.title = "The Full Name";
    WrittenBook blankRecord = WriteBook(full);
    PutBig32(blankRecord.bytes, blankRecord.layout.exthRecords[503].first() + 4, 8);
    QTest::newRow("title record empty") << blankRecord.bytes << "The Full Name";

    BookRecipe nameless = Book("<p>text</p>");
    nameless.title.clear();
    QByteArray database = Written(nameless);
    database.replace(0, 17, QByteArray("Database_Name\0\0\0\0", 17));
    QTest::newRow("title record and full name empty") << database << "Database Name";
}

void TestMobi2HtmlBooks::blankTitleTakenFromElsewhere()
{
    QFETCH(QByteArray, book);
    QFETCH(QString, title);

    const Run run = Unpack(book);

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.standardError, QByteArray());
    QVERIFY2(run.page.contains("<title>" + title.toUtf8() + "</title>"), run.page.left(300).constData());
    QVERIFY(run.page.contains("text"));
}

void TestMobi2HtmlBooks::refusedWithItsReason_data()
{
    QTest::addColumn<QByteArray>("book");
    QTest::addColumn<QString>("reason");

    const WrittenBook plain = WriteBook(Book("<p>Some words to read.</p>", {MakeJpeg(8, 8, Qt::red)}));
    const BookLayout &layout = plain.layout;

    QByteArray swapped = plain.bytes;
    PutBig32(swapped, BookLayout::RecordEntry(1), layout.recordOffsets[2]);
    PutBig32(swapped, BookLayout::RecordEntry(2), layout.recordOffsets[1]);
    QTest::newRow("record offsets out of order") << swapped << "corrupt book";

    QByteArray beyond = plain.bytes;
    PutBig32(beyond, BookLayout::RecordEntry(2), 0xfffffff0u);
    PutBig32(beyond, BookLayout::RecordEntry(3), 0xfffffff8u);
    QTest::newRow("record beyond the end") << beyond << "corrupt book";

    QByteArray counted = plain.bytes;
    PutBig16(counted, 76, 60000);
    QTest::newRow("more records than listed") << counted << "corrupt book";

    QByteArray huge = plain.bytes;
    PutBig16(huge, layout.recordOffsets[0] + 8, 65535);  // text records
    PutBig16(huge, layout.recordOffsets[0] + 10, 65535); // of 64 KiB each
    QTest::newRow("text larger than any book") << huge << "corrupt book";

    QTest::newRow("zero-length Huffman codes") << WithZeroLengthHuffmanCodes(plain) << "corrupt book";
    QTest::newRow("cut at half") << plain.bytes.left(plain.bytes.size() / 2) << "corrupt book";
    QTest::newRow("cut in the record list") << plain.bytes.left(90) << "corrupt book";

    BookRecipe locked = Book("<p>secret</p>");
    locked.encryption = 2;
    QTest::newRow("DRM") << Written(locked) << "DRM-protected";

    QByteArray other = plain.bytes;
    other.replace(60, 8, "TEXtMSWD");
    QTest::newRow("another kind of database") << other << "not a Mobipocket book";

    // Kindle formats that libmobi cannot read say what they are.
    const QString unsupported = ": this Kindle format is not supported";
    QTest::newRow("Topaz") << TopazFile() << "a Topaz book" + unsupported;
    QTest::newRow("KFX") << KfxFile() << "a KFX book" + unsupported;
    QTest::newRow("KFX under DRM") << KfxDrmFile() << "a KFX book" + unsupported;
    QTest::newRow("Topaz cut short") << TopazFile().left(6) << "a Topaz book" + unsupported;
    QTest::newRow("CONT, then no version") << QByteArray("CONTENTS of a text file\n").repeated(4)
                                           << "not a Mobipocket book";

    // Print Replica books whose PDF cannot be had. The text starts with
    // "%MOP", the number of tables, the first table's sections, then the
    // PDF's offset and length.
    const WrittenBook replica = WriteBook(ReplicaBook(MakePdf(2, 300, 400)));
    const quint32 text = replica.layout.recordOffsets[1];
    const auto damaged = [&](quint32 field, quint32 value) {
        QByteArray bytes = replica.bytes;
        PutBig32(bytes, text + field, value);
        return bytes;
    };
    const QString damage = "damaged Print Replica book: ";
    QTest::newRow("replica without tables") << damaged(4, 0) << damage + "it names no pages";
    QTest::newRow("replica with countless tables") << damaged(4, 0x40000000) << damage + "it names no pages";
    QTest::newRow("replica table without sections") << damaged(8, 0) << damage + "it names no pages";
    QTest::newRow("replica PDF past the text") << damaged(12, 0xfffffff0u) << damage + "its pages are cut short";
    QTest::newRow("replica PDF longer than the text") << damaged(16, 0x7fffffff) << damage + "its pages are cut short";
    QByteArray notPdf = replica.bytes;
    notPdf.replace("%PDF-", "%XYZ-");
    QTest::newRow("replica of no PDF") << notPdf << damage + "its pages are not a PDF";
    BookRecipe lockedReplica = ReplicaBook(MakePdf(1, 300, 400));
    lockedReplica.encryption = 2;
    QTest::newRow("replica under DRM") << Written(lockedReplica) << "DRM-protected";
}

void TestMobi2HtmlBooks::refusedWithItsReason()
{
    QFETCH(QByteArray, book);
    QFETCH(QString, reason);

    const Run run = Unpack(book);

    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 1);
    // One line, the tool's own, never a library's.
    QVERIFY2(run.standardError.startsWith(reason.toUtf8()), run.standardError.constData());
    QCOMPARE(run.standardError.count('\n'), 1);
    QVERIFY(run.standardError.endsWith('\n'));
    QVERIFY(!run.standardError.contains("memory"));
    QCOMPARE(run.files, QStringList());
}

void TestMobi2HtmlBooks::libraryNoiseNeverShows()
{
    // libxml2 complains about the invalid byte while libmobi describes the book.
    BookRecipe recipe = Book("<p>Fine text.</p>");
    recipe.subjects = {"xxxxx"};
    WrittenBook book = WriteBook(recipe);
    const quint32 record = book.layout.exthRecords[105].first();
    PutBig32(book.bytes, record, 122);  // fixed-layout
    book.bytes.replace(record + 8, 5, "tr\xffue");

    const Run run = Unpack(book.bytes);

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.standardError, QByteArray());
    QVERIFY(run.page.contains("Fine text."));
}

// The PDF goes beside the page unchanged; the page holds the book's
// metadata and names the PDF in its head.
void TestMobi2HtmlBooks::replicaCarriesItsPdf()
{
    const QByteArray pdf = MakePdf(3, 300, 400, {"One", "Two"});
    const Run run = Unpack(Written(ReplicaBook(pdf, "Printed Pages", {"Ada Print", "Bo Proof"})));

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.standardError, QByteArray());
    QCOMPARE(run.files, QStringList({"tmpmobi1.html", "tmpmobi1.pdf"}));
    QCOMPARE(run.carriedPdf, pdf);
    const QByteArray head = run.page.left(run.page.indexOf("</head>"));
    QVERIFY2(head.contains("<meta name=\"mobi2html-replica\" content=\"tmpmobi1.pdf\">"), head.constData());
    QVERIFY(head.contains("<title>Printed Pages</title>"));
    QVERIFY(head.contains("<meta name=\"author\" content=\"Ada Print\">"));
    QVERIFY(head.contains("<meta name=\"author\" content=\"Bo Proof\">"));
    QCOMPARE(VisibleWordCount(run.page), 0);
}

// A database's name comes first in the file and is the book's to choose:
// one that starts like another format's signature is still a book.
void TestMobi2HtmlBooks::databaseNameLikeASignature_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("KFX") << QByteArray("CONT\x02\0", 6);
    QTest::newRow("KFX under DRM") << QByteArray("\xEA" "DRMION\xEE", 8);
    QTest::newRow("Topaz") << QByteArray("TPZ0");
}

void TestMobi2HtmlBooks::databaseNameLikeASignature()
{
    QFETCH(QByteArray, name);
    QByteArray book = Written(Book("<p>Still a book.</p>"));
    book.replace(0, name.size(), name);

    const Run run = Unpack(book);

    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.page.contains("Still a book."));
}

void TestMobi2HtmlBooks::remoteResourcesLeftOut()
{
    const BookRecipe recipe = Book(
        "<style>p { background: url(http\\:\\/\\/example.com/a.png) }"
        " h1 { background: url(\\68 ttp://example.com/b.png) }"
        " @import 'https://example.com/c.css';</style>"
        "<p style=\"background:url(&quot;http://example.com/d.png&quot;)\">one</p>"
        "<p style=\"background:url(&#x68;ttp://example.com/e.png)\">two</p>"
        "<img src=\"http&colon;//example.com/f.png\" srcset=\"https://example.com/g.png 2x\">"
        "<svg><rect fill=\"url(https://example.com/h.svg#p)\"/><image xlink:href=\"//example.com/i.png\"/></svg>"
        "<img " + PictureRef(0) + " onload=\"fetch('http://example.com/j')\">"
        "<a href=\"http://example.com/k\">a link to read later</a>",
        {MakePng(20, 20, Qt::green)});

    const Run run = Unpack(Written(recipe));

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(RemoteReferences(run.page), QStringList());
    // The plain link stays: nothing fetches it.
    QCOMPARE(run.page.count("example.com"), 1);
    QVERIFY(run.page.contains("<a href=\"http://example.com/k\">"));
    QCOMPARE(SourceValues(run.page), QStringList{"image00000.png"});
    QVERIFY(run.page.contains("one") && run.page.contains("two"));
}

void TestMobi2HtmlBooks::picturesOverBudgetLeftOut_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<bool>("asCover");
    QTest::addColumn<bool>("kept");
    QTest::newRow("PNG of 16000 x 16000") << PngBomb(16000, 16000) << false << false;
    QTest::newRow("GIF screen of 65535 x 65535") << GifBomb(65535, 65535) << false << false;
    QTest::newRow("JPEG claiming 60000 x 60000") << JpegClaiming(60000, 60000) << false << false;
    QTest::newRow("BMP claiming 30000 x 30000") << BmpClaiming(30000, 30000) << false << false;
    QTest::newRow("PNG bomb as the cover") << PngBomb(9000, 9000) << true << false;
    // The renderer decodes it at an eighth of its size.
    QTest::newRow("JPEG of 20000 x 20000") << JpegClaiming(20000, 20000) << false << true;
    QTest::newRow("GIF just within") << GifBomb(6000, 6000) << false << true;
}

void TestMobi2HtmlBooks::picturesOverBudgetLeftOut()
{
    QFETCH(QByteArray, picture);
    QFETCH(bool, asCover);
    QFETCH(bool, kept);
    BookRecipe recipe = Book("<p>Before <img " + PictureRef(0) + " alt=\"small\"/> and <img " + PictureRef(1)
                             + " alt=\"bomb\"/> after.</p>",
                         {MakeJpeg(64, 48, QColor(0, 120, 0)), picture});
    if (asCover)
        recipe.coverPicture = 1;

    const Run run = Unpack(Written(recipe));

    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.page.contains("Before") && run.page.contains("after."));
    if (kept) {
        QCOMPARE(run.standardError, QByteArray());
        QCOMPARE(SourceValues(run.page).size(), 2);
        QCOMPARE(run.files.size(), 3);
        return;
    }
    QCOMPARE(QString::fromUtf8(run.standardError), OneLeftOut);
    QCOMPARE(run.files, QStringList({"image00000.jpg", "tmpmobi1.html"}));
    QCOMPARE(SourceValues(run.page), QStringList{"image00000.jpg"});
    QVERIFY(run.page.contains("<img alt=\"bomb\"/>"));
    QVERIFY(!run.page.contains("mobi2html-cover\">"));
}

void TestMobi2HtmlBooks::tagSoupKeepsItsText()
{
    QString soup;
    for (int i = 0; i < 20000; ++i)
        soup += QString("<title>w%1 ").arg(i);
    BookRecipe recipe = Book(soup);
    recipe.compression = BookRecipe::Compression::None;

    const Run run = Unpack(Written(recipe));

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(VisibleWordCount(run.page), 20000);
}

QTEST_MAIN(TestMobi2HtmlBooks)
#include "test_mobi2html_books.moc"
