#pragma once

#include "MobiPdfEng.h"

#include <QByteArray>
#include <QString>

// The window's engine, also keeping the last line that the tools printed for
// the current book, which is usually why the book failed.
class ConsoleEng : public MobiPdfEng
{
public:
    ~ConsoleEng() override;

    bool ConvertFile(const QString &source, const QString &destination) override;
    void OnToolOutput(const char *chunk) override;

    // The last non-empty line of the current book's tool output. Both this
    // and the output run on the worker thread.
    QString LastToolLine() const;

private:
    void EndLine();

    QByteArray partialLine;
    QByteArray lastLine;
};
