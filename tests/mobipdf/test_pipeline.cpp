/*
 * Runs small generated books through MobiPdfEng with the real converter tools and inspects the
 * item states, the PDFs and what is left in the output folder. initTestCase() writes the books
 * once; init() then gives every test and data row default options and a fresh output folder, and
 * cleanup() demands an empty workspace. The tests change the shared options object, which
 * g_pOptions points to, before they build an engine. Most conversions go through Runner, while two
 * tests install their own callbacks, which record state changes under a mutex. Those that must act
 * in the middle of a conversion watch the files in the first job folder.
 */
#include "BookWriter.h"
#include "MobiPdfEng.h"
#include "Options.h"
#include "PageArguments.h"
#include "Paths.h"
#include "PdfTools.h"
#include "PipelineRun.h"
#include "PrivateHome.h"
#include "TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <mutex>
#include <sys/resource.h>

namespace {

// Page faults of every process this one has started and reaped: any program
// that runs adds hundreds, so an unchanged count means nothing ran.
long ChildFaults()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // Minor faults need no disk access, so even a program that is already wholly in memory raises
    // this count when it runs.
    return usage.ru_minflt;
}

// Records, at each item change, whether a tool ran since the last one.
class WatchedEng : public MobiPdfEng
{
public:
    // The engine is shut down while this object is still whole: after this destructor the step
    // list, its mutex and the OnToolOutput() override are gone.
    ~WatchedEng() override { ShutDown(); }
    // Counts calls, not bytes. It takes no lock, which is why the counter is atomic.
    void OnToolOutput(const char *) override { ++toolChunks; }

    // Both totals run on from the start, so only the difference between two steps says something
    // about the time between them.
    struct Step {
        int32_t index;
        int32_t state;
        long childFaults;
        int toolChunks;
    };

    static int32_t Callback(void *data, int32_t kind, int32_t index, int32_t value)
    {
        // The pointer must be the WatchedEng that was handed to SetCallback(), as the cast from
        // void * cannot check it.
        auto *self = static_cast<WatchedEng *>(data);
        if (kind == int32_t(EngineEvent::ItemStateChanged)) {
            std::lock_guard guard(self->mutex);
            self->steps.append({index, value, ChildFaults(), self->toolChunks});
        }
        return 0;
    }

    QList<Step> Steps()
    {
        // Hands out a copy made under the lock, so the caller can walk it while the callback may
        // still be adding steps.
        std::lock_guard guard(mutex);
        return steps;
    }

    std::atomic<int> toolChunks{0};

private:
    std::mutex mutex;
    QList<Step> steps;
};

BookRecipe WithEncryption(int type)
{
    // The text and pictures are those of the "sample" book, which converts, so a failure of this
    // one comes from the encryption type alone.
    BookRecipe recipe = SampleBook();
    recipe.encryption = type;
    return recipe;
}

BookRecipe PlainTextBook()
{
    BookRecipe recipe;
    recipe.format = BookRecipe::Format::PalmDoc;
    recipe.encoding = BookRecipe::Encoding::Cp1252;
    recipe.title = QStringLiteral("Plain Text");
    // The "plain" row of convertsBook_data() repeats this sentence word for word; change both
    // together.
    recipe.markup = QStringLiteral("<html><body><p>Only plain words here, in a text book.</p></body></html>");
    return recipe;
}

// When each item of several engines started and ended, on one clock.
class Timeline
{
public:
    // A time of -1 means that the event has not been seen, as 0 ms is a valid reading.
    struct Span {
        qint64 start = -1;
        qint64 end = -1;
    };

    Timeline() { clock.start(); }

    static int32_t Callback(void *data, int32_t kind, int32_t index, int32_t value)
    {
        // Each engine gets its own pair as callback data. The number in it keeps item 0 of one
        // engine apart from item 0 of the other in the shared map.
        auto *slot = static_cast<QPair<Timeline *, int> *>(data);
        if (kind != int32_t(EngineEvent::ItemStateChanged))
            return 0;
        std::lock_guard guard(slot->first->mutex);
        // The first event of an item creates its span with both times at -1. The reference stays
        // good because the lock is held until the function returns.
        Span &span = slot->first->spans[{slot->second, index}];
        // Whatever is neither Running nor Waiting counts as the end, so a failed or stopped item
        // gets an end time as well as a finished one.
        if (value == int32_t(ItemState::Running))
            span.start = slot->first->clock.elapsed();
        else if (value != int32_t(ItemState::Waiting))
            span.end = slot->first->clock.elapsed();
        return 0;
    }

    Span Of(int engine, int32_t index)
    {
        std::lock_guard guard(mutex);
        // An item without events yields a default span with start -1 and is not added to the map,
        // so a test can poll for the start.
        return spans.value({engine, index});
    }

private:
    std::mutex mutex;
    QElapsedTimer clock;
    QMap<QPair<int, int32_t>, Span> spans;
};

} // namespace

class TestPipeline : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void buildToolCommand_data();
    void buildToolCommand();
    void pageArguments_data();
    void pageArguments();
    void removeFolder();
    void engineOperations();
    void convertsBook_data();
    void convertsBook();
    void drmBooksFail_data();
    void drmBooksFail();
    void pageSizes_data();
    void pageSizes();
    void pageOptionsConvert_data();
    void pageOptionsConvert();
    void missingSourceFails();
    void existingDestination_data();
    void existingDestination();
    void stopDuringTool_data();
    void stopDuringTool();
    void hostileNamesConvert();
    void twoEnginesSideBySide();
    void pdfAppearingMeanwhileIsKept();

private:
    // The same short name also gives the result its name: "sample" is read from sample.mobi and
    // ends up as sample.pdf in the output folder.
    QString Book(const QString &name) const { return books.filePath(name + ".mobi"); }

    COptions options;
    bool rendererTellsPages = false;
    QTemporaryDir books;
    // Held by pointer so that init() can put a new folder in its place for each test and data row;
    // destroying the old one deletes its files.
    std::unique_ptr<QTemporaryDir> out;
};

void TestPipeline::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    // When a check in initTestCase() fails, Qt Test runs none of the test functions, so an unbuilt
    // tool gives one clear message rather than a failure for each book.
    QVERIFY2(QFile::exists(ToolPath("mobi2html")), "core/mobi2html is not built");
    QVERIFY2(QFile::exists(ToolPath("wkhtmltopdf")), "core/wkhtmltopdf is not built");
    g_pOptions = &options;
    rendererTellsPages = RendererTellsPages();

    BookRecipe cp1252 = SampleBook();
    cp1252.encoding = BookRecipe::Encoding::Cp1252;
    cp1252.compression = BookRecipe::Compression::None;
    // In Windows-1252 the euro sign and Œ have codes in the range 0x80 to 0x9F, where Latin-1
    // holds control characters. Reading the book with the wrong one of the two would lose them,
    // and convertsBook() looks for all three words.
    cp1252.markup.replace(QStringLiteral("</body>"), QStringLiteral("<p>Café €5 Œuvre</p></body>"));
    BookRecipe bare = SampleBook();
    // Without this metadata and without a cover, the book has one picture less to show: its row
    // expects 3 where the sample expects 4.
    bare.exth = false;
    bare.coverPicture = -1;
    // The first member of each pair is the name the data rows use. The "long" book serves the
    // tests that need time to act while a conversion is under way.
    const QList<QPair<QString, BookRecipe>> recipes{
        {"sample", SampleBook()}, {"cp1252", cp1252},         {"bare", bare},
        {"plain", PlainTextBook()}, {"drm1", WithEncryption(1)}, {"drm2", WithEncryption(2)},
        {"long", LongBook(2000)}, {"hybrid", SampleHybridBook()},
    };
    QVERIFY(books.isValid());
    for (const auto &[name, recipe] : recipes)
        QVERIFY(WriteBookFile(Book(name), recipe));
}

void TestPipeline::init()
{
    // A4 in millimetres. Every field that a test changes has to be reset here, or its value would
    // carry over into the next test.
    options.m_nPageWidth = 210;
    options.m_nPageHeight = 297;
    options.m_nTextSize = 0;
    options.m_bPageNumbers = true;
    out = std::make_unique<QTemporaryDir>();
}

void TestPipeline::cleanup()
{
    // Runs after each data row, when the engine of the test is already destroyed. On a mismatch
    // the function returns here without the reset below, and the next init() replaces the folder
    // instead.
    QCOMPARE(WorkspaceLeftovers(), QStringList());
    out.reset();
}

void TestPipeline::buildToolCommand_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no extra arguments keeps two blanks")
        << "" << "/ws/tmpmobi81234.mobi" << "'/app/core/tool'  '/ws/tmpmobi81234.mobi' '/ws/out'";
    // The extra text goes in unquoted because it holds several arguments, while the program and
    // both paths are each quoted as a whole.
    QTest::newRow("page arguments")
        << "--page-width 210 --page-height 297" << "/ws/html/new_a.html"
        << "'/app/core/tool' --page-width 210 --page-height 297 '/ws/html/new_a.html' '/ws/out'";
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens it again: /it's becomes '/it'\''s'.
    QTest::newRow("single quote") << "" << "/it's" << "'/app/core/tool'  '/it'\\''s' '/ws/out'";
    // Between single quotes the shell expands neither $HOME nor backquotes, and double quotes are
    // plain characters, so nothing else needs escaping.
    QTest::newRow("shell characters stay quoted")
        << "" << "/a \"b\" $HOME `id` ü" << "'/app/core/tool'  '/a \"b\" $HOME `id` ü' '/ws/out'";
}

void TestPipeline::buildToolCommand()
{
    QFETCH(QString, extra);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(BuildToolCommand("/app/core/tool", extra, input, "/ws/out"), expected);
}

void TestPipeline::pageArguments_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("textSize");
    QTest::addColumn<bool>("pageNumbers");
    QTest::addColumn<QString>("expected");
    // A text size of 0 and page numbers switched on add no argument at all; only a choice that
    // departs from these shows up in the text.
    QTest::newRow("the page size alone") << 210 << 297 << 0 << true << "--page-width 210 --page-height 297";
    QTest::newRow("text size") << 148 << 210 << 14 << true << "--page-width 148 --page-height 210 --text-size 14";
    QTest::newRow("no page numbers") << 105 << 148 << 0 << false
                                     << "--page-width 105 --page-height 148 --no-page-numbers";
    QTest::newRow("both") << 297 << 210 << 10 << false
                          << "--page-width 297 --page-height 210 --text-size 10 --no-page-numbers";
}

void TestPipeline::pageArguments()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, textSize);
    QFETCH(bool, pageNumbers);
    QFETCH(QString, expected);
    // A local object is enough, as PageArguments() takes the options as a parameter; the shared
    // ones stay as init() left them.
    COptions choices;
    choices.m_nPageWidth = width;
    choices.m_nPageHeight = height;
    choices.m_nTextSize = textSize;
    choices.m_bPageNumbers = pageNumbers;
    QCOMPARE(PageArguments(choices), expected);
}

void TestPipeline::removeFolder()
{
    const QString base = out->path();
    // The result is 0 when the folder is gone and 1 when there was no folder to remove. A plain
    // file counts as the latter and has to survive.
    QCOMPARE(RemoveFolder(base + "/missing"), 1);
    QVERIFY(WriteAll(base + "/file", "x"));
    QCOMPARE(RemoveFolder(base + "/file"), 1);
    QVERIFY(QFile::exists(base + "/file"));

    QDir().mkpath(base + "/tree/sub");
    QVERIFY(WriteAll(base + "/tree/sub/page.html", "x"));
    QCOMPARE(RemoveFolder(base + "/tree"), 0);
    QVERIFY(!QFile::exists(base + "/tree"));

    // A link to a folder goes; what it points to stays.
    QDir().mkpath(base + "/keep");
    QVERIFY(WriteAll(base + "/keep/precious", "x"));
    QVERIFY(QFile::link(base + "/keep", base + "/link"));
    QCOMPARE(RemoveFolder(base + "/link"), 0);
    // Asks about the link itself. QFile::exists() follows links, so it would also report a link
    // that is still there as missing if its target had been deleted.
    QVERIFY(!QFileInfo(base + "/link").isSymLink());
    QVERIFY(QFile::exists(base + "/keep/precious"));
}

void TestPipeline::engineOperations()
{
    MobiPdfEng eng;
    QCOMPARE(eng.SourceExtensions(), QString("mobi;azw3;azw;prc;pdb;azw4;tpz;azw1;kfx"));
    QCOMPARE(eng.TargetExtension(), QString("pdf"));
    // The filter names fewer types than the source list: tpz, azw1 and kfx are in the list only,
    // so neither string can be built from the other.
    QCOMPARE(eng.FileFilter(), QString("Kindle books (*.mobi *.azw3 *.azw *.prc *.pdb *.azw4);;All files (*)"));
    // The list is in lower case, so this holds only if the comparison ignores case.
    QVERIFY(eng.AcceptsFile("/books/a.MOBI"));
    QVERIFY(!eng.AcceptsFile("/books/a.epub"));
}

void TestPipeline::convertsBook_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<int>("pictures"); // those the text shows plus the cover
    QTest::addColumn<bool>("cover");
    QTest::newRow("UTF-8, PalmDOC, GIFs") << "sample" << SampleWords() << 4 << true;
    QTest::newRow("Windows-1252, uncompressed")
        << "cp1252" << SampleWords() + QStringList{"Café", "€5", "Œuvre"} << 4 << true;
    QTest::newRow("no metadata, no cover") << "bare" << SampleWords() << 3 << false;
    QTest::newRow("hybrid, style sheet") << "hybrid" << SampleWords() << 4 << true;
    // Splitting at blanks leaves punctuation on the words, as in "here," and "book.", and the
    // search in the PDF expects them in that form.
    QTest::newRow("PalmDOC text book") << "plain"
                                       << QString("Only plain words here, in a text book.").split(' ') << 0
                                       << false;
}

void TestPipeline::convertsBook()
{
    QFETCH(QString, book);
    QFETCH(QStringList, words);
    QFETCH(int, pictures);
    QFETCH(bool, cover);
    MobiPdfEng eng;
    Runner runner(eng);
    const RunResult r = runner.Run({Book(book)}, out->path());
    QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Finished)});
    QCOMPARE(r.end, EngineState::Finished);

    const QString pdf = out->filePath(book + ".pdf");
    const QSizeF page = PageSizePoints(pdf);
    // A4 in points: 210 * 72 / 25.4 = 595.3 and 297 * 72 / 25.4 = 841.9. One point of leeway
    // absorbs rounding.
    QVERIFY2(qAbs(page.width() - 595.3) <= 1 && qAbs(page.height() - 841.9) <= 1,
             qPrintable(QString("%1 x %2").arg(page.width()).arg(page.height())));
    const QStringList found = PdfWords(pdf);
    // Three percent in whole numbers, but at least 3 words. The 8 words of the plain book give 24
    // / 100 = 0 and so get 3; a text of 200 words gets 6.
    const qsizetype tolerance = qMax(qsizetype(3), words.size() * 3 / 100);
    QVERIFY2(qAbs(found.size() - words.size()) <= tolerance,
             qPrintable(QString("%1 words, expected %2").arg(found.size()).arg(words.size())));
    // The count above notices text that is lost or doubled; this loop notices words that are there
    // but garbled, such as wrongly decoded accents.
    for (const QString &word : words)
        QVERIFY2(found.contains(word), qPrintable(word + " is not in the PDF"));
    QVERIFY2(ImageCount(pdf) >= pictures, qPrintable(QString("%1 images").arg(ImageCount(pdf))));
    // The cover must fill page 1 on its own. Any text there fails the check, a page number
    // included; trimming removes the form feed that pdftotext puts after a page.
    if (cover)
        QCOMPARE(RunProgram("pdftotext", {"-f", "1", "-l", "1", pdf, "-"}).trimmed(), QString());
    // The item carries the pages that the renderer reported.
    QCOMPARE(eng.GetItem(0).pages, rendererTellsPages ? PdfPages(pdf) : -1);
}

void TestPipeline::drmBooksFail_data()
{
    QTest::addColumn<QString>("book");
    QTest::newRow("type 1") << "drm1";
    QTest::newRow("type 2") << "drm2";
}

void TestPipeline::drmBooksFail()
{
    QFETCH(QString, book);
    MobiPdfEng eng;
    Runner runner(eng);
    const RunResult r = runner.Run({Book(book)}, out->path());
    QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Failed)});
    // Hidden files are listed too, so a partial result under a dotted name would also show.
    QCOMPARE(QDir(out->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestPipeline::pageSizes_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("A6") << 105 << 148;
    QTest::newRow("B0") << 1000 << 1414;
}

void TestPipeline::pageSizes()
{
    QFETCH(int, width);
    QFETCH(int, height);
    // Set before the engine exists, so the size holds for the whole run.
    options.m_nPageWidth = width;
    options.m_nPageHeight = height;
    MobiPdfEng eng;
    Runner runner(eng);
    runner.Run({Book("sample")}, out->path());
    const QSizeF page = PageSizePoints(out->filePath("sample.pdf"));
    // Millimetres to points, with 72 points and 25.4 mm to the inch: A6 becomes 297.6 x 419.5
    // points.
    QVERIFY2(qAbs(page.width() - width * 72 / 25.4) <= 1 && qAbs(page.height() - height * 72 / 25.4) <= 1,
             qPrintable(QString("%1 x %2").arg(page.width()).arg(page.height())));
}

void TestPipeline::pageOptionsConvert_data()
{
    QTest::addColumn<int>("textSize");
    QTest::addColumn<bool>("pageNumbers");
    QTest::newRow("16 pt") << 16 << true;
    QTest::newRow("no page numbers") << 0 << false;
    QTest::newRow("10 pt, no page numbers") << 10 << false;
}

// The renderer takes the text size and page furniture the user chose.
void TestPipeline::pageOptionsConvert()
{
    QFETCH(int, textSize);
    QFETCH(bool, pageNumbers);
    options.m_nTextSize = textSize;
    options.m_bPageNumbers = pageNumbers;
    MobiPdfEng eng;
    Runner runner(eng);
    const RunResult r = runner.Run({Book("sample")}, out->path());
    QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Finished)});
    const QStringList found = PdfWords(out->filePath("sample.pdf"));
    // The exact argument text is covered by pageArguments(); this shows that the renderer accepts
    // those arguments and still prints the whole text.
    for (const QString &word : SampleWords())
        QVERIFY2(found.contains(word), qPrintable(word + " is not in the PDF"));
}

// A missing book in a real run fails without starting either tool, and the
// run goes on with the next book.
void TestPipeline::missingSourceFails()
{
    WatchedEng eng;
    eng.AddFile(out->filePath("missing.mobi"));
    eng.AddFile(Book("sample"));
    // Installed before Start(), so that the first state change is already recorded.
    eng.SetCallback(&WatchedEng::Callback, &eng);
    eng.SetOutputFolder(out->path());
    QVERIFY(eng.Start());
    // Polls with the event loop running and gives up after two minutes, so a hanging tool fails
    // the test instead of blocking it.
    QTRY_VERIFY_WITH_TIMEOUT(!eng.IsWorkerActive(), 120000);
    eng.WaitForWorker();

    QCOMPARE(eng.GetItem(0).state, int32_t(ItemState::Failed));
    QCOMPARE(eng.GetItem(1).state, int32_t(ItemState::Finished));
    QVERIFY(!QFile::exists(out->filePath("missing.pdf")));
    QVERIFY(QFile::exists(out->filePath("sample.pdf")));

    const QList<WatchedEng::Step> steps = eng.Steps();
    // Finds the first time an item entered a state. If it never did, the result has -1 in every
    // field.
    const auto at = [&steps](int32_t index, ItemState state) {
        for (const WatchedEng::Step &step : steps) {
            if (step.index == index && step.state == int32_t(state))
                return step;
        }
        return WatchedEng::Step{-1, -1, -1, -1};
    };
    const WatchedEng::Step missingStarts = at(0, ItemState::Running);
    const WatchedEng::Step missingEnds = at(0, ItemState::Failed);
    const WatchedEng::Step sampleStarts = at(1, ItemState::Running);
    const WatchedEng::Step sampleEnds = at(1, ItemState::Finished);
    // Rules out the -1 steps first: two of them would agree in the comparisons below and make a
    // run without any record look right.
    QVERIFY(missingStarts.index == 0 && missingEnds.index == 0 && sampleStarts.index == 1 && sampleEnds.index == 1);
    // Neither total may move between the start and the failure of the missing book: no child
    // process was reaped and no tool output came in.
    QCOMPARE(missingEnds.childFaults, missingStarts.childFaults);
    QCOMPARE(missingEnds.toolChunks, missingStarts.toolChunks);
    // The same watch sees the tools of the next book.
    QVERIFY(sampleEnds.childFaults > sampleStarts.childFaults);
}

void TestPipeline::existingDestination_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("replaced on success") << "sample" << true;
    QTest::newRow("untouched on failure") << "drm1" << false;
}

void TestPipeline::existingDestination()
{
    QFETCH(QString, book);
    QFETCH(bool, replaced);
    const QString pdf = out->filePath(book + ".pdf");
    // This PDF is there before the run begins. One that turns up during the run is treated
    // differently, see pdfAppearingMeanwhileIsKept().
    QVERIFY(WriteAll(pdf, "old contents"));
    MobiPdfEng eng;
    Runner runner(eng);
    runner.Run({Book(book)}, out->path());
    const QByteArray now = ReadAll(pdf);
    // Every PDF starts with these bytes and the old contents do not, so one comparison serves both
    // rows.
    QCOMPARE(now.startsWith("%PDF"), replaced);
    if (!replaced)
        QCOMPARE(now, QByteArray("old contents"));
    // Exactly the one PDF remains, with no backup or temporary file beside it, hidden or not.
    QCOMPARE(QDir(out->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestPipeline::stopDuringTool_data()
{
    // Only whether the marker is empty matters: empty asks for the unpacking stage, anything else
    // for the rendering stage.
    QTest::addColumn<QString>("marker");
    // The unpacker runs while the workspace holds the scratch book but no
    // page yet; the renderer runs once the rewritten page exists.
    QTest::newRow("mobi2html") << "";
    QTest::newRow("wkhtmltopdf") << "html/new_";
}

void TestPipeline::stopDuringTool()
{
    QFETCH(QString, marker);
    const QString pdf = out->filePath("long.pdf");
    QVERIFY(WriteAll(pdf, "old contents"));
    MobiPdfEng eng;
    Runner runner(eng);
    runner.Begin({Book("long")}, out->path());

    // The conversion works in the first job slot, as nothing else runs.
    const QDir job(WorkspaceFolder() + "/job1");
    const auto toolRunning = [&] {
        const bool script = !job.entryList({"tessaly*.sh"}).isEmpty();
        const bool pageRewritten = !QDir(job.filePath("html")).entryList({"new_*"}).isEmpty();
        // For mobi2html the script must exist and no new_* page, so false == false holds. For
        // wkhtmltopdf the page must exist too, giving true == true.
        return script && pageRewritten == !marker.isEmpty();
    };
    // The unpacker needs only a moment for this book: look often.
    QElapsedTimer waited;
    waited.start();
    while (!toolRunning() && waited.elapsed() < 60000)
        QThread::msleep(1);
    QVERIFY(toolRunning());
    QElapsedTimer timer;
    timer.start();
    eng.RequestStop();
    const RunResult r = runner.Wait();
    // Measured from the request to the end of the run: the stop has to cut the running tool short,
    // not wait for it to complete the long book.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Stopped)});
    QCOMPARE(r.end, EngineState::Stopped);
    // A stopped conversion counts as a failed one here: the earlier PDF keeps its contents and
    // nothing is added next to it.
    QCOMPARE(ReadAll(pdf), QByteArray("old contents"));
    QCOMPARE(QDir(out->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestPipeline::hostileNamesConvert()
{
    // The folder is both source and destination, so quotes, $HOME, backquotes and a non-ASCII
    // letter get into the paths on either side of the conversion.
    const QString folder = out->path() + "/it's \"a\" $HOME `x` ü";
    QVERIFY(QDir().mkpath(folder));
    const QString book = folder + "/it's $(book) ü.mobi";
    QVERIFY(QFile::copy(Book("sample"), book));
    MobiPdfEng eng;
    Runner runner(eng);
    const RunResult r = runner.Run({book}, folder);
    QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Finished)});
    QVERIFY(ReadAll(folder + "/it's $(book) ü.pdf").startsWith("%PDF"));
}

// Each engine's conversion has a job slot of its own, so a short book on the
// second engine is done while the first is still busy with a long one.
void TestPipeline::twoEnginesSideBySide()
{
    QTemporaryDir out2;
    // Declared before the engines and so destroyed after them: the callbacks hold pointers to the
    // timeline and to both slots.
    Timeline timeline;
    QPair<Timeline *, int> firstSlot{&timeline, 0};
    QPair<Timeline *, int> secondSlot{&timeline, 1};
    MobiPdfEng first;
    MobiPdfEng second;
    first.AddFile(Book("long"));
    for (const char *name : {"sample", "bare", "plain"})
        second.AddFile(Book(name));
    first.SetCallback(&Timeline::Callback, &firstSlot);
    second.SetCallback(&Timeline::Callback, &secondSlot);
    first.SetOutputFolder(out->path());
    second.SetOutputFolder(out2.path());
    first.Start();
    // The second engine starts only once the long book is running, so the short book cannot finish
    // first merely by having started first.
    QTRY_VERIFY_WITH_TIMEOUT(timeline.Of(0, 0).start >= 0, 10000);
    second.Start();
    QTRY_VERIFY_WITH_TIMEOUT(!first.IsWorkerActive() && !second.IsWorkerActive(), 120000);
    first.WaitForWorker();
    second.WaitForWorker();

    QCOMPARE(first.GetItem(0).state, int32_t(ItemState::Finished));
    for (int32_t i = 0; i < 3; ++i)
        QCOMPARE(second.GetItem(i).state, int32_t(ItemState::Finished));
    QCOMPARE(QDir(out2.path()).entryList({"*.pdf"}).size(), 3);
    const Timeline::Span longBook = timeline.Of(0, 0);
    // Item 0 of the second engine is "sample". Were it made to wait for the long book, its end
    // would come after that one's and the check below would fail.
    const Timeline::Span shortBook = timeline.Of(1, 0);
    QVERIFY2(shortBook.end < longBook.end,
             qPrintable(QString("long %1-%2 ms, short %3-%4 ms")
                            .arg(longBook.start).arg(longBook.end)
                            .arg(shortBook.start).arg(shortBook.end)));
}

// A PDF that someone else writes while the book converts stays: without
// consent to replace, the book is skipped and says why.
void TestPipeline::pdfAppearingMeanwhileIsKept()
{
    const QString pdf = out->filePath("long.pdf");
    MobiPdfEng eng;
    Runner runner(eng);
    runner.Begin({Book("long")}, out->path());
    const QDir job(WorkspaceFolder() + "/job1");
    // The script in the job folder shows that the conversion is under way, so the PDF written next
    // appears after the start and before the result is put in place.
    QTRY_VERIFY_WITH_TIMEOUT(!job.entryList({"tessaly*.sh"}).isEmpty(), 60000);
    QVERIFY(WriteAll(pdf, "another run's PDF"));
    const RunResult r = runner.Wait();

    // The skipped book ends as Stopped, yet the run as a whole counts as Finished, since nobody
    // asked it to stop.
    QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Stopped)});
    QCOMPARE(eng.GetItem(0).reason, QString("the PDF appeared while the book was converting"));
    QCOMPARE(r.end, EngineState::Finished);
    QCOMPARE(ReadAll(pdf), QByteArray("another run's PDF"));
    // The listing takes in folders and hidden entries, so the converted book must not be left
    // under another name either.
    QCOMPARE(QDir(out->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"long.pdf"});
}

// Creates a QCoreApplication only, so these tests need no display. The .moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestPipeline)
#include "test_pipeline.moc"
