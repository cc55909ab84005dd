// Claims on books: one run at a time converts a book, whatever path names
// its PDF; the engine of the window waits for another run's claim and does
// not make again a PDF that run made meanwhile.
#include "BookClaim.h"
#include "BookWriter.h"
#include "Paths.h"
#include "PipelineRun.h"
#include "PrivateHome.h"
#include "TestFiles.h"
#include "Trace.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <mutex>

namespace {

std::mutex g_traceMutex;
QStringList g_traces;

void RecordTrace(const QString &text)
{
    std::lock_guard guard(g_traceMutex);
    g_traces << text;
}

bool Traced(const QString &part)
{
    std::lock_guard guard(g_traceMutex);
    for (const QString &text : g_traces) {
        if (text.contains(part))
            return true;
    }
    return false;
}

} // namespace

class TestBookClaim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void onePdfOneLock();
    void heldOnceAtATime();
    void abandonedClaimsRemoved();
    void engineWaitsForOtherRun_data();
    void engineWaitsForOtherRun();

private:
    QTemporaryDir dir;
    QString book;
};

void TestBookClaim::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    SetTraceSink(&RecordTrace);
    book = dir.filePath(QStringLiteral("book.mobi"));
    QVERIFY(WriteBookFile(book, SampleBook()));
}

void TestBookClaim::init()
{
    std::lock_guard guard(g_traceMutex);
    g_traces.clear();
}

void TestBookClaim::cleanupTestCase()
{
    SetTraceSink(nullptr);
}

// Every spelling of one PDF's path gives the same lock file, a short name
// in the workspace however long the path; other PDFs give others.
void TestBookClaim::onePdfOneLock()
{
    const QString workspace = WorkspaceFolder();
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("out/sub")));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("out")), dir.filePath(QStringLiteral("link"))));
    const QString lock = BookClaim::LockPathFor(workspace, dir.filePath(QStringLiteral("out/sub/a.pdf")));
    QCOMPARE(QFileInfo(lock).absolutePath(), workspace);
    QVERIFY2(QRegularExpression(QStringLiteral("^claim-[0-9a-f]{32}\\.lock$")).match(QFileInfo(lock).fileName()).hasMatch(),
             qPrintable(lock));
    for (const char *same : {"out/sub/./a.pdf", "out/../out/sub/a.pdf", "link/sub/a.pdf"})
        QCOMPARE(BookClaim::LockPathFor(workspace, dir.filePath(QLatin1String(same))), lock);
    for (const char *other : {"out/sub/b.pdf", "out/a.pdf", "out/sub/A.pdf"})
        QVERIFY(BookClaim::LockPathFor(workspace, dir.filePath(QLatin1String(other))) != lock);
    const QString deep = dir.filePath(QString(40, u'x') + QStringLiteral("/") + QString(250, u'n') + QStringLiteral(".pdf"));
    QCOMPARE(QFileInfo(BookClaim::LockPathFor(workspace, deep)).fileName().size(), 43);
}

// Held by one claim at a time, here or in another process (another open
// file); given up, it leaves no file behind.
void TestBookClaim::heldOnceAtATime()
{
    const QString workspace = WorkspaceFolder();
    const QString pdf = dir.filePath(QStringLiteral("held.pdf"));
    auto first = std::make_unique<BookClaim>(workspace, pdf);
    QCOMPARE(first->Take(), BookClaim::State::Held);
    QCOMPARE(first->Take(), BookClaim::State::Held);
    BookClaim second(workspace, pdf);
    QCOMPARE(second.Take(), BookClaim::State::Busy);
    QVERIFY(!second.Held());
    QVERIFY(QFile::exists(first->LockPath()));
    first.reset();
    QVERIFY(!QFile::exists(second.LockPath()));
    QCOMPARE(second.Take(), BookClaim::State::Held);

    BookClaim blocked(dir.filePath(QStringLiteral("book.mobi")), pdf);
    QCOMPARE(blocked.Take(), BookClaim::State::Failed);
    QCOMPARE(blocked.Error(), QStringLiteral("Not a directory"));
}

// The claims of a run that was killed hold nothing: they are removed;
// those held stay.
void TestBookClaim::abandonedClaimsRemoved()
{
    const QString workspace = WorkspaceFolder();
    BookClaim held(workspace, dir.filePath(QStringLiteral("busy.pdf")));
    QCOMPARE(held.Take(), BookClaim::State::Held);
    const QString abandoned = BookClaim::LockPathFor(workspace, dir.filePath(QStringLiteral("gone.pdf")));
    QVERIFY(WriteAll(abandoned, QByteArray()));
    QCOMPARE(RemoveAbandonedClaims(workspace), QStringList{abandoned});
    QVERIFY(!QFile::exists(abandoned));
    QVERIFY(QFile::exists(held.LockPath()));
}

void TestBookClaim::engineWaitsForOtherRun_data()
{
    QTest::addColumn<bool>("otherRunWritesPdf");
    QTest::newRow("the other run made the PDF") << true;
    QTest::newRow("the other run made none") << false;
}

// While another run holds the book, the engine converts nothing and takes
// no job slot. When the claim is given up, a PDF made meanwhile is kept and
// the book is not converted again; without one, the engine converts it.
void TestBookClaim::engineWaitsForOtherRun()
{
    QFETCH(bool, otherRunWritesPdf);
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("book.pdf"));
    auto other = std::make_unique<BookClaim>(WorkspaceFolder(), pdf);
    QCOMPARE(other->Take(), BookClaim::State::Held);

    MobiPdfEng eng;
    Runner runner(eng);
    runner.Begin({book}, out.path());
    QTRY_VERIFY_WITH_TIMEOUT(Traced(QStringLiteral("Another run is converting the book of %1").arg(pdf)), 30000);
    QCOMPARE(eng.GetItem(0).state, int32_t(ItemState::Running));
    QVERIFY(!QFileInfo::exists(WorkspaceFolder() + QStringLiteral("/job1")));
    if (otherRunWritesPdf)
        QVERIFY(WriteAll(pdf, "the other run's PDF"));
    other.reset();

    const RunResult r = runner.Wait();
    if (otherRunWritesPdf) {
        QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Stopped)});
        QCOMPARE(eng.GetItem(0).reason, QStringLiteral("another run converted the book meanwhile"));
        QCOMPARE(ReadAll(pdf), QByteArray("the other run's PDF"));
    } else {
        QCOMPARE(r.itemStates, QList<int32_t>{int32_t(ItemState::Finished)});
        QVERIFY(ReadAll(pdf).startsWith("%PDF-"));
    }
    QCOMPARE(WorkspaceLeftovers(), QStringList());
}

QTEST_GUILESS_MAIN(TestBookClaim)
#include "test_book_claim.moc"
