#include "ConsoleEng.h"

namespace {

// A tool that writes without line breaks must not grow the buffer without end.
constexpr qsizetype MaxLineBytes = 1024;

} // namespace

ConsoleEng::~ConsoleEng()
{
    ShutDown();
}

bool ConsoleEng::ConvertFile(const QString &source, const QString &destination)
{
    partialLine.clear();
    lastLine.clear();
    return MobiPdfEng::ConvertFile(source, destination);
}

void ConsoleEng::OnToolOutput(const char *chunk)
{
    MobiPdfEng::OnToolOutput(chunk);
    for (const char *c = chunk; *c; ++c) {
        // Progress meters rewrite their line with '\r'.
        if (*c == '\n' || *c == '\r')
            EndLine();
        else if (partialLine.size() < MaxLineBytes)
            partialLine.append(*c);
    }
}

void ConsoleEng::EndLine()
{
    if (!partialLine.trimmed().isEmpty())
        lastLine = partialLine.trimmed();
    partialLine.clear();
}

QString ConsoleEng::LastToolLine() const
{
    const QByteArray unfinished = partialLine.trimmed();
    return QString::fromUtf8(unfinished.isEmpty() ? lastLine : unfinished);
}
