#pragma once

#include "BookClaim.h"
#include "BookWriter.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <sys/types.h>
#include <vector>

// Running the built tessaly-convert and reading what it did.

// A temporary folder for the test books, made on first use.
QString BooksFolder();
// A book in that folder.
QString Book(const QString &name);
// The test books, written into folder: pictures.mobi (a cover and GIFs),
// plain.mobi, short.mobi, locked.mobi (DRM), and long.mobi and long2.mobi,
// whose thousands of pages keep the tools busy for seconds.
bool WriteTestBooks(const QString &folder);

struct Result {
    int exitCode = -1;
    bool crashed = true;
    int signal = 0; // the signal it died of, when it crashed
    QString out;
    QString err;
};

// No display of any kind: the converter must not need one.
QProcessEnvironment HeadlessEnvironment();
// The same with the run's trace on standard error.
QProcessEnvironment TracingEnvironment();
// The converter starts with the stop signals at their defaults, whatever
// this test inherited (a background job ignores SIGINT).
void Prepare(QProcess &process, const QStringList &args, const QString &workDir = QString(),
             const QProcessEnvironment &env = HeadlessEnvironment());
// Waits for the end (a few minutes at most) and collects the output.
Result Finish(QProcess &process);
Result Run(const QStringList &args, const QString &workDir = QString(),
           const QProcessEnvironment &env = HeadlessEnvironment());

// The workspace of a converter started with this process's environment.
QString Workspace();
// Whatever the runs left in a workspace besides their slots' lock files.
QStringList ScratchLeft(const QString &workspace = Workspace());
// Every entry of a folder, hidden ones too, by name.
QStringList FilesIn(const QString &folder);
// Every file below a folder, as paths relative to it, by name.
QStringList TreeOf(const QString &folder);
bool IsPdf(const QString &path);
// The report line of book `number` of `count`, or an empty text.
QString LineOf(const QString &err, int number, int count);
// Lines of err that report a book ("[n/m] ...").
QStringList BookLines(const QString &err);
// Whether job slot N of the workspace holds the script of its tools, as it
// does while that job converts a book.
bool JobConverting(int slot);
// Processes whose command line names the folder: tools a run failed to end.
QStringList ToolsStillRunning(const QString &folder = Workspace());
// The same as process ids, zombies left out.
QList<pid_t> ToolProcesses(const QString &folder = Workspace());
// The state letter of /proc/PID/stat ('R', 'S', 'T' when stopped, 'Z'), or
// 0 when the process is gone.
char ProcessState(pid_t pid);
// The process group of a process, or 0 when it is gone.
pid_t ProcessGroup(pid_t pid);
// Whether a tool converting a book (core/NAME) is running.
bool ToolRunning(const QString &name);
// Stops the process groups of the tools running now, so that the book they
// work on cannot end; true once at least one tool process is stopped.
bool FreezeTools();
// Lets the tools that FreezeTools stopped go on.
void ThawTools();

// A copy of tessaly-convert beside a core/ folder of its own whose tools
// write a line into a log each time they start, then run the real ones.
class CountingConverter
{
public:
    CountingConverter();
    bool Ready() const { return !program.isEmpty(); }
    QString Program() const { return program; }
    // How many times core/NAME was started.
    int Starts(const QString &name) const;

private:
    QTemporaryDir folder;
    QString program;
};

// A small book of the format whose one word (such as Marker(number)) no
// other book has.
BookRecipe MarkedBook(const QString &word, BookRecipe::Format format = BookRecipe::Format::Mobi6);
QString Marker(int number);

// Claims on PDFs as another run holds them, until released: runs started
// meanwhile have looked at the output folder and found every book claimed.
class OtherRunClaims
{
public:
    explicit OtherRunClaims(const QStringList &pdfs);
    bool AllHeld() const { return held; }
    void Release() { claims.clear(); }

private:
    std::vector<std::unique_ptr<BookClaim>> claims;
    bool held = true;
};

// A started run whose standard error is read as it comes (with the trace
// of TracingEnvironment()).
class WatchedRun
{
public:
    explicit WatchedRun(QProcess &process) : process(process) {}
    // Whether it has written text on standard error yet.
    bool Said(const QString &text);
    // Whether it found a book claimed by another run.
    bool FoundClaimed() { return Said(QStringLiteral("Another run is converting ")); }
    Result Finish();

private:
    QProcess &process;
    QString err;
};
