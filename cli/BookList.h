#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class TessalyEng;

// One book of a run, or an argument that yields none, and what became of it
// before the run.
struct BookEntry {
    QString shown;       // the argument, or a folder argument + the path below it
    QString path;        // absolute and clean
    QString subfolder;   // where its PDF goes below the output folder ("" for the folder itself)
    QString destination; // the PDF it makes; empty when it makes none
    QString skipReason;  // empty when the book takes part in the run
};

// The books of the arguments, in their order; a folder gives every book
// below it in name order (hidden entries and links to folders left out),
// whose PDFs mirror its structure. Books that cannot take part are kept
// with the reason: not accepted by the engine, missing, not a file,
// unreadable, given twice, or bound to the same PDF as an earlier book.
QList<BookEntry> CollectBooks(const QStringList &arguments, const TessalyEng &engine,
                              const QString &outputFolder);

// Share index (1 to count) of count equal shares of the books sorted by
// their shown paths: runs given the same arguments split them exactly.
QList<BookEntry> ShareOf(QList<BookEntry> books, int index, int count);
