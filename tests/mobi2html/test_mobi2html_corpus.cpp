// The unpacker over the real-world sample books, against the reference
// figures in the sample books' README.
#include "Corpus.h"
#include "PageInspection.h"
#include "PrivateHome.h"
#include "TestFiles.h"
#include "UnpackerRun.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// One row of the README's reference table.
struct Reference {
    QString file;
    int words = 0;
    int pictures = 0;
    bool cover = false;
    QString note;
};
Q_DECLARE_METATYPE(Reference)

namespace {

QList<Reference> ReadReferences()
{
    QFile readme(CorpusBook("README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    QList<Reference> references;
    const QStringList lines = QString::fromUtf8(readme.readAll()).split('\n');
    for (const QString &line : lines) {
        const QStringList cells = line.split('|');
        if (cells.size() < 8)
            continue;
        bool isNumber = false;
        Reference ref;
        ref.file = cells[1].trimmed();
        ref.words = cells[4].trimmed().toInt(&isNumber);
        if (!isNumber)
            continue;
        ref.pictures = cells[5].trimmed().section(' ', 0, 0).toInt();
        ref.cover = cells[6].trimmed() == "yes";
        ref.note = cells[7].trimmed();
        references << ref;
    }
    return references;
}

} // namespace

class TestMobi2HtmlCorpus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void corpusBook_data();
    void corpusBook();
    void metadata_data();
    void metadata();
    void plainHyperlinkStays();
    void brokenInput_data();
    void brokenInput();
    void nothingOutsideFolder_data();
    void nothingOutsideFolder();
};

void TestMobi2HtmlCorpus::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    const QString missing = MissingCorpus();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
}

void TestMobi2HtmlCorpus::corpusBook_data()
{
    QTest::addColumn<Reference>("reference");
    const QList<Reference> references = ReadReferences();
    if (references.isEmpty()) {
        // One row that reports the skip.
        Reference readme;
        readme.file = "README.md";
        QTest::newRow("README.md") << readme;
        return;
    }
    QVERIFY2(references.size() >= 9, "the corpus README's reference table could not be read");
    for (const Reference &ref : references) {
        if (!ref.file.startsWith("large/"))
            QTest::newRow(qPrintable(ref.file)) << ref;
    }
}

void TestMobi2HtmlCorpus::corpusBook()
{
    QFETCH(Reference, reference);
    SKIP_WITHOUT_CORPUS_BOOK(reference.file);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString folder = temp.path() + "/out/page";
    const Run run = RunTool({CorpusBook(reference.file), folder});
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.standardError, QByteArray());

    const QString pageName = QFileInfo(reference.file).completeBaseName() + ".html";
    const QByteArray page = ReadAll(folder + "/" + pageName);
    QVERIFY2(!page.isEmpty(), qPrintable(pageName));
    QVERIFY(IsValidUtf8(page));
    QVERIFY(page.contains("<meta charset=\"utf-8\">"));

    const int words = VisibleWordCount(page);
    const int tolerance = qMax(3, reference.words / 50);
    QVERIFY2(qAbs(words - reference.words) <= tolerance,
             qPrintable(QString("%1 words, reference %2").arg(words).arg(reference.words)));

    // Every picture named by the page is a plain ASCII file of its real type.
    QStringList pictures = SourceValues(page);
    pictures.removeDuplicates();
    static const QRegularExpression plainName("^[A-Za-z0-9_-]+\\.[a-z]+$");
    for (const QString &name : pictures) {
        QVERIFY2(plainName.match(name).hasMatch(), qPrintable(name));
        const QByteArray data = ReadAll(folder + "/" + name);
        QVERIFY2(!data.isEmpty(), qPrintable(name + " is missing"));
        QCOMPARE(PictureType(data), QFileInfo(name).suffix());
    }
    QCOMPARE(pictures.size(), reference.pictures + (reference.cover ? 1 : 0));
    QVERIFY2(!QRegularExpression("\\ssrc\\s*=\\s*[^\"\\s]").match(QString::fromUtf8(page)).hasMatch(),
             "a src attribute is not double-quoted");

    // Only the page and the files it names are left in the folder.
    QStringList expected = pictures;
    expected << pageName;
    static const QRegularExpression styleUrl("url\\(\"([^\"]+)\"\\)");
    for (auto it = styleUrl.globalMatch(QString::fromUtf8(page)); it.hasNext();)
        expected << it.next().captured(1);
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(FolderEntries(folder), expected);

    if (reference.cover) {
        const qsizetype body = page.indexOf("<body>");
        const QByteArray opening = page.mid(body, page.indexOf("</div>", body) - body);
        QVERIFY2(opening.contains("<img src=\"" + pictures.first().toUtf8() + "\""), opening.constData());
        QCOMPARE(VisibleWordCount(opening), 0);
        QVERIFY(page.contains(".mobi2html-cover { page-break-after: always;"));
        QVERIFY(opening.contains("class=\"mobi2html-cover\""));
    }
    if (reference.note.contains("<mbp:pagebreak/>"))
        QVERIFY(page.contains("style=\"page-break-before: always\""));
    QVERIFY(!page.contains("<mbp:"));
    QVERIFY(!page.contains("<guide"));
    QCOMPARE(RemoteReferences(page), QStringList());
    QCOMPARE(DanglingAnchors(page), QStringList());
    QVERIFY(!page.contains("href=\"part0"));
    QVERIFY(!page.contains("kindle:"));
    QVERIFY(page.contains("pre { white-space: pre-wrap"));
    QVERIFY(page.contains("img, svg { max-width: 100% !important"));
}

void TestMobi2HtmlCorpus::metadata_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("hasAuthor");
    QTest::newRow("title") << "gif-images.mobi" << QByteArray("<title>Gif Test Book</title>") << false;
    QTest::newRow("author") << "sample-cp1252.mobi"
                            << QByteArray("<meta name=\"author\" content=\"Bartek Fabiszewski\">") << true;
    QTest::newRow("hybrid title") << "sample-unicode-huffdic.mobi" << QByteArray("<title>Libmobi</title>")
                                  << true;
}

void TestMobi2HtmlCorpus::metadata()
{
    QFETCH(QString, book);
    QFETCH(QByteArray, expected);
    QFETCH(bool, hasAuthor);
    SKIP_WITHOUT_CORPUS_BOOK(book);
    QTemporaryDir temp;
    QCOMPARE(RunTool({CorpusBook(book), temp.path()}).exitCode, 0);
    const QByteArray page = ReadAll(temp.path() + "/" + QFileInfo(book).completeBaseName() + ".html");
    const QByteArray head = page.left(page.indexOf("</head>"));
    QVERIFY2(head.contains(expected), head.constData());
    QCOMPARE(head.contains("<meta name=\"author\""), hasAuthor);
}

void TestMobi2HtmlCorpus::plainHyperlinkStays()
{
    SKIP_WITHOUT_CORPUS_BOOK("sample-cp1252.mobi");
    QTemporaryDir temp;
    QCOMPARE(RunTool({CorpusBook("sample-cp1252.mobi"), temp.path()}).exitCode, 0);
    const QByteArray page = ReadAll(temp.path() + "/sample-cp1252.html");
    QVERIFY(page.contains("<a target=\"_blank\" href=\"https://github.com/bfabiszewski/libmobi/\">"));
}

void TestMobi2HtmlCorpus::brokenInput_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<double>("kept"); // the part of the file that is left
    QTest::addColumn<QString>("reason");
    QTest::newRow("version 6 truncated at half") << "sample-cp1252.mobi" << 0.5 << "";
    QTest::newRow("hybrid truncated at half") << "sample-unicode-huffdic.mobi" << 0.5 << "";
    QTest::newRow("version 8 truncated at 30 %") << "sample-obfuscated-fonts.mobi" << 0.3 << "";
    QTest::newRow("DRM type 1") << "sample-drm-v1.mobi" << 1.0 << "DRM-protected";
    QTest::newRow("DRM type 2") << "sample-drm_pidLTKULBB^5V-v2.mobi" << 1.0 << "DRM-protected";
}

void TestMobi2HtmlCorpus::brokenInput()
{
    QFETCH(QString, book);
    QFETCH(double, kept);
    QFETCH(QString, reason);
    SKIP_WITHOUT_CORPUS_BOOK(book);
    const QByteArray whole = ReadAll(CorpusBook(book));
    const QByteArray content = whole.left(qsizetype(whole.size() * kept));
    QTemporaryDir temp;
    const QString copy = temp.path() + "/" + book;
    QVERIFY(WriteAll(copy, content));
    const QString folder = temp.path() + "/out";

    const Run run = RunTool({copy, folder});
    VERIFY_REFUSED(run, reason, folder, copy, content);
}

void TestMobi2HtmlCorpus::nothingOutsideFolder_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("version 6 with GIFs") << "gif-images.mobi" << true;
    QTest::newRow("version 6 with cover") << "sample-cp1252.mobi" << true;
    QTest::newRow("hybrid") << "sample-unicode-huffdic.mobi" << true;
    QTest::newRow("version 8 with font") << "sample-obfuscated-fonts.mobi" << true;
    QTest::newRow("DRM") << "sample-drm_pidLTKULBB^5V-v2.mobi" << false;
}

void TestMobi2HtmlCorpus::nothingOutsideFolder()
{
    QFETCH(QString, book);
    QFETCH(bool, succeeds);
    SKIP_WITHOUT_CORPUS_BOOK(book);
    const ConfinedRun run = RunConfined(ReadAll(CorpusBook(book)));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode == 0, succeeds);
    QCOMPARE(run.outside, QStringList());
    QCOMPARE(run.pageWritten, succeeds);
}

QTEST_MAIN(TestMobi2HtmlCorpus)
#include "test_mobi2html_corpus.moc"
