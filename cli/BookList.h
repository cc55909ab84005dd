#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class TessalyEng;

// One book argument and what became of it before the run.
struct BookEntry {
    QString argument;   // as given, for the report
    QString path;       // absolute, empty when skipped
    QString skipReason; // empty when the book takes part in the run
};

// Sorts the arguments into the books the engine will convert and the ones
// skipped at once: not accepted by the engine, missing, unreadable, given
// twice, or bound to the same PDF as an earlier book.
QList<BookEntry> CheckBooks(const QStringList &arguments, const TessalyEng &engine,
                            const QString &outputFolder);
