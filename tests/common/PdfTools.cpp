/*
 * Runs command-line tools and picks page counts, sizes, text and pictures out of what they print.
 * For the text, pdftotext's layout is gathered into pages of lines, the commonest line height is
 * taken as the body's, and smaller lines at the page edges are dropped before the rest is joined.
 * A tool that cannot be started looks like one that printed nothing, so callers get the empty or
 * -1 result and no error.
 */
#include "PdfTools.h"

#include "TestFiles.h"

#include <QCoreApplication>
#include <QProcess>
#include <QMap>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <QTemporaryDir>

// Error output and exit code are ignored. A program still running after two minutes gives what it
// has printed so far and is killed when p is destroyed.
QString RunProgram(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

int PdfPages(const QString &pdf)
{
    static const QRegularExpression pages(QStringLiteral("Pages:\\s+([0-9]+)"));
    const auto m = pages.match(RunProgram(QStringLiteral("pdfinfo"), {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Gives an invalid size, not 0 by 0, when pdfinfo prints no such line.
QSizeF PageSizePoints(const QString &pdf)
{
    const QString info = RunProgram("pdfinfo", {pdf});
    const auto m = QRegularExpression("Page size:\\s+([\\d.]+) x ([\\d.]+) pts").match(info);
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

namespace {

struct TextLine {
    QString text;
    double top = 0;
    double height = 0;
};

// The page's lines without its page number and running head: the lines at
// its top and foot set smaller than most of the book's text.
QStringList RunningLines(QList<TextLine> lines, double bodyHeight)
{
    const auto byTop = [](const TextLine &a, const TextLine &b) { return a.top < b.top; };
    // The stable sort keeps pdftotext's order for lines with the same top.
    std::stable_sort(lines.begin(), lines.end(), byTop);
    // At most one line goes from each end, and never the last one left, so a page with a single
    // small line keeps it. With a body height of 12, lines lower than 10.8 are dropped.
    if (lines.size() > 1 && lines.last().height < bodyHeight * 0.9)
        lines.removeLast();
    if (lines.size() > 1 && lines.first().height < bodyHeight * 0.9)
        lines.removeFirst();
    QStringList out;
    for (const TextLine &line : lines)
        out << line.text;
    return out;
}

} // namespace

QString PdfText(const QString &pdf)
{
    QXmlStreamReader xml(RunProgram(QStringLiteral("pdftotext"), {QStringLiteral("-bbox-layout"), pdf, QStringLiteral("-")}));
    QList<QList<TextLine>> pages;
    QMap<int, int> heights;  // in tenths of a point, by words
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"page") {
            pages.append(QList<TextLine>());
        } else if (xml.name() == u"line" && !pages.isEmpty()) {
            // The line starts without text; the word elements nested in it follow and fill it.
            TextLine line;
            line.top = xml.attributes().value(QStringLiteral("yMin")).toDouble();
            line.height = xml.attributes().value(QStringLiteral("yMax")).toDouble() - line.top;
            pages.last().append(line);
        } else if (xml.name() == u"word" && !pages.isEmpty() && !pages.last().isEmpty()) {
            TextLine &line = pages.last().last();
            line.text += (line.text.isEmpty() ? QString() : QStringLiteral(" ")) + xml.readElementText();
            // Counting words rather than lines lets full body lines outweigh short headings. A
            // height of 13.84 is counted under 138.
            ++heights[qRound(line.height * 10)];
        }
    }
    int bodyHeight = 0;
    for (auto it = heights.cbegin(); it != heights.cend(); ++it) {
        // Keys come in ascending order and only a higher count replaces the choice, so a tie goes
        // to the smaller height.
        if (it.value() > heights.value(bodyHeight))
            bodyHeight = it.key();
    }
    QString text;
    bool runsOn = false;
    for (const QList<TextLine> &page : pages) {
        for (const QString &line : RunningLines(page, bodyHeight / 10.0)) {
            // A hyphen after a letter at a line's end breaks a word in two.
            runsOn = line.size() > 1 && line.endsWith(u'-') && line[line.size() - 2].isLetter();
            // Without hyphen and line end, "exam-" and "ple" become "example".
            text += runsOn ? line.chopped(1) : line + u'\n';
        }
        // A word broken across pages must join too, so no '\f' is written there and the text can
        // hold fewer of them than the PDF has pages.
        if (!runsOn)
            text += u'\f';
    }
    return text;
}

QStringList PdfWords(const QString &pdf)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return PdfText(pdf).split(space, Qt::SkipEmptyParts);
}

int ImageCount(const QString &pdf)
{
    int images = 0;
    const QStringList lines = RunProgram("pdfimages", {"-list", pdf}).split('\n');
    // The list opens with a heading and a rule. The third column is the type, so masks such as
    // "smask" are not counted.
    for (const QString &line : lines.mid(2)) {
        const QStringList cols = line.split(' ', Qt::SkipEmptyParts);
        if (cols.size() > 2 && cols[2] == "image")
            ++images;
    }
    return images;
}

bool RendererTellsPages()
{
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("page.html"));
    WriteAll(page, "<html><body><p>One page.</p></body></html>");
    QProcess renderer;
    // Merged so that the message is found whichever output it is written to.
    renderer.setProcessChannelMode(QProcess::MergedChannels);
    renderer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/core/wkhtmltopdf"),
                   {QStringLiteral("--page-width"), QStringLiteral("210"), QStringLiteral("--page-height"),
                    QStringLiteral("297"), page, dir.filePath(QStringLiteral("page.pdf"))});
    renderer.waitForFinished(60000);
    return renderer.readAll().contains("pages 1");
}
