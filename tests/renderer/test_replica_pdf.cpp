// core/wkhtmltopdf on the pages of Print Replica books: the PDF the book
// carries becomes the book's PDF, page for page at its own size, with the
// book's information; a damaged one is refused.
#include "KindleSamples.h"
#include "Mupdf.h"
#include "PdfInspection.h"
#include "PrivateHome.h"
#include "RendererRun.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The head core/mobi2html writes for a Print Replica book.
QByteArray ReplicaHead(const QByteArray &pdfName)
{
    return "<meta name=\"mobi2html-replica\" content=\"" + pdfName
        + "\">\n<title>The Book &amp; Its Pages</title>\n"
          "<meta name=\"author\" content=\"Ann Print\">\n<meta name=\"author\" content=\"Bo Proof\">\n"
          "<meta name=\"keywords\" content=\"law, print\">\n";
}

// Whether the PDF's catalog names XMP metadata.
bool HasXmpMetadata(const QString &path)
{
    MupdfContext mupdf;
    fz_context *ctx = mupdf.get();
    const QByteArray name = QFile::encodeName(path);
    bool found = false;
    pdf_document *doc = nullptr;
    TryMupdf(ctx, [&] {
        doc = pdf_open_document(ctx, name.constData());
        pdf_obj *catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        found = pdf_dict_get(ctx, catalog, PDF_NAME(Metadata)) != nullptr;
    });
    pdf_drop_document(ctx, doc);
    return found;
}

} // namespace

class TestReplicaPdf : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void passesThePdfThrough();
    void bookInformationReplacesThePublishers();
    void damagedReplicaRefused_data();
    void damagedReplicaRefused();
    void markerOnlyInTheHead();

private:
    QString writeReplica(const QByteArray &pdf, const QByteArray &name = "book.pdf");
    QString pdfPath() const { return dir->filePath(QStringLiteral("out.pdf")); }

    std::unique_ptr<QTemporaryDir> dir;
};

void TestReplicaPdf::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY2(QFileInfo::exists(RendererPath()), "core/wkhtmltopdf is not built");
}

void TestReplicaPdf::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("page"))));
}

// The page and the PDF it names, side by side in the page's folder.
QString TestReplicaPdf::writeReplica(const QByteArray &pdf, const QByteArray &name)
{
    const QString page = dir->filePath(QStringLiteral("page/book.html"));
    if (!WriteAll(dir->filePath(QStringLiteral("page/") + QString::fromUtf8(name)), pdf)
        || !WriteAll(page, HtmlPage(QByteArray(), ReplicaHead(name))))
        return QString();
    return page;
}

// Pages, sizes, text and bookmarks stay as they were, whatever page size
// was asked for, and a note says so.
void TestReplicaPdf::passesThePdfThrough()
{
    const QString page = writeReplica(MakePdf(3, 300, 450, {QStringLiteral("Part One"), QStringLiteral("Part Two")}));

    const RendererRun run = RenderPage(page, pdfPath(), 105, 148);

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("pages 3\n"));
    QVERIFY2(run.oneErrorLine() && run.err.contains("the page size does not apply"), run.err.constData());
    PdfInspection pdf(pdfPath());
    QCOMPARE(pdf.pageCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(pdf.pageSize(i), QSizeF(300, 450));
        QCOMPARE(pdf.text(i), QStringLiteral("Page %1").arg(i + 1));
    }
    const BookmarkOutline outline = Outline(pdf.bookmarks());
    QCOMPARE(outline.titles, QStringList({QStringLiteral("Part One"), QStringLiteral("Part Two")}));
    QCOMPARE(outline.pages, QList<int>({0, 1}));
}

// The title and authors are the book's, not what the publisher's PDF says,
// in the document information and without XMP metadata that would say
// otherwise.
void TestReplicaPdf::bookInformationReplacesThePublishers()
{
    const QByteArray xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><dc:title>Publisher Title</dc:title></x:xmpmeta>";
    const QString page = writeReplica(MakePdf(1, 300, 450, {}, xmp));
    QVERIFY(HasXmpMetadata(dir->filePath(QStringLiteral("page/book.pdf"))));

    QCOMPARE(RenderPage(page, pdfPath()).exitCode, 0);

    PdfInspection pdf(pdfPath());
    QCOMPARE(pdf.info(QStringLiteral("Title")), QStringLiteral("The Book & Its Pages"));
    QCOMPARE(pdf.info(QStringLiteral("Author")), QStringLiteral("Ann Print; Bo Proof"));
    QCOMPARE(pdf.info(QStringLiteral("Keywords")), QStringLiteral("law, print"));
    QCOMPARE(pdf.info(QStringLiteral("Creator")), QStringLiteral("Norlit 1.0"));
    QVERIFY(!HasXmpMetadata(pdfPath()));
}

void TestReplicaPdf::damagedReplicaRefused_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("reason");
    const QByteArray good = MakePdf(2, 300, 450);

    QByteArray garbage("%PDF-1.4\n");
    for (int i = 0; i < 4000; ++i)
        garbage += char((i * 7919) % 251);
    QTest::newRow("no PDF behind the header") << garbage << QByteArray("book.pdf")
                                              << "damaged Print Replica book: its PDF cannot be opened";
    QByteArray noPages = good;
    noPages.replace("/Count 2", "/Count 0").replace("/Kids [", "/Kids [] /Old [");
    QTest::newRow("no pages") << noPages << QByteArray("book.pdf")
                              << "damaged Print Replica book: its PDF has no pages";
    QByteArray lostPage = good;
    lostPage.replace("/Count 2", "/Count 3");
    QTest::newRow("a page missing") << lostPage << QByteArray("book.pdf")
                                    << "damaged Print Replica book: page 3 of its PDF cannot be read";
    QTest::newRow("named PDF missing") << QByteArray() << QByteArray("other.pdf") << "cannot read the book's PDF";
    QTest::newRow("named PDF outside the folder") << good << QByteArray("../book.pdf")
                                                  << "cannot read the book's PDF";
}

void TestReplicaPdf::damagedReplicaRefused()
{
    QFETCH(QByteArray, pdf);
    QFETCH(QByteArray, name);
    QFETCH(QString, reason);
    // A PDF to hand for the names that must not reach it.
    QVERIFY(WriteAll(dir->filePath(QStringLiteral("book.pdf")), MakePdf(1, 300, 450)));
    const QString page = dir->filePath(QStringLiteral("page/book.html"));
    QVERIFY(WriteAll(page, HtmlPage(QByteArray(), ReplicaHead(name))));
    if (!pdf.isEmpty())
        QVERIFY(WriteAll(dir->filePath(QStringLiteral("page/book.pdf")), pdf));
    const QStringList before = FolderEntries(dir->path());

    const RendererRun run = RenderPage(page, pdfPath());

    QVERIFY(run.exitCode > 0);
    QVERIFY2(run.oneErrorLine() && run.err.startsWith(reason.toUtf8()), run.err.constData());
    QVERIFY(run.out.isEmpty());
    QCOMPARE(FolderEntries(dir->path()), before);
}

// A book cannot make its text pass for a replica: the marker counts only in
// the head that core/mobi2html writes.
void TestReplicaPdf::markerOnlyInTheHead()
{
    QVERIFY(WriteAll(dir->filePath(QStringLiteral("page/book.pdf")), MakePdf(2, 300, 450)));
    const QString page = dir->filePath(QStringLiteral("page/book.html"));
    QVERIFY(WriteAll(page, HtmlPage("<meta name=\"mobi2html-replica\" content=\"book.pdf\"><p>Words of the book.</p>")));

    const RendererRun run = RenderPage(page, pdfPath());

    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.isEmpty());
    PdfInspection pdf(pdfPath());
    QCOMPARE(pdf.pageCount(), 1);
    QVERIFY(qAbs(pdf.pageSize(0).width() - 595.3) < 1);
    QVERIFY(pdf.text(0).contains(QStringLiteral("Words of the book.")));
}

QTEST_GUILESS_MAIN(TestReplicaPdf)
#include "test_replica_pdf.moc"
