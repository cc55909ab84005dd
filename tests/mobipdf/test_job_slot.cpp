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
    void lockFileRemovedMeanwhile();
    void tidyClearsWhatIsNotInUse();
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

// A tidying run removed the lock file between our open and our lock: the
// slot is taken on the file that is there now, never on the removed one.
void TestJobSlot::lockFileRemovedMeanwhile()
{
    const QString root = workspace->path();
    const QString lockPath = root + QStringLiteral("/job1.lock");
    const int stale = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(stale >= 0);
    QVERIFY(::flock(stale, LOCK_EX | LOCK_NB) == 0);
    QVERIFY(QFile::remove(lockPath));
    // Someone else now holds the new job1.lock.
    const int holder = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(holder >= 0);
    QVERIFY(::flock(holder, LOCK_EX | LOCK_NB) == 0);
    ::close(stale);
    JobSlot slot(root);
    QCOMPARE(slot.Folder(), root + QStringLiteral("/job2"));
    ::close(holder);
}

// Folders of slots nobody holds go, whatever their number; lock files go
// beyond the last slot in use; a slot in use keeps everything.
void TestJobSlot::tidyClearsWhatIsNotInUse()
{
    const QString root = workspace->path();
    for (const char *folder : {"job1", "job2/html", "job3", "job40/html"})
        QVERIFY(QDir().mkpath(root + u'/' + QLatin1String(folder)));
    for (const char *file : {"job2/html/page.html", "job3/tmpmobi1.mobi", "job40/tmpmobi2.pdf",
                             "job1.lock", "job3.lock", "job40.lock", "job7.lock", "notes"})
        QVERIFY(WriteAll(root + u'/' + QLatin1String(file), "left"));
    const int holder = ::open(QFile::encodeName(root + QStringLiteral("/job2.lock")).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(holder >= 0);
    QVERIFY(::flock(holder, LOCK_EX | LOCK_NB) == 0);

    QStringList removed = TidyJobSlots(root);
    removed.sort();
    QCOMPARE(removed, (QStringList{root + QStringLiteral("/job1"), root + QStringLiteral("/job3"),
                                   root + QStringLiteral("/job40")}));
    QCOMPARE(FolderEntries(root), (QStringList{QStringLiteral("job1.lock"), QStringLiteral("job2"),
                                               QStringLiteral("job2.lock"), QStringLiteral("notes")}));
    QCOMPARE(ReadAll(root + QStringLiteral("/job2/html/page.html")), QByteArray("left"));
    ::close(holder);

    QVERIFY(TidyJobSlots(root).contains(root + QStringLiteral("/job2")));
    QCOMPARE(FolderEntries(root), QStringList{QStringLiteral("notes")});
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
