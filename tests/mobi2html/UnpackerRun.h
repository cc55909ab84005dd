#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

// Running core/mobi2html the way the pipeline does, and what it leaves behind.

struct Run {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray standardError;
};

Run RunTool(const QStringList &arguments, const QString &workingFolder = QString(),
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// Checks, through QTest, that the run refused the book: it ended normally
// with a failure and exactly one line on stderr, holding reason unless that
// is empty, and wrote nothing: folder is empty or missing and the book holds
// content as before. Use it through VERIFY_REFUSED, which ends the test
// function when a check failed.
void CheckRefused(const Run &run, const QString &reason, const QString &folder, const QString &book,
                  const QByteArray &content);

#define VERIFY_REFUSED(run, reason, folder, book, content)           \
    do {                                                             \
        CheckRefused(run, reason, folder, book, content);            \
        if (QTest::currentTestFailed())                              \
            return;                                                  \
    } while (false)

bool IsValidUtf8(const QByteArray &bytes);

// Every file below the folder with a digest of its content.
QMap<QString, QByteArray> Snapshot(const QString &root);

struct ConfinedRun {
    bool finished = false;
    int exitCode = -1;
    bool pageWritten = false;
    QStringList outside; // what changed, appeared or vanished outside the output folder
};

// Runs the tool on a scratch copy of the book, named as the pipeline names
// it, inside a fresh folder that also holds the home and temporary folders
// the tool sees, and compares everything there before and after.
ConfinedRun RunConfined(const QByteArray &book);
