/*
 * Builds Mobipocket books in memory, runs the unpacker on them as a separate process and checks
 * its exit code, its messages and the files it leaves behind. Small recipes vary the encoding, the
 * compression, the format and the encryption; a recipe becomes bytes through WriteBook, is saved
 * in a temporary folder and goes through RunTool, or goes to RunConfined as bytes. Data rows pair
 * each recipe or damaged byte array with the outcome it must have. Rows and checks depend on each
 * other: the counts of words, pictures, parts and page breaks have to change whenever the sample
 * books do.
 */
#include "BookWriter.h"
#include "PageInspection.h"
#include "PrivateHome.h"
#include "TestFiles.h"
#include "UnpackerRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray MakePdf()
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.drawText(100, 100, "This is a PDF, not a book.");
    // Ending the painter makes the writer finish the PDF. Left to the destructors, that would
    // happen only after the return value had been taken from the array.
    painter.end();
    return pdf;
}

QByteArray RandomBytes(int size)
{
    // The fixed seed gives the same bytes on every run, so a failing row can be repeated. Two
    // calls with one size also return equal arrays, which brokenInput_data makes use of.
    QRandomGenerator generator(20240607);
    QByteArray bytes(size, '\0');
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// The sample book in Windows-1252, stored plain, with letters that the code
// page holds beyond ASCII.
BookRecipe Cp1252Book()
{
    BookRecipe recipe = SampleBook();
    recipe.encoding = BookRecipe::Encoding::Cp1252;
    recipe.compression = BookRecipe::Compression::None;
    // The sample markup must hold a literal </body>, or nothing is added and the words the row
    // expects are missing. The euro sign, the curly quotes and Œ have codes from 0x80 to 0x9F in
    // Windows-1252, where Latin-1 has control characters, so a reader that mixes up the two is
    // caught; é alone would not show it.
    recipe.markup.replace(QStringLiteral("</body>"), QStringLiteral("<p>Café €5 “quoted” Œuvre</p></body>"));
    return recipe;
}

BookRecipe PlainTextBook()
{
    BookRecipe recipe;
    recipe.format = BookRecipe::Format::PalmDoc;
    recipe.encoding = BookRecipe::Encoding::Cp1252;
    recipe.title = QStringLiteral("Plain Text");
    // The row for this book in unpacksBook_data lists these nine words and counts the one page
    // break, so change them together.
    recipe.markup = QStringLiteral("<html><body><p>Only plain words here, and “quotes”.</p>"
                                 "<mbp:pagebreak/><p>After the break.</p></body></html>");
    return recipe;
}

QByteArray BookBytes(const BookRecipe &recipe)
{
    return WriteBook(recipe).bytes;
}

// The first heading that follows the in-page target of the link with this text.
QString HeadingAtLinkTarget(const QByteArray &page, const QString &linkText)
{
    const QString text = QString::fromUtf8(page);
    // The link text must stand directly between the tags, and it is escaped so that punctuation in
    // it is taken literally. Each step that fails returns its own text in parentheses, which the
    // failed comparison then prints.
    const auto link = QRegularExpression("href=\"#([^\"]+)\"[^>]*>" + QRegularExpression::escape(linkText) + "</a>")
                          .match(text);
    if (!link.hasMatch())
        return QStringLiteral("(no link)");
    // The search covers the whole page and not just what follows the link, because a link may lead
    // backwards.
    const qsizetype target = text.indexOf("id=\"" + link.captured(1) + "\"");
    if (target < 0)
        return QStringLiteral("(no target)");
    // Matching starts at the id itself, so the id has to belong to an element before the heading.
    // A heading that carried the id in its own tag would begin too early and be passed over for
    // the next one.
    const auto heading = QRegularExpression("<h\\d[^>]*>([^<]*)</h\\d>").match(text, target);
    return heading.hasMatch() ? heading.captured(1) : QStringLiteral("(no heading)");
}

} // namespace

// Qt Test calls initTestCase first and then each test slot, once for every row of the slot with
// the same name and the ending _data. If initTestCase fails, none of the tests run.
class TestMobi2Html : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void unpacksBook_data();
    void unpacksBook();
    void metadata_data();
    void metadata();
    void plainHyperlinkStays();
    void brokenInput_data();
    void brokenInput();
    void wrongArguments();
    void nothingOutsideFolder_data();
    void nothingOutsideFolder();
};

void TestMobi2Html::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
}

void TestMobi2Html::unpacksBook_data()
{
    QTest::addColumn<BookRecipe>("recipe");
    QTest::addColumn<bool>("damagedFdst"); // the version 8 half cannot be read
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<int>("pictures"); // those the text shows, the cover among them
    QTest::addColumn<bool>("cover");
    QTest::addColumn<int>("parts");
    QTest::addColumn<int>("pageBreaks");

    QTest::newRow("UTF-8, PalmDOC, cover") << SampleBook() << false << SampleWords() << 4 << true << 1 << 2;
    QTest::newRow("Windows-1252, uncompressed")
        << Cp1252Book() << false << SampleWords() + QStringList{"Café", "€5", "“quoted”", "Œuvre"} << 4 << true
        << 1 << 2;
    // Taking the cover away lowers the expected pictures from 4 to 3, while the words and page
    // breaks stay those of the full sample.
    BookRecipe bare = SampleBook();
    bare.exth = false;
    bare.coverPicture = -1;
    QTest::newRow("no metadata, no cover") << bare << false << SampleWords() << 3 << false << 1 << 2;
    QTest::newRow("PalmDOC text book") << PlainTextBook() << false
                                       << QStringList{"Only", "plain", "words", "here,", "and", "“quotes”.",
                                                      "After", "the", "break."}
                                       << 0 << false << 1 << 1;
    // The version 8 half wins; its three parts each start a page.
    QTest::newRow("hybrid") << SampleHybridBook() << false << SampleWords() << 4 << true << 3 << 0;
    BookRecipe kf8 = SampleHybridBook();
    kf8.format = BookRecipe::Format::Kf8;
    QTest::newRow("version 8") << kf8 << false << SampleWords() << 4 << true << 3 << 0;
    // The expected numbers show which half was used: 1 part and 2 page breaks as in the version 6
    // sample, instead of the 3 and 0 of the sound hybrid.
    QTest::newRow("hybrid, version 8 half damaged")
        << SampleHybridBook() << true << SampleWords() << 4 << true << 1 << 2;
}

void TestMobi2Html::unpacksBook()
{
    QFETCH(BookRecipe, recipe);
    QFETCH(bool, damagedFdst);
    QFETCH(QStringList, words);
    QFETCH(int, pictures);
    QFETCH(bool, cover);
    QFETCH(int, parts);
    QFETCH(int, pageBreaks);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    WrittenBook book = WriteBook(recipe);
    // Four bytes replace four at the start of the record, so the file keeps its length and all
    // record offsets stay right. Only the content of this record is damaged.
    if (damagedFdst)
        book.bytes.replace(book.layout.recordOffsets[book.layout.fdstRecord], 4, "XXXX");
    QVERIFY(WriteAll(temp.filePath("book.mobi"), book.bytes));
    // The test creates neither of the two nested folders. The book lies outside them, so the
    // folder listing further down holds only what the run wrote.
    const QString folder = temp.path() + "/out/page";
    const Run run = RunTool({temp.filePath("book.mobi"), folder});
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    // Even a warning fails the test, also in the row where the version 8 half is damaged.
    QCOMPARE(run.standardError, QByteArray());

    const QByteArray page = ReadAll(folder + "/book.html");
    QVERIFY(!page.isEmpty());
    QVERIFY(IsValidUtf8(page));
    QVERIFY(page.contains("<meta charset=\"utf-8\">"));

    // Every word of the text, each once, and nothing more.
    QCOMPARE(VisibleWordCount(page), words.size());
    // The count above cannot tell a lost word from one replaced by another, and this search cannot
    // see a word too many, so both checks are needed.
    for (const QString &word : words)
        QVERIFY2(page.contains(word.toUtf8()), qPrintable(word));

    // Every picture named by the page is a plain ASCII file of its real type,
    // holding the book's picture.
    QStringList shown = SourceValues(page);
    // The first occurrence of each name stays in its place, so the first entry is still the first
    // picture on the page, which the cover check relies on.
    shown.removeDuplicates();
    static const QRegularExpression plainName("^[A-Za-z0-9_-]+\\.[a-z]+$");
    for (const QString &name : shown) {
        QVERIFY2(plainName.match(name).hasMatch(), qPrintable(name));
        const QByteArray data = ReadAll(folder + "/" + name);
        // The whole content is compared, so a picture that was encoded anew or cut short fails.
        QVERIFY2(recipe.pictures.contains(data), qPrintable(name + " is not one of the book's pictures"));
        QCOMPARE(PictureType(data), QFileInfo(name).suffix());
    }
    QCOMPARE(shown.size(), pictures);
    // Finds a src whose value starts with anything but a double quote, so both src='a.png' and
    // src=a.png are reported. The white space required in front leaves out names such as data-src.
    QVERIFY2(!QRegularExpression("\\ssrc\\s*=\\s*[^\"\\s]").match(QString::fromUtf8(page)).hasMatch(),
             "a src attribute is not double-quoted");
    QStringList expected = shown;
    expected << "book.html";
    expected.sort();
    // The listing must match exactly: a picture that no src names fails just as a missing one
    // does.
    QCOMPARE(FolderEntries(folder), expected);

    const qsizetype body = page.indexOf("<body>");
    // The stretch from the body tag to the first closing div is where a cover has to be. It must
    // hold no visible words, so that no text shares the cover's page.
    const QByteArray opening = page.mid(body, page.indexOf("</div>", body) - body);
    QCOMPARE(opening.contains("class=\"mobi2html-cover\""), cover);
    if (cover) {
        QCOMPARE(ReadAll(folder + "/" + shown.first()), recipe.pictures[recipe.coverPicture]);
        QVERIFY2(opening.contains("<img src=\"" + shown.first().toUtf8() + "\""), opening.constData());
        QCOMPARE(VisibleWordCount(opening), 0);
        QVERIFY(page.contains(".mobi2html-cover { page-break-after: always;"));
    }
    // Counting the whole attribute keeps a style rule for the same class, written with a leading
    // dot, out of the number.
    QCOMPARE(page.count("class=\"mobi2html-part\""), parts);
    QCOMPARE(page.count("style=\"page-break-before: always\""), pageBreaks);
    QVERIFY(!page.contains("<mbp:"));
    QVERIFY(!page.contains("kindle:"));
    QVERIFY(!page.contains("<guide"));
    QVERIFY(!page.contains("filepos"));
    QVERIFY(!page.contains("recindex"));
    QCOMPARE(RemoteReferences(page), QStringList());
    QCOMPARE(DanglingAnchors(page), QStringList());
    // Only books whose markup links by filepos have these chapter links. In the third, the link
    // text differs from the heading it must reach.
    if (recipe.markup.contains("filepos")) {
        QCOMPARE(HeadingAtLinkTarget(page, "Chapter One"), QStringLiteral("Chapter One"));
        QCOMPARE(HeadingAtLinkTarget(page, "Chapter Two"), QStringLiteral("Chapter Two"));
        QCOMPARE(HeadingAtLinkTarget(page, "Back to Chapter One"), QStringLiteral("Chapter One"));
    }
    QVERIFY(page.contains("pre { white-space: pre-wrap"));
    QVERIFY(page.contains("img, svg { max-width: 100% !important"));
}

void TestMobi2Html::metadata_data()
{
    QTest::addColumn<BookRecipe>("recipe");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("hasAuthor");

    BookRecipe titled;
    titled.title = QStringLiteral("Gif Test Book");
    titled.markup = QStringLiteral("<html><body><p>Words.</p></body></html>");
    QTest::newRow("title") << titled << QByteArray("<title>Gif Test Book</title>") << false;
    BookRecipe authored = titled;
    authored.authors = {QStringLiteral("Bartek Fabiszewski")};
    QTest::newRow("author") << authored << QByteArray("<meta name=\"author\" content=\"Bartek Fabiszewski\">")
                            << true;
    BookRecipe nonAscii = authored;
    nonAscii.encoding = BookRecipe::Encoding::Cp1252;
    nonAscii.title = QStringLiteral("Zoë’s Café");
    nonAscii.authors = {QStringLiteral("Bjørn Ünal")};
    // One recipe serves two rows, since a row holds a single expected piece of the head.
    QTest::newRow("Windows-1252 title") << nonAscii << QString("<title>Zoë’s Café</title>").toUtf8() << true;
    QTest::newRow("Windows-1252 author")
        << nonAscii << QString("<meta name=\"author\" content=\"Bjørn Ünal\">").toUtf8() << true;
    BookRecipe fullNameOnly = titled;
    fullNameOnly.exth = false;
    // The ampersand shows that the title is escaped on its way into the page: & must arrive as
    // &amp;.
    fullNameOnly.title = QStringLiteral("Named & Known");
    QTest::newRow("title from the full name") << fullNameOnly << QByteArray("<title>Named &amp; Known</title>")
                                              << false;
}

void TestMobi2Html::metadata()
{
    QFETCH(BookRecipe, recipe);
    QFETCH(QByteArray, expected);
    QFETCH(bool, hasAuthor);
    QTemporaryDir temp;
    QVERIFY(WriteBookFile(temp.filePath("book.mobi"), recipe));
    // The output folder here already exists and holds the book itself, and the run has to succeed
    // all the same.
    QCOMPARE(RunTool({temp.filePath("book.mobi"), temp.path()}).exitCode, 0);
    const QByteArray page = ReadAll(temp.path() + "/book.html");
    // Only the head is searched, so the same words in the body cannot satisfy the check.
    const QByteArray head = page.left(page.indexOf("</head>"));
    QVERIFY2(head.contains(expected), head.constData());
    QCOMPARE(head.contains("<meta name=\"author\""), hasAuthor);
}

void TestMobi2Html::plainHyperlinkStays()
{
    BookRecipe recipe;
    recipe.markup = QStringLiteral("<html><body><p>See <a target=\"_blank\" "
                                 "href=\"https://github.com/bfabiszewski/libmobi/\">the library</a>.</p>"
                                 "</body></html>");
    QTemporaryDir temp;
    QVERIFY(WriteBookFile(temp.filePath("book.mobi"), recipe));
    QCOMPARE(RunTool({temp.filePath("book.mobi"), temp.path()}).exitCode, 0);
    const QByteArray page = ReadAll(temp.path() + "/book.html");
    // The opening tag is compared as a whole, so both attributes must survive with their order,
    // quotes and values.
    QVERIFY(page.contains("<a target=\"_blank\" href=\"https://github.com/bfabiszewski/libmobi/\">"));
}

void TestMobi2Html::brokenInput_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");

    const WrittenBook sample = WriteBook(SampleBook());
    const QByteArray book = sample.bytes;
    const BookLayout &layout = sample.layout;
    QTest::newRow("truncated in the database name") << "book.mobi" << book.left(20) << "";
    QTest::newRow("truncated after the database header") << "book.mobi" << book.left(78) << "";
    QTest::newRow("truncated in the record list") << "book.mobi" << book.left(90) << "";
    QTest::newRow("truncated in record 0") << "book.mobi" << book.left(layout.mobiHeader + 100) << "";
    // Record 0 is the header and text starts at record 1, so the index textRecordCount is that of
    // the last text record. With three text records the cut falls where the third begins.
    QTest::newRow("truncated in the text")
        << "book.mobi" << book.left(layout.recordOffsets[layout.textRecordCount]) << "";
    QTest::newRow("truncated at half") << "book.mobi" << book.left(book.size() / 2) << "";
    QTest::newRow("truncated at 90 %") << "book.mobi" << book.left(book.size() * 9 / 10) << "";
    QTest::newRow("truncated before the end record")
        << "book.mobi" << book.left(layout.recordOffsets[layout.endRecord]) << "";
    QByteArray pastEnd = book;
    PutBig32(pastEnd, BookLayout::RecordEntry(layout.firstPictureRecord), quint32(book.size() + 1000));
    QTest::newRow("record offset past the end") << "book.mobi" << pastEnd << "";
    QByteArray backwards = book;
    // Record 2 now starts 10 bytes before record 1, so the length of record 1, taken as the
    // difference of the two offsets, comes out as -10.
    PutBig32(backwards, BookLayout::RecordEntry(2), layout.recordOffsets[1] - 10);
    QTest::newRow("record offsets going backwards") << "book.mobi" << backwards << "";
    const QByteArray hybrid = BookBytes(SampleHybridBook());
    QTest::newRow("hybrid truncated at half") << "book.mobi" << hybrid.left(hybrid.size() / 2) << "";
    BookRecipe kf8 = SampleHybridBook();
    kf8.format = BookRecipe::Format::Kf8;
    const QByteArray version8 = BookBytes(kf8);
    QTest::newRow("version 8 truncated at 30 %") << "book.mobi" << version8.left(version8.size() * 3 / 10) << "";
    QTest::newRow("empty") << "book.mobi" << QByteArray() << "not a Mobipocket book";
    QTest::newRow("random bytes") << "book.mobi" << RandomBytes(50000) << "not a Mobipocket book";
    QByteArray fakeHeader = RandomBytes(50000);
    // Eight bytes replace eight, and the rest equals the row of random bytes above because the
    // seed is the same. The two rows differ only in the mark that names the file a book.
    fakeHeader.replace(60, 8, "BOOKMOBI");
    QTest::newRow("random bytes behind a book header") << "book.mobi" << fakeHeader << "";
    QTest::newRow("PDF renamed") << "book.mobi" << MakePdf() << "not a Mobipocket book";
    BookRecipe locked = SampleBook();
    locked.encryption = 1;
    QTest::newRow("DRM type 1") << "locked.mobi" << BookBytes(locked) << "DRM-protected";
    // The row above already holds its finished bytes, so the recipe can be changed and used again.
    locked.encryption = 2;
    QTest::newRow("DRM type 2") << "locked^5V.mobi" << BookBytes(locked) << "DRM-protected";
    BookRecipe lockedText = PlainTextBook();
    lockedText.encryption = 1;
    QTest::newRow("DRM type 1, PalmDOC text") << "locked.mobi" << BookBytes(lockedText) << "DRM-protected";
}

void TestMobi2Html::brokenInput()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir temp;
    const QString book = temp.path() + "/" + fileName;
    QVERIFY(WriteAll(book, content));
    const QString folder = temp.path() + "/out";

    const Run run = RunTool({book, folder});
    VERIFY_REFUSED(run, reason, folder, book, content);
    // The page name comes from the book's name without its last suffix: locked^5V.mobi would give
    // locked^5V.html.
    QVERIFY(!QFileInfo::exists(folder + "/" + QFileInfo(fileName).completeBaseName() + ".html"));
}

void TestMobi2Html::wrongArguments()
{
    // The tool takes exactly two arguments, the book and the folder, so none, one and three are
    // tried.
    for (const QStringList &arguments : {QStringList(), QStringList{"only-one"}, QStringList{"a", "b", "c"}}) {
        const Run run = RunTool(arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.status, QProcess::NormalExit);
        QVERIFY(run.exitCode != 0);
        // One line break means one line of message, neither silence nor a long usage text.
        QCOMPARE(run.standardError.count('\n'), 1);
    }
}

void TestMobi2Html::nothingOutsideFolder_data()
{
    QTest::addColumn<QByteArray>("book");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("version 6 with GIFs and cover") << BookBytes(SampleBook()) << true;
    QTest::newRow("Windows-1252") << BookBytes(Cp1252Book()) << true;
    QTest::newRow("PalmDOC text") << BookBytes(PlainTextBook()) << true;
    QTest::newRow("hybrid with a style sheet") << BookBytes(SampleHybridBook()) << true;
    BookRecipe locked = SampleBook();
    locked.encryption = 2;
    QTest::newRow("DRM") << BookBytes(locked) << false;
}

void TestMobi2Html::nothingOutsideFolder()
{
    QFETCH(QByteArray, book);
    QFETCH(bool, succeeds);
    const ConfinedRun run = RunConfined(book);
    QVERIFY(run.finished);
    // Any exit code but 0 counts as a refusal.
    QCOMPARE(run.exitCode == 0, succeeds);
    QCOMPARE(run.outside, QStringList());
    // Without this, a run that wrote nothing at all would pass the check for files outside the
    // folder.
    QCOMPARE(run.pageWritten, succeeds);
}

// Drawing text in MakePdf needs a GUI application object, which this macro creates where the
// guiless one would not. The moc file is included below it because the class with Q_OBJECT is
// defined in a source file.
QTEST_MAIN(TestMobi2Html)
#include "test_mobi2html.moc"
