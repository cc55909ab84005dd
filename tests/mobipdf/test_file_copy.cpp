// Copying a file into place without blocking on odd sources, without ever
// leaving a partial file, and without replacing a file that appeared.
#include "FileCopy.h"
#include "LeftoverCopies.h"
#include "PrivateHome.h"
#include "TestFiles.h"
#include "TmpfsMount.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// These let addColumn and QFETCH carry the enums inside a QVariant. They have to stand outside any
// namespace and before the first use.
Q_DECLARE_METATYPE(NoReplaceMethod)
Q_DECLARE_METATYPE(Placing)
Q_DECLARE_METATYPE(CopyOutcome)

namespace {

// 14 bytes times 50000 make 700000. The copy needs this length to be asked more than once whether
// to go on, and to overfill the small disk in fullDisk.
const QByteArray Contents = QByteArray("a copied file\n").repeated(50000);

mode_t ModeOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    return info.st_mode & 07777;
}

} // namespace

// Qt Test calls init before every data row, so each row starts with a new folder that holds just
// the source. The tests rely on this when they compare the whole folder listing to prove that no
// temporary file is left.
class TestFileCopy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void moveWithoutReplacing_data();
    void moveWithoutReplacing();
    void copyIntoPlace_data();
    void copyIntoPlace();
    void noClobberLeavesFileThatAppeared();
    void replaceKeepsPermissions();
    void oddSources_data();
    void oddSources();
    void stoppedCopyLeavesNothing_data();
    void stoppedCopyLeavesNothing();
    void missingFolder();
    void fullDisk_data();
    void fullDisk();
    void temporaryFileIsOursAndLocked();
    void leftoversOfKilledRuns_data();
    void leftoversOfKilledRuns();

private:
    QString Path(const QString &name) const { return dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> dir;
    QString source;
};

void TestFileCopy::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
}

void TestFileCopy::init()
{
    // Assigning the new folder destroys the one before it, and QTemporaryDir then removes that
    // folder with its files.
    dir = std::make_unique<QTemporaryDir>();
    source = Path(QStringLiteral("source"));
    QVERIFY(WriteAll(source, Contents));
}

// Each way of putting a file in place, as each fallback would be taken.
void TestFileCopy::moveWithoutReplacing_data()
{
    QTest::addColumn<NoReplaceMethod>("method");
    QTest::addColumn<bool>("taken");
    // Each method is asked for by name, since a normal run would stop at the first one that the
    // file system supports and leave the others untested.
    const QPair<const char *, NoReplaceMethod> methods[] = {
        {"rename", NoReplaceMethod::RenameNoReplace},
        {"link", NoReplaceMethod::HardLink},
        {"exclusive copy", NoReplaceMethod::ExclusiveCopy},
    };
    // Three methods with two cases each give six rows, such as "link, place taken".
    for (const auto &[name, method] : methods) {
        QTest::addRow("%s, free place", name) << method << false;
        QTest::addRow("%s, place taken", name) << method << true;
    }
}

void TestFileCopy::moveWithoutReplacing()
{
    QFETCH(NoReplaceMethod, method);
    QFETCH(bool, taken);
    const QString target = Path(QStringLiteral("target"));
    if (taken)
        QVERIFY(WriteAll(target, "someone else's"));

    // The result is an errno value, 0 for success. EEXIST is kept apart from other errors because
    // it means that another file got there first.
    QCOMPARE(MoveWithoutReplacing(source, target, method), taken ? EEXIST : 0);
    QCOMPARE(ReadAll(target), taken ? QByteArray("someone else's") : Contents);
    // The source is gone in both cases, even when the target was taken. A caller that needs the
    // file after a refusal must hold another copy.
    QCOMPARE(FolderEntries(dir->path()), QStringList{QStringLiteral("target")});
}

// No row has an existing file under NoClobber, since that copy is refused;
// noClobberLeavesFileThatAppeared covers it.
void TestFileCopy::copyIntoPlace_data()
{
    QTest::addColumn<Placing>("placing");
    QTest::addColumn<bool>("existing");
    QTest::newRow("scratch") << Placing::Scratch << false;
    QTest::newRow("replace, new") << Placing::Replace << false;
    QTest::newRow("replace, existing") << Placing::Replace << true;
    QTest::newRow("no clobber, new") << Placing::NoClobber << false;
}

void TestFileCopy::copyIntoPlace()
{
    QFETCH(Placing, placing);
    QFETCH(bool, existing);
    const QString target = Path(QStringLiteral("target.pdf"));
    if (existing)
        QVERIFY(WriteAll(target, "old"));
    const CopyResult result = CopyRegularFile(source, target, placing);
    QCOMPARE(result.outcome, CopyOutcome::Copied);
    QCOMPARE(result.error, QString());
    QCOMPARE(ReadAll(target), Contents);
    // Unlike MoveWithoutReplacing, the copy leaves its source where it was.
    QCOMPARE(ReadAll(source), Contents);
    QCOMPARE(FolderEntries(dir->path()), (QStringList{QStringLiteral("source"), QStringLiteral("target.pdf")}));
}

void TestFileCopy::noClobberLeavesFileThatAppeared()
{
    const QString target = Path(QStringLiteral("target.pdf"));
    QVERIFY(WriteAll(target, "another run's"));
    const CopyResult result = CopyRegularFile(source, target, Placing::NoClobber);
    // A taken destination has its own outcome, so a caller can tell it from a failed write and
    // choose what to do.
    QCOMPARE(result.outcome, CopyOutcome::DestinationTaken);
    QCOMPARE(ReadAll(target), QByteArray("another run's"));
    QCOMPARE(FolderEntries(dir->path()), (QStringList{QStringLiteral("source"), QStringLiteral("target.pdf")}));
}

void TestFileCopy::replaceKeepsPermissions()
{
    const QString target = Path(QStringLiteral("target.pdf"));
    QVERIFY(WriteAll(target, "old"));
    // 0640 differs from the private 0600 of a temporary file and from the common 0644, so a mode
    // that was not carried over shows up.
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
    QCOMPARE(CopyRegularFile(source, target, Placing::Replace).outcome, CopyOutcome::Copied);
    QCOMPARE(ModeOf(target), mode_t(0640));
    QCOMPARE(ReadAll(target), Contents);
}

void TestFileCopy::oddSources_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<CopyOutcome>("outcome");
    QTest::newRow("missing") << "missing" << CopyOutcome::SourceMissing;
    QTest::newRow("folder") << "folder" << CopyOutcome::SourceNotAFile;
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never reaches
    // an end. The kind of file must therefore be checked without a blocking open and before any
    // reading.
    QTest::newRow("FIFO without writer") << "fifo" << CopyOutcome::SourceNotAFile;
    QTest::newRow("endless device") << "device" << CopyOutcome::SourceNotAFile;
}

// None of them is waited on, and nothing is left where the copy would go.
void TestFileCopy::oddSources()
{
    QFETCH(QString, kind);
    QFETCH(CopyOutcome, outcome);
    // For "missing" no branch below applies, so nothing exists at this path.
    QString from = Path(QStringLiteral("odd"));
    if (kind == QStringLiteral("folder"))
        QVERIFY(QDir().mkdir(from));
    else if (kind == QStringLiteral("fifo"))
        QVERIFY(::mkfifo(QFile::encodeName(from).constData(), 0600) == 0);
    else if (kind == QStringLiteral("device"))
        from = QStringLiteral("/dev/zero");
    const QString target = Path(QStringLiteral("target.pdf"));
    for (const Placing placing : {Placing::Scratch, Placing::NoClobber}) {
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(CopyRegularFile(from, target, placing).outcome, outcome);
        // Refusing takes no reading, so two seconds is ample even on a slow machine, while any
        // wait for a writer would go past it.
        QVERIFY(timer.elapsed() < 2000);
        // The filter looks for "target" anywhere in the name, so it also finds a temporary file
        // such as ".tessaly-target.pdf.a1b2c3".
        QCOMPARE(FolderEntries(dir->path()).filter(QStringLiteral("target")), QStringList());
    }
}

void TestFileCopy::stoppedCopyLeavesNothing_data()
{
    QTest::addColumn<Placing>("placing");
    QTest::newRow("scratch") << Placing::Scratch;
    QTest::newRow("no clobber") << Placing::NoClobber;
}

void TestFileCopy::stoppedCopyLeavesNothing()
{
    QFETCH(Placing, placing);
    int asked = 0;
    const CopyResult result = CopyRegularFile(source, Path(QStringLiteral("target.pdf")), placing,
                                              [&asked] { return ++asked < 2; });
    QCOMPARE(result.outcome, CopyOutcome::Stopped);
    QCOMPARE(FolderEntries(dir->path()), QStringList{QStringLiteral("source")});
}

void TestFileCopy::missingFolder()
{
    const CopyResult result =
        CopyRegularFile(source, Path(QStringLiteral("gone/target.pdf")), Placing::NoClobber);
    // The missing folder is on the target's side, so it counts as a failed write and not as
    // SourceMissing, though the system's error is the same for both.
    QCOMPARE(result.outcome, CopyOutcome::WriteFailed);
    QCOMPARE(result.error, QStringLiteral("No such file or directory"));
}

void TestFileCopy::fullDisk_data()
{
    QTest::addColumn<Placing>("placing");
    QTest::newRow("scratch") << Placing::Scratch;
    QTest::newRow("replace") << Placing::Replace;
    QTest::newRow("no clobber") << Placing::NoClobber;
}

// The system's words, and no partial file in the full folder.
void TestFileCopy::fullDisk()
{
    QFETCH(Placing, placing);
    const QString mountPoint = Path(QStringLiteral("disk"));
    QVERIFY(QDir().mkdir(mountPoint));
    // The disk gets 350000 bytes for a copy of 700000, so the space runs out in the middle of
    // writing.
    TmpfsMount disk(mountPoint, Contents.size() / 2);
    // Mounting needs rights that many machines do not give a test, so a refusal skips the row and
    // does not fail it.
    if (!disk.Mounted())
        QSKIP(qPrintable(disk.Error()));
    const QString target = mountPoint + QStringLiteral("/target.pdf");
    if (placing == Placing::Replace)
        QVERIFY(WriteAll(target, "old"));
    const CopyResult result = CopyRegularFile(source, target, placing);
    QCOMPARE(result.outcome, CopyOutcome::WriteFailed);
    QCOMPARE(result.error, QStringLiteral("No space left on device"));
    QCOMPARE(FolderEntries(mountPoint),
             placing == Placing::Replace ? QStringList{QStringLiteral("target.pdf")} : QStringList());
    // The old file has to survive a failed replacement, so it may not be truncated or removed
    // before the new copy is complete.
    if (placing == Placing::Replace)
        QCOMPARE(ReadAll(target), QByteArray("old"));
}

// While a copy is written beside its destination, its name says whose it
// is, and it is locked, so that no run takes it for a leftover.
void TestFileCopy::temporaryFileIsOursAndLocked()
{
    // The name is a dot, "tessaly-", the PDF's own name and six characters. LeftoverCopies looks
    // for this form, so the two must change together.
    static const QRegularExpression ours(QStringLiteral("^\\.tessaly-target\\.pdf\\.[0-9a-z]{6}$"));
    QStringList seen;
    bool locked = false;
    // Asked first while the copy is being written.
    const CopyResult result = CopyRegularFile(source, Path(QStringLiteral("target.pdf")), Placing::NoClobber, [&] {
        // Once something was seen, later questions return at once. The copy would otherwise be
        // looked at again, and the first finding overwritten.
        if (!seen.isEmpty())
            return true;
        seen = FolderEntries(dir->path()).filter(QStringLiteral(".tessaly-"));
        if (seen.size() == 1) {
            const int fd = ::open(QFile::encodeName(Path(seen.first())).constData(), O_RDONLY | O_CLOEXEC);
            // A flock lock belongs to the open file and not to the process, so this second open is
            // refused even though the same process holds the lock. LOCK_NB makes the call return
            // at once instead of waiting.
            locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
        }
        return true;
    });
    QCOMPARE(result.outcome, CopyOutcome::Copied);
    // Checked before seen.first() is used, which needs a list that is not empty.
    QCOMPARE(seen.size(), 1);
    QVERIFY2(ours.match(seen.first()).hasMatch(), qPrintable(seen.first()));
    QVERIFY(locked);
    QCOMPARE(FolderEntries(dir->path()), (QStringList{QStringLiteral("source"), QStringLiteral("target.pdf")}));
}

void TestFileCopy::leftoversOfKilledRuns_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("lockedByWriter");
    QTest::addColumn<bool>("removed");
    // The only row with a removal. Each row after it changes one thing, the age, the lock or the
    // name, and that alone has to keep the file. The age limit lies somewhere between 60 and 600
    // seconds.
    QTest::newRow("abandoned") << ".tessaly-book.pdf.a1b2c3" << 600 << false << true;
    QTest::newRow("still young") << ".tessaly-book.pdf.a1b2c3" << 60 << false << false;
    QTest::newRow("still being written") << ".tessaly-book.pdf.a1b2c3" << 600 << true << false;
    QTest::newRow("another book's") << ".tessaly-other.pdf.a1b2c3" << 600 << false << false;
    QTest::newRow("a longer name") << ".tessaly-book.pdf.a1b2c3d" << 600 << false << false;
    QTest::newRow("not ours") << ".book.pdf.a1b2c3" << 600 << false << false;
}

// A run removes, beside each PDF it makes, the copies that runs killed
// while writing it left: old, unlocked, and named as ours for that PDF.
void TestFileCopy::leftoversOfKilledRuns()
{
    QFETCH(QString, name);
    QFETCH(int, ageSeconds);
    QFETCH(bool, lockedByWriter);
    QFETCH(bool, removed);
    const QString leftover = Path(name);
    QVERIFY(WriteAll(leftover, "half a PDF"));
    QFile file(leftover);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The time is set after the contents are written, because writing would make the file young
    // again. The later open is for reading and leaves the time alone.
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    file.close();
    // The file is held open in every row, but locked in just one. An open file without a lock does
    // not count as being written.
    const int writer = ::open(QFile::encodeName(leftover).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(writer >= 0);
    if (lockedByWriter)
        QVERIFY(::flock(writer, LOCK_EX | LOCK_NB) == 0);

    LeftoverCopies leftovers;
    // The path given is that of the PDF, which does not exist here; the leftovers are looked for
    // beside it, and the paths removed are returned.
    QCOMPARE(leftovers.RemoveFor(Path(QStringLiteral("book.pdf"))), removed ? QStringList{leftover} : QStringList());
    QCOMPARE(QFileInfo::exists(leftover), !removed);
    ::close(writer);
}

QTEST_GUILESS_MAIN(TestFileCopy)
#include "test_file_copy.moc"
