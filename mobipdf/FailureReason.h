#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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
    // N from the last whole line "pages N" (how the renderer reports the
    // pages it made); -1 when there was none.
    int32_t Pages() const { return pages; }
    // The first whole lines of the output other than "pages N", blank lines
    // and diagnostics, as reasons: after a run that made its file, what the
    // tool says about it (pictures drawn smaller or left out, pages kept at
    // their own size).
    const QStringList &Notes() const { return notes; }

private:
    void EndLine();

    QByteArray partialLine;
    QByteArray lastLine;
    QStringList notes;
    int32_t pages = -1;
};
