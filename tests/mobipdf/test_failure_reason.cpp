// Why a book failed: the reason texts, the tools' output lines they come
// from, and the reasons a real run gives its failed items.
#include "BookWriter.h"
#include "FailureReason.h"
#include "KindleSamples.h"
#include "MobiPdfEng.h"
#include "Options.h"
#include "Paths.h"
#include "PrivateHome.h"
#include "TestFiles.h"
#include "Trace.h"

#include <QDir>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs a MobiPdfEng over some books and keeps each item's state and reason
// as the owner reads them when the item ends.
class ReasonRun
{
public:
    // Adds the books, starts the engine and blocks until the callback has seen it end. The list
    // seen is not cleared here, so the tests make a new ReasonRun for each run.
    QStringList Run(const QStringList &books, const QString &outDir)
    {
        MobiPdfEng eng;
        // Set before Start, because the callback reads the items through this pointer.
        engine = &eng;
        for (const QString &book : books)
            eng.AddFile(book);
        eng.SetCallback(&ReasonRun::Callback, this);
        eng.SetOutputFolder(outDir);
        eng.Start();
        ended.acquire();
        // The permit is released inside a callback that has yet to return, so the worker is waited
        // for before seen is read and eng goes out of scope.
        eng.WaitForWorker();
        return seen;
    }

private:
    static int32_t Callback(void *data, int32_t kind, int32_t index, int32_t value)
    {
        auto *self = static_cast<ReasonRun *>(data);
        // An item that ends as Stopped adds no entry, so the list comes out shorter than the list
        // of books and the comparison in the test fails.
        if (kind == int32_t(EngineEvent::ItemStateChanged)
            && (value == int32_t(ItemState::Failed) || value == int32_t(ItemState::Finished))) {
            // The reason is read here, at the moment the state is announced, and not after the
            // run. This checks that the engine has set the reason before it tells its owner of the
            // failure.
            const ConvertItem item = self->engine->GetItem(index);
            self->seen << (value == int32_t(ItemState::Failed) ? "Failed: " + item.reason
                                                                : QStringLiteral("Finished"));
        }
        if (kind == int32_t(EngineEvent::EngineStateChanged)
            && (value == int32_t(EngineState::Finished) || value == int32_t(EngineState::Stopped)))
            self->ended.release();
        return 0;
    }

    MobiPdfEng *engine = nullptr;
    QStringList seen;
    QSemaphore ended;
};

// Takes the trace texts and drops them, so that they do not mix with the test output.
void Quiet(const QString &)
{
}

// The one-line reason core/mobi2html itself prints for a book.
QString Mobi2HtmlSays(const QString &book, const QString &folder)
{
    QProcess tool;
    tool.start(ToolPath(QStringLiteral("mobi2html")), {book, folder});
    tool.waitForFinished(60000);
    // Only standard error is read, and its last line that is not empty counts. A tool that printed
    // nothing there gives an empty string, which the caller has to check for.
    const QStringList lines = QString::fromUtf8(tool.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

} // namespace

// The tests up to toolNotes feed fixed text to ReasonText and ToolOutputLines. Those after it run
// the engine on real files, with the private home and the options that initTestCase sets up.
class TestFailureReason : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void reasonText_data();
    void reasonText();
    void toolOutputLines_data();
    void toolOutputLines();
    void pageCountLine_data();
    void pageCountLine();
    void toolNotes_data();
    void toolNotes();

    void unpackerReasonReachesItem_data();
    void unpackerReasonReachesItem();
    void drmBook();
    void missingBook();
    void copyErrorIsReason();

private:
    // One folder serves all the tests, for books and PDFs alike, so each test gives its books
    // names of their own.
    QTemporaryDir m_dir;
    COptions m_options;
};

void TestFailureReason::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY(m_dir.isValid());
    SetTraceSink(&Quiet);
    m_options.m_nPageWidth = 210;
    m_options.m_nPageHeight = 297;
    // The global points into this test object, so cleanupTestCase sets it back to null before the
    // object goes.
    g_pOptions = &m_options;
}

void TestFailureReason::cleanupTestCase()
{
    g_pOptions = nullptr;
}

void TestFailureReason::reasonText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");

    QTest::newRow("system error") << "No space left on device" << "no space left on device";
    // The first letter goes to lower case in "No space", but a word that begins with several
    // capitals stays as it is, and so does a capital that stands alone.
    QTest::newRow("acronym first") << "DRM-protected" << "DRM-protected";
    QTest::newRow("one capital") << "A" << "A";
    QTest::newRow("already lower") << "corrupt book" << "corrupt book";
    QTest::newRow("blanks") << "  too   many\tblanks \n" << "too many blanks";
    // The escape character turns into a blank, while the bell at the end leaves nothing behind
    // because blanks at the ends are dropped.
    QTest::newRow("control characters") << "bad\x1b[31mred\x07" << "bad [31mred";
    QTest::newRow("not ASCII") << QString::fromUtf8("Überlänge – zu groß") << QString::fromUtf8("überlänge – zu groß");
    QTest::newRow("empty") << "" << "";
    // A reason has at most 160 characters: of the 400 here, 159 stay and the ellipsis is the last
    // one.
    QTest::newRow("long") << QString(400, u'x')
                          << QString(159, u'x') + QChar(0x2026);
}

void TestFailureReason::reasonText()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    QCOMPARE(ReasonText(text), reason);
}

void TestFailureReason::toolOutputLines_data()
{
    // Each chunk stands for one read from a tool's output, which can end anywhere, even in the
    // middle of a word or a character.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QString>("reason");

    using Chunks = QList<QByteArray>;
    QTest::newRow("one line") << Chunks{"DRM-protected\n"} << "DRM-protected";
    QTest::newRow("last of several") << Chunks{"reading\nCorrupt or truncated book\n"}
                                     << "corrupt or truncated book";
    QTest::newRow("split across chunks") << Chunks{"not a Mobi", "pocket bo", "ok\n"}
                                         << "not a Mobipocket book";
    // A tool may die before it ends its line, so an unfinished last line still counts as the
    // reason. Page counts and notes are stricter and need the line end.
    QTest::newRow("unfinished last line") << Chunks{"first\n", "second without end"}
                                          << "second without end";
    QTest::newRow("blank lines after") << Chunks{"the reason\n\n  \n"} << "the reason";
    // The carriage returns part the progress texts from the message, so "10%" and "50%" do not end
    // up in front of the reason.
    QTest::newRow("progress with CR") << Chunks{"10%\r50%\r", "cannot write page\r\n"}
                                      << "cannot write page";
    // The four lines after the first are passed over as noise. Taking simply the last line would
    // give "Warning: slow page" and hide the real cause.
    QTest::newRow("toolkit noise") << Chunks{"out of memory\n",
                                             "QStandardPaths: XDG_RUNTIME_DIR not set\n",
                                             "QPainter::begin(): Returned false\n",
                                             "qt.qpa.fonts: no fonts\n", "Warning: slow page\n"}
                                   << "out of memory";
    QTest::newRow("noise only") << Chunks{"QPainter::begin(): Returned false"} << "";
    // The prefix goes because it is the name that the test passes to LastReason. In the next row
    // the prefix is another tool's name, so it stays.
    QTest::newRow("own name first") << Chunks{"wkhtmltopdf: cannot run renderer: No such file\n"}
                                    << "cannot run renderer: No such file";
    QTest::newRow("other name kept") << Chunks{"mobi2html: broken\n"} << "mobi2html: broken";
    QTest::newRow("nothing") << Chunks{} << "";
    QTest::newRow("very long line") << Chunks{QByteArray(5000, 'y') + "\n"}
                                    << QString(159, u'y') + QChar(0x2026);
    // The two bytes of one letter arrive in different chunks. Decoding each chunk by itself would
    // give replacement characters, so the bytes have to be joined first.
    QTest::newRow("UTF-8 split") << Chunks{"Datei zu gro\xc3", "\x9f\n"} << QString::fromUtf8("datei zu groß");
}

void TestFailureReason::toolOutputLines()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QString, reason);
    ToolOutputLines lines;
    // Text from before Clear must not survive it: the rows that expect an empty reason would
    // otherwise get this line.
    lines.Append("left over from the last tool\n");
    lines.Clear();
    for (const QByteArray &chunk : chunks)
        lines.Append(chunk.constData());
    QCOMPARE(lines.LastReason(QStringLiteral("wkhtmltopdf")), reason);
}

void TestFailureReason::pageCountLine_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("reason");

    using Chunks = QList<QByteArray>;
    QTest::newRow("one line") << Chunks{"pages 12\n"} << 12 << "";
    // The pieces join to "pages 123"; reading a count from each chunk would find 1 at most.
    QTest::newRow("split across chunks") << Chunks{"pa", "ges 1", "23\n"} << 123 << "";
    QTest::newRow("after notes") << Chunks{"picture left out: too large\npages 4\n"} << 4
                                 << "picture left out: too large";
    QTest::newRow("the last counts") << Chunks{"pages 3\npages 5\n"} << 5 << "";
    QTest::newRow("blanks around") << Chunks{"  pages 7 \r\n"} << 7 << "";
    // Without its line end the number may still grow, as 9 could be the start of 95, so there is
    // no count yet (-1) and the text is treated like any other line.
    QTest::newRow("unfinished line") << Chunks{"pages 9"} << -1 << "pages 9";
    QTest::newRow("not a number") << Chunks{"pages x\n"} << -1 << "pages x";
    // The line has to begin with "pages" in lower case. Neither line does, so both are plain text
    // and the last one is the reason.
    QTest::newRow("other words") << Chunks{"Pages 4\nall pages 4\n"} << -1 << "all pages 4";
    QTest::newRow("none") << Chunks{"cannot write the PDF\n"} << -1 << "cannot write the PDF";
}

// The renderer's "pages N" line is its count, never a reason.
void TestFailureReason::pageCountLine()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, pages);
    QFETCH(QString, reason);
    ToolOutputLines lines;
    // Clear has to forget the count as well: the rows that expect -1 would otherwise get 99.
    lines.Append("pages 99\n");
    lines.Clear();
    for (const QByteArray &chunk : chunks)
        lines.Append(chunk.constData());
    QCOMPARE(lines.Pages(), pages);
    QCOMPARE(lines.LastReason(QStringLiteral("wkhtmltopdf")), reason);
}

// What a tool says besides its page count: its notes about the file made.
void TestFailureReason::toolNotes_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("notes");

    using Chunks = QList<QByteArray>;
    QTest::newRow("quiet tool") << Chunks{"pages 3\n"} << QStringList();
    QTest::newRow("one note") << Chunks{"a Print Replica book: its own pages\n", "pages 3\n"}
                              << QStringList{"a Print Replica book: its own pages"};
    // The chunks join to one note, "picture a.jpg scaled down". The empty line, the two noise
    // lines and the page count add none.
    QTest::newRow("split, noise and blanks left out")
        << Chunks{"picture a.jpg scaled ", "down\n\nWarning: slow\nqt.qpa.fonts: none\npages 2\n"}
        << QStringList{"picture a.jpg scaled down"};
    QTest::newRow("unfinished line is no note") << Chunks{"pages 2\n", "half"} << QStringList();
    // Nine notes go in and the first five are kept, unlike LastReason, which looks from the end.
    Chunks many;
    for (int i = 1; i <= 9; ++i)
        many << "picture " + QByteArray::number(i) + " left out\n";
    QTest::newRow("the first five") << many
                                    << QStringList{"picture 1 left out", "picture 2 left out", "picture 3 left out",
                                                   "picture 4 left out", "picture 5 left out"};
}

void TestFailureReason::toolNotes()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, notes);
    ToolOutputLines lines;
    lines.Append("a note of the last tool\n");
    lines.Clear();
    for (const QByteArray &chunk : chunks)
        lines.Append(chunk.constData());
    QCOMPARE(lines.Notes(), notes);
}

// What the unpacker prints is what the item gives as its reason.
void TestFailureReason::unpackerReasonReachesItem_data()
{
    QTest::addColumn<QByteArray>("contents");
    BookRecipe drm = SampleBook();
    drm.encryption = 2;
    QByteArray truncated = WriteBook(SampleBook()).bytes;
    // The first third of a real book is kept, so the file begins like a book and then breaks off.
    truncated.truncate(truncated.size() / 3);
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not a book") << QByteArray("This is plain text, not a Mobipocket book.\n").repeated(100);
    QTest::newRow("DRM") << WriteBook(drm).bytes;
    QTest::newRow("truncated") << truncated;
    QTest::newRow("Topaz") << TopazFile();
    QTest::newRow("KFX") << KfxFile();
}

void TestFailureReason::unpackerReasonReachesItem()
{
    QFETCH(QByteArray, contents);
    // The row's name becomes the file name, so no row meets the book or the PDF of another.
    const QString book = m_dir.filePath(QStringLiteral("%1.mobi").arg(QTest::currentDataTag()));
    QVERIFY(WriteAll(book, contents));
    // The expected text comes from the tool itself, run directly into a separate folder. The test
    // therefore holds whatever the wording is, and drmBook is the one that fixes a wording.
    const QString said = Mobi2HtmlSays(book, m_dir.filePath(QStringLiteral("said")));
    // With no output the comparison below would only ask for an empty reason, so that case fails
    // here.
    QVERIFY2(!said.isEmpty(), "mobi2html printed no reason");

    const QStringList seen = ReasonRun().Run({book}, m_dir.path());
    QCOMPARE(seen, QStringList{"Failed: " + ReasonText(said)});
}

void TestFailureReason::drmBook()
{
    BookRecipe recipe = SampleBook();
    recipe.encryption = 1;
    const QString book = m_dir.filePath(QStringLiteral("locked.mobi"));
    QVERIFY(WriteBookFile(book, recipe));
    QCOMPARE(ReasonRun().Run({book}, m_dir.path()), QStringList{"Failed: DRM-protected"});
}

void TestFailureReason::missingBook()
{
    const QString book = m_dir.filePath(QStringLiteral("gone.mobi"));
    // The file is never created. The engine still has to take the item and report one failure for
    // it.
    QCOMPARE(ReasonRun().Run({book}, m_dir.path()), QStringList{"Failed: the book is missing"});
}

// The final copy says what stood in its way.
void TestFailureReason::copyErrorIsReason()
{
    const QString book = m_dir.filePath(QStringLiteral("good.mobi"));
    QVERIFY(WriteBookFile(book, SampleBook()));
    const QString gone = m_dir.filePath(QStringLiteral("no-such-folder"));
    // The same book is given twice to show that each item gets the reason, not just the first.
    QCOMPARE(ReasonRun().Run({book, book}, gone),
             QStringList({"Failed: the output folder is missing", "Failed: the output folder is missing"}));
    // A name the PDF cannot take: a folder stands there.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("taken/good.pdf/inside")));
    QCOMPARE(ReasonRun().Run({book}, m_dir.filePath(QStringLiteral("taken"))),
             QStringList{"Failed: cannot write the PDF into the output folder: Is a directory"});
    // The same book converts into a usable folder, which shows that the failures above came from
    // the folders and not from the book.
    QCOMPARE(ReasonRun().Run({book}, m_dir.path()), QStringList{"Finished"});
}

QTEST_GUILESS_MAIN(TestFailureReason)
#include "test_failure_reason.moc"
