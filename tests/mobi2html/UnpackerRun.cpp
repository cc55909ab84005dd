/*
 * Starts the unpacker as a child process and turns what it did into values a test can check. A run
 * records how the process ended and what it wrote to stderr. The confined variant builds a small
 * folder tree around one run, takes a snapshot of the tree on each side of it, and reports the
 * differences that lie outside the output folder.
 */
#include "UnpackerRun.h"

#include "TestFiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>

namespace {

QString ToolPath()
{
    return QCoreApplication::applicationDirPath() + "/core/mobi2html";
}

} // namespace

Run RunTool(const QStringList &arguments, const QString &workingFolder, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.start(ToolPath(), arguments);
    Run run;
    // False after two minutes or when the tool did not start. The status and exit code below mean
    // something only when this is true, so callers check it first.
    run.finished = process.waitForFinished(120000);
    run.status = process.exitStatus();
    run.exitCode = process.exitCode();
    run.standardError = process.readAllStandardError();
    return run;
}

void CheckRefused(const Run &run, const QString &reason, const QString &folder, const QString &book,
                  const QByteArray &content)
{
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY(run.exitCode != 0);
    const QByteArray message = run.standardError;
    // One newline, at the end, with something before it: "bad\n" passes, while "\n" and "a\nb\n"
    // fail.
    QVERIFY2(message.endsWith('\n') && message.count('\n') == 1 && message.size() > 1, message.constData());
    if (!reason.isEmpty())
        QVERIFY2(message.contains(reason.toUtf8()), message.constData());
    QCOMPARE(FolderEntries(folder), QStringList());
    QCOMPARE(ReadAll(book), content);
}

bool IsValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder works lazily: converting its result to a QString is what runs it, so hasError()
    // has nothing to report without this variable.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

QMap<QString, QByteArray> Snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The folder marker is 6 bytes and a SHA-1 digest 20, so a file replaced by a folder
        // always shows as a change.
        files.insert(path, it.fileInfo().isDir()
                               ? QByteArray("folder")
                               : QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha1));
    }
    return files;
}

ConfinedRun RunConfined(const QByteArray &book)
{
    ConfinedRun result;
    QTemporaryDir temp;
    const QString root = temp.path();
    for (const char *sub : {"books", "work", "home", "tmp"})
        QDir(root).mkpath(sub);
    // The pipeline hands the tool a scratch copy with a name of this form.
    const QString copy = root + "/books/tmpmobi81234.mobi";
    if (!temp.isValid() || !WriteAll(copy, book)) {
        result.outside << QStringLiteral("(the scratch folder could not be made)");
        return result;
    }
    // Neither html nor inner exists yet, so the tool is given a nested relative path to create.
    const QString folder = root + "/work/html/inner";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", root + "/home");
    environment.insert("TMPDIR", root + "/tmp");

    const QMap<QString, QByteArray> before = Snapshot(root);
    const Run run = RunTool({copy, "html/inner"}, root + "/work", environment);
    const QMap<QString, QByteArray> after = Snapshot(root);
    result.finished = run.finished;
    result.exitCode = run.exitCode;
    result.pageWritten = QFileInfo::exists(folder + "/tmpmobi81234.html");

    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        // A path missing from the first snapshot yields an empty value, which equals neither a
        // digest nor the folder marker, so new entries count as changes.
        if (before.value(it.key()) == it.value())
            continue;
        // The parent html is allowed as a folder, but a file placed in it beside inner is
        // reported.
        const bool insideFolder = it.key() == root + "/work/html" || it.key() == folder
                                  || it.key().startsWith(folder + "/");
        if (!insideFolder)
            result.outside << it.key();
    }
    // Needed for vanished paths, which the loop above cannot meet. A file whose content changed is
    // listed by both loops.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (after.value(it.key()) != it.value())
            result.outside << it.key() + " changed or vanished";
    }
    return result;
}
