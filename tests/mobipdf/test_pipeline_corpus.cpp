// The pipeline end to end over the real-world sample books.
#include "Corpus.h"
#include "MobiPdfEng.h"
#include "Options.h"
#include "Paths.h"
#include "PdfTools.h"
#include "PipelineRun.h"
#include "PrivateHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPipelineCorpus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void corpusBook_data();
    void corpusBook();
    void drmBooksFail_data();
    void drmBooksFail();

private:
    // Has to outlive every engine, as g_pOptions points here from initTestCase() on.
    COptions options;
    std::unique_ptr<QTemporaryDir> out;
};

void TestPipelineCorpus::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    const QString missing = MissingCorpus();
    // Skipping here skips every test function. It comes before the tool checks, so a machine
    // without the sample books reports a skip and not a failure over tools that are not built.
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY2(QFile::exists(ToolPath("mobi2html")), "core/mobi2html is not built");
    QVERIFY2(QFile::exists(ToolPath("wkhtmltopdf")), "core/wkhtmltopdf is not built");
    g_pOptions = &options;
}

void TestPipelineCorpus::init()
{
    // Only the page size is set, to A4 in millimetres; the other options keep the values that
    // COptions starts with.
    options.m_nPageWidth = 210;
    options.m_nPageHeight = 297;
    out = std::make_unique<QTemporaryDir>();
}

void TestPipelineCorpus::cleanup()
{
    // Applies after books that fail as well as after those that convert: neither may leave
    // anything in the workspace.
    QCOMPARE(WorkspaceLeftovers(), QStringList());
    out.reset();
}

void TestPipelineCorpus::corpusBook_data()
{
    QTest::addColumn<QString>("book");
    // An expected count, not an exact one: corpusBook() allows a margin around it.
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
void TestPipelineCorpus::corpusBook()
{
    QFETCH(QString, book);
    QFETCH(int, words);
    QFETCH(int, pictures);
    SKIP_WITHOUT_CORPUS_BOOK(book);
    MobiPdfEng eng;
    Runner runner(eng);
    const RunResult r = runner.Run({CorpusBook(book)}, out->path());
    QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Finished)});
    QCOMPARE(r.end, EngineState::Finished);

    // The PDF takes the name of the book: gif-images.mobi becomes gif-images.pdf.
    const QString pdf = out->path() + "/" + QString(book).replace(".mobi", ".pdf");
    const QSizeF page = PageSizePoints(pdf);
    QVERIFY2(qAbs(page.width() - 595.3) <= 1 && qAbs(page.height() - 841.9) <= 1,
             qPrintable(QString("%1 x %2").arg(page.width()).arg(page.height())));
    const int found = int(PdfWords(pdf).size());
    // Three percent rounded down, but never under 3 words: 3580 words allow 107 either way and 511
    // allow 15, while the 24 words of the ncx book would get 0 and so have 3.
    const int tolerance = qMax(3, words * 3 / 100);
    QVERIFY2(qAbs(found - words) <= tolerance, qPrintable(QString("%1 words, expected %2").arg(found).arg(words)));
    // A lower bound, so further images in the PDF do no harm.
    QVERIFY2(ImageCount(pdf) >= pictures, qPrintable(QString("%1 images").arg(ImageCount(pdf))));
}

void TestPipelineCorpus::drmBooksFail_data()
{
    QTest::addColumn<QString>("book");
    QTest::newRow("type 1") << "sample-drm-v1.mobi";
    QTest::newRow("type 2") << "sample-drm_pidLTKULBB^5V-v2.mobi";
}

void TestPipelineCorpus::drmBooksFail()
{
    QFETCH(QString, book);
    SKIP_WITHOUT_CORPUS_BOOK(book);
    MobiPdfEng eng;
    Runner runner(eng);
    const RunResult r = runner.Run({CorpusBook(book)}, out->path());
    QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Failed)});
    // A refused book must leave no file at all, not even a hidden partial one.
    QCOMPARE(QDir(out->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(TestPipelineCorpus)
#include "test_pipeline_corpus.moc"
