/*
 * Checks how the engine and its path helpers treat file names, folders and extensions, mostly
 * through tables of input and expected result. ExtensionEng supplies the two extension strings and
 * is never started, so no conversion takes place here. Two tests need a changed process
 * environment: one looks up the tool path in a forked child whose /proc is covered, the other
 * points HOME and XDG_DATA_HOME at a scratch folder. Both keep the change away from the rest of
 * the run, the first by using a child process, the second by setting the variables again before
 * its checks.
 */
#include "Paths.h"
#include "PrivateHome.h"
#include "TessalyEng.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ToolPath("mobi2html") as a child process sees it with an empty folder
// mounted over /proc in a mount namespace of its own; the reason instead
// when /proc cannot be hidden.
QString ToolPathWithoutProc(bool &hidden)
{
    int fds[2];
    if (pipe(fds) != 0)
        return QStringLiteral("no pipe");
    // unshare and mount change the process that calls them, so they run in a child and the test
    // process keeps its own /proc.
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The first byte tells the parent how to read the rest: '-' stands before a reason, '+'
        // before a path. This text is sent unless all three calls below succeed.
        QByteArray answer = "-no mount namespace (needs root)";
        // The order matters. The child first gets its own mount namespace, then makes all mounts
        // in it private, and only then covers /proc; with shared mounts the new one could spread
        // to the rest of the system.
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && mount("none", "/proc", "tmpfs", 0, "size=16k") == 0) {
            // Makes sure that /proc is really covered; otherwise a correct path would prove
            // nothing.
            answer = QFile::exists(QStringLiteral("/proc/self/exe"))
                ? QByteArray("-/proc still there")
                : "+" + ToolPath(QStringLiteral("mobi2html")).toUtf8();
        }
        (void)!write(fds[1], answer.constData(), size_t(answer.size()));
        // Leaves without exit handlers or flushing buffers copied from the parent, which could
        // otherwise print test output twice.
        _exit(0);
    }
    // The parent has to close its copy of the write end, or the read loop would never see the end
    // of the data.
    close(fds[1]);
    QByteArray answer;
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, got);
    close(fds[0]);
    // Reaps the child so that no zombie remains. It comes after the reading, when the answer has
    // been taken out of the pipe.
    waitpid(child, nullptr, 0);
    // "+/x/core/mobi2html" gives hidden = true and "/x/core/mobi2html"; an answer with '-' gives
    // false and the reason. An empty answer also counts as not hidden.
    hidden = answer.startsWith('+');
    return QString::fromUtf8(answer.mid(1));
}

// The least engine that can be created: it fixes the extensions and leaves conversion and tool
// output without effect.
class ExtensionEng : public TessalyEng
{
public:
    // Inside the parentheses the names mean the parameters, outside them the members, so each
    // argument is moved into the member of the same name.
    ExtensionEng(QString sources, QString target) : sources(std::move(sources)), target(std::move(target)) {}
    QString SourceExtensions() const override { return sources; }
    QString TargetExtension() const override { return target; }
    bool ConvertFile(const QString &, const QString &) override { return false; }
    void OnToolOutput(const char *) override {}

private:
    QString sources;
    QString target;
};

} // namespace

class TestPaths : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void acceptsFile_data();
    void acceptsFile();
    void splitList_data();
    void splitList();
    void makeOutputPath_data();
    void makeOutputPath();
    void fileNamePart_data();
    void fileNamePart();
    void folderPart_data();
    void folderPart();
    void toolPathIsBesideTheExecutable();
    void toolPathFoundWithoutProc();
    void workspaceNameLiesInCreatedWorkspace_data();
    void workspaceNameLiesInCreatedWorkspace();
};

void TestPaths::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
}

// The rows fix these rules: only what follows the last dot of the file name counts, so
// "novel.mobi.bak" is judged by "bak", and a dot in a folder name is ignored. Only the path's
// ASCII letters are folded to lower case, not the entries, which is why the entry "MOBI" does not
// even match "a.MOBI".
void TestPaths::acceptsFile_data()
{
    QTest::addColumn<QString>("extensions");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("lower") << "mobi" << "/b/novel.mobi" << true;
    QTest::newRow("upper") << "mobi" << "/b/novel.MOBI" << true;
    QTest::newRow("mixed") << "mobi" << "/b/novel.Mobi" << true;
    QTest::newRow("backup") << "mobi" << "/b/novel.mobi.bak" << false;
    QTest::newRow("dot in folder only") << "mobi" << "/b/my.books/novel" << false;
    QTest::newRow("folder named .mobi") << "mobi" << "/b/x.mobi/novel" << false;
    QTest::newRow("trailing dot") << "mobi" << "/b/novel." << false;
    QTest::newRow("no dot") << "mobi" << "/b/novel" << false;
    QTest::newRow("empty list accepts all") << "" << "/b/novel" << true;
    QTest::newRow("two entries, first") << "mobi;prc" << "/b/a.prc" << true;
    QTest::newRow("two entries, second") << "mobi;prc" << "/b/a.MOBI" << true;
    QTest::newRow("capital entry never matches") << "MOBI" << "/b/a.MOBI" << false;
    QTest::newRow("non-ASCII letters are not folded") << "mobä" << "/b/a.MOBÄ" << false;
}

void TestPaths::acceptsFile()
{
    QFETCH(QString, extensions);
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    ExtensionEng eng(extensions, "pdf");
    QCOMPARE(eng.AcceptsFile(path), accepted);
    const int32_t before = eng.ItemCount();
    // AddFile has to agree with AcceptsFile. The engine is new, so an accepted path gets index 0,
    // and a refused one gives -1 and leaves the list unchanged.
    QCOMPARE(eng.AddFile(path), accepted ? before : -1);
    QCOMPARE(eng.ItemCount(), before + (accepted ? 1 : 0));
}

// Empty pieces are kept at the start and in the middle, but a separator at the end adds none: ";a"
// gives two pieces, and "a;b;" also gives two, not three. Empty text gives no piece at all.
void TestPaths::splitList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("one") << "mobi" << QStringList{"mobi"};
    QTest::newRow("two") << "mobi;prc" << QStringList{"mobi", "prc"};
    QTest::newRow("empty piece between") << "a;;b" << QStringList{"a", "", "b"};
    QTest::newRow("trailing separator") << "a;b;" << QStringList{"a", "b"};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("leading separator") << ";a" << QStringList{"", "a"};
    QTest::newRow("not trimmed") << " a ;b" << QStringList{" a ", "b"};
}

void TestPaths::splitList()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);
    QCOMPARE(TessalyEng::SplitList(text), pieces);
}

// The target extension replaces only the last one, so "My.Book.mobi" becomes "My.Book.pdf". A
// source that already has the target extension in any case keeps its name as it is.
void TestPaths::makeOutputPath_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "pdf" << "/books/Novel.mobi" << "/out/" << "/out/Novel.pdf";
    QTest::newRow("no trailing slash") << "pdf" << "/books/Novel.mobi" << "/out" << "/out/Novel.pdf";
    QTest::newRow("several slashes") << "pdf" << "/books/Novel.mobi" << "/out///" << "/out/Novel.pdf";
    QTest::newRow("two dots") << "pdf" << "/books/My.Book.mobi" << "/out/" << "/out/My.Book.pdf";
    QTest::newRow("same extension keeps case") << "pdf" << "/books/Report.PDF" << "/out/" << "/out/Report.PDF";
    QTest::newRow("no extension") << "pdf" << "/books/README" << "/out/" << "/out/README.pdf";
    // Guards against searching the joined path for the last dot, which would cut "/out.new/README"
    // at the folder's dot.
    QTest::newRow("dot in output folder") << "pdf" << "/books/README" << "/out.new" << "/out.new/README.pdf";
    // A folder of one character is not trimmed, so its slash stays and another is added. An empty
    // folder gives just the one slash.
    QTest::newRow("root folder stays") << "pdf" << "/books/a.mobi" << "/" << "//a.pdf";
    QTest::newRow("empty folder") << "pdf" << "/books/a.mobi" << "" << "/a.pdf";
    QTest::newRow("empty target drops extension") << "" << "/books/a.mobi" << "/out" << "/out/a";
    QTest::newRow("empty target, no extension") << "" << "/books/a" << "/out" << "/out/a";
    QTest::newRow("non-ASCII") << "pdf" << "/bücher/Ärger.mobi" << "/aus/" << "/aus/Ärger.pdf";
}

void TestPaths::makeOutputPath()
{
    QFETCH(QString, target);
    QFETCH(QString, source);
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    // The accepted source extensions play no part here: README and Report.PDF would be refused by
    // this engine, yet they still get an output path.
    ExtensionEng eng("mobi", target);
    QCOMPARE(eng.MakeOutputPath(source, folder), expected);
}

void TestPaths::fileNamePart_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file") << "/a/b.mobi" << "b.mobi";
    QTest::newRow("no slash") << "b.mobi" << "b.mobi";
    QTest::newRow("trailing slash") << "/a/" << "";
    QTest::newRow("root file") << "/b.mobi" << "b.mobi";
    // Written as two characters in the literal, but a single backslash in the string. Only '/'
    // separates folders.
    QTest::newRow("backslash is a character") << "/a/b\\c.mobi" << "b\\c.mobi";
}

void TestPaths::fileNamePart()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(FileNamePart(path), expected);
}

// A slash at the end is passed over before the cut, so "/home/a/" gives "/home", whereas
// FileNamePart gives an empty name for such a path. A file in the root folder gives an empty text
// and not "/".
void TestPaths::folderPart_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file") << "/home/a/b.mobi" << "/home/a";
    QTest::newRow("trailing slash gives parent") << "/home/a/" << "/home";
    QTest::newRow("root file") << "/b.mobi" << "";
    QTest::newRow("relative") << "a/b.mobi" << "a";
    QTest::newRow("no slash") << "b.mobi" << "";
    QTest::newRow("single character") << "/" << "";
    QTest::newRow("empty") << "" << "";
}

void TestPaths::folderPart()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(FolderPart(path), expected);
}

void TestPaths::toolPathIsBesideTheExecutable()
{
    const QString dir = QCoreApplication::applicationDirPath();
    QCOMPARE(ToolPath("mobi2html"), dir + "/core/mobi2html");
    // Without a name the result keeps its slash at the end, so a tool name can be appended
    // directly.
    QCOMPARE(ToolPath(), dir + "/core/");
}

void TestPaths::toolPathFoundWithoutProc()
{
    bool hidden = false;
    const QString path = ToolPathWithoutProc(hidden);
    // When /proc could not be covered, path holds the reason instead, and the test is skipped with
    // that text.
    if (!hidden)
        QSKIP(qPrintable(path));
    QCOMPARE(path, QCoreApplication::applicationDirPath() + "/core/mobi2html");
}

// Both paths are relative to the scratch folder. Only home is created beforehand, so .local/share
// in the first row and new/data in the second have to be made by the call under test.
void TestPaths::workspaceNameLiesInCreatedWorkspace_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("dataHome"); // empty: unset
    QTest::addColumn<QString>("workspace");
    QTest::newRow("home without .local") << "home" << "" << "home/.local/share/Tessaly";
    QTest::newRow("data folder with missing parents") << "home" << "new/data" << "new/data/Tessaly";
}

// The workspace is made with its missing parents, in a home and data
// folder of the test's own.
void TestPaths::workspaceNameLiesInCreatedWorkspace()
{
    QFETCH(QString, home);
    QFETCH(QString, dataHome);
    QFETCH(QString, workspace);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(QDir().mkpath(scratch.filePath(home)));
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", QFile::encodeName(scratch.filePath(home)));
    if (dataHome.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.filePath(dataHome)));
    // The only call that needs the changed variables. They are set again right after it, because a
    // failing check returns at once and would leave the scratch paths in place for later code.
    const QString name = MakeWorkspaceName("tessaly");
    qputenv("HOME", savedHome);
    qputenv("XDG_DATA_HOME", savedData);

    QVERIFY(QFileInfo(scratch.filePath(workspace)).isDir());
    QCOMPARE(FolderPart(name), scratch.filePath(workspace));
    // The minus is allowed because a tick with its top bit set reads as negative: 0xffffffff
    // becomes -1.
    const QRegularExpression pattern("^tessaly(-?\\d+)$");
    const auto match = pattern.match(FileNamePart(name));
    QVERIFY2(match.hasMatch(), qPrintable(name));
    // The call makes the workspace folder but not the entry it names; creating that is left to the
    // caller.
    QVERIFY(!QFileInfo::exists(name));

    // The number is the 32-bit tick read as signed, so it always fits an int32.
    bool ok = false;
    // The pattern alone would let 9999999999 pass; toInt clears ok for a number outside the int
    // range.
    match.captured(1).toInt(&ok);
    QVERIFY(ok);
}

QTEST_GUILESS_MAIN(TestPaths)
#include "test_paths.moc"
