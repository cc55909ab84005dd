// Job slots: each conversion takes the first scratch folder that nobody
// holds, in this process or another, and leaves only its lock file.
#include "JobSlot.h"
#include "PrivateHome.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

class TestJobSlot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void slotsOfOneProcess();
    void slotHeldElsewhereIsPassedOver();
    void leftoversAreCleared();
    void unusableWorkspace();

private:
    std::unique_ptr<QTemporaryDir> workspace;
};

void TestJobSlot::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
}

void TestJobSlot::init()
{
    workspace = std::make_unique<QTemporaryDir>();
}

// Two at once get two folders; a freed slot is the first one taken again;
// released slots leave their lock files only.
void TestJobSlot::slotsOfOneProcess()
{
    const QString root = workspace->path();
    auto first = std::make_unique<JobSlot>(root);
    JobSlot second(root);
    QVERIFY(first->Held() && second.Held());
    QCOMPARE(first->Folder(), root + QStringLiteral("/job1"));
    QCOMPARE(second.Folder(), root + QStringLiteral("/job2"));
    QVERIFY(WriteAll(first->Folder() + QStringLiteral("/scratch"), "work"));
    QCOMPARE(QFileInfo(first->Folder()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());

    first.reset();
    QCOMPARE(FolderEntries(root),
             (QStringList{QStringLiteral("job1.lock"), QStringLiteral("job2"), QStringLiteral("job2.lock")}));
    JobSlot third(root);
    QCOMPARE(third.Folder(), root + QStringLiteral("/job1"));
    QCOMPARE(FolderEntries(third.Folder()), QStringList());
}

// The lock of another process is one held through another open file.
void TestJobSlot::slotHeldElsewhereIsPassedOver()
{
    const QString root = workspace->path();
    const int other = ::open(QFile::encodeName(root + QStringLiteral("/job1.lock")).constData(),
                             O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(other >= 0);
    QVERIFY(::flock(other, LOCK_EX | LOCK_NB) == 0);
    QVERIFY(QDir().mkdir(root + QStringLiteral("/job1")));
    QVERIFY(WriteAll(root + QStringLiteral("/job1/theirs"), "in use"));
    {
        JobSlot slot(root);
        QCOMPARE(slot.Folder(), root + QStringLiteral("/job2"));
    }
    QCOMPARE(ReadAll(root + QStringLiteral("/job1/theirs")), QByteArray("in use"));
    ::close(other);
    JobSlot slot(root);
    QCOMPARE(slot.Folder(), root + QStringLiteral("/job1"));
}

// A holder that was killed left its files: the next one starts empty.
void TestJobSlot::leftoversAreCleared()
{
    const QString root = workspace->path();
    QVERIFY(QDir().mkpath(root + QStringLiteral("/job1/html")));
    QVERIFY(WriteAll(root + QStringLiteral("/job1/html/page.html"), "stale"));
    QVERIFY(WriteAll(root + QStringLiteral("/job1/tmpmobi1.mobi"), "stale"));
    JobSlot slot(root);
    QCOMPARE(slot.Folder(), root + QStringLiteral("/job1"));
    QCOMPARE(FolderEntries(slot.Folder()), QStringList());
}

void TestJobSlot::unusableWorkspace()
{
    const QString file = workspace->filePath(QStringLiteral("a-file"));
    QVERIFY(WriteAll(file, "not a folder"));
    JobSlot slot(file);
    QVERIFY(!slot.Held());
    QCOMPARE(slot.Folder(), QString());
    QCOMPARE(slot.Error(), QStringLiteral("Not a directory"));
}

QTEST_GUILESS_MAIN(TestJobSlot)
#include "test_job_slot.moc"
