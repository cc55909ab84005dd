// Every book of a Kindle library through the engine: the names it takes,
// the Mobipocket family under each of them, Print Replica books passed
// through, and the formats it refuses by name.
#include "BookWriter.h"
#include "KindleFiles.h"
#include "KindleSamples.h"
#include "MobiPdfEng.h"
#include "Options.h"
#include "Paths.h"
#include "PdfTools.h"
#include "PipelineRun.h"
#include "PrivateHome.h"
#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

namespace {

// Changes only the format of the hybrid sample, so both books can be checked for the same word.
BookRecipe Version8Book()
{
    BookRecipe recipe = SampleHybridBook();
    recipe.format = BookRecipe::Format::Kf8;
    return recipe;
}

// The table of everyBookNameConverts() looks for "plain" in lower case. The title has it with a
// capital, so a match has to come from the body.
BookRecipe PalmDocBook()
{
    BookRecipe recipe;
    recipe.format = BookRecipe::Format::PalmDoc;
    recipe.encoding = BookRecipe::Encoding::Cp1252;
    recipe.title = QStringLiteral("Plain Text");
    recipe.markup = QStringLiteral("<html><body><p>Only plain words here, in a text book.</p></body></html>");
    return recipe;
}

// Reads one field from the "Key:   value" lines that pdfinfo prints. The colon is part of the
// match, so that a key which merely begins another, as Page begins Pages, does not take its line.
// The result is empty if no line has the key.
QString PdfInfo(const QString &pdf, const QString &key)
{
    for (const QString &line : RunProgram(QStringLiteral("pdfinfo"), {pdf}).split(u'\n')) {
        if (line.startsWith(key + u':'))
            return line.mid(key.size() + 1).trimmed();
    }
    return QString();
}

} // namespace

class TestKindleFormats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void acceptedNames_data();
    void acceptedNames();
    void unsupportedBooksKnownByContent_data();
    void unsupportedBooksKnownByContent();
    void everyBookNameConverts_data();
    void everyBookNameConverts();
    void printReplicaKeepsItsPages();
    void refusedByWhatTheyAre_data();
    void refusedByWhatTheyAre();

private:
    // g_pOptions points at this member from initTestCase() on, so a test changes the settings by
    // writing here, and the object must outlive every engine run.
    COptions options;
    std::unique_ptr<QTemporaryDir> dir;
};

void TestKindleFormats::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    // The conversions run these programs. Checking for them first names the missing one, where
    // otherwise each conversion would fail for a less obvious reason.
    QVERIFY2(QFile::exists(ToolPath("mobi2html")), "core/mobi2html is not built");
    QVERIFY2(QFile::exists(ToolPath("wkhtmltopdf")), "core/wkhtmltopdf is not built");
    g_pOptions = &options;
}

void TestKindleFormats::init()
{
    // The options are shared by all tests and printReplicaKeepsItsPages() changes the page size,
    // so both values are set again before each test and each row.
    options.m_nPageWidth = 210;
    options.m_nPageHeight = 297;
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Output goes to a folder of its own, so a test can list it without seeing the book it wrote
    // next to it.
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("out")));
}

void TestKindleFormats::cleanup()
{
    // cleanup() runs after each row, failed or not, so each conversion is also checked for scratch
    // files left in the workspace. If this fails, the folder is not reset here but is replaced by
    // the next init().
    QCOMPARE(WorkspaceLeftovers(), QStringList());
    dir.reset();
}

void TestKindleFormats::acceptedNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    // Only the name is judged: no such files exist under /library. Upper and mixed case are
    // accepted as well.
    const QStringList taken{"a.mobi", "b.AZW3", "c.Azw", "d.prc", "e.PDB", "f.azw4", "g.tpz", "h.AZW1", "i.kfx"};
    for (const QString &name : taken)
        QTest::newRow(qPrintable(name)) << "/library/" + name << true;
    // Near misses: the last extension decides, so l.azw3.bak is refused, and azw3 without a dot is
    // a bare name with no extension.
    const QStringList left{"j.epub", "k.pdf", "l.azw3.bak", "m.kfx-zip", "n.azw2", "azw3"};
    for (const QString &name : left)
        QTest::newRow(qPrintable(name)) << "/library/" + name << false;
}

void TestKindleFormats::acceptedNames()
{
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    MobiPdfEng eng;
    QCOMPARE(eng.AcceptsFile(path), accepted);
}

// Whatever the name: the first bytes tell a Topaz or KFX book.
void TestKindleFormats::unsupportedBooksKnownByContent_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    const QString notSupported = QStringLiteral(": this Kindle format is not supported");
    QTest::newRow("Topaz") << TopazFile() << "a Topaz book" + notSupported;
    QTest::newRow("KFX") << KfxFile() << "a KFX book" + notSupported;
    QTest::newRow("KFX under DRM") << KfxDrmFile() << "a KFX book" + notSupported;
    // An empty reason only means that the file is not one of the formats refused by name. Plain
    // text and an empty file get it too.
    QTest::newRow("a Mobipocket book") << WriteBook(SampleBook()).bytes << QString();
    // TPZ stands on the second line here, so the letters must not count anywhere but at the start.
    QTest::newRow("text") << QByteArray("CONTENTS\nTPZ is a word.\n") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestKindleFormats::unsupportedBooksKnownByContent()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    // Each row uses the same name, so the answer can come from the content alone.
    const QString path = dir->filePath(QStringLiteral("book.azw"));
    QVERIFY(WriteAll(path, content));
    QCOMPARE(UnsupportedBookReason(path), reason);
    // The reverse case: the extension .kfx gives no reason when there is no file to read.
    QCOMPARE(UnsupportedBookReason(dir->filePath(QStringLiteral("missing.kfx"))), QString());
    // A FIFO is never opened for reading in earnest.
    const QString fifo = dir->filePath(QStringLiteral("pipe.kfx"));
    // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing
    // does so here, so a plain open would hang the test instead of failing it.
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QCOMPARE(UnsupportedBookReason(fifo), QString());
}

void TestKindleFormats::everyBookNameConverts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<BookRecipe>("recipe");
    QTest::addColumn<QString>("word");
    // Each row pairs an extension with a book format and gives a word that the finished PDF must
    // contain, which shows that the text came through and not just that a file was written.
    QTest::newRow("version 8 as .azw3") << "novel.azw3" << Version8Book() << "Chapter";
    QTest::newRow("PalmDOC as .pdb") << "plain.pdb" << PalmDocBook() << "plain";
    QTest::newRow("version 6 as .AZW") << "old.AZW" << SampleBook() << "Chapter";
    QTest::newRow("version 6 as .prc") << "old.prc" << SampleBook() << "Chapter";
    QTest::newRow("hybrid as .mobi") << "hybrid.mobi" << SampleHybridBook() << "Chapter";
}

void TestKindleFormats::everyBookNameConverts()
{
    QFETCH(QString, name);
    QFETCH(BookRecipe, recipe);
    QFETCH(QString, word);
    const QString book = dir->filePath(name);
    QVERIFY(WriteBookFile(book, recipe));
    MobiPdfEng eng;
    const RunResult r = Runner(eng).Run({book}, dir->filePath(QStringLiteral("out")));
    // Comparing the whole list also checks that the one book made exactly one item.
    QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Finished)});
    // completeBaseName() drops only the last extension, so novel.azw3 becomes out/novel.pdf.
    const QString pdf = dir->filePath(QStringLiteral("out/") + QFileInfo(name).completeBaseName() + ".pdf");
    QCOMPARE(eng.GetItem(0).destination, pdf);
    QVERIFY(PdfWords(pdf).contains(word));
    // An ordinary conversion leaves no note, unlike a Print Replica book, whose item explains the
    // page size.
    QCOMPARE(eng.GetItem(0).note, QString());
}

// The printed book's own pages, whatever page size is set, with the book's
// title and author; the item says that the page size did not apply.
void TestKindleFormats::printReplicaKeepsItsPages()
{
    // This size differs from the 400 x 640 points of the book's own pages, so a PDF laid out anew
    // would fail the size check below.
    options.m_nPageWidth = 148;
    options.m_nPageHeight = 210;
    const QString book = dir->filePath(QStringLiteral("Printed.azw4"));
    QVERIFY(WriteBookFile(book, ReplicaBook(MakePdf(4, 400, 640), QStringLiteral("The Printed Book"),
                                            {QStringLiteral("Pat Press")})));
    MobiPdfEng eng;
    const RunResult r = Runner(eng).Run({book}, dir->filePath(QStringLiteral("out")));
    QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Finished)});

    const QString pdf = dir->filePath(QStringLiteral("out/Printed.pdf"));
    QCOMPARE(PdfPages(pdf), 4);
    QCOMPARE(PageSizePoints(pdf), QSizeF(400, 640));
    // The text shows that the pages kept their order as well as their number.
    QCOMPARE(PdfText(pdf).simplified(), QStringLiteral("Page 1 Page 2 Page 3 Page 4"));
    QCOMPARE(PdfInfo(pdf, QStringLiteral("Title")), QStringLiteral("The Printed Book"));
    QCOMPARE(PdfInfo(pdf, QStringLiteral("Author")), QStringLiteral("Pat Press"));
    const ConvertItem item = eng.GetItem(0);
    QCOMPARE(item.pages, 4);
    QVERIFY2(item.note.contains(QStringLiteral("Print Replica"))
                 && item.note.contains(QStringLiteral("the page size does not apply")),
             qPrintable(item.note));
}

void TestKindleFormats::refusedByWhatTheyAre_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    const QString notSupported = QStringLiteral(": this Kindle format is not supported");
    QTest::newRow("Topaz as .azw") << "topaz.azw" << TopazFile() << "a Topaz book" + notSupported;
    QTest::newRow("Topaz as .tpz") << "topaz.tpz" << TopazFile() << "a Topaz book" + notSupported;
    QTest::newRow("KFX as .azw") << "kfx.azw" << KfxFile() << "a KFX book" + notSupported;
    QTest::newRow("KFX under DRM") << "locked.kfx" << KfxDrmFile() << "a KFX book" + notSupported;
    // The text is repeated to 17 * 20 = 340 bytes, so the file is not refused merely for being
    // almost empty.
    QTest::newRow("text as .azw3") << "notes.azw3" << QByteArray("Just some notes.\n").repeated(20)
                                   << "not a Mobipocket book";
    // The data begins like a PDF but goes on with 3000 bytes that form no PDF objects: 0, 138, 25
    // and so on, the same on every run. The book around it is written normally, so the fault lies
    // in the embedded PDF alone.
    QByteArray garbage("%PDF-1.4\n");
    for (int i = 0; i < 3000; ++i)
        garbage += char((i * 7919) % 251);
    QTest::newRow("damaged Print Replica") << "damaged.azw4" << WriteBook(ReplicaBook(garbage)).bytes
                                           << "damaged Print Replica book: its PDF cannot be opened";
}

void TestKindleFormats::refusedByWhatTheyAre()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString book = dir->filePath(name);
    QVERIFY(WriteAll(book, content));
    MobiPdfEng eng;
    const RunResult r = Runner(eng).Run({book}, dir->filePath(QStringLiteral("out")));
    QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Failed)});
    QCOMPARE(eng.GetItem(0).reason, reason);
    // A refused book must leave nothing in the output folder, not even a partial PDF.
    QCOMPARE(FolderEntries(dir->filePath(QStringLiteral("out"))), QStringList());
}

// Only a QCoreApplication is created, so these tests run without a display.
QTEST_GUILESS_MAIN(TestKindleFormats)
#include "test_kindle_formats.moc"
