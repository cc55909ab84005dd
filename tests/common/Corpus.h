#pragma once

#include <QString>

// The real-world sample books, kept outside the repository. Only tests under
// the CTest label "corpus" use them.

// NORLIT_CORPUS when set, else ../shared/corpus beside the source tree.
QString CorpusFolder();
// The path of a sample book in that folder.
QString CorpusBook(const QString &name);
// Empty when the folder holds sample books, else why it does not (for
// QSKIP in initTestCase, which skips the whole suite).
QString MissingCorpus();
// Empty when the book is there, else why it is not (for QSKIP).
QString MissingCorpusBook(const QString &name);

// Skips the current test, saying why, when a sample book is missing.
#define SKIP_WITHOUT_CORPUS_BOOK(name)                                  \
    do {                                                                \
        const QString missing_ = MissingCorpusBook(name);               \
        if (!missing_.isEmpty())                                        \
            QSKIP(qPrintable(missing_));                                \
    } while (false)
