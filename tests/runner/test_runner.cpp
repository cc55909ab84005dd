/*
 * Runs real shell commands through the engine's tool runner and checks what comes back: output,
 * start errors, time limits, stops and the clean-up of scripts, descriptors and processes. A test
 * hands its commands to a ScriptedEng and begins a run; the worker passes them one by one to
 * RunTool, and the output returns through OnToolOutput into a ByteLog. Trace texts go separately
 * to the global g_traces, by way of the sink that initTestCase installs. The worker and the test
 * thread share these stores, so they are locked; the unlocked fields are read only after
 * WaitForWorker. Each test row starts with a new engine and emptied traces, while the scratch
 * folder serves them all.
 */
#include "TestFiles.h"
#include "Paths.h"
#include "PrivateHome.h"
#include "TessalyEng.h"
#include "Trace.h"

#include <QDir>
#include <QSet>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Keeps the first bytes of everything it is given and counts the rest, so
// that a tool that never stops writing cannot exhaust the test's memory.
class ByteLog
{
public:
    void Append(const QByteArray &bytes)
    {
        std::lock_guard guard(mutex);
        total += bytes.size();
        // The piece that crosses the limit is trimmed, so kept cannot grow past it: with 10 bytes
        // of room, a chunk of 4096 adds 10.
        if (kept.size() < Limit)
            kept += bytes.left(Limit - kept.size());
    }
    QByteArray Kept() const
    {
        // Tests poll this while the worker is still appending, so even a read takes the lock; the
        // caller gets a copy that later chunks do not change.
        std::lock_guard guard(mutex);
        return kept;
    }
    void Clear()
    {
        std::lock_guard guard(mutex);
        kept.clear();
        total = 0;
    }

private:
    // Must stay above the largest output that is compared in full, two copies of a text of about 7
    // MB, or largeOutput would see a cut result.
    static constexpr qsizetype Limit = 32 * 1024 * 1024;
    mutable std::mutex mutex;
    QByteArray kept;
    qint64 total = 0;
};

// Holds the traces in two forms: whole texts, for tests that expect exact messages, and their
// joined bytes, for comparison with a tool's output. The mutex here guards only texts; chunkBytes
// locks itself.
struct TraceLog {
    std::mutex mutex;
    QStringList texts;
    ByteLog chunkBytes;
};

// Global because RecordTrace is a free function and has no object to keep its state in.
TraceLog g_traces;

void RecordTrace(const QString &text)
{
    {
        // The inner block releases this lock before the bytes are appended, so the two mutexes are
        // not held together.
        std::lock_guard guard(g_traces.mutex);
        // Past 1000 entries only the joined bytes go on growing, up to their own limit.
        if (g_traces.texts.size() < 1000)
            g_traces.texts << text;
    }
    // Back to UTF-8, so that traces can be compared with tool output byte for byte; the tests that
    // do so let their tools write plain ASCII.
    g_traces.chunkBytes.Append(text.toUtf8());
}

QStringList TakeTraces()
{
    // Copying and emptying under one lock means that a trace arriving meanwhile is kept for the
    // next call. The joined bytes are left alone; init clears those separately.
    std::lock_guard guard(g_traces.mutex);
    QStringList texts = g_traces.texts;
    g_traces.texts.clear();
    return texts;
}

// Runs each of its commands through RunTool inside one conversion, so the
// runner works on a worker thread of a real run, as in the program.
class ScriptedEng : public TessalyEng
{
public:
    // The shutdown belongs here and not in the base class: the worker calls ConvertFile and
    // OnToolOutput, and the members they use are gone by the time a base destructor runs.
    ~ScriptedEng() override { ShutDown(); }
    QString SourceExtensions() const override { return QString(); }
    QString TargetExtension() const override { return QStringLiteral("out"); }

    // The paths are ignored: one item stands for the whole list of commands. A command that fails
    // does not end the loop, so each command leaves one result and one start error at the same
    // index.
    bool ConvertFile(const QString &, const QString &) override
    {
        for (const QString &command : commands) {
            // Called before the lock is taken, since OnToolOutput needs the same mutex while the
            // tool is running.
            const bool result = RunTool(command);
            std::lock_guard guard(mutex);
            results << result;
            startErrors << ToolStartError();
        }
        return true;
    }

    void OnToolOutput(const char *chunk) override
    {
        // The chunk carries no length, so it is measured up to its terminating zero; a tool that
        // wrote zero bytes could not be checked this way.
        const qsizetype size = qsizetype(strlen(chunk));
        output.Append(QByteArray(chunk, size));
        std::lock_guard guard(mutex);
        largestChunk = std::max(largestChunk, size);
        smallestChunk = std::min(smallestChunk, size);
    }

    // Starts a run over one item; the caller waits for it.
    void Begin(const QString &outputFolder)
    {
        // The item is added only to an empty list, so a second run on the same engine does not go
        // through the commands twice. The file need not exist, because ConvertFile does not look
        // at it.
        if (ItemCount() == 0)
            AddFile(QStringLiteral("/nonexistent/source"));
        SetOutputFolder(outputFolder);
        Start();
    }

    // Results pile up over all runs of one engine. A test that first runs ":" to settle things
    // therefore finds that run's true in front of its own result.
    QList<bool> Results()
    {
        std::lock_guard guard(mutex);
        return results;
    }

    QStringList StartErrors()
    {
        std::lock_guard guard(mutex);
        return startErrors;
    }

    void LimitTools(qint64 ms) { SetToolTimeLimit(ms); }
    // Called before the run begins. The test opens the descriptor and closes it itself.
    void HoldForTools(int fd) { SetToolHeldFile(fd); }
    bool TimedOut() const { return ToolTimedOut(); }

    QStringList commands;
    ByteLog output;
    qsizetype largestChunk = 0;
    // Starts at the largest value so that the first chunk replaces it; without any output it stays
    // there.
    qsizetype smallestChunk = std::numeric_limits<qsizetype>::max();

private:
    // Guards the results, the start errors and the updates of the chunk sizes; output has a lock
    // of its own.
    std::mutex mutex;
    QList<bool> results;
    QStringList startErrors;
};

int OpenDescriptorCount()
{
    // The count includes the descriptor that reads the folder, so it is only good for comparison
    // with another count. The System flag brings in links to pipes and sockets, which have no file
    // behind them and would otherwise be left out.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

QStringList ScriptsInWorkspace()
{
    return QDir(WorkspaceFolder()).entryList({QStringLiteral("*.sh")}, QDir::Files);
}

// Processes of the group that are still alive (zombies have ended).
QStringList LiveMembers(pid_t group)
{
    QStringList live;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        // Passes over folders of /proc that are not processes, and processes that ended after the
        // listing was made.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The last parenthesis is the one to look for, because a command name may itself contain
        // parentheses and blanks.
        const QByteArray text = stat.readAll();
        // The fields after the command name, which is in parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Counted from the state, the group is the third field: "42 (sh) S 1 42 42 0" gives S, the
        // parent 1 and the group 42.
        if (fields.size() > 2 && fields[2].toInt() == group && fields[0] != "Z" && fields[0] != "X")
            live << pid;
    }
    return live;
}

bool WaitUntil(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // The condition comes before the clock, so it is tested at least once even with a limit of 0.
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a missing file from passing for an empty one in a comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray Counted(int lines)
{
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += "line " + QByteArray::number(i) + '\n';
    return text;
}

} // namespace

// Qt Test calls init before each test function and again before each data row, so no row sees the
// results of another.
class TestRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void shellQuoteForm();
    void scriptText_data();
    void scriptText();
    void scriptNamesNeverShared();
    void quickTools_data();
    void quickTools();
    void missingProgram();
    void childSetUp();
    void largeOutput_data();
    void largeOutput();
    void stopEndsTool_data();
    void stopEndsTool();
    void wallClockEndsTool_data();
    void wallClockEndsTool();
    void heldFileOutlivesUs();
    void leftoverJobDoesNotHold();
    void unwritableWorkspace();
    void childCannotStart();
    void hostileText_data();
    void hostileText();
    void noDescriptorLeak();

private:
    ScriptedEng *RunCommands(const QStringList &commands);

    // Shared by all tests and removed at the end, so files made in it need names that do not clash
    // between tests.
    QTemporaryDir scratch;
    std::unique_ptr<ScriptedEng> engine;
};

void TestRunner::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY(scratch.isValid());
    SetTraceSink(&RecordTrace);
}

void TestRunner::init()
{
    // The new engine is built first, then the assignment destroys the old one and shuts it down.
    // Emptying the traces afterwards also discards whatever the old engine traced while ending.
    engine = std::make_unique<ScriptedEng>();
    TakeTraces();
    g_traces.chunkBytes.Clear();
}

void TestRunner::cleanupTestCase()
{
    // The engine goes first, so that its worker has shut down before the sink is taken away.
    engine.reset();
    SetTraceSink(nullptr);
}

// Returns only once the worker has ended, which is what lets the tests read the engine's public
// fields without a lock. Called again on the same engine, it adds to the earlier results and
// output.
ScriptedEng *TestRunner::RunCommands(const QStringList &commands)
{
    engine->commands = commands;
    engine->Begin(scratch.path());
    engine->WaitForWorker();
    return engine.get();
}

void TestRunner::shellQuoteForm()
{
    QCOMPARE(ShellQuote(QStringLiteral("plain")), QStringLiteral("'plain'"));
    // Without the quotes an empty argument would vanish from the command line and the ones after
    // it would move up.
    QCOMPARE(ShellQuote(QString()), QStringLiteral("''"));
    // A single quote cannot stand inside single quotes, so the text is closed, an escaped quote
    // added and the text reopened: it's becomes 'it'\''s'.
    QCOMPARE(ShellQuote(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
    QCOMPARE(ShellQuote(QStringLiteral("''")), QStringLiteral("''\\'''\\'''"));
}

void TestRunner::scriptText_data()
{
    QTest::addColumn<QString>("dataFolder");
    QTest::newRow("plain home") << QString();
    // The workspace path ends up in the script's own deleting line, so a home with quotes, a
    // dollar and backquotes puts that line's quoting to the test.
    QTest::newRow("hostile home") << QStringLiteral("da'ta $HOME `id` \"q\" \\n ünï");
}

// The script runs the command and then deletes itself, wherever the
// workspace lies.
void TestRunner::scriptText()
{
    QFETCH(QString, dataFolder);
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    if (!dataFolder.isEmpty())
        qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.filePath(dataFolder)));
    // $0 is the path the shell was given for the script, so the file "ran" shows both that the
    // command ran and from which script.
    const QString command = QStringLiteral("printf '%s\\n' \"$0\" > ") + ShellQuote(scratch.filePath("ran"));
    const QString script = WriteToolScript(command);
    // Has to be asked while the changed environment is in force. The variable is put back before
    // the first check, because a failing check returns from the function at once.
    const QString workspace = WorkspaceFolder();
    qputenv("XDG_DATA_HOME", savedData);

    QVERIFY(!script.isEmpty());
    QCOMPARE(QFileInfo(script).absolutePath(), workspace);
    QVERIFY2(QRegularExpression(QStringLiteral("^tessaly-?\\d+\\.sh$")).match(FileNamePart(script)).hasMatch(),
        qPrintable(script));
    // With exec the shell becomes rm, so nothing reads on in the script after it is deleted, and
    // the exit status is that of rm.
    QCOMPARE(ReadFile(script), (command + QStringLiteral("\nexec rm -f ") + ShellQuote(script) + u'\n').toUtf8());

    QCOMPARE(QProcess::execute(QStringLiteral("/bin/sh"), {script}), 0);
    QVERIFY(!QFile::exists(script));
    QCOMPARE(ReadFile(scratch.filePath("ran")), QFile::encodeName(script) + '\n');
}

// Workers that write their scripts within one millisecond each get a name of
// their own, in the folder they name.
void TestRunner::scriptNamesNeverShared()
{
    const QString folder = scratch.filePath(QStringLiteral("scripts"));
    QVERIFY(QDir().mkpath(folder));
    QSet<QString> names;
    // These scripts are not run, so none deletes itself and a name used twice would show up as
    // fewer than 50 in the set.
    for (int i = 0; i < 50; ++i) {
        const QString script = WriteToolScript(QStringLiteral("echo %1").arg(i), folder);
        QCOMPARE(QFileInfo(script).absolutePath(), folder);
        QVERIFY(QRegularExpression(QStringLiteral("^tessaly-?\\d+\\.sh$")).match(FileNamePart(script)).hasMatch());
        QVERIFY(ReadFile(script).startsWith(QStringLiteral("echo %1\n").arg(i).toUtf8()));
        names.insert(script);
    }
    QCOMPARE(names.size(), 50);
    QString error;
    // A folder that does not exist is not created: the result is an empty path, with the system's
    // reason in error.
    QCOMPARE(WriteToolScript(QStringLiteral(":"), scratch.filePath(QStringLiteral("none")), &error), QString());
    QCOMPARE(error, QStringLiteral("No such file or directory"));
}

void TestRunner::quickTools_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("no output") << QStringLiteral(":") << QByteArray();
    QTest::newRow("one line") << QStringLiteral("echo hello") << QByteArray("hello\n");
    QTest::newRow("output and errors in order")
        << QStringLiteral("echo out; echo err >&2; echo out2") << QByteArray("out\nerr\nout2\n");
    QTest::newRow("last line without end") << QStringLiteral("printf abc") << QByteArray("abc");
    // cat ends at once only if its input is already at its end; with an inherited terminal or open
    // pipe it would wait.
    QTest::newRow("reads no input") << QStringLiteral("cat; echo end") << QByteArray("end\n");
    // The deleting line is never reached: the runner must remove the script.
    QTest::newRow("exits early") << QStringLiteral("echo x; exit 3") << QByteArray("x\n");
}

// Everything a short tool writes arrives, though it ends before the first
// poll times out; its exit status does not matter.
void TestRunner::quickTools()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, expected);
    RunCommands({command});
    QCOMPARE(engine->Results(), QList<bool>{true});
    QCOMPARE(engine->output.Kept(), expected);
    // An exact match also shows that a tool that starts properly adds no trace texts beyond its
    // output.
    QCOMPARE(g_traces.chunkBytes.Kept(), expected);
    QCOMPARE(ScriptsInWorkspace(), QStringList());
}

void TestRunner::missingProgram()
{
    RunCommands({QStringLiteral("/nonexistent/tool --flag 'arg'")});
    // The result is true because the shell did start; it is the shell that reports the missing
    // program, through its error output.
    QCOMPARE(engine->Results(), QList<bool>{true});
    const QByteArray output = engine->output.Kept();
    QVERIFY2(output.contains("/nonexistent/tool") && output.contains("not found"), output.constData());
    QCOMPARE(ScriptsInWorkspace(), QStringList());
}

// Input from /dev/null, a session (and so a process group) of its own with
// no terminal, and no descriptor of ours beyond the output pipe's write end.
void TestRunner::childSetUp()
{
    const int stray = open("/dev/zero", O_RDONLY); // deliberately inheritable
    QVERIFY(stray >= 0);
    // Prints the shell's process number, then its group, session and terminal on one line, then
    // the terminal test, and from the fourth line on the target of each open descriptor.
    RunCommands({QStringLiteral(
        "echo $$; cut -d' ' -f5,6,7 /proc/$$/stat; (: </dev/tty) 2>/dev/null || echo no terminal; "
        "for f in /proc/$$/fd/*; do readlink \"$f\"; done")});
    close(stray);

    QCOMPARE(engine->Results(), QList<bool>{true});
    const QStringList lines = QString::fromUtf8(engine->output.Kept()).split(u'\n', Qt::SkipEmptyParts);
    // Three lines of facts and at least the three standard descriptors.
    QVERIFY(lines.size() >= 6);
    const int shell = lines[0].toInt();
    QVERIFY(shell > 0);
    // Group, session, controlling terminal.
    QCOMPARE(lines[1], QStringLiteral("%1 %1 0").arg(shell));
    QVERIFY(getpgrp() != shell);
    QCOMPARE(lines[2], QStringLiteral("no terminal"));

    QStringList pipes;
    const QStringList descriptors = lines.mid(3);
    // The shell holds its own script open while reading it, so that is allowed beside /dev/null
    // and the pipe.
    for (const QString &target : descriptors) {
        if (target.startsWith(QStringLiteral("pipe:")))
            pipes << target;
        else if (target != QStringLiteral("/dev/null")
            && !(target.startsWith(WorkspaceFolder() + QStringLiteral("/tessaly")) && target.endsWith(QStringLiteral(".sh"))))
            QFAIL(qPrintable(QStringLiteral("the tool inherited ") + target));
    }
    QCOMPARE(pipes.size(), 2);
    // Output and errors share one pipe, which is what keeps them in the order they were written.
    QCOMPARE(pipes[0], pipes[1]);
    QCOMPARE(descriptors.first(), QStringLiteral("/dev/null"));
}

void TestRunner::largeOutput_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("expected");

    // Far more than a pipe holds, so the tool blocks unless the runner keeps reading while it
    // runs.
    const QByteArray big = Counted(600000); // about 7 MB
    const QString bigFile = scratch.filePath(QStringLiteral("big.txt"));
    QVERIFY(WriteAll(bigFile, big));
    QTest::newRow("one large file") << QStringLiteral("cat ") + ShellQuote(bigFile) << big;
    QTest::newRow("many short writes")
        << QStringLiteral("i=0; while [ $i -lt 30000 ]; do echo line $i; i=$((i+1)); done") << Counted(30000);
    QTest::newRow("two writers in turn")
        << QStringLiteral("cat ") + ShellQuote(bigFile) + QStringLiteral(" >&2; cat ") + ShellQuote(bigFile)
        << big + big;
}

// Every byte arrives once, in order, in chunks of at most 4096 bytes, both at
// the hook and at the trace.
void TestRunner::largeOutput()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, expected);
    RunCommands({command});
    QCOMPARE(engine->Results(), QList<bool>{true});
    const QByteArray output = engine->output.Kept();
    // Compared first, so that a failure reports two sizes; the check of the contents then prints
    // none of the megabytes.
    QCOMPARE(output.size(), expected.size());
    QVERIFY(output == expected);
    QVERIFY(g_traces.chunkBytes.Kept() == expected);
    QVERIFY(engine->largestChunk <= 4096);
    QVERIFY(engine->smallestChunk > 0);
}

void TestRunner::stopEndsTool_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("sleeping tool") << QStringLiteral("echo $$; sleep 30");
    QTest::newRow("tool with a background job") << QStringLiteral("echo $$; sleep 30 & sleep 30");
    // An ignored signal stays ignored in the programs the shell starts, so sleep survives TERM too
    // and only KILL ends it.
    QTest::newRow("tool that ignores terminate") << QStringLiteral("echo $$; trap '' TERM; sleep 30");
    // The pipe reaches its end while the tool still runs, so the end of output must not be taken
    // for the end of the tool.
    QTest::newRow("tool that closed its output") << QStringLiteral("echo $$; exec >/dev/null 2>&1; sleep 30");
    QTest::newRow("tool that never stops writing") << QStringLiteral("echo $$; yes");
}

// A stop ends the tool and everything in its group soon, and cleans up.
void TestRunner::stopEndsTool()
{
    QFETCH(QString, command);
    RunCommands({QStringLiteral(":")}); // settles lazily opened descriptors
    const int descriptors = OpenDescriptorCount();

    engine->commands = {command};
    engine->Begin(scratch.path());
    QVERIFY(WaitUntil([this] { return engine->output.Kept().contains('\n'); }, 10000));
    // The shell leads its own group, so the number it prints for itself is also the group to look
    // for later.
    const pid_t group = engine->output.Kept().split('\n').first().toInt();
    QVERIFY(group > 0);
    // Time for the command to get past its echo into the state under test, such as the ignored
    // signal or the closed output.
    QThread::msleep(200);
    QVERIFY(engine->IsWorkerActive());

    QElapsedTimer timer;
    timer.start();
    engine->RequestStop();
    engine->WaitForWorker();
    const qint64 elapsed = timer.elapsed();

    // The true is from the settling run, the false from the stopped tool.
    QCOMPARE(engine->Results(), (QList<bool>{true, false}));
    QVERIFY2(elapsed < 1500, qPrintable(QString::number(elapsed)));
    // Signals are delivered asynchronously; the dying need a moment.
    QVERIFY2(WaitUntil([group] { return LiveMembers(group).isEmpty(); }, 1000),
        qPrintable(LiveMembers(group).join(u' ')));
    QCOMPARE(ScriptsInWorkspace(), QStringList());
    QCOMPARE(OpenDescriptorCount(), descriptors);
    QCOMPARE(engine->GetState(), EngineState::Stopped);
}

void TestRunner::wallClockEndsTool_data()
{
    QTest::addColumn<QString>("command");
    // STOP cannot be caught or ignored, and a stopped process does not exit by itself, so waiting
    // for it would take forever.
    QTest::newRow("tool that stops itself") << QStringLiteral("echo $$; kill -STOP $$; echo never");
    // No terminal can stop it any more: it would just run on.
    QTest::newRow("tool stopped by a terminal signal")
        << QStringLiteral("echo $$; kill -TTIN $$; sleep 30; echo never");
    QTest::newRow("tool that runs on") << QStringLiteral("echo $$; sleep 30; echo never");
}

// The runner's wall clock ends a tool whatever its state, with everything
// in its group; the run itself goes on.
void TestRunner::wallClockEndsTool()
{
    QFETCH(QString, command);
    engine->LimitTools(1000);
    QElapsedTimer timer;
    timer.start();
    // The second command shows that the time limit ends one tool and not the run.
    RunCommands({command, QStringLiteral("echo next")});
    const QList<QByteArray> lines = engine->output.Kept().split('\n');
    const pid_t group = lines.first().toInt();

    QCOMPARE(engine->Results(), (QList<bool>{true, true}));
    QVERIFY(!engine->output.Kept().contains("never"));
    // Splitting "123\nnext\n" leaves an empty piece after the last line end, hence the "" here.
    QCOMPARE(lines.mid(1), (QList<QByteArray>{"next", ""}));
    QVERIFY(!engine->TimedOut()); // the second tool ended by itself
    // Below the 30 seconds of the sleeps, so a tool that was merely waited for would fail this.
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(group > 0);
    QVERIFY2(WaitUntil([group] { return LiveMembers(group).isEmpty(); }, 5000),
        qPrintable(LiveMembers(group).join(u' ')));
    QCOMPARE(ScriptsInWorkspace(), QStringList());

    // The limit set above still holds, and now the ended tool is the last one, so the flag stays
    // set.
    RunCommands({command});
    QVERIFY(engine->TimedOut());
}

// The file the tools are given stays open, and locked, while anything the
// tool left behind still runs, though the run and its holder are gone.
void TestRunner::heldFileOutlivesUs()
{
    const QString lock = scratch.filePath(QStringLiteral("slot.lock"));
    // Close-on-exec, so the tool can have this file only because the runner passes it on.
    const int held = open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(held >= 0);
    QVERIFY(flock(held, LOCK_EX | LOCK_NB) == 0);
    engine->HoldForTools(held);
    // The tool finds the held file as descriptor 3. The job's output goes to /dev/null so that it
    // keeps only the file open and not the pipe.
    RunCommands({QStringLiteral("readlink /proc/$$/fd/3; sleep 30 >/dev/null 2>&1 & echo $!")});
    close(held);
    const QList<QByteArray> lines = engine->output.Kept().split('\n');
    QCOMPARE(QString::fromLocal8Bit(lines.value(0)), lock);
    const pid_t leftover = lines.value(1).toInt();
    QVERIFY(leftover > 0);

    // A flock lock belongs to the open file, not to the process. Opening the path anew therefore
    // competes with the lock, even from the process that took it.
    const int other = open(QFile::encodeName(lock).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(other >= 0);
    QCOMPARE(flock(other, LOCK_EX | LOCK_NB), -1);
    kill(leftover, SIGKILL);
    // Once the leftover job is gone its copy of the descriptor closes, and with that last copy the
    // lock falls free.
    QVERIFY(WaitUntil([other] { return flock(other, LOCK_EX | LOCK_NB) == 0; }, 5000));
    close(other);
}

// A job the tool leaves behind may keep the pipe open; the run still ends
// once the tool itself has.
void TestRunner::leftoverJobDoesNotHold()
{
    QElapsedTimer timer;
    timer.start();
    RunCommands({QStringLiteral("echo $$; (sleep 6; echo late) & echo early")});
    const qint64 elapsed = timer.elapsed();
    const QList<QByteArray> lines = engine->output.Kept().split('\n');
    // A negative number signals the whole group. The test for more than 0 matters: output that is
    // no number gives 0, and kill(0) would hit the test's own group. This comes before the checks,
    // so the job is ended even if one fails.
    if (lines.first().toInt() > 0)
        kill(-lines.first().toInt(), SIGKILL);

    QCOMPARE(engine->Results(), QList<bool>{true});
    // Under the 6 seconds of the job, so a run that waited for the pipe to close would fail.
    QVERIFY2(elapsed < 4000, qPrintable(QString::number(elapsed)));
    QCOMPARE(lines.mid(1), (QList<QByteArray>{"early", ""}));
}

void TestRunner::unwritableWorkspace()
{
    // A file where the workspace folder would be: no folder can be made
    // there, even by root.
    const QString data = scratch.filePath(QStringLiteral("blocked-data"));
    QVERIFY(QDir().mkpath(data));
    QVERIFY(WriteAll(data + QStringLiteral("/Tessaly"), "not a folder"));
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    RunCommands({QStringLiteral("echo never")});
    // Restored before any check, so that a failure here does not spoil the workspace of later
    // tests.
    qputenv("XDG_DATA_HOME", savedData);
    const QStringList traces = TakeTraces();

    QCOMPARE(engine->Results(), QList<bool>{false});
    // The system's text for a path that leads through a file, which shows that the reason reaches
    // the caller unchanged.
    QCOMPARE(engine->StartErrors(), QStringList{QStringLiteral("Not a directory")});
    QCOMPARE(traces, (QStringList{QStringLiteral("CreateProcess"), QStringLiteral("\n")}));
    QCOMPARE(engine->output.Kept(), QByteArray());
    QCOMPARE(ReadFile(data + QStringLiteral("/Tessaly")), QByteArray("not a folder"));
}

// The shell itself cannot be started: the kernel refuses to run a program
// with an environment string longer than it takes (E2BIG), and posix_spawn
// reports that. The run says so, and the runner stays usable.
void TestRunner::childCannotStart()
{
    RunCommands({QStringLiteral(":")}); // settles lazily opened descriptors
    const int descriptors = OpenDescriptorCount();
    TakeTraces();

    // Linux takes at most 128 KiB for one environment string with 4 KiB pages; this one is twice
    // that.
    qputenv("NORLIT_OVERSIZED", QByteArray(256 * 1024, 'x'));
    engine->commands = {QStringLiteral("echo never")};
    engine->Begin(scratch.path());
    engine->WaitForWorker();
    // Removed before any check can return, or no later test could start a process.
    qunsetenv("NORLIT_OVERSIZED");
    const QStringList traces = TakeTraces();

    QCOMPARE(engine->Results(), (QList<bool>{true, false}));
    // The settling run started properly and left an empty text, which keeps the list in step with
    // the results.
    QCOMPARE(engine->StartErrors(), (QStringList{QString(), QStringLiteral("Argument list too long")}));
    QCOMPARE(traces, (QStringList{QStringLiteral("CreateProcess"), QStringLiteral("\n")}));
    QCOMPARE(engine->output.Kept(), QByteArray());
    // The shell did not get to its deleting line, so the runner has to remove the script itself.
    QCOMPARE(ScriptsInWorkspace(), QStringList());
    QCOMPARE(OpenDescriptorCount(), descriptors);

    engine->commands = {QStringLiteral("echo again")};
    engine->Begin(scratch.path());
    engine->WaitForWorker();
    QCOMPARE(engine->Results(), (QList<bool>{true, false, true}));
    QCOMPARE(engine->output.Kept(), QByteArray("again\n"));
}

// Each text also serves as a folder and file name, so none contains a slash.
void TestRunner::hostileText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("blanks") << QStringLiteral("my  books");
    QTest::newRow("single quotes") << QStringLiteral("it's 'quoted'");
    QTest::newRow("double quotes") << QStringLiteral("say \"hi\"");
    QTest::newRow("dollar") << QStringLiteral("$HOME ${PATH} $(id) $1");
    QTest::newRow("backquotes") << QStringLiteral("`touch pwned`");
    QTest::newRow("non-ASCII") << QStringLiteral("Ünïcødé книга 本");
    QTest::newRow("everything at once") << QStringLiteral("a'b\"c $d `e` \\f; g | h & i > j ü*?[");
    QTest::newRow("newline") << QStringLiteral("two\nlines");
}

// Quoted text reaches the tool unchanged, as an argument and as a path.
void TestRunner::hostileText()
{
    QFETCH(QString, text);
    const QString folder = scratch.filePath(text);
    QVERIFY(QDir().mkpath(folder));
    const QString source = folder + u'/' + text + QStringLiteral(".txt");
    const QString copy = folder + QStringLiteral("/copy of ") + text;
    QVERIFY(WriteAll(source, text.toUtf8()));

    // Working in the scratch folder means that "touch pwned", if it were run, would leave its file
    // just where the check below looks. The text is printed only if the copy succeeded.
    RunCommands({QStringLiteral("cd ") + ShellQuote(scratch.path()) + QStringLiteral(" && cp ") + ShellQuote(source)
        + u' ' + ShellQuote(copy) + QStringLiteral(" && printf '%s' ") + ShellQuote(text)});

    QCOMPARE(engine->Results(), QList<bool>{true});
    QCOMPARE(QString::fromUtf8(engine->output.Kept()), text);
    QCOMPARE(ReadFile(copy), text.toUtf8());
    QVERIFY(!QFile::exists(scratch.filePath(QStringLiteral("pwned"))));
    QVERIFY(QDir(folder).removeRecursively());
}

// Every run closes its descriptors and reaps its child.
void TestRunner::noDescriptorLeak()
{
    RunCommands({QStringLiteral(":")});
    const int before = OpenDescriptorCount();

    // One run with a thousand tools, so even one descriptor left open per tool would show plainly
    // in the count.
    RunCommands(QStringList(1000, QStringLiteral("echo x")));

    QCOMPARE(OpenDescriptorCount(), before);
    QCOMPARE(engine->Results(), QList<bool>(1001, true));
    QCOMPARE(engine->output.Kept(), QByteArray("x\n").repeated(1000));
    int status = 0;
    // -1 with ECHILD means there is no child at all; 0 would mean one still running, and a process
    // number one that had ended without being reaped.
    QCOMPARE(waitpid(-1, &status, WNOHANG), pid_t(-1));
    QCOMPARE(errno, ECHILD);
    QCOMPARE(ScriptsInWorkspace(), QStringList());
}

QTEST_GUILESS_MAIN(TestRunner)
#include "test_runner.moc"
