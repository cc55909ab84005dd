#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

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
    QString out;
    QString err;
};

// No display of any kind: the converter must not need one.
QProcessEnvironment HeadlessEnvironment();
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
