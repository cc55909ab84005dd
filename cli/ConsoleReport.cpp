/*
 * Prints the run's messages to standard error and maintains one progress line that is redrawn in
 * place. BookStarted files a book under its number with a running timer, BookEnded takes it out
 * and counts it, and DrawProgress builds its line from what is left in that map. Before a full
 * line is written, ClearProgressLocked erases the progress line, so the two do not run together.
 * Methods whose names end in Locked expect the caller to hold the mutex.
 */
#include "ConsoleReport.h"

#include <QStringList>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A book that ends sooner needs no progress line.
constexpr qint64 ProgressDelayMs = 1000;
constexpr int BarWidth = 20;
constexpr int DefaultColumns = 80;

bool IsCapableTerminal()
{
    if (!isatty(STDERR_FILENO))
        return false;
    // An unset TERM passes, because its empty value differs from "dumb".
    const QByteArray term = qgetenv("TERM");
    return term != "dumb";
}

// Asked anew at each redraw, so a resized window takes effect at the next one. A failed query or a
// reported width of 0 gives 80.
int TerminalColumns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return DefaultColumns;
}

// Takes no lock itself: the callers hold the mutex.
void WriteRaw(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString Elapsed(qint64 ms)
{
    // 65000 ms gives "1:05". Minutes do not roll over into hours, so 3700 seconds read "61:40".
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString PrintableText(const QString &text)
{
    QString result;
    result.reserve(text.size());
    // Going by code points keeps a surrogate pair together as one character. A line break becomes
    // '?', so a name cannot spread over two lines.
    for (const char32_t c : text.toUcs4()) {
        if (c == U' ' || QChar::isPrint(c))
            result += QString::fromUcs4(&c, 1);
        else
            result += u'?';
    }
    return result;
}

ConsoleReport::ConsoleReport(int bookCount, bool quiet)
    : bookCount(bookCount), quiet(quiet), showProgress(!quiet && IsCapableTerminal())
{
}

void ConsoleReport::BookStarted(int number, const QString &name)
{
    std::lock_guard guard(mutex);
    Converting &book = converting[number];
    book.name = PrintableText(name);
    book.timer.start();
}

void ConsoleReport::BookEnded(int number, const QString &name, BookOutcome outcome,
                              const QString &reason)
{
    QString word;
    switch (outcome) {
    case BookOutcome::Converted:
        word = tr("converted");
        break;
    case BookOutcome::Failed:
        word = tr("failed");
        break;
    case BookOutcome::Skipped:
    case BookOutcome::UpToDate:
        word = tr("skipped");
        break;
    case BookOutcome::Stopped:
        word = tr("stopped");
        break;
    }
    // The two-text arg() fills %3 and %4 in one pass, so a book name that contains "%4" is printed
    // as it is.
    QString line = QStringLiteral("[%1/%2] %3: %4").arg(number).arg(bookCount)
                       .arg(PrintableText(name), word);
    if (!reason.isEmpty())
        line += QStringLiteral(" (%1)").arg(PrintableText(reason));

    std::lock_guard guard(mutex);
    // Counted before the quiet check, and also for a book that was not started, for which the
    // remove does nothing.
    ++booksEnded;
    converting.remove(number);
    // No progress line needs clearing on this path, since showProgress is false in a quiet report.
    if (quiet && (outcome == BookOutcome::Converted || outcome == BookOutcome::UpToDate))
        return;
    ClearProgressLocked();
    WriteRaw(line + u'\n');
}

void ConsoleReport::RunStopped()
{
    std::lock_guard guard(mutex);
    ClearProgressLocked();
    WriteRaw(tr("The converting stopped.") + u'\n');
}

void ConsoleReport::Summary(int converted, int upToDate, int failed, int skipped, int stopped)
{
    if (quiet)
        return;
    QStringList parts{tr("%1 converted").arg(converted)};
    if (upToDate > 0)
        parts << tr("%1 up to date").arg(upToDate);
    if (failed > 0)
        parts << tr("%1 failed").arg(failed);
    if (skipped > 0)
        parts << tr("%1 skipped").arg(skipped);
    if (stopped > 0)
        parts << tr("%1 stopped").arg(stopped);
    std::lock_guard guard(mutex);
    ClearProgressLocked();
    WriteRaw(parts.join(QStringLiteral(", ")) + u'\n');
}

void ConsoleReport::Message(const QString &text)
{
    std::lock_guard guard(mutex);
    ClearProgressLocked();
    WriteRaw(PrintableText(text) + u'\n');
}

void ConsoleReport::DrawProgress()
{
    if (!showProgress)
        return;
    std::lock_guard guard(mutex);
    // One column stays free: a line that wrapped could not be erased, as the escape sequence
    // clears one row.
    const QString line = ProgressLineLocked(TerminalColumns() - 1);
    if (line.isEmpty())
        return;
    ++spinnerStep;
    WriteRaw(QStringLiteral("\r\033[K") + line);
    progressShown = true;
}

void ConsoleReport::ClearProgressLocked()
{
    if (!progressShown)
        return;
    WriteRaw(QStringLiteral("\r\033[K"));
    progressShown = false;
}

// "[3/12] name  [=====               ] 2/12  / 1:05", with " +1" after the
// name while another book converts too, the name shortened to fit. Empty
// while no book has been converting long enough to need one.
QString ConsoleReport::ProgressLineLocked(int columns) const
{
    static const char Spinner[] = {'|', '/', '-', '\\'};
    // With no book converting, longest stays at cend(), which the check after the loop catches
    // before using it.
    auto longest = converting.cbegin();
    for (auto it = converting.cbegin(); it != converting.cend(); ++it) {
        if (it->timer.elapsed() > longest->timer.elapsed())
            longest = it;
    }
    if (longest == converting.cend() || longest->timer.elapsed() < ProgressDelayMs)
        return QString();
    // Whole-number division rounds down: 5 of 12 books give 5 * 20 / 12 = 8 marks and 12 spaces.
    const int filled = bookCount > 0 ? booksEnded * BarWidth / bookCount : 0;
    const QString bar = QString(filled, u'=') + QString(BarWidth - filled, u' ');
    const QString head = QStringLiteral("[%1/%2] ").arg(longest.key()).arg(bookCount);
    const QString others = converting.size() > 1
        ? QStringLiteral(" +%1").arg(converting.size() - 1)
        : QString();
    const QString tail = QStringLiteral("%1  [%2] %3/%4  %5 %6")
                             .arg(others, bar)
                             .arg(booksEnded)
                             .arg(bookCount)
                             .arg(QLatin1Char(Spinner[spinnerStep % 4]))
                             .arg(Elapsed(longest->timer.elapsed()));
    QString name = longest->name;
    // The end of a long name is kept: with room for 20, it becomes "..." and its last 17
    // characters. Below 4 no character would fit after the dots, so the name is dropped.
    const qsizetype room = columns - head.size() - tail.size();
    if (room < 4)
        return (head + tail).left(std::max(columns, 0));
    if (name.size() > room)
        name = QStringLiteral("...") + name.right(room - 3);
    return head + name + tail;
}
