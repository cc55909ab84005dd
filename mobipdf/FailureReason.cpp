#include "FailureReason.h"

#include <QRegularExpression>

namespace {

// A tool that writes without line breaks must not grow the buffer without end.
constexpr qsizetype MaxLineBytes = 1024;
constexpr qsizetype MaxReasonLength = 160;
// A tooltip or a console line has room for a few notes, not for one per picture of a big book.
constexpr qsizetype MaxNotes = 5;

// "QPainter::begin(): Returned false", "QStandardPaths: ...",
// "qt.qpa.fonts: ...", "Warning: ...": noise, never why a tool failed.
bool IsDiagnostic(const QByteArray &line)
{
    static const QRegularExpression noise(
        QStringLiteral("^(Q\\w+(::\\w+(\\(\\))?)*|qt(\\.\\w+)+|warning):\\s"),
        QRegularExpression::CaseInsensitiveOption);
    return noise.match(QString::fromUtf8(line)).hasMatch();
}

// "pages 12": the count, or -1 for any other line.
int32_t PageCountLine(const QByteArray &line)
{
    static const QRegularExpression count(QStringLiteral("^pages ([0-9]{1,9})$"));
    const QRegularExpressionMatch match = count.match(QString::fromLatin1(line));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

QString ReasonText(const QString &text)
{
    QString reason;
    for (const char32_t c : text.toUcs4()) {
        if (QChar::isPrint(c))
            reason += QString::fromUcs4(&c, 1);
        else
            reason += u' ';
    }
    reason = reason.simplified();
    if (reason.size() > MaxReasonLength)
        reason = reason.left(MaxReasonLength - 1).trimmed() + QChar(0x2026);
    if (reason.size() > 1 && reason[0].isUpper() && reason[1].isLower())
        reason[0] = reason[0].toLower();
    return reason;
}

void ToolOutputLines::Clear()
{
    partialLine.clear();
    lastLine.clear();
    notes.clear();
    pages = -1;
}

void ToolOutputLines::Append(const char *chunk)
{
    for (const char *c = chunk; *c; ++c) {
        if (*c == '\n' || *c == '\r')
            EndLine();
        else if (partialLine.size() < MaxLineBytes)
            partialLine.append(*c);
    }
}

void ToolOutputLines::EndLine()
{
    const QByteArray line = partialLine.trimmed();
    partialLine.clear();
    if (const int32_t count = PageCountLine(line); count >= 0)
        pages = count;
    else if (!line.isEmpty() && !IsDiagnostic(line)) {
        lastLine = line;
        if (notes.size() < MaxNotes)
            notes.append(ReasonText(QString::fromUtf8(line)));
    }
}

QString ToolOutputLines::LastReason(const QString &toolName) const
{
    QByteArray line = partialLine.trimmed();
    if (line.isEmpty() || IsDiagnostic(line))
        line = lastLine;
    QString text = QString::fromUtf8(line);
    const QString prefix = toolName + QStringLiteral(": ");
    if (text.startsWith(prefix))
        text.remove(0, prefix.size());
    return ReasonText(text);
}
