#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs core/wkhtmltopdf, the renderer beside the test program.
struct RendererRun {
    int exitCode = -1;  // -1 when it did not end normally
    QByteArray out;
    QByteArray err;

    // stderr held exactly one line.
    bool oneErrorLine() const { return err.count('\n') == 1 && err.endsWith('\n') && err.size() > 1; }
};

QString RendererPath();
// addressSpace, when above 0, is the renderer's address space limit in bytes,
// lower than its own.
RendererRun RunRenderer(const QStringList &arguments, int timeoutMs = 120000, qint64 addressSpace = 0);
RendererRun RenderPage(const QString &page, const QString &pdf, int widthMm = 210, int heightMm = 297);

// A whole page around the body's markup.
QByteArray HtmlPage(const QByteArray &body, const QByteArray &head = QByteArray());

// A plain PNG written byte by byte: one bit per pixel, all white, of any
// size without holding its pixels in memory.
QByteArray BlankBitmapPng(int width, int height);
// A PNG of one colour (0xRRGGBB), eight bits a channel.
QByteArray PlainColourPng(int width, int height, quint32 rgb);
