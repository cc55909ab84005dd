/*
 * Runs the command-line converter as a child process and examines what it prints and leaves
 * behind. Run() chains Prepare, start and Finish; WatchedRun also reads the error output during
 * the run and joins the pieces at the end. The functions that find, freeze and thaw tools rest on
 * ToolsStillRunning, which picks processes from /proc by a folder name in their command line.
 * CountingConverter sets up a copy of the converter whose tools record each start.
 */
#include "CliRun.h"

#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>

namespace {

constexpr int RunTimeoutMs = 180000;

} // namespace

QString BooksFolder()
{
    // Created at the first call, shared by all later ones and deleted when the test program exits.
    static QTemporaryDir folder;
    return folder.path();
}

QString Book(const QString &name)
{
    return BooksFolder() + u'/' + name;
}

bool WriteTestBooks(const QString &folder)
{
    BookRecipe plain;
    plain.format = BookRecipe::Format::PalmDoc;
    plain.markup = QStringLiteral("<html><body><p>Plain text of a few words.</p></body></html>");
    BookRecipe shortBook;
    shortBook.markup = QStringLiteral("<html><body><p>A short book.</p></body></html>");
    // The same book as pictures.mobi except for the encryption field.
    BookRecipe locked = SampleBook();
    locked.encryption = 1;
    const QList<QPair<QString, BookRecipe>> books{
        {"pictures.mobi", SampleBook()}, {"plain.mobi", plain}, {"short.mobi", shortBook},
        {"locked.mobi", locked},         {"long.mobi", LongBook(3000)},
        {"long2.mobi", LongBook(3000)},
    };
    for (const auto &[name, recipe] : books) {
        if (!WriteBookFile(folder + u'/' + name, recipe))
            return false;
    }
    return true;
}

QProcessEnvironment HeadlessEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these variables the converter finds no screen and no preset platform plugin, even
    // when the tests are started from a desktop.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

QProcessEnvironment TracingEnvironment()
{
    QProcessEnvironment env = HeadlessEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tessaly.trace.debug=true"));
    return env;
}

void Prepare(QProcess &process, const QStringList &args, const QString &workDir,
             const QProcessEnvironment &env)
{
    // Runs in the child before the program is loaded. An ignored signal stays ignored across exec,
    // so a test runner started with SIGHUP ignored, as under nohup, would otherwise pass that on
    // to the converter.
    process.setChildProcessModifier([] {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGTSTP})
            ::signal(signal, SIG_DFL);
    });
    process.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.setProgram(QStringLiteral(TESSALY_CONVERT));
    process.setArguments(args);
}

Result Finish(QProcess &process)
{
    Result r;
    // The state is checked first because waitForFinished() also returns false for a process that
    // has already ended, which would look like a timeout.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(RunTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        // After a timeout the output is dropped and the result keeps its initial values.
        return r;
    }
    r.crashed = process.exitStatus() != QProcess::NormalExit;
    r.exitCode = process.exitCode();
    // Qt gives the signal as the exit code of a crash.
    r.signal = r.crashed ? r.exitCode : 0;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

Result Run(const QStringList &args, const QString &workDir, const QProcessEnvironment &env)
{
    QProcess process;
    Prepare(process, args, workDir, env);
    process.start();
    return Finish(process);
}

QString Workspace()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Tessaly");
}

QStringList ScratchLeft(const QString &workspace)
{
    static const QRegularExpression lockFile(QStringLiteral("^job[0-9]+\\.lock$"));
    QStringList left;
    QDirIterator it(workspace, QDir::AllEntries | QDir::Hidden | QDir::System
                                   | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Only a lock file such as job1.lock directly in the workspace is passed over; the same
        // name in a subfolder counts as left behind.
        if (!lockFile.match(it.fileName()).hasMatch() || it.fileInfo().path() != workspace)
            left << path;
    }
    return left;
}

QStringList FilesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                      | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QStringList TreeOf(const QString &folder)
{
    QStringList files;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << root.relativeFilePath(it.next());
    // QDirIterator promises no order, so sorting is what makes two trees comparable.
    files.sort();
    return files;
}

bool IsPdf(const QString &path)
{
    const QByteArray data = ReadAll(path);
    // The end mark need not be the very last bytes, so the last 1024 are searched; a shorter file
    // is searched whole.
    return data.startsWith("%PDF-") && data.right(1024).contains("%%EOF");
}

QString LineOf(const QString &err, int number, int count)
{
    // The closing bracket belongs to the head, so "[1/1] " does not match a line that starts with
    // "[1/12] ".
    const QString head = QStringLiteral("[%1/%2] ").arg(number).arg(count);
    for (const QString &line : err.split(u'\n')) {
        if (line.startsWith(head))
            return line;
    }
    return QString();
}

QStringList BookLines(const QString &err)
{
    static const QRegularExpression bookLine(QStringLiteral("^\\[[0-9]+/[0-9]+\\] "));
    QStringList lines;
    for (const QString &line : err.split(u'\n')) {
        if (bookLine.match(line).hasMatch())
            lines << line;
    }
    return lines;
}

bool JobConverting(int slot)
{
    // A script of this name in the slot's folder is taken as the sign of a running conversion; a
    // missing folder gives false.
    return !QDir(Workspace() + QStringLiteral("/job%1").arg(slot))
                .entryList({QStringLiteral("tessaly*.sh")})
                .isEmpty();
}

QStringList ToolsStillRunning(const QString &folder)
{
    QStringList found;
    const QByteArray needle = QFile::encodeName(folder);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        bool numeric = false;
        // Only the entries of /proc with a number for a name are processes.
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        const QByteArray cmdline = ReadAll(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // The kernel separates the arguments with zero bytes; they become spaces here, so a line
        // reads "pid program arguments", and ToolProcesses takes the pid from before the first
        // space.
        if (cmdline.contains(needle))
            found << pid + u' ' + QString::fromLocal8Bit(cmdline).replace(QChar(0), u' ');
    }
    return found;
}

QList<pid_t> ToolProcesses(const QString &folder)
{
    QList<pid_t> pids;
    for (const QString &line : ToolsStillRunning(folder)) {
        const pid_t pid = pid_t(line.section(u' ', 0, 0).toLongLong());
        const char state = ProcessState(pid);
        // A process may end after its command line was read: 0 means its state could not be read,
        // Z is a zombie and X is dead. A stopped one, T, is kept, so ThawTools can find what
        // FreezeTools stopped.
        if (state != 0 && state != 'Z' && state != 'X')
            pids << pid;
    }
    return pids;
}

char ProcessState(pid_t pid)
{
    const QByteArray text = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // The program name stands in parentheses and may itself contain spaces or ")", so the last ")"
    // is the one to find. In "42 (a) b) S 1 42" the state S stands two characters after it.
    const qsizetype nameEnd = text.lastIndexOf(')');
    return nameEnd >= 0 && nameEnd + 2 < text.size() ? text[nameEnd + 2] : 0;
}

pid_t ProcessGroup(pid_t pid)
{
    const QByteArray text = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0)
        return 0;
    // After the name: state, parent, group.
    const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
    // For "S 1 42" this is the 42; too few fields give 0, which callers must not pass to kill().
    return fields.size() > 2 ? pid_t(fields[2].toLongLong()) : 0;
}

bool FreezeTools()
{
    const QList<pid_t> tools = ToolProcesses();
    for (const pid_t tool : tools) {
        // A negative number signals the whole group, so helper processes in it stop too. The group
        // must be above 0, because kill(0, ...) would stop the test program's own group.
        if (const pid_t group = ProcessGroup(tool); group > 0)
            ::kill(-group, SIGSTOP);
    }
    for (const pid_t tool : tools) {
        // One stopped tool is enough for true. A stop may take a moment to show, so false can also
        // mean that it has not taken effect yet.
        if (ProcessState(tool) == 'T')
            return true;
    }
    return false;
}

void ThawTools()
{
    for (const pid_t tool : ToolProcesses()) {
        if (const pid_t group = ProcessGroup(tool); group > 0)
            ::kill(-group, SIGCONT);
    }
}

bool ToolRunning(const QString &name)
{
    // With the folder in front, a book or script that merely has the tool's name in its path does
    // not match.
    const QString tool = QStringLiteral("/core/") + name;
    for (const QString &line : ToolsStillRunning()) {
        if (line.contains(tool))
            return true;
    }
    return false;
}

// Puts a copy of the converter in a temporary folder, with a shell script in core/ in place of
// each tool. This counts starts only as long as the converter looks for core/ beside its own
// executable.
CountingConverter::CountingConverter()
{
    const QString real = QFileInfo(QStringLiteral(TESSALY_CONVERT)).absolutePath();
    const QString copy = folder.filePath(QStringLiteral("tessaly-convert"));
    if (!folder.isValid() || !QDir(folder.path()).mkdir(QStringLiteral("core"))
        || !QFile::copy(QStringLiteral(TESSALY_CONVERT), copy))
        return;
    for (const char *tool : {"mobi2html", "wkhtmltopdf"}) {
        const QString name = QLatin1String(tool);
        const QString wrapper = folder.filePath(QStringLiteral("core/") + name);
        // The script adds its process number as one line to "<tool>.starts" and then becomes the
        // real tool through exec, so that number stays the tool's and signals reach it directly.
        const QByteArray text = "#!/bin/sh\necho $$ >> '" + QFile::encodeName(folder.filePath(name + QStringLiteral(".starts")))
            + "'\nexec '" + QFile::encodeName(real + QStringLiteral("/core/") + name) + "' \"$@\"\n";
        if (!WriteAll(wrapper, text)
            || !QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return;
    }
    // Set last, so after any failed step program keeps its initial value.
    program = copy;
}

int CountingConverter::Starts(const QString &name) const
{
    // Each start wrote one line, so the line ends are the count.
    return int(ReadAll(folder.filePath(name + QStringLiteral(".starts"))).count('\n'));
}

BookRecipe MarkedBook(const QString &word, BookRecipe::Format format)
{
    BookRecipe recipe;
    recipe.format = format;
    recipe.title = word;
    const QString body = QStringLiteral("<p>This book is %1.</p>").arg(word);
    recipe.markup = QStringLiteral("<html><body>%1</body></html>").arg(body);
    // The same paragraph goes into both text fields, so the word is in the recipe whichever of
    // them the format uses.
    recipe.kf8Parts = {body};
    return recipe;
}

QString Marker(int number)
{
    // 0 gives "markeraword" and 25 gives "markerzword"; larger numbers leave the alphabet.
    return QStringLiteral("marker%1word").arg(QChar(u'a' + number));
}

OtherRunClaims::OtherRunClaims(const QStringList &pdfs)
{
    for (const QString &pdf : pdfs) {
        claims.push_back(std::make_unique<BookClaim>(Workspace(), pdf));
        // Take() stands before "&& held" so that each claim is tried even after one has failed;
        // the other way round, the rest would be skipped.
        held = claims.back()->Take() == BookClaim::State::Held && held;
    }
}

bool WatchedRun::Said(const QString &text)
{
    // Reading empties the process's buffer, so the text is collected in err. This also finds a
    // text that arrived in two pieces.
    err += QString::fromUtf8(process.readAllStandardError());
    return err.contains(text);
}

Result WatchedRun::Finish()
{
    // The "::" picks the free function; a plain Finish would call this method again. It reads only
    // what came after the last Said(), so the earlier text is put in front.
    Result r = ::Finish(process);
    r.err.prepend(err);
    return r;
}
