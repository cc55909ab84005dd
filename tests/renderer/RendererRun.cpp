#include "RendererRun.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtEndian>

QString RendererPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/core/wkhtmltopdf");
}

RendererRun RunRenderer(const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.start(RendererPath(), arguments);
    RendererRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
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
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray Chunk(const char *type, const QByteArray &data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(Crc32(body), crc.data());
    return chunk + body + crc;
}

} // namespace

QByteArray BlankBitmapPng(int width, int height)
{
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 1;  // bit depth
    header[9] = 0;  // greyscale
    const QByteArray row = QByteArray(1, '\0') + QByteArray((width + 7) / 8, char(0xFF));
    QByteArray rows;
    rows.reserve(row.size() * height);
    for (int y = 0; y < height; ++y)
        rows += row;
    // qCompress puts the length in front of a zlib stream; PNG wants the stream.
    const QByteArray stream = qCompress(rows, 9).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + Chunk("IDAT", stream)
           + Chunk("IEND", QByteArray());
}
