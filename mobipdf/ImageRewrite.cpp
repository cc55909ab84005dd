#include "ImageRewrite.h"

#include "FileCopy.h"
#include "Paths.h"
#include "PictureSize.h"
#include "SystemError.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

namespace {

// One rewritten reference: the list entry and the value as the page wrote it.
// They differ only where the page said ".GIF". The attribute, src="..."
// with its new value, spans [attributeStart, attributeEnd) of the new text.
struct GifRef
{
    QByteArray entry;
    QByteArray asWritten;
    qsizetype attributeStart = 0;
    qsizetype attributeEnd = 0;
};

enum class JpegCopy { Written, NotMade, OverBudget };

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
        const QByteArray newValue = JpegValue(entry);
        html.replace(start, value.size(), newValue);
        pos = start + newValue.size() + 1;
        refs.append({entry, value, found, pos});
    }
}

QString PathIn(const QString &folder, const QByteArray &name)
{
    return folder + QLatin1Char('/') + QString::fromUtf8(name);
}

// The file system tells case apart, so the page's own spelling is tried
// before the folded one.
QByteArray ReadGif(const QString &folder, const GifRef &ref)
{
    QFile file(PathIn(folder, ref.asWritten));
    if (!file.open(QIODevice::ReadOnly) && ref.asWritten != ref.entry) {
        file.setFileName(PathIn(folder, ref.entry));
        file.open(QIODevice::ReadOnly);
    }
    return file.isOpen() ? file.readAll() : QByteArray();
}

// JPEG holds no transparency: see-through pixels show the white page. Done
// in place, so a large picture is held in memory once.
void FlattenOnWhite(QImage &image)
{
    if (!image.hasAlphaChannel()) {
        image.convertTo(QImage::Format_RGB32);
        return;
    }
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int clear = 255 - qAlpha(line[x]);
            line[x] = qRgb(qRed(line[x]) + clear, qGreen(line[x]) + clear, qBlue(line[x]) + clear);
        }
    }
    image.reinterpretAsFormat(QImage::Format_RGB32);
}

// Qt gives a GIF's first frame as its size but decodes its whole logical
// screen, so the header is read first: a picture over the budget is not
// decoded at all, and the allocation limit stands behind that.
// A copy that cannot be written (a full disk) says why in writeError.
JpegCopy ConvertRef(const QString &pageFolder, const GifRef &ref, QString &writeError)
{
    QByteArray data = ReadGif(pageFolder, ref);
    if (data.isEmpty())
        return JpegCopy::NotMade;
    const auto size = ReadPictureSize(std::string_view(data.constData(), size_t(data.size())));
    if (size && !FitsPictureBudget(*size))
        return JpegCopy::OverBudget;
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(int((kPicturePixelBudget * kDecodedBytesPerPixel) >> 20) + 1);
    QImage image;
    if (!reader.read(&image))
        return JpegCopy::NotMade;
    FlattenOnWhite(image);
    QByteArray jpeg;
    QBuffer encoded(&jpeg);
    encoded.open(QIODevice::WriteOnly);
    if (!image.save(&encoded, "JPEG"))
        return JpegCopy::NotMade;
    if (const int error = WriteWholeFile(PathIn(pageFolder, JpegValue(ref.entry)), jpeg)) {
        writeError = SystemErrorText(error);
        return JpegCopy::NotMade;
    }
    return JpegCopy::Written;
}

// Stops at the first copy that cannot be written: the page will not be.
QList<JpegCopy> ConvertRefs(const QString &pageFolder, const QList<GifRef> &refs,
                            QString &writeError)
{
    QList<JpegCopy> copies;
    for (const GifRef &ref : refs) {
        if (writeError.isEmpty())
            copies.append(ConvertRef(pageFolder, ref, writeError));
        else
            copies.append(JpegCopy::NotMade);
    }
    return copies;
}

// A picture too large to decode leaves the page: its src attribute goes, so
// no renderer shows a broken picture in its place.
void DropRefs(QByteArray &html, const QList<GifRef> &refs, const QList<JpegCopy> &copies)
{
    for (qsizetype i = refs.size() - 1; i >= 0; --i) {
        const GifRef &ref = refs[i];
        const bool afterBlank = ref.attributeStart > 0
                                && QByteArrayView(" \t\r\n").contains(html[ref.attributeStart - 1]);
        if (copies[i] == JpegCopy::OverBudget && afterBlank)
            html.remove(ref.attributeStart - 1, ref.attributeEnd - ref.attributeStart + 1);
    }
}

} // namespace

QString ReplaceGifImages(const QString &htmlPath, QString *writeError)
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
    QString error;
    DropRefs(html, refs, ConvertRefs(pageFolder, refs, error));

    // The caller learns of a failed write by the missing page: never leave
    // one cut short in its place.
    if (error.isEmpty()) {
        if (const int writeFailure = WriteWholeFile(newPath, html))
            error = SystemErrorText(writeFailure);
    }
    if (writeError)
        *writeError = error;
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
    QString ignored;
    for (const GifRef &ref : refs)
        ConvertRef(pageFolder, ref, ignored);
}
