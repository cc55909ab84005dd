// tessaly-convert over a Kindle library that holds every kind of book: one
// line per book, a PDF for each book of the Mobipocket family (a Print
// Replica book's at its own size), and refusals that say what a file is.
#include "BookWriter.h"
#include "CliRun.h"
#include "KindleSamples.h"
#include "PdfTools.h"
#include "PrivateHome.h"
#include "TestFiles.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The JSON report's objects by the books' file names.
QMap<QString, QJsonObject> ReportByName(const QString &path)
{
    // The key is the bare file name, so books of the same name in two folders would share one
    // entry and the later line would win. Counting books by the size of this map therefore needs
    // unique names, as in the library built below.
    QMap<QString, QJsonObject> objects;
    for (const QByteArray &line : ReadAll(path).split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // The newline that ends the report leaves an empty piece after the split, which parses to
        // an empty object and is dropped here. A malformed line is dropped the same way and shows
        // up as a missing entry in the count.
        if (!object.isEmpty())
            objects.insert(QFileInfo(object.value(QStringLiteral("book")).toString()).fileName(), object);
    }
    return objects;
}

} // namespace

class TestCliFormats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void helpNamesTheFormats();
    void libraryOfEveryKind();
    void booksSharingAPdfName_data();
    void booksSharingAPdfName();
};

void TestCliFormats::initTestCase()
{
    // Qt Test runs none of the tests when initTestCase fails, so without a private home no
    // converter is started.
    QVERIFY(!UsePrivateHome().isEmpty());
}

// Runs after each test function and after each data row, so a scratch area left behind is charged
// to the run that left it.
void TestCliFormats::cleanup()
{
    QCOMPARE(ScratchLeft(), QStringList());
}

void TestCliFormats::helpNamesTheFormats()
{
    const Result r = Run({QStringLiteral("--help")});
    QCOMPARE(r.exitCode, 0);
    // The comma in ".azw," matters: ".azw" alone would also be found inside ".azw3", ".azw4" or
    // ".azw1", and the check would pass without the plain extension being listed.
    for (const char *name : {".mobi", ".azw3", ".azw,", ".prc", ".pdb", ".azw4", "Print Replica", "Topaz", ".tpz",
                             ".azw1", "KFX", ".kfx"})
        QVERIFY2(r.out.contains(QLatin1String(name)), name);
}

void TestCliFormats::libraryOfEveryKind()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString library = dir.filePath(QStringLiteral("library"));
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(library) && QDir().mkpath(out));
    const auto path = [&](const char *name) { return library + u'/' + QLatin1String(name); };
    QVERIFY(WriteBookFile(path("a.mobi"), MarkedBook(QStringLiteral("alphaword"))));
    QVERIFY(WriteBookFile(path("b.azw3"), MarkedBook(QStringLiteral("bravoword"), BookRecipe::Format::Kf8)));
    // The upper-case extension checks that the folder listing ignores case; the book still has to
    // come out as c.pdf.
    QVERIFY(WriteBookFile(path("c.AZW"), MarkedBook(QStringLiteral("charlieword"))));
    QVERIFY(WriteBookFile(path("d.prc"), MarkedBook(QStringLiteral("deltaword"), BookRecipe::Format::Hybrid)));
    QVERIFY(WriteBookFile(path("e.pdb"), MarkedBook(QStringLiteral("echoword"), BookRecipe::Format::PalmDoc)));
    // Two pages of 400 by 600 points, a size unlike A5, so the checks on f.pdf can tell kept pages
    // from pages laid out anew.
    QVERIFY(WriteBookFile(path("f.azw4"), ReplicaBook(MakePdf(2, 400, 600), QStringLiteral("Foxtrot"))));
    QVERIFY(WriteAll(path("g.tpz"), TopazFile()));
    QVERIFY(WriteAll(path("h.kfx"), KfxFile()));
    // The name gets this file into the listing and its content gets it refused, so it counts as
    // failed. The readme below is passed over by its name and gets no line at all.
    QVERIFY(WriteAll(path("i.azw3"), QByteArray("A text file under a book's name.\n").repeated(10)));
    QVERIFY(WriteAll(path("readme.txt"), "not a book, not listed"));
    const QString report = dir.filePath(QStringLiteral("report.jsonl"));

    // The run starts in the folder above the library and is given a relative path, which is why
    // the expected lines begin with "library/".
    const Result r = Run({QStringLiteral("-j2"), QStringLiteral("--page-size"), QStringLiteral("A5"),
                          QStringLiteral("--report"), report, QStringLiteral("-o"), out, QStringLiteral("library")},
                         dir.path());

    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 1);
    QStringList lines = BookLines(r.err);
    QCOMPARE(lines.size(), 9);
    // Cuts the counter off, so "[3/9] library/c.AZW: converted" becomes "library/c.AZW:
    // converted". The checks then hold whichever place a book gets among the lines of two parallel
    // jobs.
    for (QString &line : lines)
        line = line.section(QStringLiteral("] "), 1);
    // Its closing bracket ends the one opened in the two expected lines it is added to.
    const QString notSupported = QStringLiteral(": this Kindle format is not supported)");
    for (const QString &expected :
         {QStringLiteral("library/a.mobi: converted"), QStringLiteral("library/b.azw3: converted"),
          QStringLiteral("library/c.AZW: converted"), QStringLiteral("library/d.prc: converted"),
          QStringLiteral("library/e.pdb: converted"),
          QStringLiteral("library/f.azw4: converted (a Print Replica book: its own pages at their own size; "
                         "the page size does not apply)"),
          QStringLiteral("library/g.tpz: skipped (a Topaz book") + notSupported,
          QStringLiteral("library/h.kfx: skipped (a KFX book") + notSupported,
          QStringLiteral("library/i.azw3: failed (not a Mobipocket book)")})
        QVERIFY2(lines.contains(expected), qPrintable(expected + QStringLiteral("\n---\n") + r.err));
    QVERIFY(r.err.endsWith(QStringLiteral("6 converted, 1 failed, 2 skipped\n")));

    QCOMPARE(FilesIn(out), QStringList({"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf", "f.pdf"}));
    // The first letter of the word names the PDF: "alphaword" is looked for in a.pdf. The Print
    // Replica book has no marked word and is checked by page size and page count instead.
    for (const char *word : {"alphaword", "bravoword", "charlieword", "deltaword", "echoword"})
        QVERIFY2(PdfText(out + u'/' + QLatin1Char(word[0]) + QStringLiteral(".pdf")).contains(QLatin1String(word)),
                 word);
    // A5 is 148 by 210 mm, which is about 419.5 by 595.3 points and rounds to 420 by 595. The
    // Print Replica PDF keeps exactly 400 by 600 although the same run asked for A5.
    QCOMPARE(PageSizePoints(out + QStringLiteral("/a.pdf")).toSize(), QSize(420, 595));
    QCOMPARE(PageSizePoints(out + QStringLiteral("/f.pdf")), QSizeF(400, 600));
    QCOMPARE(PdfPages(out + QStringLiteral("/f.pdf")), 2);

    const QMap<QString, QJsonObject> json = ReportByName(report);
    QCOMPARE(json.size(), 9);
    // isNull() is false for an absent key, so the field has to be there and hold null. The remark
    // about the page size on the book's line is thus no reason in the report.
    QVERIFY(json.value(QStringLiteral("f.azw4")).value(QStringLiteral("reason")).isNull());
    QCOMPARE(json.value(QStringLiteral("f.azw4")).value(QStringLiteral("pages")).toInt(), 2);
    QVERIFY(json.value(QStringLiteral("g.tpz")).value(QStringLiteral("pdf")).isNull());
    QCOMPARE(json.value(QStringLiteral("h.kfx")).value(QStringLiteral("status")).toString(),
             QStringLiteral("skipped"));
}

// Two books of one folder that make one PDF: the first in name order makes
// it, the second is skipped and says why. A Topaz or KFX file claims no PDF
// name, so the book beside it still converts.
void TestCliFormats::booksSharingAPdfName_data()
{
    QTest::addColumn<QByteArray>("other");
    QTest::addColumn<QString>("otherName");
    QTest::addColumn<QString>("otherLine");
    QTest::addColumn<QString>("bookLine");
    // Both rows rely on name order: "Dune.azw3" and "Dune.azw" sort before "Dune.mobi", so the
    // other file is looked at first and could take the name Dune.pdf.
    const QByteArray book = WriteBook(MarkedBook(QStringLiteral("duneword"), BookRecipe::Format::Kf8)).bytes;
    QTest::newRow("a .mobi and an .azw3") << book << "Dune.azw3" << "Dune.azw3: converted"
                                          << "Dune.mobi: skipped (same PDF name as lib/Dune.azw3)";
    QTest::newRow("a Topaz .azw first") << TopazFile() << "Dune.azw"
                                        << "Dune.azw: skipped (a Topaz book: this Kindle format is not supported)"
                                        << "Dune.mobi: converted";
}

void TestCliFormats::booksSharingAPdfName()
{
    QFETCH(QByteArray, other);
    QFETCH(QString, otherName);
    QFETCH(QString, otherLine);
    QFETCH(QString, bookLine);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("lib")) && QDir(dir.path()).mkpath(QStringLiteral("out")));
    QVERIFY(WriteBookFile(dir.filePath(QStringLiteral("lib/Dune.mobi")), MarkedBook(QStringLiteral("duneword"))));
    QVERIFY(WriteAll(dir.filePath(QStringLiteral("lib/") + otherName), other));

    const Result r = Run({QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("lib")}, dir.path());

    // One of the two files is skipped in either row, and that alone makes the status 1 although a
    // PDF was made.
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(BookLines(r.err).size(), 2);
    // The newline at the end of the searched text pins the end of the line, so "converted"
    // followed by a remark would not match.
    QVERIFY2(r.err.contains(QStringLiteral("lib/") + otherLine + u'\n'), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("lib/") + bookLine + u'\n'), qPrintable(r.err));
    QCOMPARE(FilesIn(dir.filePath(QStringLiteral("out"))), QStringList{QStringLiteral("Dune.pdf")});
    // Both versions of the book hold the same word, so this holds in either row, whichever file
    // the PDF was made from.
    QVERIFY(PdfText(dir.filePath(QStringLiteral("out/Dune.pdf"))).contains(QStringLiteral("duneword")));
}

// Runs on a QCoreApplication, so the test itself needs no display. The include below has to stay,
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestCliFormats)
#include "test_cli_formats.moc"
