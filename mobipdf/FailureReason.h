#pragma once

#include <QByteArray>
#include <QString>

// A reason shown to the user after "Failed: ": one line of printable text, a
// few words long, starting in lower case unless it starts with an acronym.
QString ReasonText(const QString &text);

// Keeps the last line of a tool's console output that can tell why the tool
// failed: blank lines, warnings and the toolkit's own diagnostics are passed
// over. Chunks may split lines anywhere; '\r' ends a line as '\n' does.
class ToolOutputLines
{
public:
    void Clear();
    void Append(const char *chunk);
    // The last such line as a reason, without a leading "toolName: ";
    // empty when the tool printed none.
    QString LastReason(const QString &toolName) const;

private:
    void EndLine();

    QByteArray partialLine;
    QByteArray lastLine;
};
