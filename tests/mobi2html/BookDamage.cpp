/*
 * Builds books and images that are well formed enough to be opened but carry extreme or
 * inconsistent values, as input for tests. For books, BookRecords cuts a written book into its
 * records, a caller changes or adds some, and Database joins them again under a new record table.
 * The image builders write headers that claim the requested size, with little or no pixel data
 * behind them. Byte order follows the format: big-endian for the book and PNG, little-endian for
 * GIF and BMP.
 */
#include "BookDamage.h"

#include "BookWriter.h"

#include <QColor>

namespace {

void AppendBig16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xff));
}

void AppendBig32(QByteArray &out, quint32 value)
{
    AppendBig16(out, quint16(value >> 16));
    AppendBig16(out, quint16(value & 0xffff));
}

// Keeps only the low 16 bits: 300 (0x012c) is written as 2c 01.
void AppendLittle16(QByteArray &out, int value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

// The CRC that PNG uses, computed bit by bit with no table. The mask 0 - (crc & 1) is all ones
// when the lowest bit is set and zero otherwise, so the polynomial is applied only when a one is
// shifted out.
quint32 Crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= uchar(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length counts the data alone, while the CRC covers type and data together; hence the
// separate body.
QByteArray PngChunk(const char *type, const QByteArray &data)
{
    QByteArray out;
    AppendBig32(out, quint32(data.size()));
    const QByteArray body = QByteArray(type) + data;
    out += body;
    AppendBig32(out, Crc32(body));
    return out;
}

// Where the MOBI header's HUFF/CDIC record number lies, from its magic.
constexpr int HuffRecordField = 0x60;

} // namespace

// A record reaches to the start of the next one, and the last to the end of the file. Offsets 100
// and 150 in a file of 180 bytes give records of 50 and 30 bytes.
QList<QByteArray> BookRecords(const WrittenBook &book)
{
    QList<QByteArray> records;
    const QList<quint32> &offsets = book.layout.recordOffsets;
    for (qsizetype i = 0; i < offsets.size(); ++i) {
        const qsizetype end = i + 1 < offsets.size() ? offsets[i + 1] : book.bytes.size();
        records.append(book.bytes.mid(offsets[i], end - offsets[i]));
    }
    return records;
}

QByteArray Database(const QByteArray &original, const QList<QByteArray> &records)
{
    QByteArray out = original.left(76);
    AppendBig16(out, quint16(records.size()));
    // The data starts after 78 bytes of header, 8 bytes per record and 2 bytes of padding: with 3
    // records at 78 + 24 + 2 = 104. Computing the offsets anew lets a caller change the size and
    // number of records.
    quint32 offset = quint32(78 + 8 * records.size() + 2);
    for (qsizetype i = 0; i < records.size(); ++i) {
        AppendBig32(out, offset);
        AppendBig32(out, quint32(2 * i));
        offset += quint32(records[i].size());
    }
    AppendBig16(out, 0);
    for (const QByteArray &record : records)
        out += record;
    return out;
}

// A code of length 0 uses up no input, so a decoder that simply advances by the code length would
// stay at the same bit.
QByteArray WithZeroLengthHuffmanCodes(const WrittenBook &book)
{
    QByteArray huff("HUFF");
    AppendBig32(huff, 24);
    AppendBig32(huff, 24);              // the 256 prefix entries
    AppendBig32(huff, 24 + 256 * 4);    // the 32 code ranges
    AppendBig32(huff, 0);
    AppendBig32(huff, 0);
    for (int i = 0; i < 256; ++i)
        AppendBig32(huff, 0x80);        // a final code of length 0
    for (int i = 0; i < 32; ++i) {
        AppendBig32(huff, 0);
        AppendBig32(huff, 0);
    }
    // Header and tables take 24 + 1024 + 256 = 1304 bytes, so 1280 zeros follow.
    huff.append(QByteArray(2584 - huff.size(), '\0'));  // libmobi's least HUFF size

    QByteArray cdic("CDIC");
    AppendBig32(cdic, 16);
    AppendBig32(cdic, 1);               // one symbol
    AppendBig32(cdic, 1);               // of a 1-bit index
    AppendBig16(cdic, 2);               // at offset 2
    AppendBig16(cdic, 0x8001);          // stored plain, 1 byte
    cdic.append('a');

    QList<QByteArray> records = BookRecords(book);
    const int huffRecord = book.layout.endRecord;
    // Both go in at the same position, the later one in front, so HUFF ends up at huffRecord and
    // CDIC directly after it.
    records.insert(huffRecord, cdic);
    records.insert(huffRecord, huff);
    // Taken only after the inserts, which may move the list's elements and leave an earlier
    // reference dangling.
    QByteArray &zero = records[0];
    PutBig16(zero, 0, 17480);           // HUFF/CDIC compression
    // The layout gives the header's position in the file; PutBig32 needs it relative to record 0.
    const qsizetype mobi = book.layout.mobiHeader - book.layout.recordOffsets[0];
    PutBig32(zero, mobi + HuffRecordField, quint32(huffRecord));
    PutBig32(zero, mobi + HuffRecordField + 4, 2);
    return Database(book.bytes, records);
}

QByteArray PngBomb(int width, int height)
{
    // One filter byte plus the pixels at 8 to a byte, rounded up: a width of 10 gives 1 + 2 = 3
    // bytes. Zeros mean no filter and black pixels, which compress to very little.
    const qsizetype rowBytes = 1 + (width + 7) / 8;
    const QByteArray pixels(rowBytes * height, '\0');
    QByteArray header;
    AppendBig32(header, quint32(width));
    AppendBig32(header, quint32(height));
    // The explicit length is needed because the text contains zero bytes, at which a plain append
    // would stop.
    header.append("\x01\x00\x00\x00\x00", 5); // 1-bit grey
    QByteArray png("\x89PNG\r\n\x1a\n");
    png += PngChunk("IHDR", header);
    png += PngChunk("IDAT", qCompress(pixels, 9).mid(4)); // the zlib stream without Qt's length
    png += PngChunk("IEND", {});
    return png;
}

// The screen size claims width by height, while the only image in the file is 1 by 1 pixel.
QByteArray GifBomb(int width, int height)
{
    QByteArray gif("GIF89a");
    AppendLittle16(gif, width);
    AppendLittle16(gif, height);
    gif.append("\x80\x00\x00", 3);                      // two colours
    gif.append("\x00\x00\x00\xff\xff\xff", 6);
    gif.append(",\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    gif.append("\x02\x02\x44\x01\x00", 5);              // one pixel
    gif.append(';');
    return gif;
}

// Changes the size in the frame header of a real 16 by 16 picture and leaves its compressed data
// as it was.
QByteArray JpegClaiming(int width, int height)
{
    QByteArray jpeg = MakeJpeg(16, 16, QColor(200, 30, 30));
    for (qsizetype at = 2; at + 9 < jpeg.size();) {
        const uchar marker = uchar(jpeg[at + 1]);
        if (marker >= 0xc0 && marker <= 0xc2) {
            PutBig16(jpeg, at + 5, quint16(height));
            PutBig16(jpeg, at + 7, quint16(width));
            break;
        }
        // A segment's length includes its own two bytes but not the two of the marker: a length of
        // 16 moves on by 18.
        at += 2 + ((uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]));
    }
    return jpeg;
}

// Consists of headers only, 14 + 40 = 54 bytes, with no pixels after them. That is why the file
// size and the start of the pixels are both 54.
QByteArray BmpClaiming(int width, int height)
{
    QByteArray bmp("BM");
    bmp.append(QByteArray(12, '\0'));
    bmp.append("\x28\x00\x00\x00", 4);
    for (const int value : {width, height}) {
        AppendLittle16(bmp, value & 0xffff);
        AppendLittle16(bmp, (value >> 16) & 0xffff);
    }
    bmp.append("\x01\x00\x18\x00", 4);                  // one plane, 24 bits
    bmp.append(QByteArray(24, '\0'));
    for (int i = 0; i < 4; ++i)                         // the file's size, as libmobi checks
        bmp[2 + i] = char((bmp.size() >> (8 * i)) & 0xff);
    bmp[10] = 54;                                       // where the pixels start
    return bmp;
}
