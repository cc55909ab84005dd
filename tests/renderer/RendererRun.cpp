/*
 * Runs the renderer as a child process and collects its output and exit code, and builds the HTML
 * pages and PNG pictures to feed it. RenderPage goes through RunRenderer, which blocks until the
 * child ends or its time is up. Both PNG builders hand one row to RowsPng, which repeats it and
 * wraps the result in checksummed chunks.
 */
#include "RendererRun.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtEndian>

#include <sys/resource.h>

QString RendererPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/core/wkhtmltopdf");
}

RendererRun RunRenderer(const QStringList &arguments, int timeoutMs, qint64 addressSpace)
{
    QProcess process;
    if (addressSpace > 0) {
        // Runs in the child between fork and exec, so the limit binds the renderer and not the
        // test program.
        process.setChildProcessModifier([addressSpace] {
            const rlimit limit{rlim_t(addressSpace), rlim_t(addressSpace)};
            setrlimit(RLIMIT_AS, &limit);
        });
    }
    process.start(RendererPath(), arguments);
    RendererRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Reaps the killed child; the run returned has exitCode -1 and no output.
        process.waitForFinished();
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}

RendererRun RenderPage(const QString &page, const QString &pdf, int widthMm, int heightMm)
{
    return RunRenderer({QStringLiteral("--page-width"), QString::number(widthMm), QStringLiteral("--page-height"),
                        QString::number(heightMm), page, pdf});
}

QByteArray HtmlPage(const QByteArray &body, const QByteArray &head)
{
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n" + head + "</head>\n<body>\n" + body
           + "\n</body>\n</html>\n";
}

namespace {

quint32 Crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray Chunk(const char *type, const QByteArray &data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    // The checksum covers the type and the data, but not the length.
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(Crc32(body), crc.data());
    return chunk + body + crc;
}

// A PNG of height equal rows; depth and kind as the PNG header gives them.
QByteArray RowsPng(int width, int height, char depth, char kind, const QByteArray &row)
{
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = depth;
    header[9] = kind;
    QByteArray rows;
    rows.reserve((row.size() + 1) * height);
    // Each row starts with a filter byte, and 0 means unfiltered.
    for (int y = 0; y < height; ++y)
        rows += QByteArray(1, '\0') + row;
    // qCompress puts the length in front of a zlib stream; PNG wants the stream.
    const QByteArray stream = qCompress(rows, 9).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + Chunk("IDAT", stream)
           + Chunk("IEND", QByteArray());
}

} // namespace

QByteArray BlankBitmapPng(int width, int height)
{
    // The row is rounded up to whole bytes: 10 pixels take (10 + 7) / 8 = 2.
    return RowsPng(width, height, 1, 0, QByteArray((width + 7) / 8, char(0xFF)));
}

QByteArray PlainColourPng(int width, int height, quint32 rgb)
{
    const char pixel[3] = {char(rgb >> 16), char(rgb >> 8), char(rgb)};
    return RowsPng(width, height, 8, 2, QByteArray(pixel, 3).repeated(width));
}
