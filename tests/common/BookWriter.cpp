#include "BookWriter.h"

#include "GifFixture.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QRegularExpression>

namespace {

constexpr int TextRecordSize = 4096;
constexpr quint32 NotSet = 0xffffffff;
constexpr quint32 MobiHeaderLength = 0xe8;
constexpr quint32 PalmDocHeaderLength = 16;
// Trailing entries: bit 0 the multibyte overlap, bit 1 an indexing entry.
constexpr quint16 MultibyteEntry = 0x1;
constexpr quint16 IndexingEntry = 0x2;
const QByteArray EndOfFile("\xe9\x8e\r\n", 4);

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

void PadTo4(QByteArray &out)
{
    while (out.size() % 4)
        out.append('\0');
}

// Windows-1252 for the code points 0x80..0x9f, where it differs from Latin-1.
const char16_t Cp1252High[32] = {
    0x20ac, 0, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017d, 0, 0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0, 0x017e, 0x0178};

// A character outside the code page becomes a character reference, as a
// book maker would write it.
QByteArray EncodeCp1252(const QString &text)
{
    QByteArray out;
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x80 || (c >= 0xa0 && c <= 0xff)) {
            out.append(char(c));
            continue;
        }
        int code = -1;
        for (int i = 0; i < 32 && code < 0; ++i) {
            if (Cp1252High[i] && Cp1252High[i] == c)
                code = 0x80 + i;
        }
        if (code >= 0)
            out.append(char(code));
        else
            out.append("&#" + QByteArray::number(quint32(c)) + ';');
    }
    return out;
}

QByteArray Encode(const QString &text, BookSpec::Encoding encoding)
{
    return encoding == BookSpec::Encoding::Utf8 ? text.toUtf8() : EncodeCp1252(text);
}

// The text with its markers resolved; the targets' offsets go to layout.
QByteArray ResolveMarkers(const BookSpec &spec, BookLayout &layout)
{
    static const QRegularExpression marker(QStringLiteral("%%(target|filepos):([^%]+)%%"));
    QByteArray text;
    QList<QPair<qsizetype, QString>> links;
    qsizetype done = 0;
    for (auto it = marker.globalMatch(spec.markup); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        text += Encode(spec.markup.mid(done, m.capturedStart() - done), spec.encoding);
        done = m.capturedEnd();
        if (m.captured(1) == QLatin1String("target")) {
            layout.targets.insert(m.captured(2), quint32(text.size()));
        } else {
            links.append({text.size(), m.captured(2)});
            text += "0000000000";
        }
    }
    text += Encode(spec.markup.mid(done), spec.encoding);
    for (const auto &[at, name] : links) {
        const QByteArray digits = QByteArray::number(layout.targets.value(name)).rightJustified(10, '0');
        text.replace(at, 10, digits);
    }
    return text;
}

// How many bytes after `end` complete the UTF-8 character that starts before it.
int Utf8Overlap(const QByteArray &text, qsizetype end)
{
    int overlap = 0;
    while (end + overlap < text.size() && (uchar(text[end + overlap]) & 0xc0) == 0x80)
        ++overlap;
    return overlap;
}

QByteArray TextRecord(const BookSpec &spec, const QByteArray &text, qsizetype start, quint16 flags)
{
    const qsizetype end = qMin(text.size(), start + TextRecordSize);
    const QByteArray chunk = text.mid(start, end - start);
    QByteArray record = spec.compression == BookSpec::Compression::PalmDoc ? PalmDocCompress(chunk) : chunk;
    if (flags & MultibyteEntry) {
        // The rest of a character cut at the record's end, then its length.
        const int overlap = Utf8Overlap(text, end);
        record += text.mid(end, overlap);
        record.append(char(overlap));
    }
    if (flags & IndexingEntry)
        record.append(char(0x81)); // an empty entry: its size, 1, with the stop bit
    return record;
}

QByteArray ExthRecord(quint32 tag, const QByteArray &data)
{
    QByteArray out;
    AppendBig32(out, tag);
    AppendBig32(out, quint32(data.size() + 8));
    return out + data;
}

QByteArray Big32Bytes(quint32 value)
{
    QByteArray out;
    AppendBig32(out, value);
    return out;
}

// The EXTH block; each record's offset within it goes to offsets.
QByteArray Exth(const BookSpec &spec, QMap<quint32, QList<quint32>> &offsets)
{
    QList<QPair<quint32, QByteArray>> records;
    for (const QString &author : spec.authors)
        records.append({100, Encode(author, spec.encoding)});
    for (const QString &subject : spec.subjects)
        records.append({105, Encode(subject, spec.encoding)});
    if (spec.coverPicture >= 0)
        records.append({201, Big32Bytes(quint32(spec.coverPicture))});
    if (spec.thumbnailPicture >= 0)
        records.append({202, Big32Bytes(quint32(spec.thumbnailPicture))});
    records.append({503, Encode(spec.title, spec.encoding)});
    if (!spec.language.isEmpty())
        records.append({524, spec.language.toUtf8()});

    QByteArray body;
    for (const auto &[tag, data] : records) {
        offsets[tag].append(quint32(12 + body.size()));
        body += ExthRecord(tag, data);
    }
    QByteArray out("EXTH");
    AppendBig32(out, quint32(12 + body.size()));
    AppendBig32(out, quint32(records.size()));
    out += body;
    PadTo4(out);
    return out;
}

QByteArray PalmDocHeader(const BookSpec &spec, const BookLayout &layout)
{
    QByteArray out;
    AppendBig16(out, spec.compression == BookSpec::Compression::PalmDoc ? 2 : 1);
    AppendBig16(out, 0);
    AppendBig32(out, quint32(layout.text.size()));
    AppendBig16(out, quint16(layout.textRecordCount));
    AppendBig16(out, TextRecordSize);
    AppendBig16(out, quint16(spec.encryption));
    AppendBig16(out, 0);
    return out;
}

QByteArray MobiHeader(const BookSpec &spec, const BookLayout &layout, quint32 fullNameOffset,
                      quint32 fullNameLength)
{
    QByteArray out("MOBI");
    AppendBig32(out, MobiHeaderLength);
    AppendBig32(out, 2); // a book
    AppendBig32(out, spec.encoding == BookSpec::Encoding::Utf8 ? 65001 : 1252);
    AppendBig32(out, 0x4e6f726c); // unique id
    AppendBig32(out, 6);          // format version
    for (int i = 0; i < 10; ++i)  // no dictionary or other indexes
        AppendBig32(out, NotSet);
    AppendBig32(out, quint32(layout.textRecordCount + 1)); // first record after the text
    AppendBig32(out, fullNameOffset);
    AppendBig32(out, fullNameLength);
    AppendBig32(out, spec.language.startsWith(QLatin1String("en")) ? 9 : 0); // locale
    AppendBig32(out, 0);
    AppendBig32(out, 0);
    AppendBig32(out, 6); // minimum reader version
    AppendBig32(out, quint32(layout.firstPictureRecord));
    for (int i = 0; i < 4; ++i) // no HUFF/CDIC, no DATP
        AppendBig32(out, 0);
    AppendBig32(out, spec.exth ? 0x50 : 0);
    out.append(QByteArray(32, '\0'));
    AppendBig32(out, NotSet);
    AppendBig32(out, NotSet); // no DRM data
    AppendBig32(out, 0);
    AppendBig32(out, 0);
    AppendBig32(out, 0);
    out.append(QByteArray(8, '\0'));
    AppendBig16(out, 1); // first and last content record
    AppendBig16(out, quint16(layout.endRecord - 1));
    AppendBig32(out, 1);      // one flow
    AppendBig32(out, NotSet); // no FCIS
    AppendBig32(out, 0);
    AppendBig32(out, NotSet); // no FLIS
    AppendBig32(out, 0);
    AppendBig32(out, 0);
    AppendBig32(out, 0);
    AppendBig32(out, NotSet); // no SRCS
    AppendBig32(out, 0);
    AppendBig32(out, NotSet);
    AppendBig32(out, NotSet);
    AppendBig16(out, 0);
    AppendBig16(out, layout.trailingFlags);
    AppendBig32(out, NotSet); // no table of contents index (NCX)
    Q_ASSERT(quint32(out.size()) == MobiHeaderLength);
    return out;
}

QByteArray RecordZero(const BookSpec &spec, BookLayout &layout)
{
    QByteArray record = PalmDocHeader(spec, layout);
    if (spec.format == BookSpec::Format::PalmDoc)
        return record;
    QMap<quint32, QList<quint32>> exthOffsets;
    const QByteArray exth = spec.exth ? Exth(spec, exthOffsets) : QByteArray();
    const QByteArray name = Encode(spec.title, spec.encoding);
    const quint32 nameOffset = PalmDocHeaderLength + MobiHeaderLength + quint32(exth.size());
    record += MobiHeader(spec, layout, nameOffset, quint32(name.size()));
    layout.mobiHeader = PalmDocHeaderLength;
    layout.exthHeader = spec.exth ? PalmDocHeaderLength + MobiHeaderLength : 0;
    for (auto it = exthOffsets.cbegin(); it != exthOffsets.cend(); ++it) {
        for (const quint32 offset : it.value())
            layout.exthRecords[it.key()].append(PalmDocHeaderLength + MobiHeaderLength + offset);
    }
    layout.fullName = nameOffset;
    record += exth;
    record += name;
    record.append(QByteArray(2, '\0'));
    PadTo4(record);
    return record;
}

// The database name: at most 31 bytes of ASCII, blanks as underscores.
QByteArray DatabaseName(const QString &title)
{
    QByteArray name;
    for (const QChar c : title) {
        if (name.size() == 31)
            break;
        name.append(c == u' ' ? '_' : c.unicode() < 0x80 && c.isPrint() ? char(c.unicode()) : '_');
    }
    return name.leftJustified(32, '\0');
}

QByteArray Database(const BookSpec &spec, const QList<QByteArray> &records, BookLayout &layout)
{
    QByteArray out = DatabaseName(spec.title);
    AppendBig16(out, 0);          // attributes
    AppendBig16(out, 0);          // version
    const quint32 created = 0xd8f4a100; // a fixed time keeps the books byte-for-byte the same
    AppendBig32(out, created);
    AppendBig32(out, created);
    AppendBig32(out, 0);          // last backup
    AppendBig32(out, 0);          // modification number
    AppendBig32(out, 0);          // no app info
    AppendBig32(out, 0);          // no sort info
    out += spec.format == BookSpec::Format::PalmDoc ? "TEXtREAd" : "BOOKMOBI";
    AppendBig32(out, quint32(2 * records.size() - 1)); // unique id seed
    AppendBig32(out, 0);          // no next record list
    AppendBig16(out, quint16(records.size()));
    quint32 offset = quint32(out.size() + 8 * records.size() + 2);
    for (int i = 0; i < records.size(); ++i) {
        layout.recordOffsets.append(offset);
        AppendBig32(out, offset);
        AppendBig32(out, quint32(2 * i)); // attributes 0, id 2i
        offset += quint32(records[i].size());
    }
    AppendBig16(out, 0); // the customary gap
    for (const QByteArray &record : records)
        out += record;
    return out;
}

} // namespace

WrittenBook WriteBook(const BookSpec &spec)
{
    WrittenBook book;
    BookLayout &layout = book.layout;
    layout.text = ResolveMarkers(spec, layout);
    layout.textRecordCount = int((layout.text.size() + TextRecordSize - 1) / TextRecordSize);
    layout.firstPictureRecord = layout.textRecordCount + 1;
    const bool mobi = spec.format == BookSpec::Format::Mobi6;
    layout.endRecord = layout.firstPictureRecord + (mobi ? int(spec.pictures.size()) : 0);
    if (mobi)
        layout.trailingFlags = IndexingEntry | (spec.encoding == BookSpec::Encoding::Utf8 ? MultibyteEntry : 0);

    QList<QByteArray> records{RecordZero(spec, layout)};
    for (int i = 0; i < layout.textRecordCount; ++i)
        records.append(TextRecord(spec, layout.text, qsizetype(i) * TextRecordSize, layout.trailingFlags));
    if (mobi)
        records += spec.pictures;
    records.append(EndOfFile);
    book.bytes = Database(spec, records, layout);
    if (layout.mobiHeader) {
        layout.mobiHeader += layout.recordOffsets[0];
        if (layout.exthHeader)
            layout.exthHeader += layout.recordOffsets[0];
        layout.fullName += layout.recordOffsets[0];
        for (QList<quint32> &offsets : layout.exthRecords) {
            for (quint32 &offset : offsets)
                offset += layout.recordOffsets[0];
        }
    }
    return book;
}

bool WriteBookFile(const QString &path, const BookSpec &spec)
{
    const QByteArray bytes = WriteBook(spec).bytes;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QString PictureRef(int pictureIndex)
{
    return QStringLiteral("recindex=\"%1\"").arg(pictureIndex + 1, 5, 10, QLatin1Char('0'));
}

void PutBig16(QByteArray &bytes, qsizetype at, quint16 value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value & 0xff);
}

void PutBig32(QByteArray &bytes, qsizetype at, quint32 value)
{
    PutBig16(bytes, at, quint16(value >> 16));
    PutBig16(bytes, at + 2, quint16(value & 0xffff));
}

quint32 GetBig32(const QByteArray &bytes, qsizetype at)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | uchar(bytes.at(at + i));
    return value;
}

namespace {

QByteArray EncodeImage(int width, int height, QColor colour, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

constexpr int MaxDistance = 2047;
constexpr int MinMatch = 3;
constexpr int MaxMatch = 10;

int MatchLength(const QByteArray &text, qsizetype from, qsizetype at)
{
    int length = 0;
    while (length < MaxMatch && at + length < text.size() && text[from + length] == text[at + length])
        ++length;
    return length;
}

// A byte that the decoder would take for a code, so it travels in a literal run.
bool NeedsRun(uchar c)
{
    return (c >= 0x01 && c <= 0x08) || c >= 0x80;
}

} // namespace

QByteArray MakeJpeg(int width, int height, QColor colour)
{
    return EncodeImage(width, height, colour, "JPG");
}

QByteArray MakePng(int width, int height, QColor colour)
{
    return EncodeImage(width, height, colour, "PNG");
}

// LZ77 as PalmDOC has it: a back-reference of 3 to 10 bytes up to 2047 bytes
// back, a blank and a letter in one byte, runs of 1 to 8 raw bytes, and
// plain bytes for the rest. Greedy over chains of earlier places that share
// the next three bytes, which is good enough for tests.
QByteArray PalmDocCompress(const QByteArray &text)
{
    QByteArray out;
    QHash<quint32, qsizetype> latest;                    // three bytes -> last place seen
    QList<qsizetype> previous(text.size(), -1);          // place -> the one before with the same bytes
    qsizetype indexed = 0;
    const auto key = [&text](qsizetype at) {
        return quint32(uchar(text[at])) << 16 | quint32(uchar(text[at + 1])) << 8 | uchar(text[at + 2]);
    };
    qsizetype at = 0;
    while (at < text.size()) {
        for (; indexed < at && indexed + MinMatch <= text.size(); ++indexed) {
            auto slot = latest.find(key(indexed));
            if (slot == latest.end()) {
                latest.insert(key(indexed), indexed);
            } else {
                previous[indexed] = *slot;
                *slot = indexed;
            }
        }
        int bestLength = 0;
        qsizetype bestFrom = 0;
        if (at + MinMatch <= text.size()) {
            qsizetype from = latest.value(key(at), -1);
            for (int tries = 0; from >= 0 && at - from <= MaxDistance && tries < 64; ++tries) {
                const int length = MatchLength(text, from, at);
                if (length > bestLength) {
                    bestLength = length;
                    bestFrom = from;
                }
                from = previous[from];
            }
        }
        if (bestLength >= MinMatch) {
            AppendBig16(out, quint16(0x8000 | ((at - bestFrom) << 3) | (bestLength - MinMatch)));
            at += bestLength;
            continue;
        }
        const uchar c = uchar(text[at]);
        if (c == ' ' && at + 1 < text.size() && uchar(text[at + 1]) >= 0x40 && uchar(text[at + 1]) <= 0x7f) {
            out.append(char(text[at + 1] ^ 0x80));
            at += 2;
        } else if (!NeedsRun(c)) {
            out.append(char(c));
            ++at;
        } else {
            int run = 1;
            while (run < 8 && at + run < text.size() && NeedsRun(uchar(text[at + run])))
                ++run;
            out.append(char(run));
            out += text.mid(at, run);
            at += run;
        }
    }
    return out;
}

QByteArray PalmDocDecompress(const QByteArray &data)
{
    QByteArray out;
    for (qsizetype at = 0; at < data.size();) {
        const uchar c = uchar(data[at++]);
        if (c >= 0xc0) {
            out.append(' ');
            out.append(char(c ^ 0x80));
        } else if (c >= 0x80) {
            if (at >= data.size())
                break;
            const int code = (c << 8) | uchar(data[at++]);
            const int distance = (code >> 3) & 0x7ff;
            for (int n = (code & 7) + MinMatch; n > 0 && distance > 0 && distance <= out.size(); --n)
                out.append(out[out.size() - distance]);
        } else if (c >= 0x01 && c <= 0x08) {
            out += data.mid(at, c);
            at += c;
        } else {
            out.append(char(c));
        }
    }
    return out;
}

namespace {

// Made-up words of three syllables, some with a letter beyond ASCII, all
// different, so a test can find each one.
QString SampleWord(int n)
{
    static const char *const syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "zu", "bé"};
    return QString::fromUtf8(syllables[n / 100 % 10]) + QString::fromUtf8(syllables[n / 10 % 10])
        + QString::fromUtf8(syllables[n % 10]);
}

QStringList WordRange(int from, int count)
{
    QStringList words;
    for (int n = from; n < from + count; ++n)
        words.append(SampleWord(n));
    return words;
}

QString Paragraph(const QStringList &words)
{
    return QStringLiteral("<p>") + words.join(u' ') + QStringLiteral("</p>\n");
}

QImage Frame(int width, int height, QRgb left, QRgb right)
{
    QImage image(width, height, QImage::Format_Indexed8);
    image.setColorTable({left, right});
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < width; ++x)
            line[x] = x < width / 2 ? 0 : 1;
    }
    return image;
}

} // namespace

QStringList SampleWords()
{
    QStringList words{"Contents", "Chapter", "One", "Chapter", "Two", "Chapter", "One"};
    words += WordRange(0, 300);
    words += WordRange(300, 200);
    words += QStringList{"Chapter", "Two"};
    words += WordRange(500, 250);
    words += QStringList{"Back", "to", "Chapter", "One"};
    return words;
}

BookSpec SampleBook()
{
    BookSpec spec;
    spec.title = QStringLiteral("The Sample Book");
    spec.authors = {QStringLiteral("Ada Writer"), QStringLiteral("Ben Penman")};
    spec.language = QStringLiteral("en");
    spec.subjects = {QStringLiteral("Testing")};
    spec.pictures = {
        MakeJpeg(300, 400, QColor(20, 40, 120)),                                // 0 cover
        MakeJpeg(60, 80, QColor(20, 40, 120)),                                  // 1 its thumbnail
        MakePng(200, 100, QColor(30, 150, 60)),                                 // 2
        EncodeGif(MakeGifPicture(120, 60, true)),                               // 3 half transparent
        EncodeAnimatedGif({Frame(80, 40, qRgb(250, 200, 0), qRgb(0, 0, 0)),     // 4 animated
                           Frame(80, 40, qRgb(0, 0, 0), qRgb(250, 200, 0))}, 200),
    };
    spec.coverPicture = 0;
    spec.thumbnailPicture = 1;
    spec.markup = QStringLiteral(
        "<html><head><guide><reference type=\"toc\" title=\"Contents\" filepos=%%filepos:toc%% />"
        "</guide></head><body>\n"
        "%%target:toc%%<h2>Contents</h2>\n"
        "<p><a filepos=%%filepos:one%%>Chapter One</a></p>\n"
        "<p><a filepos=%%filepos:two%%>Chapter Two</a></p>\n"
        "<mbp:pagebreak/>\n"
        "%%target:one%%<h1>Chapter One</h1>\n");
    spec.markup += Paragraph(WordRange(0, 300));
    spec.markup += QStringLiteral("<p align=\"center\"><img %1 /></p>\n").arg(PictureRef(2));
    spec.markup += Paragraph(WordRange(300, 200));
    spec.markup += QStringLiteral("<p><img %1 /> <img %2 /></p>\n").arg(PictureRef(3), PictureRef(4));
    spec.markup += QStringLiteral("<mbp:pagebreak/>\n%%target:two%%<h1>Chapter Two</h1>\n");
    spec.markup += Paragraph(WordRange(500, 250));
    spec.markup += QStringLiteral("<p><a filepos=%%filepos:one%%>Back to Chapter One</a></p>\n"
                                  "</body></html>\n");
    return spec;
}

BookSpec LongBook(int pages)
{
    BookSpec spec;
    spec.title = QStringLiteral("A Long Book");
    spec.authors = {QStringLiteral("Ada Writer")};
    spec.markup = QStringLiteral("<html><head></head><body>\n");
    for (int page = 0; page < pages; ++page) {
        spec.markup += QStringLiteral("<h2>Page %1</h2>\n").arg(page + 1);
        for (int p = 0; p < 3; ++p)
            spec.markup += Paragraph(WordRange((page * 3 + p) * 100 % 1000, 100));
        spec.markup += QStringLiteral("<mbp:pagebreak/>\n");
    }
    spec.markup += QStringLiteral("</body></html>\n");
    return spec;
}
