// tessaly-convert over whole libraries: parallel jobs, folders mirrored
// into the output folder, shards, --update and the JSON Lines report.
#include "BookWriter.h"
#include "CliRun.h"
#include "PdfTools.h"
#include "PrivateHome.h"
#include "TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

// Stops at the first line that is not a JSON object, puts that line into problem and returns an
// empty list. On success problem is left as it was, so callers pass an empty string and check it
// before they use the list.
QList<QJsonObject> ReportLines(const QByteArray &text, QString &problem)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : text.split('\n')) {
        // The newline after the last object leaves an empty piece, which is no error.
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // False both for text that does not parse and for valid JSON of another kind, such as an
        // array.
        if (!document.isObject()) {
            problem = QStringLiteral("not a JSON object: ") + QString::fromUtf8(line);
            return {};
        }
        objects << document.object();
    }
    return objects;
}

// Qt sets file times through an open file. ReadWrite opens it without truncating, so the text
// written before stays and can be compared after the run.
bool SetModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

} // namespace

class TestCliLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void twoJobsConvertSeveralBooks();
    void stopWithTwoJobs_data();
    void stopWithTwoJobs();
    void nestedFolderMirrored();
    void threeShardsCoverListOnce();
    void updateSkipsFreshConvertsStale();
    void reportMatchesFiles_data();
    void reportMatchesFiles();

private:
    // Set once in initTestCase. It decides whether reportMatchesFiles expects a page count or null
    // for a converted book.
    bool rendererTellsPages = false;
};

void TestCliLibrary::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY(WriteTestBooks(BooksFolder()));
    // The number ties a file name to its marker word: marked3.mobi holds Marker(3). The tests
    // below count on exactly six such books, numbered 0 to 5.
    for (int i = 0; i < 6; ++i)
        QVERIFY(WriteBookFile(Book(QStringLiteral("marked%1.mobi").arg(i)), MarkedBook(Marker(i))));
    rendererTellsPages = RendererTellsPages();
}

// Runs after each test function and data row, also after one that failed halfway, so a tool left
// running is noticed before the next test starts.
void TestCliLibrary::cleanup()
{
    QCOMPARE(ScratchLeft(), QStringList());
    QCOMPARE(ToolsStillRunning(), QStringList());
}

// Each job works in a scratch area of its own: every PDF holds its own
// book's words and no other's.
void TestCliLibrary::twoJobsConvertSeveralBooks()
{
    QTemporaryDir out;
    QStringList args{QStringLiteral("--jobs"), QStringLiteral("2"), QStringLiteral("-o"), out.path()};
    for (int i = 0; i < 6; ++i)
        args << Book(QStringLiteral("marked%1.mobi").arg(i));
    const Result r = Run(args);
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 0);

    // The counter may come in any order, since two jobs finish as they can. The end anchor allows
    // no remark after "converted".
    static const QRegularExpression wholeLine(QStringLiteral("^\\[[1-6]/6\\] /.*/marked[0-5]\\.mobi: converted$"));
    const QStringList lines = BookLines(r.err);
    QCOMPARE(lines.size(), 6);
    for (const QString &line : lines)
        QVERIFY2(wholeLine.match(line).hasMatch(), qPrintable(r.err));
    QVERIFY2(r.err.endsWith(QStringLiteral("6 converted\n")), qPrintable(r.err));

    for (int i = 0; i < 6; ++i) {
        const QString pdf = out.filePath(QStringLiteral("marked%1.pdf").arg(i));
        QVERIFY(IsPdf(pdf));
        const QString text = PdfText(pdf);
        // Compares every PDF with all six markers, 36 checks in total. A PDF fails when its own
        // marker is missing as well as when another book's is there, which is how mixed-up scratch
        // areas would show.
        for (int other = 0; other < 6; ++other)
            QCOMPARE(text.contains(Marker(other)), other == i);
    }
    QCOMPARE(FilesIn(out.path()).size(), 6);
    // Both jobs took a slot, and the workspace keeps only slot lock files. A
    // job may find its last slot still held for a moment (a tool the other job
    // starts holds a copy of every descriptor until it runs), and take the
    // next free one: more than two lock files is no fault.
    static const QRegularExpression lockFile(QStringLiteral("^job[0-9]+\\.lock$"));
    const QStringList left = FilesIn(Workspace());
    QVERIFY2(left.size() >= 2, qPrintable(left.join(u' ')));
    for (const QString &name : left)
        QVERIFY2(lockFile.match(name).hasMatch(), qPrintable(name));
}

void TestCliLibrary::stopWithTwoJobs_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

// A signal stops both jobs at once: their tools end, nothing is written,
// and the book that never started is reported stopped too.
void TestCliLibrary::stopWithTwoJobs()
{
    QFETCH(int, signalNumber);
    QTemporaryDir out;
    QProcess process;
    // Three books for two jobs: the two long ones hold both jobs, so the short one is still
    // waiting when the signal arrives.
    Prepare(process, {QStringLiteral("-j2"), QStringLiteral("-o"), out.path(), Book(QStringLiteral("long.mobi")),
                      Book(QStringLiteral("long2.mobi")), Book(QStringLiteral("short.mobi"))});
    process.start();
    QVERIFY(process.waitForStarted());
    // A tool of each job has started (not merely been written down).
    const auto converting = [](int slot) {
        return !ToolsStillRunning(Workspace() + QStringLiteral("/job%1/").arg(slot)).isEmpty();
    };
    // The signal must not be sent before both slots have a running tool. Sent earlier, it could
    // stop a job that had nothing to end, and the test would show less than it means to.
    QTRY_VERIFY_WITH_TIMEOUT(converting(1) && converting(2), 30000);

    // Started before the signal is sent and read after Finish() returns, so the five seconds cover
    // the whole way from the signal to the end of the process.
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    QVERIFY(kill(pid_t(process.processId()), signalNumber) == 0);
    const Result r = Finish(process);
    QCOMPARE(r.signal, signalNumber);
    QVERIFY2(sinceSignal.elapsed() < 5000, qPrintable(QString::number(sinceSignal.elapsed())));
    // The lines are looked up by counter, 1 to 3 of 3, so the book that never started needs a
    // numbered line of its own like the two that were cut off.
    for (int number = 1; number <= 3; ++number)
        QVERIFY2(LineOf(r.err, number, 3).endsWith(u": stopped"), qPrintable(r.err));
    QCOMPARE(BookLines(r.err).size(), 3);
    // The count of converted books is printed even when it is 0, followed here by the count of
    // stopped ones.
    QVERIFY(r.err.endsWith(QStringLiteral("The converting stopped.\n0 converted, 3 stopped\n")));
    QCOMPARE(FilesIn(out.path()), QStringList());
    // cleanup() checks that every tool has ended and only lock files are left.
}

// Every book below a folder, in name order, into the same tree under -o;
// hidden entries, links to folders and other files are passed over, and no
// folder is made for a branch without books.
void TestCliLibrary::nestedFolderMirrored()
{
    QTemporaryDir dir;
    const QDir root(dir.path());
    for (const char *folder : {"lib/x/y", "lib/.hidden", "lib/z", "more", "empty", "out"})
        QVERIFY(root.mkpath(QLatin1String(folder)));
    // Every copy is the same short book, since this test is about names and places and not about
    // content.
    const QString shortBook = Book(QStringLiteral("short.mobi"));
    for (const char *copy : {"lib/a.mobi", "lib/x/b.mobi", "lib/x/y/c.MOBI", "lib/.hidden/d.mobi", "more/a.mobi"})
        QVERIFY(QFile::copy(shortBook, root.filePath(QLatin1String(copy))));
    QVERIFY(WriteAll(root.filePath(QStringLiteral("lib/x/notes.txt")), "not a book"));
    // Followed, this link would bring lib/x/b.mobi in a second time as lib/link/b.mobi, and the
    // total would no longer be 5.
    QVERIFY(QFile::link(root.filePath(QStringLiteral("lib/x")), root.filePath(QStringLiteral("lib/link"))));

    // The slash after "lib" must not show up doubled in the lines, which are expected to read
    // "lib/a.mobi".
    const Result r = Run({QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("lib/"),
                          QStringLiteral("more"), QStringLiteral("empty")},
                         dir.path());
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 1);
    // The total of 5 is four books and the empty folder, which gets a line of its own because it
    // was named on the command line. Each given folder is mirrored from its own top, so lib/a.mobi
    // and more/a.mobi both lead to a.pdf and the later one is skipped.
    const QStringList expected{
        QStringLiteral("[1/5] lib/a.mobi: converted"),
        QStringLiteral("[2/5] lib/x/b.mobi: converted"),
        QStringLiteral("[3/5] lib/x/y/c.MOBI: converted"),
        QStringLiteral("[4/5] more/a.mobi: skipped (same PDF name as lib/a.mobi)"),
        QStringLiteral("[5/5] empty: skipped (no Kindle books in the folder)"),
    };
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(LineOf(r.err, i + 1, 5), expected[i]);
    QCOMPARE(TreeOf(root.filePath(QStringLiteral("out"))),
             (QStringList{QStringLiteral("a.pdf"), QStringLiteral("x/b.pdf"), QStringLiteral("x/y/c.pdf")}));
    // TreeOf lists the files by their paths and not the folders, so an empty "z" would go
    // unnoticed there. FilesIn names the top-level folders too, and only "x" may be among them.
    QCOMPARE(FilesIn(root.filePath(QStringLiteral("out"))), (QStringList{QStringLiteral("a.pdf"), QStringLiteral("x")}));
    for (const QString &pdf : TreeOf(root.filePath(QStringLiteral("out"))))
        QVERIFY(IsPdf(root.filePath(QStringLiteral("out/") + pdf)));
}

// Three runs started at once, each given the books in its own order, split
// the sorted list exactly: every book once, in shares of 2, 3 and 3.
void TestCliLibrary::threeShardsCoverListOnce()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("lib/sub")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("out")));
    QStringList books;
    for (int i = 1; i <= 8; ++i) {
        // Odd numbers go into lib and even ones into lib/sub, so b1 lies in lib and b2 in lib/sub.
        // The list to be split then spans two folders.
        const QString name = QStringLiteral("%1/b%2.mobi").arg(i % 2 ? QStringLiteral("lib") : QStringLiteral("lib/sub")).arg(i);
        QVERIFY(QFile::copy(Book(QStringLiteral("short.mobi")), dir.filePath(name)));
        books << dir.filePath(name);
    }
    // A QProcess can be neither copied nor moved. A list builds each one in place and never shifts
    // the earlier ones, which a growing vector would have to do.
    std::list<QProcess> runs;
    for (int k = 1; k <= 3; ++k) {
        QStringList args{QStringLiteral("--shard"), QStringLiteral("%1/3").arg(k), QStringLiteral("-j1"),
                         QStringLiteral("--report"), dir.filePath(QStringLiteral("report%1").arg(k)),
                         QStringLiteral("-o"), dir.filePath(QStringLiteral("out"))};
        // The first run is given the folder, the others the books in other orders.
        if (k == 1)
            args << dir.filePath(QStringLiteral("lib"));
        else
            args << (k == 2 ? books : QStringList(books.rbegin(), books.rend()));
        // Starts the run without waiting for it, so that the three overlap. Each run has its own
        // report file but shares the output folder with the others.
        Prepare(runs.emplace_back(), args);
        runs.back().start();
    }
    for (QProcess &run : runs) {
        const Result r = Finish(run);
        QVERIFY(!r.crashed);
        // Books that belong to another shard must not count as skipped, or the status would be 1.
        QCOMPARE(r.exitCode, 0);
    }

    QStringList converted;
    QList<int> shares;
    for (int k = 1; k <= 3; ++k) {
        QString problem;
        const QList<QJsonObject> lines = ReportLines(ReadAll(dir.filePath(QStringLiteral("report%1").arg(k))), problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        shares << int(lines.size());
        for (const QJsonObject &line : lines) {
            QCOMPARE(line.value(QStringLiteral("status")).toString(), QStringLiteral("converted"));
            converted << line.value(QStringLiteral("book")).toString();
        }
    }
    // The order counts too: the first shard has the smaller share. The numbers agree with cutting
    // the list at 8*k/3 rounded down, that is after 2, 5 and 8 books.
    QCOMPARE(shares, (QList<int>{2, 3, 3}));
    converted.sort();
    QStringList all = books;
    all.sort();
    // Comparing sorted lists with their duplicates kept catches a book done by two shards as well
    // as one done by none. The books were handed over with absolute paths, so the report's paths
    // can be compared as they are.
    QCOMPARE(converted, all);
    // TreeOf counts the PDFs at any depth, as the run that was given the folder may put some of
    // its own below "sub".
    QCOMPARE(TreeOf(dir.filePath(QStringLiteral("out"))).size(), 8);
}

// A PDF newer than its book stays; an older one and a missing one are made.
// A run where nothing was left to do ends with status 0.
void TestCliLibrary::updateSkipsFreshConvertsStale()
{
    QTemporaryDir dir;
    const QDir root(dir.path());
    QVERIFY(root.mkpath(QStringLiteral("out")));
    for (const char *name : {"fresh", "stale", "new"})
        QVERIFY(QFile::copy(Book(QStringLiteral("short.mobi")), root.filePath(QStringLiteral("%1.mobi").arg(QLatin1String(name)))));
    const QDateTime bookTime = QFileInfo(root.filePath(QStringLiteral("fresh.mobi"))).lastModified();
    const QString fresh = root.filePath(QStringLiteral("out/fresh.pdf"));
    const QString stale = root.filePath(QStringLiteral("out/stale.pdf"));
    // Neither text is a real PDF. An untouched file still holds its text, and a converted one
    // passes IsPdf, so the two outcomes cannot be confused.
    QVERIFY(WriteAll(fresh, "a fresh PDF"));
    QVERIFY(WriteAll(stale, "a stale PDF"));
    // The times are set a minute apart from the book's, because files written one right after the
    // other could differ too little to tell newer from older.
    QVERIFY(SetModified(fresh, bookTime.addSecs(60)));
    QVERIFY(SetModified(stale, QFileInfo(root.filePath(QStringLiteral("stale.mobi"))).lastModified().addSecs(-60)));

    const QStringList args{QStringLiteral("--update"), QStringLiteral("-o"), QStringLiteral("out"),
                           QStringLiteral("fresh.mobi"), QStringLiteral("stale.mobi"), QStringLiteral("new.mobi")};
    Result r = Run(args, dir.path());
    QVERIFY(!r.crashed);
    // A book that is up to date is no shortfall: the status stays 0, unlike for a book skipped
    // because its PDF name is taken.
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(LineOf(r.err, 1, 3), QStringLiteral("[1/3] fresh.mobi: skipped (up to date)"));
    QCOMPARE(LineOf(r.err, 2, 3), QStringLiteral("[2/3] stale.mobi: converted"));
    QCOMPARE(LineOf(r.err, 3, 3), QStringLiteral("[3/3] new.mobi: converted"));
    QVERIFY(r.err.endsWith(QStringLiteral("2 converted, 1 up to date\n")));
    QCOMPARE(ReadAll(fresh), QByteArray("a fresh PDF"));
    QVERIFY(IsPdf(stale));
    QVERIFY(IsPdf(root.filePath(QStringLiteral("out/new.pdf"))));

    // The same arguments again: the two PDFs just made are now newer than their books, so all
    // three books are up to date and nothing is converted.
    r = Run(args, dir.path());
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.endsWith(QStringLiteral("0 converted, 3 up to date\n")), qPrintable(r.err));
}

void TestCliLibrary::reportMatchesFiles_data()
{
    QTest::addColumn<bool>("toStandardOutput");
    QTest::newRow("file") << false;
    QTest::newRow("standard output") << true;
}

// One object per book with its fields, and what they say is what the run
// left on disk.
void TestCliLibrary::reportMatchesFiles()
{
    QFETCH(bool, toStandardOutput);
    QTemporaryDir dir;
    const QDir root(dir.path());
    QVERIFY(root.mkpath(QStringLiteral("out")));
    // With neither --overwrite nor --update given, this file makes the run skip short.mobi.
    QVERIFY(WriteAll(root.filePath(QStringLiteral("out/short.pdf")), "an earlier PDF"));
    QVERIFY(WriteAll(root.filePath(QStringLiteral("notes.txt")), "not a book"));
    const QString reportFile = root.filePath(QStringLiteral("report.jsonl"));

    // One book for each outcome, in this order: converted, failed, skipped for an existing PDF,
    // not a book, and not there at all. The checks below pick their object by its index in this
    // list, so the order must not change.
    const QStringList books{Book(QStringLiteral("pictures.mobi")), Book(QStringLiteral("locked.mobi")),
                            Book(QStringLiteral("short.mobi")), root.filePath(QStringLiteral("notes.txt")),
                            root.filePath(QStringLiteral("missing.mobi"))};
    const Result r = Run(QStringList{QStringLiteral("--report"), toStandardOutput ? QStringLiteral("-") : reportFile,
                                     QStringLiteral("-o"), root.filePath(QStringLiteral("out"))}
                         + books);
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(BookLines(r.err).size(), 5);
    // The report goes to one place: with "-" no file is made, and with a file standard output
    // stays empty.
    if (toStandardOutput)
        QVERIFY(!QFile::exists(reportFile));
    else
        QCOMPARE(r.out, QString());

    QString problem;
    // In the standard output row everything printed there is parsed, so any other text among the
    // objects is reported as a problem.
    const QList<QJsonObject> lines = ReportLines(toStandardOutput ? r.out.toUtf8() : ReadAll(reportFile), problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(lines.size(), 5);
    QMap<QString, QJsonObject> byBook;
    for (const QJsonObject &line : lines) {
        QStringList keys = line.keys();
        keys.sort();
        // The whole set of keys is compared, so a field that does not apply to a book has to be
        // present as null and may not be left out.
        QCOMPARE(keys, (QStringList{"book", "pages", "pdf", "reason", "seconds", "status"}));
        QVERIFY(line.value("seconds").isDouble() && line.value("seconds").toDouble() >= 0);
        byBook.insert(line.value("book").toString(), line);
    }
    // A QMap returns its keys sorted, hence the sorted copy on the other side. With five lines and
    // five different books, each book has exactly one object.
    QCOMPARE(QStringList(byBook.keys()), [&] { QStringList sorted = books; sorted.sort(); return sorted; }());

    const QJsonObject converted = byBook.value(books[0]);
    const QString pdf = root.filePath(QStringLiteral("out/pictures.pdf"));
    QCOMPARE(converted.value("status").toString(), QStringLiteral("converted"));
    QCOMPARE(converted.value("pdf").toString(), pdf);
    QVERIFY(IsPdf(pdf));
    QVERIFY(converted.value("reason").isNull());
    QVERIFY(converted.value("seconds").toDouble() > 0);
    // A null or missing count turns into -1 here, which no real page count equals.
    if (rendererTellsPages)
        QCOMPARE(converted.value("pages").toInt(-1), PdfPages(pdf));
    else
        QVERIFY(converted.value("pages").isNull());

    const QJsonObject failed = byBook.value(books[1]);
    QCOMPARE(failed.value("status").toString(), QStringLiteral("failed"));
    QCOMPARE(failed.value("reason").toString(), QStringLiteral("DRM-protected"));
    QVERIFY(failed.value("pages").isNull());
    // Whatever path the failed book's object names, no file may be found there.
    QVERIFY(!QFile::exists(failed.value("pdf").toString()));

    const QJsonObject exists = byBook.value(books[2]);
    QCOMPARE(exists.value("status").toString(), QStringLiteral("skipped"));
    QCOMPARE(exists.value("reason").toString(), QStringLiteral("the PDF exists; --overwrite replaces it"));
    // Reads the file through the path in the report, so this checks both that the path leads to
    // the earlier PDF and that its content was left alone.
    QCOMPARE(ReadAll(exists.value("pdf").toString()), QByteArray("an earlier PDF"));

    const QJsonObject notBook = byBook.value(books[3]);
    QCOMPARE(notBook.value("status").toString(), QStringLiteral("skipped"));
    QCOMPARE(notBook.value("reason").toString(), QStringLiteral("not a Kindle book"));
    QVERIFY(notBook.value("pdf").isNull());
    QCOMPARE(byBook.value(books[4]).value("reason").toString(), QStringLiteral("no such file"));
    // Five books leave two files: the PDF that was made and the earlier one that was kept. Nothing
    // partial remains of the book that failed.
    QCOMPARE(FilesIn(root.filePath(QStringLiteral("out"))), (QStringList{"pictures.pdf", "short.pdf"}));
}

QTEST_GUILESS_MAIN(TestCliLibrary)
#include "test_cli_library.moc"
