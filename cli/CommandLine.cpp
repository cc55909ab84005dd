/*
 * Turns the program's arguments into a CommandLine: an outcome with either a text to show or a
 * filled request to run. ParseCommandLine registers the options, lets QCommandLineParser split the
 * arguments, then checks the values one after another and returns at the first one it refuses. The
 * small parsers for sizes, jobs and shares write their results only on success, so a default set
 * beforehand survives a refusal. Nothing is converted or created here; the output folder is only
 * examined, as the last check.
 */
#include "CommandLine.h"

#include "Options.h"
#include "PageSizes.h"

#include "SystemError.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// QCommandLineParser keeps its texts in this context.
const char *const Context = "tessaly-convert";

QString Tr(const char *text)
{
    return QCoreApplication::translate(Context, text);
}

// The callers' pattern lets only digits through, but of any length; ok turns false for a number
// too large for an int, such as 99999999999. The range check then covers the rest, zero included.
bool ParseMillimetres(const QString &digits, int32_t &value)
{
    bool ok = false;
    const int number = digits.toInt(&ok, 10);
    if (!ok || number < MinPageMillimetres || number > MaxPageMillimetres)
        return false;
    value = number;
    return true;
}

int DefaultJobs()
{
    // Clamped to the range that ParseJobs accepts, so the default is never a value the user could
    // not have typed.
    return std::clamp(QThread::idealThreadCount(), 1, MaxJobs);
}

// The parsing functions below ask for these options by the same literal names, so a name must be
// changed in both places. An option with a third text takes a value; one without it is a plain
// switch.
void DescribeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        Tr("Converts Kindle books of the Mobipocket family (.mobi, .azw3, .azw, .prc, .pdb) "
           "into PDF documents; a Print Replica book (.azw4) gives the PDF it carries, at its "
           "own page size. Topaz (.tpz, .azw1) and KFX (.kfx) books are not supported and are "
           "reported as such. A folder stands for every such book below it; their PDFs keep "
           "the folder's structure under the output folder."));
    parser.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                      Tr("Write the PDFs into <folder> (default: the current folder)."),
                      Tr("folder")});
    parser.addOption({{QStringLiteral("j"), QStringLiteral("jobs")},
                      Tr("Convert <n> books at once (default: the number of processors, "
                         "here %1).").arg(DefaultJobs()),
                      Tr("n")});
    parser.addOption({QStringLiteral("page-size"),
                      Tr("Page size: A0 to A10, B0 to B5, or WIDTHxHEIGHT in millimetres "
                         "from %1 to %2 (default: A4).")
                          .arg(MinPageMillimetres)
                          .arg(MaxPageMillimetres),
                      Tr("size")});
    parser.addOption({QStringLiteral("text-size"),
                      Tr("Print the body text at <pt> points, a whole number from %1 to %2 "
                         "(default: a size chosen for the page size).")
                          .arg(MinTextSize)
                          .arg(MaxTextSize),
                      Tr("pt")});
    parser.addOption({QStringLiteral("no-page-numbers"),
                      Tr("Print no page numbers and no running heads.")});
    parser.addOption({QStringLiteral("overwrite"),
                      Tr("Replace existing PDFs (otherwise their books are skipped).")});
    parser.addOption({QStringLiteral("update"),
                      Tr("Convert only the books whose PDF is missing or older than the book.")});
    parser.addOption({QStringLiteral("shard"),
                      Tr("Convert only the K-th of N equal shares of the sorted list of books, "
                         "so that N machines can split one library."),
                      Tr("K/N")});
    parser.addOption({QStringLiteral("report"),
                      Tr("Write a JSON line for each book as it ends into <file> (- for "
                         "standard output): book, pdf, status, reason, seconds, pages."),
                      Tr("file")});
    parser.addOption({{QStringLiteral("q"), QStringLiteral("quiet")},
                      Tr("Report only the books that failed or were skipped, not those "
                         "converted or already up to date.")});
    parser.addHelpOption();
    // Added by hand rather than with addVersionOption(), so there is no short -v form.
    parser.addOption({QStringLiteral("version"), Tr("Show the version and exit.")});
    parser.addPositionalArgument(QStringLiteral("books"),
                                 Tr("The books, and folders of them, to convert."),
                                 Tr("BOOK|FOLDER..."));
}

// The request in the result keeps its defaults; callers use this for outcomes that carry only a
// text.
CommandLine Outcome(CommandLineOutcome outcome, const QString &message)
{
    CommandLine result;
    result.outcome = outcome;
    result.text = message;
    return result;
}

CommandLine UsageError(const QString &message)
{
    return Outcome(CommandLineOutcome::UsageError, message);
}

// One arg() call, so that a "%1" typed by the user stays as typed.
CommandLine BadValue(const QString &option, const QString &value, const QString &expected)
{
    return UsageError(Tr("Invalid value \"%1\" for --%2: %3").arg(value, option, expected));
}

bool ParseJobs(const QString &text, int &jobs)
{
    // Nine digits at most, so that 999999999 still fits an int and toInt() needs no check of its
    // own. The pattern also refuses a sign, which toInt() would take.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return false;
    const int number = text.toInt();
    if (number < 1 || number > MaxJobs)
        return false;
    jobs = number;
    return true;
}

// Reads the options that shape a run over many books.
CommandLine ParseBatchOptions(const QCommandLineParser &parser, ConvertRequest &request)
{
    const QString jobs = QStringLiteral("jobs");
    // Set before the option is read: without --jobs this value stands.
    request.jobs = DefaultJobs();
    if (parser.isSet(jobs) && !ParseJobs(parser.value(jobs), request.jobs))
        return BadValue(jobs, parser.value(jobs),
                        Tr("use a whole number from 1 to %1.").arg(MaxJobs));
    const QString shard = QStringLiteral("shard");
    if (parser.isSet(shard)
        && !ParseShard(parser.value(shard), request.shardIndex, request.shardCount))
        return BadValue(shard, parser.value(shard),
                        Tr("use K/N with K from 1 to N, such as 2/5."));
    const QString report = QStringLiteral("report");
    if (parser.isSet(report)) {
        request.reportPath = parser.value(report);
        // An empty path must be refused here, because BatchRun takes it to mean that no report was
        // asked for and would write none. Whether the file can be written shows only when BatchRun
        // opens it.
        if (request.reportPath.isEmpty())
            return BadValue(report, request.reportPath,
                            Tr("name a file, or - for standard output."));
    }
    request.update = parser.isSet(QStringLiteral("update"));
    // The values are already in the caller's request, so only the outcome of this result counts.
    CommandLine result;
    result.outcome = CommandLineOutcome::Run;
    return result;
}

} // namespace

bool ParseShard(const QString &text, int &index, int &count)
{
    static const QRegularExpression share(QStringLiteral("^([0-9]{1,9})/([0-9]{1,9})$"));
    const QRegularExpressionMatch match = share.match(text);
    if (!match.hasMatch())
        return false;
    const int k = match.captured(1).toInt();
    const int n = match.captured(2).toInt();
    // With k at least 1 and at most n, n cannot be 0, which ShareOf relies on when it divides by
    // the count. "2/5" gives index 2 and count 5; "0/5" and "6/5" are refused.
    if (k < 1 || k > n)
        return false;
    index = k;
    count = n;
    return true;
}

bool CheckOutputFolder(const QString &folder, QString &message)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir()) {
        message = Tr("The output folder \"%1\" doesn't exist.").arg(folder);
        return false;
    }
    // The rights of this process, with read-only mounts, ACLs and all.
    if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS)
        != 0) {
        // Read errno before anything else: the translation and text calls below could change it.
        const QString error = SystemErrorText(errno);
        message = Tr("The output folder \"%1\" cannot be written: %2.").arg(folder, error);
        return false;
    }
    return true;
}

bool ParsePageSize(const QString &text, int32_t &width, int32_t &height)
{
    // Names are tried first; a negative row means that the text is no known name and may be a pair
    // of numbers.
    const int row = FindPageSizeByName(text);
    if (row >= 0) {
        width = PageSizeTable[row].width;
        height = PageSizeTable[row].height;
        return true;
    }
    static const QRegularExpression pair(QStringLiteral("^([0-9]+)[xX]([0-9]+)$"));
    const QRegularExpressionMatch match = pair.match(text);
    // Both sides go into locals first, so that a good width with a bad height, as in
    // 210x99999999999, leaves the caller's page size whole.
    int32_t w = 0;
    int32_t h = 0;
    if (!match.hasMatch() || !ParseMillimetres(match.captured(1), w)
        || !ParseMillimetres(match.captured(2), h))
        return false;
    width = w;
    height = h;
    return true;
}

bool ParseTextSize(const QString &text, int32_t &points)
{
    // Three digits keep toInt() from overflowing; IsTextSize decides the real range.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
    if (!digits.match(text).hasMatch() || !IsTextSize(text.toInt()))
        return false;
    points = text.toInt();
    return true;
}

CommandLine ParseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    DescribeOptions(parser);
    // parse() only reports errors, where process() would print and exit by itself. It takes the
    // first argument as the program's name. An unknown option fails here, even beside --help.
    if (!parser.parse(arguments))
        return UsageError(parser.errorText());

    CommandLine result;
    // Help and version come before the values are checked, so "--help --jobs abc" still shows the
    // help.
    if (parser.isSet(QStringLiteral("help"))) {
        result.outcome = CommandLineOutcome::ShowHelp;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.outcome = CommandLineOutcome::ShowVersion;
        return result;
    }

    // A reference into result, filled step by step. The error returns below build a new
    // CommandLine, so a half-filled request never reaches the caller.
    ConvertRequest &request = result.request;
    if (parser.isSet(QStringLiteral("page-size"))) {
        const QString size = parser.value(QStringLiteral("page-size"));
        if (!ParsePageSize(size, request.pageWidth, request.pageHeight))
            // One arg() call, so a "%1" typed by the user stays as typed.
            return UsageError(Tr("Unknown page size \"%1\": use A0 to A10, B0 to B5, or "
                                 "WIDTHxHEIGHT in millimetres from %2 to %3, such as 210x297.")
                                  .arg(size, QString::number(MinPageMillimetres),
                                       QString::number(MaxPageMillimetres)));
    }

    const QString textSize = QStringLiteral("text-size");
    if (parser.isSet(textSize) && !ParseTextSize(parser.value(textSize), request.textSize))
        return BadValue(textSize, parser.value(textSize),
                        Tr("use a whole number of points from %1 to %2.")
                            .arg(MinTextSize)
                            .arg(MaxTextSize));
    request.pageNumbers = !parser.isSet(QStringLiteral("no-page-numbers"));

    // Only a refusal is passed on; after a Run outcome the parsing goes on with the values stored
    // in request.
    if (const CommandLine batch = ParseBatchOptions(parser, request);
        batch.outcome != CommandLineOutcome::Run)
        return batch;

    // May be given together with --update; BatchRun::AnswerOverwrite then looks at update first,
    // so a PDF that is up to date stays.
    request.overwrite = parser.isSet(QStringLiteral("overwrite"));
    request.quiet = parser.isSet(QStringLiteral("quiet"));
    request.books = parser.positionalArguments();
    if (request.books.isEmpty())
        return UsageError(Tr("No books given."));

    // Checked before any book, so a folder that cannot take the PDFs is
    // not found out only when the first book is done.
    const QString folder = parser.isSet(QStringLiteral("output"))
        ? parser.value(QStringLiteral("output"))
        : QDir::currentPath();
    QString refusal;
    // An explicit but empty --output arrives here as an empty text and is refused; it does not
    // fall back to the current folder. The outcome is Refused, not UsageError, as the command line
    // itself was well formed.
    if (!CheckOutputFolder(folder, refusal))
        return Outcome(CommandLineOutcome::Refused, refusal);
    // Made absolute and clean because the PDF paths are built on it and compared as text to find
    // clashes: "/work/a/../pdf" becomes "/work/pdf".
    request.outputFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    result.outcome = CommandLineOutcome::Run;
    return result;
}
