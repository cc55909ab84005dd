// Times the tool runner against running the same command directly (one
// posix_spawn of /bin/sh -c, output read through a pipe), interleaved in the
// same run, and prints the ratios.
#include "BenchSupport.h"
#include "TessalyEng.h"
#include "Trace.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Each round times a shell command three ways in turn: spawned directly, spawned directly with an
// extra line after it, and through RunTool. Measure configures a BenchEng and starts it; the
// rounds run inside its ConvertFile, and the samples are read only after WaitForWorker. A round
// whose byte counts disagree ends the conversion, and no ratio is printed. The exit status is 0
// when both commands meet the target, 1 when one does not and 2 when the scratch files could not
// be prepared.
extern char **environ;

namespace {

constexpr qint64 BigSize = 20 * 1024 * 1024;

// What the caller of a bare spawn would do: read all output, then reap.
qint64 RunDirect(const QByteArray &command)
{
    int ends[2];
    // Close-on-exec keeps the original pipe ends out of the shell; the copies made by dup2 as 1
    // and 2 stay open there.
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char *argv[] = {shell, dashC, const_cast<char *>(command.constData()), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, shell, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the reading starts, or read would never report the end
    // of the output.
    close(ends[1]);
    qint64 total = 0;
    char buffer[4096];
    // Zero is the end of output. An interrupted read is tried again; any other error stops the
    // loop.
    for (ssize_t n; !failed && (n = read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            total += n;
        else if (errno != EINTR)
            break;
    }
    close(ends[0]);
    // Reaped only after the pipe is drained: a child writing more than the pipe holds would block,
    // and waiting first would never end.
    if (!failed)
        waitpid(pid, nullptr, 0);
    return failed ? -1 : total;
}

struct Sample {
    QList<double> runner;
    QList<double> direct;
    QList<double> scripted;
};

class BenchEng : public TessalyEng
{
public:
    // Shut down here, while the overrides and members of this class still exist; they are gone
    // once the base destructor runs.
    ~BenchEng() override { ShutDown(); }
    QString SourceExtensions() const override { return QString(); }
    QString TargetExtension() const override { return QStringLiteral("out"); }
    // Counts up to the terminating null, which suits the text the benchmark commands write.
    void OnToolOutput(const char *chunk) override { received += qint64(strlen(chunk)); }

    // The measurement runs as a conversion, so that RunTool sees a run.
    bool ConvertFile(const QString &, const QString &) override
    {
        // Taking the three in turn spreads a slow change in the machine's load over all of them.
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            const qint64 direct = RunDirect(command.toUtf8());
            sample.direct.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            const qint64 scripted = RunDirect(scriptShape.toUtf8());
            sample.scripted.push_back(timer.nsecsElapsed() / 1e6);
            // OnToolOutput adds up chunks, so the count starts afresh each round.
            received = 0;
            timer.restart();
            const bool ran = RunTool(command);
            sample.runner.push_back(timer.nsecsElapsed() / 1e6);
            // A RunDirect that failed with -1 is caught here too, since expectedBytes is never
            // negative.
            if (!ran || received != direct || direct != expectedBytes || scripted != direct) {
                std::fprintf(stderr, "round %d: runner %lld bytes, direct %lld, expected %lld\n", round,
                    static_cast<long long>(received), static_cast<long long>(direct),
                    static_cast<long long>(expectedBytes));
                return false;
            }
        }
        return true;
    }

    QString command;
    // The command followed by a deleting line, as the runner's script has it.
    QString scriptShape;
    qint64 expectedBytes = 0;
    int rounds = 0;
    Sample sample;

private:
    qint64 received = 0;
};

bool Measure(const char *name, const QString &command, qint64 expectedBytes, int rounds, const QString &folder)
{
    BenchEng engine;
    engine.command = command;
    // The file does not exist and rm -f accepts that, so only the cost of starting rm is added.
    // With a line after it, the command is no longer the shell's last.
    engine.scriptShape = command + QStringLiteral("\nexec rm -f ") + ShellQuote(folder + QStringLiteral("/absent"));
    engine.expectedBytes = expectedBytes;
    engine.rounds = rounds;
    // ConvertFile ignores both its paths; this entry only gives the engine one item to convert.
    engine.AddFile(QStringLiteral("/nonexistent/source"));
    engine.SetOutputFolder(folder);
    engine.Start();
    engine.WaitForWorker();
    if (engine.GetItem(0).state != static_cast<int32_t>(ItemState::Finished)) {
        std::printf("%-13s FAILED\n", name);
        return false;
    }
    const double runner = Median(engine.sample.runner);
    const double direct = Median(engine.sample.direct);
    const double extra = runner - direct;
    const double bestRunner = *std::min_element(engine.sample.runner.begin(), engine.sample.runner.end());
    const double bestDirect = *std::min_element(engine.sample.direct.begin(), engine.sample.direct.end());
    // Both limits must hold. Below 400 ms the 5 % is the tighter one: 10 ms against 10.6 ms misses
    // it. Above that the 20 ms is: 500 ms against 522 ms is within 5 % but misses.
    const bool met = runner <= direct * 1.05 && extra <= 20.0;
    std::printf("%-13s median: runner %7.2f ms, direct %7.2f ms, ratio %5.3f, extra %+6.2f ms (%s)\n", name,
        runner, direct, runner / direct, extra, met ? "target met" : "target missed");
    std::printf("%-13s best:   runner %7.2f ms, direct %7.2f ms, ratio %5.3f, extra %+6.2f ms\n", "", bestRunner,
        bestDirect, bestRunner / bestDirect, bestRunner - bestDirect);
    // Separates the cost of the script's own shape (the command no longer
    // last, an rm after it) from the runner's.
    const double scripted = Median(engine.sample.scripted);
    std::printf("%-13s same text spawned directly: %7.2f ms; runner/that %5.3f, extra %+6.2f ms\n", "", scripted,
        runner / scripted, runner - scripted);
    return met;
}

} // namespace

int main()
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 2;
    // Keep the scripts out of the real workspace.
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.path()));
    // As the command-line converter runs: the trace category is off.
    QLoggingCategory::setFilterRules(QStringLiteral("tessaly.trace=false"));

    const QString big = scratch.filePath(QStringLiteral("big.txt"));
    {
        QFile file(big);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        QByteArray line("0123456789 the quick brown fox jumps over the lazy dog 0123456789\n");
        // The last line is cut so the size is exact, as expectedBytes requires: 317,750 lines of
        // 66 bytes leave 20 bytes.
        for (qint64 written = 0; written < BigSize; written += line.size())
            file.write(line.left(int(std::min<qint64>(line.size(), BigSize - written))));
    }

    std::printf("median of interleaved rounds; target: within 5 %% and at most 20 ms over the direct run\n");
    bool met = Measure("writes 20 MB", QStringLiteral("cat ") + ShellQuote(big), BigSize, 21, scratch.path());
    // Measure stands before the && so that this command runs even when the first missed its
    // target. The shell's ":" prints nothing, which leaves only the cost of starting.
    met = Measure("does nothing", QStringLiteral(":"), 0, 201, scratch.path()) && met;
    return met ? 0 : 1;
}
