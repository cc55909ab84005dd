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

quint32 Big32(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16 | quint32(quint8(bytes[at + 2])) << 8
           | quint8(bytes[at + 3]);
}

void PutBig32(QByteArray &bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

// The version 6 half of a hybrid book as a book of its own: its records up
// to the boundary, then the end-of-file record, and no record in its
// metadata that names the version 8 half. Empty when it is no hybrid.
QByteArray Version6Copy(const QByteArray &book)
{
    const int count = int(quint8(book[76])) << 8 | quint8(book[77]);
    QList<QByteArray> records;
    for (int i = 0; i < count; ++i) {
        const quint32 start = Big32(book, 78 + 8 * i);
        const quint32 end = i + 1 < count ? Big32(book, 78 + 8 * (i + 1)) : quint32(book.size());
        records << book.mid(start, end - start);
    }
    QByteArray &zero = records[0];
    const qsizetype exth = 16 + Big32(zero, 20);
    if (zero.mid(exth, 4) != "EXTH")
        return {};
    int kf8 = -1;
    for (qsizetype at = exth + 12, n = Big32(zero, exth + 8); n > 0; --n) {
        if (Big32(zero, at) == 121) {
            kf8 = int(Big32(zero, at + 8));
            PutBig32(zero, at + 8, 0xffffffff);
        }
        at += Big32(zero, at + 4);
    }
    if (kf8 < 2 || records[kf8 - 1] != "BOUNDARY")
        return {};
    records = records.mid(0, kf8 - 1) << records.last();
    QByteArray out = book.left(76);
    out.append(char(records.size() >> 8)).append(char(records.size() & 0xff));
    quint32 offset = quint32(78 + 8 * records.size() + 2);
    for (int i = 0; i < records.size(); ++i) {
        QByteArray entry(8, '\0');
        PutBig32(entry, 0, offset);
        PutBig32(entry, 4, quint32(2 * i));
        out += entry;
        offset += quint32(records[i].size());
    }
    out += QByteArray(2, '\0');
    for (const QByteArray &record : records)
        out += record;
    return out;
}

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
    QTest::addColumn<QString>("font");     // the face of most of the text, when it is the book's own
    QTest::addColumn<bool>("version6");    // of a hybrid book, its version 6 half alone
    const QStringList libmobiToc{"1 \"Main page\"", "1 \"Libmobi public header\""};
    const QStringList ncxToc{"1 Test chapter 1", "1 Test chapter 2", "2 Test subchapter 2-1", "2 Test subchapter 2-2"};
    QTest::newRow("cp1252") << "sample-cp1252.mobi" << 3580 << 2 << true << "Bartek Fabiszewski" << libmobiToc << ""
                            << false;
    // The author from the package text at the start of the book's text.
    QTest::newRow("textread") << "sample-textread.mobi" << 3609 << 1 << false << "Bartek Fabiszewski" << QStringList{}
                              << "" << false;
    QTest::newRow("huffdic") << "sample-unicode-huffdic.mobi" << 3580 << 2 << true << "Bartek Fabiszewski" << libmobiToc
                             << "" << false;
    QTest::newRow("uncompressed") << "sample-unicode-uncompressed.mobi" << 3580 << 2 << true << "Bartek Fabiszewski"
                                  << libmobiToc << "" << false;
    QTest::newRow("multimedia") << "sample-multimedia.mobi" << 3623 << 2 << true << "Bartek Fabiszewski" << libmobiToc
                                << "" << false;
    QTest::newRow("ncx") << "sample-ncx.mobi" << 24 << 0 << false << "" << ncxToc << "" << false;
    // The same table of contents in the old format keeps its levels.
    QTest::newRow("ncx, version 6") << "sample-ncx.mobi" << 24 << 0 << false << "" << ncxToc << "" << true;
    QTest::newRow("obfuscated fonts") << "sample-obfuscated-fonts.mobi" << 511 << 0 << false << "Unknown"
                                      << QStringList{} << "Kurier" << false;
    QTest::newRow("dictionary") << "sample-dict-infl2.mobi" << 10 << 0 << false << "Bartek Fabiszewski" << QStringList{}
                                << "" << false;
    QTest::newRow("gif pictures") << "gif-images.mobi" << 25 << 2 << false << "" << QStringList{} << "" << false;
}

void TestRendererCorpus::book()
{
    QFETCH(QString, name);
    QFETCH(int, words);
    QFETCH(int, pictures);
    QFETCH(bool, cover);
    QFETCH(QString, author);
    QFETCH(QStringList, toc);
    QFETCH(QString, font);
    QFETCH(bool, version6);
    SKIP_WITHOUT_CORPUS_BOOK(name);
    QTemporaryDir out;
    QString book = CorpusBook(name);
    if (version6) {
        QFile file(book);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray copy = Version6Copy(file.readAll());
        QVERIFY(!copy.isEmpty());
        book = out.filePath(name);
        QFile written(book);
        QVERIFY(written.open(QIODevice::WriteOnly) && written.write(copy) == copy.size());
    }
    QVERIFY(ConvertBook(book, out.path()));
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
    if (!font.isEmpty()) {
        qsizetype own = 0;
        for (const PdfChar &c : chars)
            own += c.font.contains(font) ? 1 : 0;
        QVERIFY2(own > chars.size() * 9 / 10, qPrintable(QStringLiteral("%1 of %2 in %3").arg(own).arg(chars.size()).arg(font)));
    }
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
