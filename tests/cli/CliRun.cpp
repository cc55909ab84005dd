#include "CliRun.h"

#include "BookWriter.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

constexpr int RunTimeoutMs = 180000;

} // namespace

QString BooksFolder()
{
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
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

void Prepare(QProcess &process, const QStringList &args, const QString &workDir,
             const QProcessEnvironment &env)
{
    process.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.setProgram(QStringLiteral(TESSALY_CONVERT));
    process.setArguments(args);
}

Result Finish(QProcess &process)
{
    Result r;
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(RunTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.crashed = process.exitStatus() != QProcess::NormalExit;
    r.exitCode = process.exitCode();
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
    files.sort();
    return files;
}

bool IsPdf(const QString &path)
{
    const QByteArray data = ReadAll(path);
    return data.startsWith("%PDF-") && data.right(1024).contains("%%EOF");
}

QString LineOf(const QString &err, int number, int count)
{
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
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        const QByteArray cmdline = ReadAll(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.contains(needle))
            found << pid + u' ' + QString::fromLocal8Bit(cmdline).replace(QChar(0), u' ');
    }
    return found;
}
