#include "TestFiles.h"
#include "PageInspection.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

// One row of the corpus README's reference table.
struct Reference {
    QString file;
    int words = 0;
    int pictures = 0;
    bool cover = false;
    QString note;
};
Q_DECLARE_METATYPE(Reference)

namespace {

const QString Corpus = QStringLiteral(TESSALY_CORPUS_DIR);

QList<Reference> ReadReferences()
{
    QFile readme(Corpus + "/README.md");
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

QString ToolPath()
{
    return QCoreApplication::applicationDirPath() + "/core/mobi2html";
}

struct Run {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray standardError;
};

Run RunTool(const QStringList &arguments, const QString &workingFolder = QString(),
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.start(ToolPath(), arguments);
    Run run;
    run.finished = process.waitForFinished(120000);
    run.status = process.exitStatus();
    run.exitCode = process.exitCode();
    run.standardError = process.readAllStandardError();
    return run;
}

bool IsValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

QByteArray MakePdf()
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.drawText(100, 100, "This is a PDF, not a book.");
    painter.end();
    return pdf;
}

QByteArray RandomBytes(int size)
{
    QRandomGenerator generator(20240607);
    QByteArray bytes(size, '\0');
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// Every file below the folder with a digest of its content.
QMap<QString, QByteArray> Snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, it.fileInfo().isDir()
                               ? QByteArray("folder")
                               : QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha1));
    }
    return files;
}

} // namespace

class TestMobi2Html : public QObject {
    Q_OBJECT

private slots:
    void corpusBook_data();
    void corpusBook();
    void metadata_data();
    void metadata();
    void plainHyperlinkStays();
    void brokenInput_data();
    void brokenInput();
    void wrongArguments();
    void nothingOutsideFolder_data();
    void nothingOutsideFolder();
};

void TestMobi2Html::corpusBook_data()
{
    QTest::addColumn<Reference>("reference");
    const QList<Reference> references = ReadReferences();
    QVERIFY2(references.size() >= 9, "the corpus README's reference table could not be read");
    for (const Reference &ref : references) {
        if (!ref.file.startsWith("large/"))
            QTest::newRow(qPrintable(ref.file)) << ref;
    }
}

void TestMobi2Html::corpusBook()
{
    QFETCH(Reference, reference);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString folder = temp.path() + "/out/page";
    const Run run = RunTool({Corpus + "/" + reference.file, folder});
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

void TestMobi2Html::metadata_data()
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

void TestMobi2Html::metadata()
{
    QFETCH(QString, book);
    QFETCH(QByteArray, expected);
    QFETCH(bool, hasAuthor);
    QTemporaryDir temp;
    QCOMPARE(RunTool({Corpus + "/" + book, temp.path()}).exitCode, 0);
    const QByteArray page = ReadAll(temp.path() + "/" + QFileInfo(book).completeBaseName() + ".html");
    const QByteArray head = page.left(page.indexOf("</head>"));
    QVERIFY2(head.contains(expected), head.constData());
    QCOMPARE(head.contains("<meta name=\"author\""), hasAuthor);
}

void TestMobi2Html::plainHyperlinkStays()
{
    QTemporaryDir temp;
    QCOMPARE(RunTool({Corpus + "/sample-cp1252.mobi", temp.path()}).exitCode, 0);
    const QByteArray page = ReadAll(temp.path() + "/sample-cp1252.html");
    QVERIFY(page.contains("<a target=\"_blank\" href=\"https://github.com/bfabiszewski/libmobi/\">"));
}

void TestMobi2Html::brokenInput_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");

    const QByteArray cp1252 = ReadAll(Corpus + "/sample-cp1252.mobi");
    const QByteArray hybrid = ReadAll(Corpus + "/sample-unicode-huffdic.mobi");
    const QByteArray version8 = ReadAll(Corpus + "/sample-obfuscated-fonts.mobi");
    QVERIFY(!cp1252.isEmpty() && !hybrid.isEmpty() && !version8.isEmpty());
    QTest::newRow("truncated in the database name") << "book.mobi" << cp1252.left(20) << "";
    QTest::newRow("truncated after the database header") << "book.mobi" << cp1252.left(78) << "";
    QTest::newRow("truncated in record 0") << "book.mobi" << cp1252.left(1000) << "";
    QTest::newRow("truncated at half") << "book.mobi" << cp1252.left(cp1252.size() / 2) << "";
    QTest::newRow("truncated at 90 %") << "book.mobi" << cp1252.left(cp1252.size() * 9 / 10) << "";
    QTest::newRow("hybrid truncated at half") << "book.mobi" << hybrid.left(hybrid.size() / 2) << "";
    QTest::newRow("version 8 truncated at 30 %") << "book.mobi" << version8.left(version8.size() * 3 / 10) << "";
    QTest::newRow("empty") << "book.mobi" << QByteArray() << "not a Mobipocket book";
    QTest::newRow("random bytes") << "book.mobi" << RandomBytes(50000) << "not a Mobipocket book";
    QByteArray fakeHeader = RandomBytes(50000);
    fakeHeader.replace(60, 8, "BOOKMOBI");
    QTest::newRow("random bytes behind a book header") << "book.mobi" << fakeHeader << "";
    QTest::newRow("PDF renamed") << "book.mobi" << MakePdf() << "not a Mobipocket book";
    QTest::newRow("DRM type 1") << "sample-drm-v1.mobi" << ReadAll(Corpus + "/sample-drm-v1.mobi")
                                << "DRM-protected";
    QTest::newRow("DRM type 2") << "sample-drm_pidLTKULBB^5V-v2.mobi"
                                << ReadAll(Corpus + "/sample-drm_pidLTKULBB^5V-v2.mobi") << "DRM-protected";
}

void TestMobi2Html::brokenInput()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir temp;
    const QString book = temp.path() + "/" + fileName;
    QVERIFY(WriteAll(book, content));
    const QString folder = temp.path() + "/out";

    const Run run = RunTool({book, folder});
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY(run.exitCode != 0);
    const QByteArray message = run.standardError;
    QVERIFY2(message.endsWith('\n') && message.count('\n') == 1 && message.size() > 1, message.constData());
    if (!reason.isEmpty())
        QVERIFY2(message.contains(reason.toUtf8()), message.constData());
    QVERIFY(!QFileInfo::exists(folder + "/" + QFileInfo(fileName).completeBaseName() + ".html"));
    QCOMPARE(FolderEntries(folder), QStringList());
    QCOMPARE(ReadAll(book), content);
}

void TestMobi2Html::wrongArguments()
{
    for (const QStringList &arguments : {QStringList(), QStringList{"only-one"}, QStringList{"a", "b", "c"}}) {
        const Run run = RunTool(arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.status, QProcess::NormalExit);
        QVERIFY(run.exitCode != 0);
        QCOMPARE(run.standardError.count('\n'), 1);
    }
}

void TestMobi2Html::nothingOutsideFolder_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("version 6 with GIFs") << "gif-images.mobi" << true;
    QTest::newRow("version 6 with cover") << "sample-cp1252.mobi" << true;
    QTest::newRow("hybrid") << "sample-unicode-huffdic.mobi" << true;
    QTest::newRow("version 8 with font") << "sample-obfuscated-fonts.mobi" << true;
    QTest::newRow("DRM") << "sample-drm_pidLTKULBB^5V-v2.mobi" << false;
}

void TestMobi2Html::nothingOutsideFolder()
{
    QFETCH(QString, book);
    QFETCH(bool, succeeds);
    QTemporaryDir temp;
    const QString root = temp.path();
    for (const char *sub : {"books", "work", "home", "tmp"})
        QVERIFY(QDir(root).mkpath(sub));
    // The pipeline hands the tool a scratch copy with a name of this form.
    const QString copy = root + "/books/tmpmobi81234.mobi";
    QVERIFY(QFile::copy(Corpus + "/" + book, copy));
    const QString folder = root + "/work/html/inner";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", root + "/home");
    environment.insert("TMPDIR", root + "/tmp");

    const QMap<QString, QByteArray> before = Snapshot(root);
    const Run run = RunTool({copy, "html/inner"}, root + "/work", environment);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode == 0, succeeds);
    const QMap<QString, QByteArray> after = Snapshot(root);

    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) == it.value())
            continue;
        const bool insideFolder = it.key() == root + "/work/html" || it.key() == folder
                                  || it.key().startsWith(folder + "/");
        QVERIFY2(insideFolder, qPrintable(it.key()));
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + " changed or vanished"));
    QCOMPARE(QFileInfo::exists(folder + "/tmpmobi81234.html"), succeeds);
}

QTEST_MAIN(TestMobi2Html)
#include "test_mobi2html.moc"
