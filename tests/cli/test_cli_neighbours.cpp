// tessaly-convert among its neighbours: the shell loop around it, another
// run on the same library, the terminal's job control and other processes'
// stops, a kill -9, and what killed runs left behind.
#include "BookClaim.h"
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
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int LibraryBooks = 20;

QString Library()
{
    return BooksFolder() + QStringLiteral("/library");
}

QString LibraryBook(int number)
{
    return QStringLiteral("%1/book%2.mobi").arg(Library()).arg(number, 2, 10, QLatin1Char('0'));
}

QStringList LibraryPdfs(const QString &out)
{
    QStringList pdfs;
    for (int i = 0; i < LibraryBooks; ++i)
        pdfs << QStringLiteral("%1/book%2.pdf").arg(out).arg(i, 2, 10, QLatin1Char('0'));
    return pdfs;
}

// status → how many books of the report have it; reasons of skipped books.
struct ReportCounts {
    QMap<QString, int> byStatus;
    QStringList skipReasons;
};

ReportCounts CountReport(const QString &path)
{
    ReportCounts counts;
    for (const QByteArray &line : ReadAll(path).split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString status = object.value(QStringLiteral("status")).toString();
        ++counts.byStatus[status];
        if (status == QStringLiteral("skipped"))
            counts.skipReasons << object.value(QStringLiteral("reason")).toString();
    }
    return counts;
}

bool SetAge(const QString &path, int seconds)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime);
}

// The processes of the tools alive now, and whether every one is stopped.
bool ToolsAllStopped(bool stopped)
{
    const QList<pid_t> tools = ToolProcesses();
    if (tools.isEmpty())
        return false;
    for (const pid_t tool : tools) {
        if ((ProcessState(tool) == 'T') != stopped)
            return false;
    }
    return true;
}

} // namespace

class TestCliNeighbours : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void shellLoopStopsAtInterrupt();
    void sideBySideRunsShareLibrary_data();
    void sideBySideRunsShareLibrary();
    void stopsReachTools_data();
    void stopsReachTools();
    void killedRunTakesItsToolsAlong();
    void leftoverTemporaryPdfRemoved();
    void staleScratchFoldersRemoved();
    void quietUpdateSaysNothingOfFreshBooks();
};

void TestCliNeighbours::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY(WriteTestBooks(BooksFolder()));
    QVERIFY(QDir().mkpath(Library()));
    for (int i = 0; i < LibraryBooks; ++i)
        QVERIFY(WriteBookFile(LibraryBook(i), MarkedBook(Marker(i))));
}

void TestCliNeighbours::cleanup()
{
    QCOMPARE(ScratchLeft(), QStringList());
    QCOMPARE(ToolsStillRunning(), QStringList());
}

// Ctrl-C reaches the shell and the run alike: the run cleans up and dies of
// the signal, so the shell stops its loop instead of going on to the next
// book, as it would after an ordinary failure.
void TestCliNeighbours::shellLoopStopsAtInterrupt()
{
    QTemporaryDir out;
    QProcess shell;
    QProcessEnvironment env = HeadlessEnvironment();
    env.insert(QStringLiteral("CONVERT"), QStringLiteral(TESSALY_CONVERT));
    env.insert(QStringLiteral("OUT"), out.path());
    shell.setProcessEnvironment(env);
    // A process group of its own, as a terminal's foreground job has.
    shell.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::signal(SIGINT, SIG_DFL);
    });
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("for book in \"$@\"; do \"$CONVERT\" -o \"$OUT\" \"$book\"; done; echo the loop went on"),
                 QStringLiteral("bash"), Book(QStringLiteral("long.mobi")), Book(QStringLiteral("short.mobi")),
                 Book(QStringLiteral("plain.mobi"))});
    QVERIFY(shell.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(FreezeTools(), 60000);

    QVERIFY(::kill(-pid_t(shell.processId()), SIGINT) == 0);
    QVERIFY(shell.waitForFinished(60000));
    const QString said = QString::fromUtf8(shell.readAllStandardOutput() + shell.readAllStandardError());
    QCOMPARE(shell.exitStatus(), QProcess::CrashExit);
    QCOMPARE(shell.exitCode(), SIGINT);
    QVERIFY2(!said.contains(u"the loop went on"), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("[1/1] %1: stopped").arg(Book(QStringLiteral("long.mobi")))), qPrintable(said));
    QCOMPARE(FilesIn(out.path()), QStringList());
}

void TestCliNeighbours::sideBySideRunsShareLibrary_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("plain") << QStringList();
    QTest::newRow("--update") << QStringList{QStringLiteral("--update")};
}

// Two unsharded runs on one library, started side by side: each book is
// converted once, by one or the other, and both end with status 0, the
// other's books counted up to date.
void TestCliNeighbours::sideBySideRunsShareLibrary()
{
    QFETCH(QStringList, options);
    QTemporaryDir out;
    CountingConverter converter;
    QVERIFY(converter.Ready());
    // Both runs have looked at the output folder before either converts.
    OtherRunClaims gate(LibraryPdfs(out.path()));
    QVERIFY(gate.AllHeld());

    QProcess first;
    QProcess second;
    for (QProcess *process : {&first, &second}) {
        const QString report = out.filePath(process == &first ? QStringLiteral("a.jsonl") : QStringLiteral("b.jsonl"));
        Prepare(*process, options + QStringList{QStringLiteral("-j1"), QStringLiteral("--report"), report,
                                                QStringLiteral("-o"), out.path(), Library()},
                QString(), TracingEnvironment());
        process->setProgram(converter.Program());
        process->start();
    }
    WatchedRun one(first);
    WatchedRun two(second);
    QTRY_VERIFY_WITH_TIMEOUT(one.FoundClaimed() && two.FoundClaimed(), 60000);
    gate.Release();
    const Result a = one.Finish();
    const Result b = two.Finish();

    QVERIFY(!a.crashed && !b.crashed);
    QCOMPARE(a.exitCode, 0);
    QCOMPARE(b.exitCode, 0);
    QCOMPARE(converter.Starts(QStringLiteral("mobi2html")), LibraryBooks);
    QCOMPARE(converter.Starts(QStringLiteral("wkhtmltopdf")), LibraryBooks);
    const ReportCounts byA = CountReport(out.filePath(QStringLiteral("a.jsonl")));
    const ReportCounts byB = CountReport(out.filePath(QStringLiteral("b.jsonl")));
    QCOMPARE(byA.byStatus.value(QStringLiteral("converted")) + byB.byStatus.value(QStringLiteral("converted")), LibraryBooks);
    for (const ReportCounts &counts : {byA, byB}) {
        QCOMPARE(counts.byStatus.value(QStringLiteral("converted")) + counts.byStatus.value(QStringLiteral("skipped")),
                 LibraryBooks);
        QCOMPARE(counts.skipReasons, QStringList(counts.skipReasons.size(), QStringLiteral("up to date")));
    }
    const QStringList pdfs = LibraryPdfs(out.path());
    for (int i = 0; i < LibraryBooks; ++i) {
        QVERIFY(IsPdf(pdfs[i]));
        QVERIFY(PdfText(pdfs[i]).contains(Marker(i)));
    }
}

void TestCliNeighbours::stopsReachTools_data()
{
    QTest::addColumn<int>("stopSignal");
    QTest::newRow("SIGSTOP from another process") << SIGSTOP;
    QTest::newRow("SIGTSTP, as Ctrl-Z sends it") << SIGTSTP;
}

// A run stopped by a signal stops its tools, though they run in sessions of
// their own; they go on when it does, and the book converts.
void TestCliNeighbours::stopsReachTools()
{
    QFETCH(int, stopSignal);
    QTemporaryDir out;
    QProcess process;
    Prepare(process, {QStringLiteral("-o"), out.path(), Book(QStringLiteral("long.mobi"))});
    // A group of its own, whose parent is in another group of the same
    // session, as a shell's job: the system then lets SIGTSTP stop it.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::signal(SIGTSTP, SIG_DFL);
    });
    process.start();
    QVERIFY(process.waitForStarted());
    const pid_t run = pid_t(process.processId());
    QTRY_VERIFY_WITH_TIMEOUT(ToolRunning(QStringLiteral("wkhtmltopdf")), 60000);

    QVERIFY(::kill(run, stopSignal) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessState(run) == 'T' && ToolsAllStopped(true), 10000);
    QVERIFY(::kill(run, SIGCONT) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessState(run) != 'T' && (ToolProcesses().isEmpty() || ToolsAllStopped(false)), 10000);

    const Result r = Finish(process);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(IsPdf(out.filePath(QStringLiteral("long.pdf"))));
}

// After a kill -9 of the run, its tools die too (here a stopped one, which
// would never end by itself), and the next run finds its slot's scratch
// folder and its claim gone: it leaves nothing but its PDF.
void TestCliNeighbours::killedRunTakesItsToolsAlong()
{
    QTemporaryDir out;
    QProcess process;
    Prepare(process, {QStringLiteral("-o"), out.path(), Book(QStringLiteral("long.mobi"))});
    process.start();
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(FreezeTools(), 60000);
    const QList<pid_t> tools = ToolProcesses();
    QVERIFY(!tools.isEmpty());

    QElapsedTimer sinceKill;
    sinceKill.start();
    process.kill();
    QVERIFY(process.waitForFinished());
    const auto allGone = [&tools] {
        for (const pid_t tool : tools) {
            const char state = ProcessState(tool);
            if (state != 0 && state != 'Z' && state != 'X')
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allGone(), 10000);
    qInfo("the tools were gone %lld ms after the kill", static_cast<long long>(sinceKill.elapsed()));
    QVERIFY(!ScratchLeft().isEmpty());

    const Result r = Run({QStringLiteral("-o"), out.path(), Book(QStringLiteral("short.mobi"))});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(FilesIn(out.path()), QStringList{QStringLiteral("short.pdf")});
    // cleanup() checks that the workspace holds only the slots' lock files.
}

// A hidden copy that a killed run left beside a PDF is removed by the next
// run that makes that PDF, and the trace says so.
void TestCliNeighbours::leftoverTemporaryPdfRemoved()
{
    QTemporaryDir out;
    const QString leftover = out.filePath(QStringLiteral(".tessaly-short.pdf.k1ll3d"));
    QVERIFY(WriteAll(leftover, "%PDF-1.7 half a PDF"));
    QVERIFY(SetAge(leftover, 3600));
    const Result r = Run({QStringLiteral("-o"), out.path(), Book(QStringLiteral("short.mobi"))}, QString(),
                         TracingEnvironment());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(FilesIn(out.path()), QStringList{QStringLiteral("short.pdf")});
    QVERIFY2(r.err.contains(QStringLiteral("Removed %1, left by a run that was killed.").arg(leftover)), qPrintable(r.err));
}

// At its start a run clears the scratch folders that nobody holds, whatever
// their number, and the lock files beyond the last slot in use; a slot that
// another run holds keeps its folder.
void TestCliNeighbours::staleScratchFoldersRemoved()
{
    const QString workspace = Workspace();
    for (const char *folder : {"job2/html", "job3/html", "job40"})
        QVERIFY(QDir().mkpath(workspace + u'/' + QLatin1String(folder)));
    for (const char *file : {"job2/html/page.html", "job3/html/page.html", "job3/tmpmobi7.mobi", "job3.lock",
                             "job40/tmpmobi9.pdf", "job40.lock"})
        QVERIFY(WriteAll(workspace + u'/' + QLatin1String(file), "left"));
    const int holder = ::open(QFile::encodeName(workspace + QStringLiteral("/job2.lock")).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(holder >= 0);
    QVERIFY(::flock(holder, LOCK_EX | LOCK_NB) == 0);

    QTemporaryDir out;
    const Result r = Run({QStringLiteral("-o"), out.path(), Book(QStringLiteral("short.mobi"))});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(FilesIn(workspace), (QStringList{QStringLiteral("job1.lock"), QStringLiteral("job2"),
                                              QStringLiteral("job2.lock")}));
    QCOMPARE(ReadAll(workspace + QStringLiteral("/job2/html/page.html")), QByteArray("left"));
    ::close(holder);
    QVERIFY(QDir(workspace + QStringLiteral("/job2")).removeRecursively());
}

// Quiet, an --update run says nothing of the books whose PDFs are up to
// date: only failures and skips get a line. The report still has them all.
void TestCliNeighbours::quietUpdateSaysNothingOfFreshBooks()
{
    QTemporaryDir out;
    const QStringList fresh{Book(QStringLiteral("short.mobi")), Book(QStringLiteral("plain.mobi"))};
    QCOMPARE(Run(QStringList{QStringLiteral("-o"), out.path()} + fresh).exitCode, 0);

    const QString report = out.filePath(QStringLiteral("report.jsonl"));
    Result r = Run(QStringList{QStringLiteral("-q"), QStringLiteral("--update"), QStringLiteral("--report"), report,
                               QStringLiteral("-o"), out.path()}
                   + fresh + QStringList{Book(QStringLiteral("locked.mobi"))});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, QStringLiteral("[3/3] %1: failed (DRM-protected)\n").arg(Book(QStringLiteral("locked.mobi"))));
    const ReportCounts counts = CountReport(report);
    QCOMPARE(counts.skipReasons, (QStringList{QStringLiteral("up to date"), QStringLiteral("up to date")}));
    QCOMPARE(counts.byStatus.value(QStringLiteral("failed")), 1);

    r = Run(QStringList{QStringLiteral("-q"), QStringLiteral("--update"), QStringLiteral("-o"), out.path()} + fresh);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
}

QTEST_GUILESS_MAIN(TestCliNeighbours)
#include "test_cli_neighbours.moc"
