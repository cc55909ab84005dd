/*
 * Writes GIF files byte by byte from 8-bit indexed images: a screen header with one colour table,
 * a run of blocks for each frame, and a closing ';'. Still and animated files go through the same
 * two writers. Frames carry no table of their own, so the first image's table colours them all.
 */
#include "GifFixture.h"

#include <QFile>

namespace {

// Low byte first, as GIF stores its numbers: 300 becomes 0x2c 0x01.
void Put16(QByteArray &out, int value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

// LZW with 9-bit codes only: every pixel is sent as a literal and the table
// is cleared before it could grow past 9 bits.
QByteArray LzwLiterals(const QImage &image)
{
    // With 8-bit pixels, codes 0 to 255 are the colour indexes themselves, and the first free
    // table entry is 258.
    const int clearCode = 256;
    const int endCode = 257;
    QByteArray bits;
    quint32 acc = 0;
    int accBits = 0;
    // Packs codes from the lowest bit up. The opening 256 gives a byte 0x00 and leaves one set
    // bit; a following 5 joins it as 5 * 2 + 1, so the next byte is 0x0b.
    auto put = [&](int code) {
        acc |= quint32(code) << accBits;
        accBits += 9;
        while (accBits >= 8) {
            bits.append(char(acc & 0xff));
            acc >>= 8;
            accBits -= 8;
        }
    };
    int sinceClear = 0;
    put(clearCode);
    for (int y = 0; y < image.height(); ++y) {
        const uchar *line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            // A decoder adds a table entry for each literal after the first, so 100 of them fill
            // 258 to 356. That stays below 512, where codes would widen to 10 bits and the fixed
            // width here would be misread.
            if (sinceClear == 100) {
                put(clearCode);
                sinceClear = 0;
            }
            put(line[x]);
            ++sinceClear;
        }
    }
    put(endCode);
    // The last code seldom ends on a byte boundary; its remaining bits go out padded with zeros.
    if (accBits > 0)
        bits.append(char(acc & 0xff));
    return bits;
}

int TransparentIndex(const QImage &indexed)
{
    const QList<QRgb> colours = indexed.colorTable();
    int transparent = -1;
    for (int i = 0; i < colours.size(); ++i) {
        // GIF can name one transparent index, so with several such colours the last one wins; -1
        // means none.
        if (qAlpha(colours[i]) == 0)
            transparent = i;
    }
    return transparent;
}

void PutScreen(QByteArray &out, const QImage &first)
{
    out.append("GIF89a");
    Put16(out, first.width());
    Put16(out, first.height());
    out.append(char(0xf7)); // global table of 256 entries
    out.append('\0');
    out.append('\0');
    const QList<QRgb> colours = first.colorTable();
    // The flag byte above promises 256 entries, so a shorter table is filled up with black.
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < colours.size() ? colours[i] : qRgb(0, 0, 0);
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
}

// A graphic control block when the frame needs one, then the frame itself.
void PutFrame(QByteArray &out, const QImage &indexed, int delayCs, bool control)
{
    const int transparent = TransparentIndex(indexed);
    if (control || transparent >= 0) {
        out.append("\x21\xf9\x04", 3);
        // Disposal 2 (restore to background) keeps the frames apart.
        out.append(char((control ? 0x08 : 0) | (transparent >= 0 ? 0x01 : 0)));
        Put16(out, delayCs);
        out.append(char(transparent >= 0 ? transparent : 0));
        out.append('\0');
    }
    out.append(',');
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, indexed.width());
    Put16(out, indexed.height());
    out.append('\0');
    out.append(char(8));
    const QByteArray data = LzwLiterals(indexed);
    // A block's length is a single byte, so 600 bytes go out as 255, 255 and 90; the zero length
    // after the loop ends the data.
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    out.append('\0');
}

} // namespace

QByteArray EncodeGif(const QImage &indexed)
{
    QByteArray out;
    PutScreen(out, indexed);
    PutFrame(out, indexed, 0, false);
    out.append(';');
    return out;
}

QByteArray EncodeAnimatedGif(const QList<QImage> &frames, int delayMs)
{
    QByteArray out;
    if (frames.isEmpty())
        return out;
    PutScreen(out, frames.first());
    // The length is given because the literal holds zero bytes, at which a plain append would
    // stop.
    out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19); // loop forever
    for (const QImage &frame : frames)
        PutFrame(out, frame, delayMs / 10, true);
    out.append(';');
    return out;
}

QImage MakeGifPicture(int w, int h, bool withHole)
{
    QImage image(w, h, QImage::Format_Indexed8);
    image.setColorTable({qRgb(255, 0, 0), withHole ? qRgba(0, 0, 0, 0) : qRgb(0, 0, 255)});
    for (int y = 0; y < h; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < w; ++x)
            line[x] = x < w / 2 ? 0 : 1;
    }
    return image;
}

bool WriteGif(const QString &path, const QImage &indexed)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(EncodeGif(indexed)) >= 0 && file.flush();
}
