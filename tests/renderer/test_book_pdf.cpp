// Books written by the tests, from core/mobi2html's page to the PDF: the
// table of contents the page carries for the renderer, the book's metadata,
// its links, and the whole pipeline on a sample book.
#include "BookConversion.h"
#include "BookFonts.h"
#include "BookWriter.h"
#include "ImageRewrite.h"
#include "PageAssembler.h"
#include "PdfInspection.h"
#include "PrivateHome.h"
#include "RendererRun.h"
#include "TableOfContents.h"
#include "TestFiles.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <initializer_list>
#include <utility>

namespace {

// No resources: the pages of these tests name none.
class NoResources : public ResourceResolver
{
public:
    std::optional<std::string> FileFor(std::string_view, ResourceUse) override { return std::nullopt; }
    std::optional<std::string_view> StyleSheet(std::string_view) override { return std::nullopt; }
};

// Splitting skips empty parts, so a page without text, such as a cover, adds no empty word.
// Joining all pages into one list lets a test compare a whole book's text without fixing where its
// pages break.
QStringList WordsOf(const PdfInspection &pdf)
{
    QStringList words;
    for (int page = 0; page < pdf.pageCount(); ++page)
        words += pdf.text(page).split(u' ', Qt::SkipEmptyParts);
    return words;
}

// Page numbers count from 0 here, as in the loops over pageCount(), so a book's cover is page 0.
int FirstPageWith(const PdfInspection &pdf, const QString &text)
{
    return pdf.pageWithText(text);
}

} // namespace

// Qt Test runs each private slot as a test, except the special names: initTestCase() runs once at
// the start, init() before each test function and each data row, and bookMetadata_data() supplies
// the rows for bookMetadata(). The tests share only dir, which init() replaces, so they hold up
// when run singly or in another order.
class TestBookPdf : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void ncxEntries();
    void tableOfContentsTravelsInThePage();
    void pageHeadCarriesMetadata();
    void gifRewritingLeavesTheTableOfContents();
    void sampleBookThroughThePipeline();
    void bookMetadata_data();
    void bookMetadata();
    void filePositionWinsOverStaleHref();
    void oldFormatContentsKeepsLevels();
    void packageAuthorInThePdf();
    void nulBytesKeepTheWholeBook();
    void bookFontsSetTheText();
    void repeatedPictureStoredOnce();
    void forgedContentsMakesNoBookmark();

private:
    // Gives the path of the written book, or an empty string when writing failed. A test that
    // writes two books must give them different names, since both land in the same folder.
    QString book(const BookRecipe &recipe, const QString &name = QStringLiteral("book.mobi"));
    // Only works out the path; ConvertBook() has to have run with dir as its output folder before
    // the PDF can be opened there.
    QString pdfOf(const QString &bookPath) const;

    // Owns the folder that holds a test's books, pages and PDFs. The folder is deleted with the
    // object, so no path into it may be kept past the end of a test.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestBookPdf::initTestCase()
{
    // A failure in initTestCase() makes Qt Test skip every test, so a missing renderer gives one
    // clear message and not a failure in each test that renders.
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY2(QFileInfo::exists(RendererPath()), "core/wkhtmltopdf is not built");
}

void TestBookPdf::init()
{
    // Assigning the new folder destroys the one of the previous test along with its files, so no
    // test can pass on a PDF left behind by another.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

QString TestBookPdf::book(const BookRecipe &recipe, const QString &name)
{
    const QString path = dir->filePath(name);
    return WriteBookFile(path, recipe) ? path : QString();
}

QString TestBookPdf::pdfOf(const QString &bookPath) const
{
    // completeBaseName() drops only the last suffix, so old.mobi gives old.pdf, in the same folder
    // that the tests pass to ConvertBook().
    return dir->filePath(QFileInfo(bookPath).completeBaseName() + QStringLiteral(".pdf"));
}

void TestBookPdf::ncxEntries()
{
    // Four navPoints that between them cover a label broken over two lines, an escaped ampersand,
    // an empty label, nesting, and the return to the top level after a nested group closes.
    const std::string ncx =
        "<?xml version=\"1.0\"?><ncx><navMap>"
        "<navPoint id=\"a\"><navLabel><text>First\n  part</text></navLabel><content src=\"part00000.html\"/>"
        "<navPoint id=\"b\"><navLabel><text>Q &amp; A</text></navLabel><content src=\"part00001.html#x\"/></navPoint>"
        "<navPoint id=\"c\"><navLabel><text></text></navLabel><content src=\"part00001.html#y\"/></navPoint>"
        "</navPoint>"
        "<navPoint id=\"d\"><navLabel><text>Last</text></navLabel><content src=\"part00002.html#z\"/></navPoint>"
        "</navMap></ncx>";
    const std::vector<TocEntry> entries = ReadNcx(ncx);
    // Three entries from four navPoints: the one with the empty label is left out, and it does not
    // disturb the level of the one after it.
    QCOMPARE(entries.size(), size_t(3));
    // The line break and the two spaces in the label come out as a single space. This matters
    // because the page carries one entry per line, with tabs between the fields.
    QCOMPARE(entries[0].label, std::string("First part"));
    QCOMPARE(entries[0].level, 1);
    QCOMPARE(entries[0].target, std::string("part00000.html"));
    QCOMPARE(entries[1].label, std::string("Q & A"));
    QCOMPARE(entries[1].level, 2);
    QCOMPARE(entries[1].target, std::string("part00001.html#x"));
    QCOMPARE(entries[2].label, std::string("Last"));
    QCOMPARE(entries[2].level, 1);
}

// core/mobi2html writes the table of contents into the page's head, where
// nothing prints it, and the renderer makes the PDF's bookmarks from it.
void TestBookPdf::tableOfContentsTravelsInThePage()
{
    // The assembler is given the resolver when it is built, so the resolver is declared first and
    // outlives it.
    NoResources resources;
    PageAssembler assembler(resources);
    assembler.AddPart(0, "<body><h1>Opening</h1><p>First part text.</p></body>");
    // Parts 1 and 2 both use the id x. Ids must be unique in the single page made from the parts,
    // so one of them has to be renamed and the links to it must follow.
    assembler.AddPart(1, "<body><p>Second part.</p><p id=\"x\">The x place.</p></body>");
    assembler.AddPart(2, "<body><p id=\"x\">Another x.</p><p>Third part text.</p></body>");
    PageMeta meta{"Book", "", std::nullopt};
    // The targets cover the start of a part, an id, the same id in another part, and a part that
    // was never added. Both targets ending in #x must stay apart, though only the file name tells
    // them from each other.
    meta.toc = {{1, "Opening <&> \"part\"", "part00000.html"},
                {2, "The x place", "part00001.html#x"},
                {3, "Deeper", "part00002.html#x"},
                {1, "Gone", "part00009.html#q"},
                {1, "Third", "part00002.html"}};
    const std::string page = assembler.Build(meta);
    const QByteArray bytes = QByteArray::fromStdString(page);

    const qsizetype head = bytes.indexOf("</head>");
    const QByteArray toc = bytes.mid(bytes.indexOf("<!--mobi2html-toc\n"));
    QVERIFY(bytes.indexOf("<!--mobi2html-toc\n") < head);
    // Seven pieces: the opening marker, five entries, and the empty piece after the last line
    // break, just before the closing mark.
    const QList<QByteArray> lines = toc.left(toc.indexOf("-->")).split('\n');
    QCOMPARE(lines.size(), 7);
    // A target without a fragment becomes the anchor of the part itself. Escaping the > in labels
    // also keeps a label from forming the --> that would end the comment early.
    QCOMPARE(lines[1], QByteArray("1\t#part00000\tOpening &lt;&amp;&gt; &quot;part&quot;"));
    QCOMPARE(lines[2], QByteArray("2\t#x\tThe x place"));
    // The first x keeps its name, so the second must have another. The new name itself is left
    // open; the test asks only that it is not x, and the page numbers below show that it leads to
    // the right place.
    QVERIFY(lines[3].startsWith("3\t#") && lines[3].endsWith("\tDeeper") && lines[3] != "3\t#x\tDeeper");
    // An entry whose target is not in the page keeps its line and its level, with the target field
    // empty.
    QCOMPARE(lines[4], QByteArray("1\t\tGone"));
    QCOMPARE(lines[5], QByteArray("1\t#part00002\tThird"));

    const QString folder = dir->filePath(QStringLiteral("html"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(WriteAll(folder + QStringLiteral("/page.html"), bytes));
    const QString pdfPath = dir->filePath(QStringLiteral("page.pdf"));
    // Runs the renderer alone on the assembled page, so a failure here lies between the page and
    // the bookmarks and not in the reading of a book.
    QCOMPARE(RenderPage(folder + QStringLiteral("/page.html"), pdfPath).exitCode, 0);
    PdfInspection pdf(pdfPath);
    const auto [titles, levels, pages] = Outline(pdf.bookmarks());
    // The titles are back in their unescaped form, the reverse of the escaping checked in the
    // page's lines above.
    QCOMPARE(titles, (QStringList{"Opening <&> \"part\"", "The x place", "Deeper", "Gone", "Third"}));
    QCOMPARE(levels, (QList<int>{1, 2, 3, 1, 1}));
    const int first = FirstPageWith(pdf, QStringLiteral("First part text."));
    const int second = FirstPageWith(pdf, QStringLiteral("The x place."));
    const int third = FirstPageWith(pdf, QStringLiteral("Another x."));
    // Strictly rising page numbers: each part starts on a page of its own. Without that, the
    // bookmark pages compared next could not tell one target from another.
    QVERIFY(first < second && second < third);
    // Deeper leads to the second x, on the third part's page, and not to the first x. Gone has no
    // target and still gets a page, the one its neighbours on both sides have.
    QCOMPARE(pages, (QList<int>{first, second, third, third, third}));
    for (int i = 0; i < pdf.pageCount(); ++i)
        QVERIFY(!pdf.text(i).contains(QStringLiteral("mobi2html")));
}

// core/mobi2html names the book's metadata in the page's head the way the
// renderer reads it back.
void TestBookPdf::pageHeadCarriesMetadata()
{
    NoResources resources;
    PageAssembler assembler(resources);
    assembler.AddPart(0, "<body><p>Text.</p></body>");
    // The first author has a field of its own, and any others go in moreAuthors. The page must
    // list them in that order, as the PDF's joined author line depends on it.
    PageMeta meta{"Title", "First Author", std::nullopt};
    meta.moreAuthors = {"Second \"Quoted\" Author"};
    meta.description = "What <it> is about";
    meta.subjects = {"One", "Two & Three"};
    meta.language = "pt-BR";
    const QByteArray page = QByteArray::fromStdString(assembler.Build(meta));
    const QByteArray head = page.left(page.indexOf("</head>"));
    QVERIFY(head.startsWith("<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>"));
    // One meta element per author, directly after one another. Matching both lines as one string
    // checks the order too.
    QVERIFY(head.contains("<meta name=\"author\" content=\"First Author\">\n"
                          "<meta name=\"author\" content=\"Second &quot;Quoted&quot; Author\">\n"));
    QVERIFY(head.contains("<meta name=\"description\" content=\"What &lt;it&gt; is about\">"));
    QVERIFY(head.contains("<meta name=\"keywords\" content=\"One, Two &amp; Three\">"));

    const QString folder = dir->filePath(QStringLiteral("html"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(WriteAll(folder + QStringLiteral("/page.html"), page));
    const QString pdfPath = dir->filePath(QStringLiteral("page.pdf"));
    QCOMPARE(RenderPage(folder + QStringLiteral("/page.html"), pdfPath).exitCode, 0);
    PdfInspection pdf(pdfPath);
    // The renderer joins the repeated author elements with a semicolon and a space, while the
    // subjects arrive already joined by commas in a single keywords element.
    QCOMPARE(pdf.info(QStringLiteral("Author")), QStringLiteral("First Author; Second \"Quoted\" Author"));
    QCOMPARE(pdf.info(QStringLiteral("Subject")), QStringLiteral("What <it> is about"));
    QCOMPARE(pdf.info(QStringLiteral("Keywords")), QStringLiteral("One, Two & Three"));
    QCOMPARE(pdf.language(), QStringLiteral("pt-BR"));
}

// The GIF rewriting between the tools changes src="...gif" anywhere in the
// page; the table of contents never holds that pattern.
void TestBookPdf::gifRewritingLeavesTheTableOfContents()
{
    NoResources resources;
    PageAssembler assembler(resources);
    // The id is in single quotes so that it can hold the double-quoted src pattern itself. The
    // entry below uses the same id as its target, so both the label and the target field try to
    // bring the pattern into the table of contents.
    assembler.AddPart(0, "<body><p id='x src=\"a.gif\"'>Text.</p></body>");
    PageMeta meta{"Title", "", std::nullopt};
    meta.toc = {{1, "Pictures src=\"b.gif\" and SRC=\"c.GIF\"", "part00000.html#x src=\"a.gif\""}};
    const QByteArray page = QByteArray::fromStdString(assembler.Build(meta));
    // Cuts out the comment from its opening marker up to and including its closing mark; the 3 is
    // the length of that mark.
    const QByteArray toc = page.mid(page.indexOf("<!--mobi2html-toc"), page.indexOf("-->") + 3 - page.indexOf("<!--mobi2html-toc"));
    // Shows that the slice really holds the entry. On a slice without it, the checks below would
    // pass while proving nothing.
    QVERIFY(toc.contains("Pictures"));
    QByteArray rewritten = toc;
    QList<QByteArray> gifs;
    // The rewriting works on the array in place and lists the GIFs it finds, so it gets a copy,
    // and the original stays for comparison.
    RewriteImageRefs(rewritten, gifs);
    QCOMPARE(rewritten, toc);
    QVERIFY(gifs.isEmpty());
}

// The sample book: cover, two chapters split by page breaks, a contents
// page whose links use file positions, pictures in PNG and GIF.
void TestBookPdf::sampleBookThroughThePipeline()
{
    const QString path = book(SampleBook());
    QVERIFY(ConvertBook(path, dir->path()));
    PdfInspection pdf(pdfOf(path));
    QVERIFY(pdf.isOpen());

    QCOMPARE(pdf.info(QStringLiteral("Title")), QStringLiteral("The Sample Book"));
    QCOMPARE(pdf.info(QStringLiteral("Author")), QStringLiteral("Ada Writer; Ben Penman"));
    QCOMPARE(pdf.info(QStringLiteral("Keywords")), QStringLiteral("Testing"));
    QCOMPARE(pdf.info(QStringLiteral("Creator")), QStringLiteral("Norlit 1.0"));
    QCOMPARE(pdf.language(), QStringLiteral("en"));

    // The cover alone on the first page.
    QCOMPARE(pdf.text(0), QString());
    // The size is that of the picture as stored in the PDF, in pixels, so a cover that was scaled
    // down before storing would fail here.
    QCOMPARE(pdf.pictures(0).size(), 1);
    QCOMPARE(QSize(pdf.pictures(0)[0].width, pdf.pictures(0)[0].height), QSize(300, 400));

    // Compares every word in order across all pages, so text that is lost, doubled or moved fails
    // here even if each later check on single pages would pass.
    QCOMPARE(WordsOf(pdf), SampleWords());

    const int contents = FirstPageWith(pdf, QStringLiteral("Contents"));
    // The words after each chapter's heading in SampleWords().
    const QString firstOfOne = SampleWords()[7];
    // Index 7 is chapter one's first word. Its 500 words and the two words of the heading "Chapter
    // Two" come before chapter two's first word, at index 509.
    const QString firstOfTwo = SampleWords()[7 + 500 + 2];
    // The heading alone would not do, since "Chapter One" also occurs in "Back to Chapter One".
    // With the word that follows, the search finds only the place where the chapter starts.
    const int one = FirstPageWith(pdf, QStringLiteral("Chapter One ") + firstOfOne);
    const int two = FirstPageWith(pdf, QStringLiteral("Chapter Two ") + firstOfTwo);
    QCOMPARE(contents, 1);
    QVERIFY(one > contents && two > one);
    // Each chapter has to begin at the top of a page, which shows that the book's page breaks
    // reached the PDF.
    QVERIFY(pdf.text(one).startsWith(QStringLiteral("Chapter One")));
    QVERIFY(pdf.text(two).startsWith(QStringLiteral("Chapter Two")));

    QList<int> targets;
    // The targets are gathered in the order of the links, so swapped links fail as well as wrong
    // ones.
    for (const PdfLink &link : pdf.links(contents)) {
        QVERIFY(!link.external);
        targets << link.targetPage;
    }
    QCOMPARE(targets, (QList<int>{one, two}));
    const int back = FirstPageWith(pdf, QStringLiteral("Back to Chapter One"));
    QCOMPARE(pdf.links(back).size(), 1);
    QCOMPARE(pdf.links(back)[0].targetPage, one);

    QList<QSize> pictures;
    // Starts at 1 because the cover on page 0 has been checked already. The sizes all differ, so
    // the list also proves the order of the pictures.
    for (int page = 1; page < pdf.pageCount(); ++page) {
        for (const PdfPicture &picture : pdf.pictures(page))
            pictures << QSize(picture.width, picture.height);
    }
    QCOMPARE(pictures, (QList<QSize>{QSize(200, 100), QSize(120, 60), QSize(80, 40)}));

    // No table of contents in the book: bookmarks come from its headings.
    QStringList marks;
    for (const PdfBookmark &mark : pdf.bookmarks())
        marks << QStringLiteral("%1@%2").arg(mark.title).arg(mark.page);
    QCOMPARE(marks, (QStringList{QStringLiteral("Contents@%1").arg(contents), QStringLiteral("Chapter One@%1").arg(one),
                                 QStringLiteral("Chapter Two@%1").arg(two)}));
}

void TestBookPdf::bookMetadata_data()
{
    // The first four columns describe the book to write, the last two what the PDF must say. The
    // language is both: the PDF must give back what the book states.
    QTest::addColumn<QStringList>("authors");
    QTest::addColumn<QStringList>("subjects");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("windows1252");
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("keywords");
    QTest::newRow("one author") << QStringList{"Ann Author"} << QStringList{} << "fr" << false << "Ann Author" << "";
    QTest::newRow("three authors, two subjects")
        << QStringList{"A One", "B Two", "C Three"} << QStringList{"Fiction", "Sea"} << "en-GB" << false
        << "A One; B Two; C Three" << "Fiction, Sea";
    // With neither an author nor a language in the book, the PDF's entries must be empty, not
    // filled with some default.
    QTest::newRow("no author") << QStringList{} << QStringList{"Only"} << "" << false << "" << "Only";
    // É is one byte in Windows-1252 and two in UTF-8, so reading the book's metadata in the wrong
    // encoding would change the names.
    QTest::newRow("Windows-1252 book") << QStringList{QString::fromUtf8("Émile Zola")} << QStringList{QString::fromUtf8("Société")}
                                       << "fr" << true << QString::fromUtf8("Émile Zola") << QString::fromUtf8("Société");
}

void TestBookPdf::bookMetadata()
{
    QFETCH(QStringList, authors);
    QFETCH(QStringList, subjects);
    QFETCH(QString, language);
    QFETCH(bool, windows1252);
    QFETCH(QString, author);
    QFETCH(QString, keywords);
    BookRecipe recipe;
    // The title has an accented letter in every row, so both encodings are tested on it even where
    // the authors and subjects are plain ASCII.
    recipe.title = QString::fromUtf8("Titre à part");
    recipe.authors = authors;
    recipe.subjects = subjects;
    recipe.language = language;
    recipe.encoding = windows1252 ? BookRecipe::Encoding::Cp1252 : BookRecipe::Encoding::Utf8;
    recipe.markup = QStringLiteral("<html><body><p>Some text.</p></body></html>");
    const QString path = book(recipe);
    QVERIFY(ConvertBook(path, dir->path()));
    PdfInspection pdf(pdfOf(path));
    QCOMPARE(pdf.info(QStringLiteral("Title")), QString::fromUtf8("Titre à part"));
    QCOMPARE(pdf.info(QStringLiteral("Author")), author);
    QCOMPARE(pdf.info(QStringLiteral("Keywords")), keywords);
    QCOMPARE(pdf.language(), language);
}

// A link that names both a file of the publisher's source and a place in
// the book leads to the place; a link to a file that is not in the book is
// plain text; a web link stays.
void TestBookPdf::filePositionWinsOverStaleHref()
{
    BookRecipe recipe;
    // The target marker stands at the place that the filepos marker of the same name refers to, so
    // the test needs no byte positions of its own. The first link has both kinds of target, the
    // second only a file, the third a web address.
    recipe.markup = QStringLiteral(
        "<html><body><p>See <A HREF=\"mobi_h.html\" filepos=%%filepos:header%%>the header</A>, "
        "<a href=\"notes.html\">the notes</a> and <a href=\"https://example.org/\">the site</a>.</p>"
        "<mbp:pagebreak/><p>Filler.</p><mbp:pagebreak/>%%target:header%%<p>Header text here.</p></body></html>");
    const QString path = book(recipe);
    QVERIFY(ConvertBook(path, dir->path()));
    PdfInspection pdf(pdfOf(path));
    const int target = FirstPageWith(pdf, QStringLiteral("Header text here."));
    // Two page breaks come before the header, so it is on page 2. The filler page keeps the target
    // apart from the page that merely follows the links.
    QCOMPARE(target, 2);
    const QList<PdfLink> links = pdf.links(0);
    // Three anchors in the markup but two links in the PDF: the one to notes.html is gone. Its
    // neighbours therefore have indexes 0 and 1.
    QCOMPARE(links.size(), 2);
    QVERIFY(!links[0].external);
    QCOMPARE(links[0].targetPage, target);
    QVERIFY(links[1].external);
    QCOMPARE(links[1].uri, QStringLiteral("https://example.org/"));
}

// The same contents in an old book, whose index names only parents and
// children (every level stated as the top, as another program writes it),
// and in a version 8 book: the same bookmarks at the same levels.
void TestBookPdf::oldFormatContentsKeepsLevels()
{
    const QStringList labels{"One", "Two", "Two A", "Two B", "Three", "Three A"};
    QStringList parts;
    for (int i = 0; i < labels.size(); ++i) {
        // A label with a space is a child and gets an h2. The heading levels thus agree with the
        // contents given below, in both formats.
        const QString tag = labels[i].contains(u' ') ? "h2" : "h1";
        const QString heading = QStringLiteral("%%target:t%1%%<%2 id=\"t%1\">%3</%2><p>Text of %3.</p>").arg(i).arg(tag, labels[i]);
        // A top heading opens a new part and a child is added to the part before it, giving three
        // parts: One; Two with its two children; Three with its child. The first label must be a
        // top one, or parts.last() would have no part to add to.
        if (tag == QStringLiteral("h1"))
            parts << heading;
        else
            parts.last() += heading;
    }
    QList<BookNcxEntry> ncx;
    for (int i = 0; i < labels.size(); ++i)
        ncx << BookNcxEntry{labels[i], QStringLiteral("t%1").arg(i)};
    QList<BookmarkOutline> outlines;
    for (const BookRecipe::Format format : {BookRecipe::Format::Mobi6, BookRecipe::Format::Kf8}) {
        BookRecipe recipe;
        recipe.format = format;
        recipe.kf8Parts = parts;
        // The old format takes one markup with page breaks where the new one takes separate parts,
        // so that both books break their pages at the same places and the bookmark pages can be
        // compared.
        recipe.markup = "<html><body>" + parts.join(QStringLiteral("<mbp:pagebreak/>")) + "</body></html>";
        recipe.ncx = ncx;
        const bool old = format == BookRecipe::Format::Mobi6;
        // Two, Two A, Two B; Three, Three A.
        recipe.ncx[1].firstChild = 2;
        // The numbers are indexes into labels: entry 1 is Two with children 2 to 3, entry 4 is
        // Three with the single child 5, which is both first and last. A change to labels means
        // changing these and the pairs below.
        recipe.ncx[1].lastChild = 3;
        recipe.ncx[4].firstChild = 5;
        recipe.ncx[4].lastChild = 5;
        for (const auto &[child, parent] : {std::pair{2, 1}, std::pair{3, 1}, std::pair{5, 4}}) {
            recipe.ncx[child].parent = parent;
            // The levels in the recipe count from 0 and those of the bookmarks from 1. In the old
            // book every child says 0, so its depth can come only from the parent and child
            // indexes.
            recipe.ncx[child].level = old ? 0 : 1;
        }
        // Different names keep the second book and its PDF from replacing the first in the shared
        // folder.
        const QString path = book(recipe, old ? QStringLiteral("old.mobi") : QStringLiteral("new.mobi"));
        QVERIFY(ConvertBook(path, dir->path()));
        PdfInspection pdf(pdfOf(path));
        outlines << Outline(pdf.bookmarks());
        // The full stop belongs to the search: "Text of Two." does not match "Text of Two A.".
        for (int i = 0; i < labels.size(); ++i)
            QCOMPARE(outlines.last().pages[i], FirstPageWith(pdf, QStringLiteral("Text of %1.").arg(labels[i])));
    }
    QCOMPARE(outlines[0].titles, labels);
    // Only the old book is compared with written-out levels. The new one is compared with the old,
    // so together they prove the same outline for both.
    QCOMPARE(outlines[0].levels, (QList<int>{1, 1, 2, 2, 1, 2}));
    QCOMPARE(outlines[1].titles, outlines[0].titles);
    QCOMPARE(outlines[1].levels, outlines[0].levels);
    QCOMPARE(outlines[1].pages, outlines[0].pages);
}

// A text book of the oldest kind names its author in the package text at
// the start of its text; the PDF names it too.
void TestBookPdf::packageAuthorInThePdf()
{
    BookRecipe recipe;
    recipe.format = BookRecipe::Format::PalmDoc;
    // Differs on purpose from the dc:Title in the markup, so the check of the PDF's title shows
    // which of the two is used: the one in the package text.
    recipe.title = QStringLiteral("Database_Name");
    recipe.encoding = BookRecipe::Encoding::Cp1252;
    recipe.markup = QString::fromUtf8(
        "<HTML><HEAD><metadata><dc-metadata><dc:Title>Le Livre</dc:Title><dc:Creator>Émile Écrivain</dc:Creator>"
        "<dc:Language>fr</dc:Language></dc-metadata></metadata></HEAD><BODY><p>Le texte.</p></BODY></HTML>");
    const QString path = book(recipe);
    QVERIFY(ConvertBook(path, dir->path()));
    PdfInspection pdf(pdfOf(path));
    QCOMPARE(pdf.info(QStringLiteral("Author")), QString::fromUtf8("Émile Écrivain"));
    QCOMPARE(pdf.info(QStringLiteral("Title")), QStringLiteral("Le Livre"));
    QCOMPARE(pdf.language(), QStringLiteral("fr"));
    // The package text is read for its metadata but must not show up as words on the page.
    QCOMPARE(WordsOf(pdf), (QStringList{"Le", "texte."}));
}

// A NUL byte in the text or the metadata costs nothing of the book.
void TestBookPdf::nulBytesKeepTheWholeBook()
{
    const QChar nul(u'\0');
    BookRecipe recipe;
    // The NUL is put in as a separate QChar, since a QString keeps its length and does not end at
    // a NUL as a C string does.
    recipe.authors = {QStringLiteral("Ann") + nul + QStringLiteral(" Author")};
    QString body;
    for (int i = 0; i < 100; ++i)
        body += QStringLiteral("<p>Mark%1 ").arg(i) + nul + QStringLiteral("text.</p>");
    recipe.markup = "<html><body>" + body + "</body></html>";
    const QString path = book(recipe);
    QVERIFY(ConvertBook(path, dir->path()));
    PdfInspection pdf(pdfOf(path));
    QCOMPARE(pdf.info(QStringLiteral("Author")), QStringLiteral("Ann Author"));
    const QStringList words = WordsOf(pdf);
    // A hundred paragraphs of two words each. A text cut at the first NUL would leave only the
    // first paragraph's opening word, and a NUL that turned into a space or a sign would change
    // the words compared below.
    QCOMPARE(words.size(), 200);
    QCOMPARE(words.first(), QStringLiteral("Mark0"));
    QCOMPARE(words.last(), QStringLiteral("text."));
    QVERIFY(words.contains(QStringLiteral("Mark99")));
}

// A version 8 book's fonts, stored compressed and obfuscated, set the text
// its style sheet gives them, cut down to the glyphs it shows.
void TestBookPdf::bookFontsSetTheText()
{
    const QByteArray ttf = TrueTypeFont();
    const QByteArray otf = OpenTypeCffFont();
    QVERIFY(!ttf.isEmpty() && !otf.isEmpty());
    BookRecipe recipe;
    recipe.format = BookRecipe::Format::Kf8;
    // The order matters: EmbedRef(0) and EmbedRef(1) in the style sheet stand for the first and
    // second font here.
    recipe.fonts = {{ttf}, {otf, false, true}};
    recipe.kf8Parts = {"<p class=\"sans\">Sans words here.</p><p class=\"serif\">Serif words there.</p>"
                       "<p>Plain words.</p>"};
    recipe.kf8Style = "@font-face { font-family: \"Book Sans\"; src: url(" + EmbedRef(0) + "); }\n"
                      "@font-face { font-family: \"Book Serif\"; src: url(" + EmbedRef(1) + ") format(\"opentype\"); }\n"
                      ".sans { font-family: \"Book Sans\" } .serif { font-family: \"Book Serif\" }\n";
    const QString path = book(recipe);
    QVERIFY(ConvertBook(path, dir->path()));
    PdfInspection pdf(pdfOf(path));
    QCOMPARE(pdf.text(0), QStringLiteral("Sans words here. Serif words there. Plain words."));
    // Each of the three paragraphs has exactly one full stop, at its end, so the font of the nth
    // full stop is the font of the nth paragraph. The check on line keeps a further full stop from
    // writing past the array.
    QString fontOf[3];
    int line = 0;
    for (const PdfChar &c : pdf.chars(0)) {
        if (c.c == u'.' && line < 3)
            fontOf[line++] = c.font;
    }
    QVERIFY2(fontOf[0].contains(QStringLiteral("DejaVu")), qPrintable(fontOf[0]));
    QVERIFY2(fontOf[1].contains(QStringLiteral("FreeSerif")), qPrintable(fontOf[1]));
    // The paragraph without a class must use neither font, which shows that the style sheet's
    // fonts stay with the classes that ask for them.
    QVERIFY2(!fontOf[2].contains(QStringLiteral("DejaVu")) && !fontOf[2].contains(QStringLiteral("FreeSerif")),
             qPrintable(fontOf[2]));
    // Adds up every font in the PDF, including the one used for the plain paragraph. The total
    // must be below a tenth of the two source files, which whole embedded fonts would far exceed.
    qint64 embedded = 0;
    for (const PdfFont &font : pdf.fonts())
        embedded += font.programBytes;
    QVERIFY2(embedded < (ttf.size() + otf.size()) / 10, qPrintable(QString::number(embedded)));
}

// A picture the book shows on every page is stored in the PDF once.
void TestBookPdf::repeatedPictureStoredOnce()
{
    BookRecipe recipe;
    // A JPEG and a PNG, so that sharing one stored copy is tested for both kinds of picture.
    recipe.pictures = {MakeJpeg(300, 200, QColor(200, 120, 40)), MakePng(40, 40, Qt::darkBlue)};
    QString body;
    for (int i = 0; i < 12; ++i)
        body += QStringLiteral("<p>Page %1</p><p><img %2/> <img %3/></p><mbp:pagebreak/>").arg(i).arg(PictureRef(0), PictureRef(1));
    recipe.markup = "<html><body>" + body + "</body></html>";
    const QString path = book(recipe);
    QVERIFY(ConvertBook(path, dir->path()));
    PdfInspection pdf(pdfOf(path));
    // The markup ends with a page break after the twelfth page, and that break must not add an
    // empty thirteenth.
    QCOMPARE(pdf.pageCount(), 12);
    for (int page = 0; page < 12; ++page)
        QCOMPARE(pdf.pictures(page).size(), 2);
    // Twelve pages with two pictures each make 24 uses, drawn from just two stored objects.
    QCOMPARE(pdf.pictureObjects(), 2);
}

// A book without a table of contents whose style sheet holds what looks
// like the unpacker's comment gets its bookmarks from its headings alone.
void TestBookPdf::forgedContentsMakesNoBookmark()
{
    BookRecipe recipe;
    // The forged entry has the real form, with tabs between its fields, and points at an id that
    // exists in the body. If it were read, it would make a working bookmark, so its absence shows
    // that it was not taken as contents.
    recipe.markup = "<html><head><style>h1 { color: black }\n<!--mobi2html-toc\n1\t#x\tForged mark\n-->\n</style></head>"
                    "<body><h1>Real heading</h1><p id=\"x\">Text.</p></body></html>";
    const QString path = book(recipe);
    QVERIFY(ConvertBook(path, dir->path()));
    PdfInspection pdf(pdfOf(path));
    QCOMPARE(Outline(pdf.bookmarks()).titles, QStringList{"Real heading"});
    // Nothing of the style sheet, the forged lines included, may be printed as text.
    QCOMPARE(WordsOf(pdf), (QStringList{"Real", "heading", "Text."}));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestBookPdf)
#include "test_book_pdf.moc"
