// tessaly-convert when its surroundings fail it: an output folder that
// cannot take the PDFs, a full disk wherever it strikes, an output folder
// deleted or made read-only during the run, another run or another writer
// on the same PDF, and a FIFO where a book or a PDF should be.
#include "BookWriter.h"
#include "CliRun.h"
#include "PrivateHome.h"
#include "TestFiles.h"
#include "TmpfsMount.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A picture that does not compress: the book, its unpacked page and its
// PDF each take about as much room as the picture.
QByteArray NoisePicture(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(14);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return jpeg;
}

BookRecipe PictureBook()
{
    BookRecipe recipe;
    recipe.title = QStringLiteral("Big Picture");
    recipe.pictures = {NoisePicture(600)};
    QString words;
    for (int i = 0; i < 2000; ++i)
        words += QStringLiteral("<p>Paragraph %1 of the words around the picture.</p>").arg(i);
    recipe.markup = QStringLiteral("<html><body><p>A book with a big picture.</p><p><img %1></p>%2"
                                 "</body></html>").arg(PictureRef(0), words);
    return recipe;
}

// The environment of a converter whose workspace lies in dataHome.
QProcessEnvironment WithDataHome(const QString &dataHome)
{
    QProcessEnvironment env = HeadlessEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    return env;
}

// A folder this process cannot write to, kept so while the object lives: a
// read-only tmpfs for root (whom permissions do not stop), else a folder
// without write permission. reason is how the system puts it.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &path) : path(path)
    {
        QDir().mkpath(path);
        if (::geteuid() == 0) {
            mount = std::make_unique<TmpfsMount>(path, 64 * 1024, true);
            if (mount->Mounted())
                reason = QStringLiteral("Read-only file system");
            else
                error = mount->Error();
        } else if (::chmod(QFile::encodeName(path).constData(), 0555) == 0) {
            reason = QStringLiteral("Permission denied");
        } else {
            error = QStringLiteral("cannot make a folder read-only");
        }
    }
    ~ReadOnlyFolder()
    {
        if (!mount)
            ::chmod(QFile::encodeName(path).constData(), 0755);
    }

    QString path;
    QString reason; // empty when the folder could not be made read-only
    QString error;

private:
    std::unique_ptr<TmpfsMount> mount;
};

} // namespace

class TestCliFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void outputFolderRefusedAtOnce_data();
    void outputFolderRefusedAtOnce();
    void reportFileRefusedAtOnce();
    void fullDisk_data();
    void fullDisk();
    void outputFolderChangesDuringRun_data();
    void outputFolderChangesDuringRun();
    void twoRunsOneBookOneConversion();
    void pdfWrittenMeanwhileIsKept();
    void fifoInPlaceOfBook();
    void fifoInPlaceOfPdf_data();
    void fifoInPlaceOfPdf();

private:
    // Room each step of a conversion of big.mobi takes, in whole blocks.
    qint64 bookBytes = 0;
    qint64 unpackedBytes = 0;
    qint64 pageBytes = 0;
    qint64 pdfBytes = 0;
};

void TestCliFaults::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY(WriteTestBooks(BooksFolder()));
    QVERIFY(WriteBookFile(Book(QStringLiteral("big.mobi")), PictureBook()));
    // Busy for a few seconds: long enough to change things under it.
    QVERIFY(WriteBookFile(Book(QStringLiteral("medium.mobi")), LongBook(1500)));

    // What a conversion of big.mobi writes, from the tools themselves.
    QTemporaryDir measure;
    const QString core = QFileInfo(QStringLiteral(TESSALY_CONVERT)).absolutePath() + QStringLiteral("/core/");
    QProcess unpacker;
    unpacker.start(core + QStringLiteral("mobi2html"), {Book(QStringLiteral("big.mobi")), measure.filePath(QStringLiteral("html"))});
    QVERIFY(unpacker.waitForFinished(60000));
    const Result r = Run({QStringLiteral("-o"), measure.path(), Book(QStringLiteral("big.mobi"))});
    QCOMPARE(r.exitCode, 0);
    bookBytes = BlocksBytesOfFile(Book(QStringLiteral("big.mobi")));
    unpackedBytes = BlocksBytes(measure.filePath(QStringLiteral("html")));
    pageBytes = BlocksBytesOfFile(measure.filePath(QStringLiteral("html/big.html")));
    pdfBytes = BlocksBytesOfFile(measure.filePath(QStringLiteral("big.pdf")));
    QVERIFY2(bookBytes > 200000 && unpackedBytes > 200000 && pdfBytes > 200000 && pageBytes > 65536,
             qPrintable(QStringLiteral("book %1, unpacked %2, page %3, PDF %4 bytes")
                            .arg(bookBytes).arg(unpackedBytes).arg(pageBytes).arg(pdfBytes)));
}

void TestCliFaults::cleanup()
{
    QCOMPARE(ScratchLeft(), QStringList());
    QCOMPARE(ToolsStillRunning(), QStringList());
}

void TestCliFaults::outputFolderRefusedAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a file") << "file";
    QTest::newRow("read-only") << "read-only";
}

// Before any book: one line naming the folder, status 2, and no workspace
// was even made.
void TestCliFaults::outputFolderRefusedAtOnce()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("out"));
    std::unique_ptr<ReadOnlyFolder> readOnly;
    QString expected;
    if (kind == QStringLiteral("missing")) {
        expected = QStringLiteral("The output folder \"%1\" doesn't exist.\n").arg(folder);
    } else if (kind == QStringLiteral("file")) {
        QVERIFY(WriteAll(folder, "a file"));
        expected = QStringLiteral("The output folder \"%1\" doesn't exist.\n").arg(folder);
    } else {
        readOnly = std::make_unique<ReadOnlyFolder>(folder);
        if (readOnly->reason.isEmpty())
            QSKIP(qPrintable(readOnly->error));
        expected = QStringLiteral("The output folder \"%1\" cannot be written: %2.\n").arg(folder, readOnly->reason);
    }
    const QString dataHome = dir.filePath(QStringLiteral("data"));
    const Result r = Run({QStringLiteral("-o"), folder, Book(QStringLiteral("long.mobi")), Book(QStringLiteral("short.mobi"))},
                         QString(), WithDataHome(dataHome));
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, expected);
    QVERIFY(!QFileInfo::exists(dataHome));
}

void TestCliFaults::reportFileRefusedAtOnce()
{
    QTemporaryDir out;
    const QString report = out.filePath(QStringLiteral("no-such-folder/report.jsonl"));
    const Result r = Run({QStringLiteral("--report"), report, QStringLiteral("-o"), out.path(),
                          Book(QStringLiteral("short.mobi"))});
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, QStringLiteral("The report \"%1\" cannot be written: No such file or directory.\n").arg(report));
    QCOMPARE(FilesIn(out.path()), QStringList());
}

void TestCliFaults::fullDisk_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("copying the book") << "copy";
    QTest::newRow("unpacking") << "unpack";
    QTest::newRow("rewriting the page") << "rewrite";
    QTest::newRow("rendering") << "render";
    QTest::newRow("writing the PDF") << "final";
}

// Wherever the disk fills up, the book fails with the system's words for
// it, naming the disk that is full (the workspace's or the output
// folder's), and no partial file is left, neither in the workspace nor
// beside the PDFs.
void TestCliFaults::fullDisk()
{
    QFETCH(QString, where);
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(mountPoint));
    TmpfsMount disk(mountPoint, 16 * 1024 * 1024);
    if (!disk.Mounted())
        QSKIP(qPrintable(disk.Error()));

    const bool onWorkspace = where != QStringLiteral("final");
    const QString dataHome = onWorkspace ? mountPoint + QStringLiteral("/data") : dir.filePath(QStringLiteral("data"));
    const QString out = onWorkspace ? dir.filePath(QStringLiteral("out")) : mountPoint + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(dataHome + QStringLiteral("/Tessaly")));
    QVERIFY(QDir().mkpath(out));
    // Scripts of the two tools, a block each, and a little to spare.
    const qint64 scripts = 3 * 4096;
    qint64 room = 0;
    if (where == QStringLiteral("copy"))
        room = bookBytes / 2;
    else if (where == QStringLiteral("unpack"))
        room = bookBytes + scripts + unpackedBytes / 2;
    else if (where == QStringLiteral("rewrite"))
        room = bookBytes + unpackedBytes + pageBytes / 2; // room for mobi2html's script too
    else if (where == QStringLiteral("render"))
        room = bookBytes + unpackedBytes + pageBytes + scripts + pdfBytes / 2;
    else
        room = pdfBytes / 2;
    QVERIFY(LeaveRoom(mountPoint, room));

    const Result r = Run({QStringLiteral("-o"), out, Book(QStringLiteral("big.mobi"))}, QString(), WithDataHome(dataHome));
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 1);
    const QString reason = onWorkspace
        ? QStringLiteral("cannot write into the workspace (%1/Tessaly): No space left on device").arg(dataHome)
        : QStringLiteral("cannot write the PDF into the output folder: No space left on device");
    QCOMPARE(LineOf(r.err, 1, 1), QStringLiteral("[1/1] %1: failed (%2)").arg(Book(QStringLiteral("big.mobi")), reason));
    QCOMPARE(FilesIn(out), QStringList());
    QCOMPARE(ScratchLeft(dataHome + QStringLiteral("/Tessaly")), QStringList());
}

void TestCliFaults::outputFolderChangesDuringRun_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::newRow("deleted") << true;
    QTest::newRow("made read-only") << false;
}

// The books that end after the change fail and say why; a deleted output
// folder is not made again.
void TestCliFaults::outputFolderChangesDuringRun()
{
    QFETCH(bool, deleted);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    std::unique_ptr<TmpfsMount> disk;
    if (!deleted && ::geteuid() == 0) {
        disk = std::make_unique<TmpfsMount>(out, 16 * 1024 * 1024);
        if (!disk->Mounted())
            QSKIP(qPrintable(disk->Error()));
    }

    QProcess process;
    Prepare(process, {QStringLiteral("-j1"), QStringLiteral("-o"), out, Book(QStringLiteral("medium.mobi")),
                      Book(QStringLiteral("short.mobi"))});
    process.start();
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(JobConverting(1), 30000);
    QString reason;
    if (deleted) {
        QVERIFY(QDir(out).removeRecursively());
        reason = QStringLiteral("the output folder is missing");
    } else if (disk) {
        QVERIFY(disk->SetReadOnly(true));
        reason = QStringLiteral("cannot write the PDF into the output folder: Read-only file system");
    } else {
        QVERIFY(::chmod(QFile::encodeName(out).constData(), 0555) == 0);
        reason = QStringLiteral("cannot write the PDF into the output folder: Permission denied");
    }
    const Result r = Finish(process);
    if (!deleted && !disk)
        ::chmod(QFile::encodeName(out).constData(), 0755);
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(LineOf(r.err, 1, 2), QStringLiteral("[1/2] %1: failed (%2)").arg(Book(QStringLiteral("medium.mobi")), reason));
    QCOMPARE(LineOf(r.err, 2, 2), QStringLiteral("[2/2] %1: failed (%2)").arg(Book(QStringLiteral("short.mobi")), reason));
    if (deleted)
        QVERIFY(!QFileInfo::exists(out));
    else
        QCOMPARE(FilesIn(out), QStringList());
}

// Two runs into one folder without --overwrite: one makes the PDF; the
// other finds the book claimed, comes back to it when it is free, and
// counts it up to date. Both end well.
void TestCliFaults::twoRunsOneBookOneConversion()
{
    QTemporaryDir out;
    // Both runs have looked at the output folder before either converts.
    OtherRunClaims gate({out.filePath(QStringLiteral("medium.pdf"))});
    QVERIFY(gate.AllHeld());
    QProcess first;
    QProcess second;
    const QStringList args{QStringLiteral("-o"), out.path(), Book(QStringLiteral("medium.mobi"))};
    Prepare(first, args, QString(), TracingEnvironment());
    Prepare(second, args, QString(), TracingEnvironment());
    first.start();
    second.start();
    WatchedRun one(first);
    WatchedRun two(second);
    QTRY_VERIFY_WITH_TIMEOUT(one.FoundClaimed() && two.FoundClaimed(), 60000);
    gate.Release();
    const Result a = one.Finish();
    const Result b = two.Finish();
    QVERIFY(!a.crashed && !b.crashed);
    QCOMPARE(a.exitCode, 0);
    QCOMPARE(b.exitCode, 0);
    const QString converted = QStringLiteral("[1/1] %1: converted").arg(Book(QStringLiteral("medium.mobi")));
    const QString upToDate = QStringLiteral("[1/1] %1: skipped (up to date)").arg(Book(QStringLiteral("medium.mobi")));
    QCOMPARE(QSet<QString>({LineOf(a.err, 1, 1), LineOf(b.err, 1, 1)}), QSet<QString>({converted, upToDate}));
    QCOMPARE(FilesIn(out.path()), QStringList{QStringLiteral("medium.pdf")});
    QVERIFY(IsPdf(out.filePath(QStringLiteral("medium.pdf"))));
}

// A PDF that something else writes while the book converts (no run of
// ours: those wait for the book) is kept, and the book is skipped.
void TestCliFaults::pdfWrittenMeanwhileIsKept()
{
    QTemporaryDir out;
    QProcess process;
    Prepare(process, {QStringLiteral("-o"), out.path(), Book(QStringLiteral("medium.mobi"))});
    process.start();
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(FreezeTools(), 60000);
    const QString pdf = out.filePath(QStringLiteral("medium.pdf"));
    QVERIFY(WriteAll(pdf, "someone else's"));
    ThawTools();
    const Result r = Finish(process);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(LineOf(r.err, 1, 1),
             QStringLiteral("[1/1] %1: skipped (the PDF appeared while the book was converting)").arg(Book(QStringLiteral("medium.mobi"))));
    QCOMPARE(ReadAll(pdf), QByteArray("someone else's"));
    QCOMPARE(FilesIn(out.path()), QStringList{QStringLiteral("medium.pdf")});
}

// A book swapped for a FIFO after the arguments were checked fails at once
// instead of waiting for a writer that never comes.
void TestCliFaults::fifoInPlaceOfBook()
{
    QTemporaryDir dir;
    const QString swapped = dir.filePath(QStringLiteral("swapped.mobi"));
    QVERIFY(QFile::copy(Book(QStringLiteral("short.mobi")), swapped));
    QProcess process;
    Prepare(process, {QStringLiteral("-j1"), QStringLiteral("-o"), dir.path(), Book(QStringLiteral("medium.mobi")), swapped});
    process.start();
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(JobConverting(1), 30000);
    QVERIFY(QFile::remove(swapped));
    QVERIFY(::mkfifo(QFile::encodeName(swapped).constData(), 0600) == 0);

    QVERIFY2(process.waitForFinished(60000), "the run waits on the FIFO");
    const Result r = Finish(process);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(LineOf(r.err, 1, 2).endsWith(u": converted"), qPrintable(r.err));
    QCOMPARE(LineOf(r.err, 2, 2), QStringLiteral("[2/2] %1: failed (the book is not a file)").arg(swapped));
}

void TestCliFaults::fifoInPlaceOfPdf_data()
{
    QTest::addColumn<bool>("overwrite");
    QTest::newRow("kept") << false;
    QTest::newRow("replaced with --overwrite") << true;
}

// Looking whether the PDF exists does not wait on a FIFO there either.
void TestCliFaults::fifoInPlaceOfPdf()
{
    QFETCH(bool, overwrite);
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("short.pdf"));
    QVERIFY(::mkfifo(QFile::encodeName(pdf).constData(), 0600) == 0);
    QStringList args{QStringLiteral("-o"), out.path(), Book(QStringLiteral("short.mobi"))};
    if (overwrite)
        args.prepend(QStringLiteral("--overwrite"));
    QProcess process;
    Prepare(process, args);
    process.start();
    QVERIFY2(process.waitForFinished(60000), "the run waits on the FIFO");
    const Result r = Finish(process);
    QFileInfo info(pdf);
    if (overwrite) {
        QCOMPARE(r.exitCode, 0);
        QVERIFY(IsPdf(pdf));
    } else {
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(LineOf(r.err, 1, 1).endsWith(u"skipped (the PDF exists; --overwrite replaces it)"), qPrintable(r.err));
        QVERIFY(!info.isFile() && info.exists());
    }
}

QTEST_GUILESS_MAIN(TestCliFaults)
#include "test_cli_faults.moc"
