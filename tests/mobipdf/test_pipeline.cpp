#include "TestFiles.h"
#include "MobiPdfEng.h"
#include "Options.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

namespace {

const QString Corpus = QStringLiteral(TESSALY_CORPUS_DIR);

struct RunResult {
    QList<int32_t> itemStates;
    EngineState end = EngineState::Idle;
};

// Drives a MobiPdfEng run and waits for its end.
class Runner
{
public:
    explicit Runner(MobiPdfEng &eng) : eng(eng) {}

    RunResult Run(const QStringList &books, const QString &outDir)
    {
        Begin(books, outDir);
        return Wait();
    }

    void Begin(const QStringList &books, const QString &outDir)
    {
        eng.ClearItems();
        for (const QString &book : books)
            eng.AddFile(book);
        eng.SetCallback(&Runner::Callback, this);
        eng.SetOutputFolder(outDir);
        eng.Start();
    }

    RunResult Wait()
    {
        ended.acquire();
        eng.WaitForWorker();
        RunResult r;
        for (int32_t i = 0; i < eng.ItemCount(); ++i)
            r.itemStates << eng.GetItem(i).state;
        r.end = eng.GetState();
        return r;
    }

private:
    static int32_t Callback(void *data, int32_t kind, int32_t, int32_t value)
    {
        auto *self = static_cast<Runner *>(data);
        if (kind == int32_t(EngineEvent::OverwriteQuery))
            return 1;
        if (kind == int32_t(EngineEvent::EngineStateChanged)
            && (value == int32_t(EngineState::Finished) || value == int32_t(EngineState::Stopped)))
            self->ended.release();
        return 0;
    }

    MobiPdfEng &eng;
    QSemaphore ended;
};

QString RunTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QSizeF PageSizePoints(const QString &pdf)
{
    const QString info = RunTool("pdfinfo", {pdf});
    const auto m = QRegularExpression("Page size:\\s+([\\d.]+) x ([\\d.]+) pts").match(info);
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

int WordCount(const QString &pdf)
{
    return int(RunTool("pdftotext", {pdf, "-"}).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts).size());
}

int ImageCount(const QString &pdf)
{
    int images = 0;
    const QStringList lines = RunTool("pdfimages", {"-list", pdf}).split('\n');
    for (const QString &line : lines.mid(2)) {
        const QStringList cols = line.split(' ', Qt::SkipEmptyParts);
        if (cols.size() > 2 && cols[2] == "image")
            ++images;
    }
    return images;
}

QStringList WorkspaceLeftovers()
{
    QDir ws(WorkspaceFolder());
    return ws.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).filter(
        QRegularExpression("^(tmpmobi|tessaly|html$)"));
}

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
    void removeFolder();
    void engineOperations();
    void corpusBook_data();
    void corpusBook();
    void drmBooksFail_data();
    void drmBooksFail();
    void pageSizes_data();
    void pageSizes();
    void missingSourceFails();
    void existingDestination_data();
    void existingDestination();
    void stopDuringTool_data();
    void stopDuringTool();
    void hostileNamesConvert();
    void twoInstancesTakeTurns();

private:
    COptions options;
    std::unique_ptr<QTemporaryDir> out;
};

void TestPipeline::initTestCase()
{
    QVERIFY2(QFile::exists(ToolPath("mobi2html")), "core/mobi2html is not built");
    QVERIFY2(QFile::exists(ToolPath("wkhtmltopdf")), "core/wkhtmltopdf is not built");
    g_pOptions = &options;
}

void TestPipeline::init()
{
    options.m_nPageWidth = 210;
    options.m_nPageHeight = 297;
    out = std::make_unique<QTemporaryDir>();
}

void TestPipeline::cleanup()
{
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
    QTest::newRow("page arguments")
        << "--page-width 210 --page-height 297" << "/ws/html/new_a.html"
        << "'/app/core/tool' --page-width 210 --page-height 297 '/ws/html/new_a.html' '/ws/out'";
    QTest::newRow("single quote") << "" << "/it's" << "'/app/core/tool'  '/it'\\''s' '/ws/out'";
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

void TestPipeline::removeFolder()
{
    const QString base = out->path();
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
    QVERIFY(!QFileInfo(base + "/link").isSymLink());
    QVERIFY(QFile::exists(base + "/keep/precious"));
}

void TestPipeline::engineOperations()
{
    MobiPdfEng eng;
    QCOMPARE(eng.SourceExtensions(), QString("mobi"));
    QCOMPARE(eng.TargetExtension(), QString("pdf"));
    QCOMPARE(eng.FileFilter(), QString("Files (*.mobi)"));
    QVERIFY(eng.AcceptsFile("/books/a.MOBI"));
    QVERIFY(!eng.AcceptsFile("/books/a.epub"));
}

void TestPipeline::corpusBook_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<int>("words");
    QTest::addColumn<int>("pictures");
    QTest::newRow("cp1252") << "sample-cp1252.mobi" << 3580 << 2;
    QTest::newRow("textread") << "sample-textread.mobi" << 3609 << 1;
    QTest::newRow("huffdic") << "sample-unicode-huffdic.mobi" << 3580 << 2;
    QTest::newRow("uncompressed") << "sample-unicode-uncompressed.mobi" << 3580 << 2;
    QTest::newRow("multimedia") << "sample-multimedia.mobi" << 3623 << 2;
    QTest::newRow("ncx") << "sample-ncx.mobi" << 24 << 0;
    QTest::newRow("obfuscated fonts") << "sample-obfuscated-fonts.mobi" << 511 << 0;
    QTest::newRow("dictionary") << "sample-dict-infl2.mobi" << 10 << 0;
    QTest::newRow("gif pictures") << "gif-images.mobi" << 25 << 2;
}

// pictures: those the text shows plus the cover.
void TestPipeline::corpusBook()
{
    QFETCH(QString, book);
    QFETCH(int, words);
    QFETCH(int, pictures);
    MobiPdfEng eng;
    Runner runner(eng);
    const RunResult r = runner.Run({Corpus + "/" + book}, out->path());
    QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Finished)});
    QCOMPARE(r.end, EngineState::Finished);

    const QString pdf = out->path() + "/" + QString(book).replace(".mobi", ".pdf");
    const QSizeF page = PageSizePoints(pdf);
    QVERIFY2(qAbs(page.width() - 595.3) <= 1 && qAbs(page.height() - 841.9) <= 1,
             qPrintable(QString("%1 x %2").arg(page.width()).arg(page.height())));
    const int found = WordCount(pdf);
    const int tolerance = qMax(3, words * 3 / 100);
    QVERIFY2(qAbs(found - words) <= tolerance, qPrintable(QString("%1 words, expected %2").arg(found).arg(words)));
    QVERIFY2(ImageCount(pdf) >= pictures, qPrintable(QString("%1 images").arg(ImageCount(pdf))));
}

void TestPipeline::drmBooksFail_data()
{
    QTest::addColumn<QString>("book");
    QTest::newRow("type 1") << "sample-drm-v1.mobi";
    QTest::newRow("type 2") << "sample-drm_pidLTKULBB^5V-v2.mobi";
}

void TestPipeline::drmBooksFail()
{
    QFETCH(QString, book);
    MobiPdfEng eng;
    Runner runner(eng);
    const RunResult r = runner.Run({Corpus + "/" + book}, out->path());
    QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Failed)});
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
    options.m_nPageWidth = width;
    options.m_nPageHeight = height;
    MobiPdfEng eng;
    Runner runner(eng);
    runner.Run({Corpus + "/gif-images.mobi"}, out->path());
    const QSizeF page = PageSizePoints(out->path() + "/gif-images.pdf");
    QVERIFY2(qAbs(page.width() - width * 72 / 25.4) <= 1 && qAbs(page.height() - height * 72 / 25.4) <= 1,
             qPrintable(QString("%1 x %2").arg(page.width()).arg(page.height())));
}

void TestPipeline::missingSourceFails()
{
    MobiPdfEng eng;
    QVERIFY(!eng.ConvertFile(out->path() + "/missing.mobi", out->path() + "/missing.pdf"));
    QVERIFY(!QFile::exists(out->path() + "/missing.pdf"));
}

void TestPipeline::existingDestination_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("replaced on success") << "gif-images.mobi" << true;
    QTest::newRow("untouched on failure") << "sample-drm-v1.mobi" << false;
}

void TestPipeline::existingDestination()
{
    QFETCH(QString, book);
    QFETCH(bool, replaced);
    const QString pdf = out->path() + "/" + QString(book).replace(".mobi", ".pdf");
    QVERIFY(WriteAll(pdf, "old contents"));
    MobiPdfEng eng;
    Runner runner(eng);
    runner.Run({Corpus + "/" + book}, out->path());
    const QByteArray now = ReadAll(pdf);
    QCOMPARE(now.startsWith("%PDF"), replaced);
    if (!replaced)
        QCOMPARE(now, QByteArray("old contents"));
    QCOMPARE(QDir(out->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestPipeline::stopDuringTool_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("marker");
    // The unpacker runs while the workspace holds the scratch book but no
    // page yet; the renderer runs once the rewritten page exists.
    QTest::newRow("mobi2html") << "large/sample-dict-fileversion4.mobi" << "";
    QTest::newRow("wkhtmltopdf") << "sample-unicode-uncompressed.mobi" << "html/new_";
}

void TestPipeline::stopDuringTool()
{
    QFETCH(QString, book);
    QFETCH(QString, marker);
    const QString pdf = out->path() + "/" + FileNamePart(book).replace(".mobi", ".pdf");
    QVERIFY(WriteAll(pdf, "old contents"));
    MobiPdfEng eng;
    Runner runner(eng);
    runner.Begin({Corpus + "/" + book}, out->path());

    const QDir ws(WorkspaceFolder());
    const auto toolRunning = [&] {
        const bool script = !ws.entryList({"tessaly*.sh"}).isEmpty();
        const bool pageRewritten = !QDir(ws.filePath("html")).entryList({"new_*"}).isEmpty();
        return script && pageRewritten == !marker.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(toolRunning(), 60000);
    QElapsedTimer timer;
    timer.start();
    eng.RequestStop();
    const RunResult r = runner.Wait();
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Stopped)});
    QCOMPARE(r.end, EngineState::Stopped);
    QCOMPARE(ReadAll(pdf), QByteArray("old contents"));
    QCOMPARE(QDir(out->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestPipeline::hostileNamesConvert()
{
    const QString folder = out->path() + "/it's \"a\" $HOME `x` ü";
    QVERIFY(QDir().mkpath(folder));
    const QString book = folder + "/it's $(book) ü.mobi";
    QVERIFY(QFile::copy(Corpus + "/gif-images.mobi", book));
    MobiPdfEng eng;
    Runner runner(eng);
    const RunResult r = runner.Run({book}, folder);
    QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Finished)});
    QVERIFY(ReadAll(folder + "/it's $(book) ü.pdf").startsWith("%PDF"));
}

void TestPipeline::twoInstancesTakeTurns()
{
    QTemporaryDir out2;
    MobiPdfEng first;
    MobiPdfEng second;
    Runner r1(first);
    Runner r2(second);
    const QStringList books{Corpus + "/gif-images.mobi", Corpus + "/sample-ncx.mobi",
                            Corpus + "/sample-dict-infl2.mobi"};
    for (const QString &b : books) {
        first.AddFile(b);
        second.AddFile(b);
    }
    first.SetCallback(nullptr, nullptr);
    second.SetCallback(nullptr, nullptr);
    first.SetOutputFolder(out->path());
    second.SetOutputFolder(out2.path());
    first.Start();
    second.Start();
    QTRY_VERIFY_WITH_TIMEOUT(!first.IsWorkerActive() && !second.IsWorkerActive(), 120000);
    first.WaitForWorker();
    second.WaitForWorker();
    for (int32_t i = 0; i < 3; ++i) {
        QCOMPARE(first.GetItem(i).state, int32_t(ItemState::Finished));
        QCOMPARE(second.GetItem(i).state, int32_t(ItemState::Finished));
    }
    QCOMPARE(QDir(out2.path()).entryList({"*.pdf"}).size(), 3);
}

QTEST_GUILESS_MAIN(TestPipeline)
#include "test_pipeline.moc"
