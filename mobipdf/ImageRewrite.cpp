#include "ImageRewrite.h"

#include "Paths.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>

namespace {

// One rewritten reference: the list entry and the value as the page wrote it.
// They differ only where the page said ".GIF".
struct GifRef
{
    QByteArray entry;
    QByteArray asWritten;
};

QByteArray JpegValue(const QByteArray &entry)
{
    QByteArray value = entry;
    value.replace(".gif", ".jpg");
    return "__" + value;
}

void RewriteRefs(QByteArray &html, QList<GifRef> &refs)
{
    static const QByteArray kPattern = "src=\"";
    qsizetype pos = 0;
    for (;;) {
        const qsizetype found = html.indexOf(kPattern, pos);
        if (found < 0)
            return;
        const qsizetype start = found + kPattern.size();
        const qsizetype close = html.indexOf('"', start);
        if (close < 0)
            return;
        const QByteArray value = html.mid(start, close - start);
        QByteArray entry = value;
        entry.replace(".GIF", ".gif");
        if (!entry.contains(".gif")) {
            pos = start;
            continue;
        }
        refs.append({entry, value});
        const QByteArray newValue = JpegValue(entry);
        html.replace(start, value.size(), newValue);
        pos = start + newValue.size() + 1;
    }
}

QString PathIn(const QString &folder, const QByteArray &name)
{
    return folder + QLatin1Char('/') + QString::fromUtf8(name);
}

// The file system tells case apart, so the page's own spelling is tried
// before the folded one.
QImage LoadGif(const QString &folder, const GifRef &ref)
{
    QImage image(PathIn(folder, ref.asWritten));
    if (image.isNull() && ref.asWritten != ref.entry)
        image.load(PathIn(folder, ref.entry));
    return image;
}

// JPEG holds no transparency: see-through pixels show the white page.
QImage OnWhite(const QImage &image)
{
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

void ConvertRefs(const QString &pageFolder, const QList<GifRef> &refs)
{
    for (const GifRef &ref : refs) {
        const QImage image = LoadGif(pageFolder, ref);
        if (image.isNull())
            continue;
        OnWhite(image).save(PathIn(pageFolder, JpegValue(ref.entry)), "JPEG");
    }
}

} // namespace

QString ReplaceGifImages(const QString &htmlPath)
{
    const QString pageFolder = FolderPart(htmlPath);
    const QString newPath = pageFolder + QStringLiteral("/new_") + FileNamePart(htmlPath);

    QFile page(htmlPath);
    if (!page.open(QIODevice::ReadOnly))
        return QString();
    QByteArray html = page.readAll();
    // A page cut short by a read error would render as a truncated book.
    if (page.error() != QFileDevice::NoError)
        return QString();
    page.close();

    QList<GifRef> refs;
    RewriteRefs(html, refs);
    ConvertRefs(pageFolder, refs);

    QSaveFile out(newPath);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(html);
        out.commit();
    }
    return newPath;
}

void RewriteImageRefs(QByteArray &html, QList<QByteArray> &gifList)
{
    QList<GifRef> refs;
    RewriteRefs(html, refs);
    for (const GifRef &ref : refs)
        gifList.append(ref.entry);
}

void ConvertGifsToJpeg(const QString &pageFolder, QList<QByteArray> gifList)
{
    QList<GifRef> refs;
    for (const QByteArray &entry : gifList)
        refs.append({entry, entry});
    ConvertRefs(pageFolder, refs);
}
