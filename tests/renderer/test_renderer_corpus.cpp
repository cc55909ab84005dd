// The sample books through the whole pipeline at A4, read back as a reader
// would: every word and picture, the cover alone on the first page, the
// title and author, text of a readable size inside the margins, a bookmark
// for every entry of the book's table of contents, and links that lead
// somewhere.
#include "BookConversion.h"
#include "Corpus.h"
#include "PdfInspection.h"
#include "PdfTools.h"
#include "PrivateHome.h"
#include "RendererRun.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;

} // namespace

class TestRendererCorpus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void book_data();
    void book();
};

void TestRendererCorpus::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    const QString missing = MissingCorpus();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY2(QFileInfo::exists(RendererPath()), "core/wkhtmltopdf is not built");
}

void TestRendererCorpus::book_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("words");
    QTest::addColumn<int>("pictures");  // the text's pictures and the cover
    QTest::addColumn<bool>("cover");
    QTest::addColumn<QString>("author");
    QTest::addColumn<QStringList>("toc");  // the book's table of contents, "level label"
    const QStringList libmobiToc{"1 \"Main page\"", "1 \"Libmobi public header\""};
    QTest::newRow("cp1252") << "sample-cp1252.mobi" << 3580 << 2 << true << "Bartek Fabiszewski" << libmobiToc;
    QTest::newRow("textread") << "sample-textread.mobi" << 3609 << 1 << false << "" << QStringList{};
    QTest::newRow("huffdic") << "sample-unicode-huffdic.mobi" << 3580 << 2 << true << "Bartek Fabiszewski" << libmobiToc;
    QTest::newRow("uncompressed") << "sample-unicode-uncompressed.mobi" << 3580 << 2 << true << "Bartek Fabiszewski"
                                  << libmobiToc;
    QTest::newRow("multimedia") << "sample-multimedia.mobi" << 3623 << 2 << true << "Bartek Fabiszewski" << libmobiToc;
    QTest::newRow("ncx") << "sample-ncx.mobi" << 24 << 0 << false << ""
                         << QStringList{"1 Test chapter 1", "1 Test chapter 2", "2 Test subchapter 2-1",
                                        "2 Test subchapter 2-2"};
    QTest::newRow("obfuscated fonts") << "sample-obfuscated-fonts.mobi" << 511 << 0 << false << "Unknown" << QStringList{};
    QTest::newRow("dictionary") << "sample-dict-infl2.mobi" << 10 << 0 << false << "Bartek Fabiszewski" << QStringList{};
    QTest::newRow("gif pictures") << "gif-images.mobi" << 25 << 2 << false << "" << QStringList{};
}

void TestRendererCorpus::book()
{
    QFETCH(QString, name);
    QFETCH(int, words);
    QFETCH(int, pictures);
    QFETCH(bool, cover);
    QFETCH(QString, author);
    QFETCH(QStringList, toc);
    SKIP_WITHOUT_CORPUS_BOOK(name);
    QTemporaryDir out;
    QVERIFY(ConvertBook(CorpusBook(name), out.path()));
    const QString path = out.filePath(QString(name).replace(QStringLiteral(".mobi"), QStringLiteral(".pdf")));
    PdfInspection pdf(path);
    QVERIFY(pdf.isOpen());

    // Words as the sample books' reference figures count them.
    const int found = int(PdfWords(path).size());
    QVERIFY2(qAbs(found - words) <= qMax(3, words * 3 / 100), qPrintable(QStringLiteral("%1 words").arg(found)));

    int shown = 0;
    QList<PdfChar> chars;
    for (int page = 0; page < pdf.pageCount(); ++page) {
        shown += int(pdf.pictures(page).size());
        chars += pdf.chars(page);
    }
    QVERIFY2(shown >= pictures, qPrintable(QStringLiteral("%1 pictures").arg(shown)));
    if (cover) {
        QCOMPARE(pdf.text(0), QString());
        QCOMPARE(pdf.pictures(0).size(), 1);
    }

    QVERIFY(!pdf.info(QStringLiteral("Title")).isEmpty());
    QCOMPARE(pdf.info(QStringLiteral("Author")), author);

    QVERIFY2(MostCommonSize(chars) >= 10, qPrintable(QString::number(MostCommonSize(chars))));
    const double margin = 10 * kPointsPerMm;
    const double width = pdf.pageSize(0).width();
    for (const PdfChar &c : chars) {
        if (QChar::isSpace(c.c))
            continue;
        QVERIFY2(c.box.left() >= margin && c.box.right() <= width - margin,
                 qPrintable(QStringLiteral("'%1' at %2..%3").arg(QChar(char32_t(c.c))).arg(c.box.left()).arg(c.box.right())));
    }

    const QList<PdfBookmark> marks = pdf.bookmarks();
    if (!toc.isEmpty()) {
        QStringList entries;
        for (const PdfBookmark &mark : marks)
            entries << QStringLiteral("%1 %2").arg(mark.level).arg(mark.title);
        QCOMPARE(entries, toc);
    }
    for (const PdfBookmark &mark : marks)
        QVERIFY(mark.page >= (cover ? 1 : 0) && mark.page < pdf.pageCount());
    for (int page = 0; page < pdf.pageCount(); ++page) {
        for (const PdfLink &link : pdf.links(page)) {
            if (!link.external)
                QVERIFY2(link.targetPage >= 0 && link.targetPage < pdf.pageCount(), qPrintable(link.uri));
        }
    }
}

QTEST_GUILESS_MAIN(TestRendererCorpus)
#include "test_renderer_corpus.moc"
