#include "PdfTools.h"

#include "TestFiles.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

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

QSizeF PageSizePoints(const QString &pdf)
{
    const QString info = RunProgram("pdfinfo", {pdf});
    const auto m = QRegularExpression("Page size:\\s+([\\d.]+) x ([\\d.]+) pts").match(info);
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

QString PdfText(const QString &pdf)
{
    return RunProgram(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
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
    renderer.setProcessChannelMode(QProcess::MergedChannels);
    renderer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/core/wkhtmltopdf"),
                   {QStringLiteral("--page-width"), QStringLiteral("210"), QStringLiteral("--page-height"),
                    QStringLiteral("297"), page, dir.filePath(QStringLiteral("page.pdf"))});
    renderer.waitForFinished(60000);
    return renderer.readAll().contains("pages 1");
}
