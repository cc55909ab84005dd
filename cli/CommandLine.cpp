#include "CommandLine.h"

#include "PageSizes.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// QCommandLineParser keeps its texts in this context.
const char *const Context = "tessaly-convert";

QString Tr(const char *text)
{
    return QCoreApplication::translate(Context, text);
}

bool ParseMillimetres(const QString &digits, int32_t &value)
{
    bool ok = false;
    const int number = digits.toInt(&ok, 10);
    if (!ok || number < MinPageMillimetres || number > MaxPageMillimetres)
        return false;
    value = number;
    return true;
}

void DescribeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        Tr("Converts Mobipocket books (.mobi) into PDF documents, one after the other."));
    parser.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                      Tr("Write the PDFs into <folder> (default: the current folder)."),
                      Tr("folder")});
    parser.addOption({QStringLiteral("page-size"),
                      Tr("Page size: A0 to A10, B0 to B5, or WIDTHxHEIGHT in millimetres "
                         "from %1 to %2 (default: A4).")
                          .arg(MinPageMillimetres)
                          .arg(MaxPageMillimetres),
                      Tr("size")});
    parser.addOption({QStringLiteral("overwrite"),
                      Tr("Replace existing PDFs (otherwise their books are skipped).")});
    parser.addOption({{QStringLiteral("q"), QStringLiteral("quiet")},
                      Tr("Report only the books that did not convert.")});
    parser.addHelpOption();
    parser.addOption({QStringLiteral("version"), Tr("Show the version and exit.")});
    parser.addPositionalArgument(QStringLiteral("books"), Tr("The .mobi books to convert."),
                                 Tr("BOOK..."));
}

CommandLine UsageError(const QString &message)
{
    CommandLine result;
    result.outcome = CommandLineOutcome::UsageError;
    result.text = message;
    return result;
}

} // namespace

bool ParsePageSize(const QString &text, int32_t &width, int32_t &height)
{
    const int row = FindPageSizeByName(text);
    if (row >= 0) {
        width = PageSizeTable[row].width;
        height = PageSizeTable[row].height;
        return true;
    }
    static const QRegularExpression pair(QStringLiteral("^([0-9]+)[xX]([0-9]+)$"));
    const QRegularExpressionMatch match = pair.match(text);
    int32_t w = 0;
    int32_t h = 0;
    if (!match.hasMatch() || !ParseMillimetres(match.captured(1), w)
        || !ParseMillimetres(match.captured(2), h))
        return false;
    width = w;
    height = h;
    return true;
}

CommandLine ParseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    DescribeOptions(parser);
    if (!parser.parse(arguments))
        return UsageError(parser.errorText());

    CommandLine result;
    if (parser.isSet(QStringLiteral("help"))) {
        result.outcome = CommandLineOutcome::ShowHelp;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.outcome = CommandLineOutcome::ShowVersion;
        return result;
    }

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

    const QString folder = parser.isSet(QStringLiteral("output"))
        ? parser.value(QStringLiteral("output"))
        : QDir::currentPath();
    const QFileInfo folderInfo(folder);
    if (folder.isEmpty() || !folderInfo.isDir())
        return UsageError(Tr("The output folder doesn't exist."));
    request.outputFolder = QDir::cleanPath(folderInfo.absoluteFilePath());

    request.overwrite = parser.isSet(QStringLiteral("overwrite"));
    request.quiet = parser.isSet(QStringLiteral("quiet"));
    request.books = parser.positionalArguments();
    if (request.books.isEmpty())
        return UsageError(Tr("No books given."));
    result.outcome = CommandLineOutcome::Run;
    return result;
}
