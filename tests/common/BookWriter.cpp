#include "BookWriter.h"

#include "BookBytes.h"
#include "BookIndex.h"
#include "Kf8Text.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QRegularExpression>

namespace {

constexpr int TextRecordSize = 4096;
constexpr quint32 NotSet = 0xffffffff;
constexpr quint32 PalmDocHeaderLength = 16;
// Trailing entries: bit 0 the multibyte overlap, bit 1 an indexing entry.
constexpr quint16 MultibyteEntry = 0x1;
constexpr quint16 IndexingEntry = 0x2;
const QByteArray EndOfFile("\xe9\x8e\r\n", 4);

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

QByteArray Encode(const QString &text, BookRecipe::Encoding encoding)
{
    return EncodeBookText(text, encoding);
}

// The markup with its markers resolved; the targets' offsets go to targets.
QByteArray ResolveMarkers(const BookRecipe &recipe, QMap<QString, quint32> &targets)
{
    static const QRegularExpression marker(QStringLiteral("%%(target|filepos):([^%]+)%%"));
    QByteArray text;
    QList<QPair<qsizetype, QString>> links;
    qsizetype done = 0;
    for (auto it = marker.globalMatch(recipe.markup); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        text += Encode(recipe.markup.mid(done, m.capturedStart() - done), recipe.encoding);
        done = m.capturedEnd();
        if (m.captured(1) == QLatin1String("target")) {
            targets.insert(m.captured(2), quint32(text.size()));
        } else {
            links.append({text.size(), m.captured(2)});
            text += "0000000000";
        }
    }
    text += Encode(recipe.markup.mid(done), recipe.encoding);
    for (const auto &[at, name] : links) {
        const QByteArray digits = QByteArray::number(targets.value(name)).rightJustified(10, '0');
        text.replace(at, 10, digits);
    }
    return text;
}

// One book of the database: a record 0 and what it counts. Record numbers
// are relative to its record 0, except where said.
struct Part {
    int version = 6; // 1 for a PalmDOC text book
    BookRecipe::Encoding encoding = BookRecipe::Encoding::Utf8;
    QByteArray text;
    int textRecordCount = 0;
    quint16 trailingFlags = 0;
    quint32 firstPicture = NotSet; // absolute
    quint32 lastContent = 0;
    quint32 fdst = NotSet;
    quint32 flowCount = 1;
    quint32 skeletonIndex = NotSet;
    quint32 fragmentIndex = NotSet;
    quint32 kf8RecordZero = NotSet; // absolute, for EXTH 121
    quint32 ncxIndex = NotSet;
};

// How many bytes after `end` complete the UTF-8 character that starts before it.
int Utf8Overlap(const QByteArray &text, qsizetype end)
{
    int overlap = 0;
    while (end + overlap < text.size() && (uchar(text[end + overlap]) & 0xc0) == 0x80)
        ++overlap;
    return overlap;
}

QByteArray TextRecord(const BookRecipe &recipe, const Part &part, qsizetype start)
{
    const QByteArray &text = part.text;
    const qsizetype end = qMin(text.size(), start + TextRecordSize);
    const QByteArray chunk = text.mid(start, end - start);
    QByteArray record = recipe.compression == BookRecipe::Compression::PalmDoc ? PalmDocCompress(chunk) : chunk;
    if (part.trailingFlags & MultibyteEntry) {
        // The rest of a character cut at the record's end, then its length.
        const int overlap = Utf8Overlap(text, end);
        record += text.mid(end, overlap);
        record.append(char(overlap));
    }
    if (part.trailingFlags & IndexingEntry)
        record.append(char(0x81)); // an empty entry: its size, 1, with the stop bit
    return record;
}

QList<QByteArray> TextRecords(const BookRecipe &recipe, const Part &part)
{
    QList<QByteArray> records;
    for (int i = 0; i < part.textRecordCount; ++i)
        records.append(TextRecord(recipe, part, qsizetype(i) * TextRecordSize));
    return records;
}

void SetText(Part &part, const QByteArray &text)
{
    part.text = text;
    part.textRecordCount = int((text.size() + TextRecordSize - 1) / TextRecordSize);
    if (part.version > 1)
        part.trailingFlags = IndexingEntry | (part.encoding == BookRecipe::Encoding::Utf8 ? MultibyteEntry : 0);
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
QByteArray Exth(const BookRecipe &recipe, const Part &part, QMap<quint32, QList<quint32>> &offsets)
{
    QList<QPair<quint32, QByteArray>> records;
    for (const QString &author : recipe.authors)
        records.append({100, Encode(author, part.encoding)});
    for (const QString &subject : recipe.subjects)
        records.append({105, Encode(subject, part.encoding)});
    if (part.kf8RecordZero != NotSet)
        records.append({121, Big32Bytes(part.kf8RecordZero)});
    if (recipe.coverPicture >= 0)
        records.append({201, Big32Bytes(quint32(recipe.coverPicture))});
    if (recipe.thumbnailPicture >= 0)
        records.append({202, Big32Bytes(quint32(recipe.thumbnailPicture))});
    records.append({503, Encode(recipe.title, part.encoding)});
    if (!recipe.language.isEmpty())
        records.append({524, recipe.language.toUtf8()});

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

QByteArray PalmDocHeader(const BookRecipe &recipe, const Part &part)
{
    QByteArray out;
    AppendBig16(out, recipe.compression == BookRecipe::Compression::PalmDoc ? 2 : 1);
    AppendBig16(out, 0);
    AppendBig32(out, quint32(part.text.size()));
    AppendBig16(out, quint16(part.textRecordCount));
    AppendBig16(out, TextRecordSize);
    AppendBig16(out, quint16(recipe.encryption));
    AppendBig16(out, 0);
    return out;
}

quint32 MobiHeaderLength(const Part &part)
{
    return part.version == 8 ? 0x108 : 0xe8;
}

QByteArray MobiHeader(const BookRecipe &recipe, const Part &part, quint32 fullNameOffset, quint32 fullNameLength)
{
    QByteArray out("MOBI");
    AppendBig32(out, MobiHeaderLength(part));
    AppendBig32(out, 2); // a book
    AppendBig32(out, part.encoding == BookRecipe::Encoding::Utf8 ? 65001 : 1252);
    AppendBig32(out, 0x4e6f726c); // unique id
    AppendBig32(out, quint32(part.version));
    for (int i = 0; i < 10; ++i) // no dictionary or other indexes
        AppendBig32(out, NotSet);
    AppendBig32(out, quint32(part.textRecordCount + 1)); // first record after the text
    AppendBig32(out, fullNameOffset);
    AppendBig32(out, fullNameLength);
    AppendBig32(out, recipe.language.startsWith(QLatin1String("en")) ? 9 : 0); // locale
    AppendBig32(out, 0);
    AppendBig32(out, 0);
    AppendBig32(out, quint32(part.version)); // minimum reader version
    AppendBig32(out, part.firstPicture);
    for (int i = 0; i < 4; ++i) // no HUFF/CDIC, no DATP
        AppendBig32(out, 0);
    AppendBig32(out, recipe.exth ? 0x50 : 0);
    out.append(QByteArray(32, '\0'));
    AppendBig32(out, NotSet);
    AppendBig32(out, NotSet); // no DRM data
    AppendBig32(out, 0);
    AppendBig32(out, 0);
    AppendBig32(out, 0);
    out.append(QByteArray(8, '\0'));
    if (part.version == 8) {
        AppendBig32(out, part.fdst);
    } else {
        AppendBig16(out, 1); // first and last content record
        AppendBig16(out, quint16(part.lastContent));
    }
    AppendBig32(out, part.flowCount);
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
    AppendBig16(out, part.trailingFlags);
    AppendBig32(out, part.ncxIndex); // the table of contents index (NCX)
    if (part.version == 8) {
        AppendBig32(out, part.fragmentIndex);
        AppendBig32(out, part.skeletonIndex);
        AppendBig32(out, NotSet); // no DATP
        AppendBig32(out, NotSet); // no guide index
        for (const quint32 unknown : {NotSet, 0u, NotSet, NotSet})
            AppendBig32(out, unknown);
    }
    Q_ASSERT(quint32(out.size()) == MobiHeaderLength(part));
    return out;
}

struct RecordZeroPlaces {
    quint32 exthHeader = 0; // all in the record; 0 when absent
    QMap<quint32, QList<quint32>> exthRecords;
    quint32 fullName = 0;
};

QByteArray RecordZero(const BookRecipe &recipe, const Part &part, RecordZeroPlaces &places)
{
    QByteArray record = PalmDocHeader(recipe, part);
    if (part.version == 1)
        return record;
    QMap<quint32, QList<quint32>> exthOffsets;
    const QByteArray exth = recipe.exth ? Exth(recipe, part, exthOffsets) : QByteArray();
    const QByteArray name = Encode(recipe.title, part.encoding);
    const quint32 exthStart = PalmDocHeaderLength + MobiHeaderLength(part);
    const quint32 nameOffset = exthStart + quint32(exth.size());
    record += MobiHeader(recipe, part, nameOffset, quint32(name.size()));
    places.exthHeader = recipe.exth ? exthStart : 0;
    for (auto it = exthOffsets.cbegin(); it != exthOffsets.cend(); ++it) {
        for (const quint32 offset : it.value())
            places.exthRecords[it.key()].append(exthStart + offset);
    }
    places.fullName = nameOffset;
    record += exth;
    record += name;
    record.append(QByteArray(2, '\0'));
    PadTo4(record);
    return record;
}

// The version 8 records after its text: the indexes and the FDST record.
void AppendKf8Records(const Kf8Text &kf8, int recordZero, Part &part, QList<QByteArray> &records,
                      BookLayout &layout)
{
    layout.skeletonIndexRecord = int(records.size());
    part.skeletonIndex = quint32(records.size() - recordZero);
    records += kf8.skeletonIndex;
    layout.fragmentIndexRecord = int(records.size());
    part.fragmentIndex = quint32(records.size() - recordZero);
    records += kf8.fragmentIndex;
    layout.fdstRecord = int(records.size());
    part.fdst = quint32(records.size() - recordZero);
    part.flowCount = quint32(kf8.flowCount);
    records.append(kf8.fdst);
}

// A FONT record: its header (decoded size, flags, where the data and the
// key lie), the key, then the data, compressed and then obfuscated.
QByteArray FontRecord(const BookFont &font)
{
    constexpr quint32 HeaderLength = 24;
    constexpr int KeyLength = 16;
    QByteArray data = font.compressed ? qCompress(font.data).mid(4) : font.data;
    QByteArray key;
    for (int i = 0; i < KeyLength; ++i)
        key.append(char(0x5a ^ (i * 37)));
    if (font.obfuscated) {
        // As many bytes as 52 times the key's length, from the start.
        for (qsizetype i = 0; i < qMin<qsizetype>(data.size(), KeyLength * 52); ++i)
            data[i] = char(data[i] ^ key[i % KeyLength]);
    }
    QByteArray out("FONT");
    AppendBig32(out, quint32(font.data.size()));
    AppendBig32(out, (font.compressed ? 1u : 0u) | (font.obfuscated ? 2u : 0u));
    AppendBig32(out, HeaderLength + KeyLength);
    AppendBig32(out, font.obfuscated ? KeyLength : 0);
    AppendBig32(out, HeaderLength);
    return out + key + data;
}

// The NCX index of a version 6 or 8 book, after its other records.
void AppendNcx(const BookRecipe &recipe, const QMap<QString, NcxPlace> &places, int recordZero, Part &part,
               QList<QByteArray> &records, BookLayout &layout)
{
    if (recipe.ncx.isEmpty())
        return;
    layout.ncxIndexRecord = int(records.size());
    part.ncxIndex = quint32(records.size() - recordZero);
    records += NcxIndexRecords(recipe.ncx, places, part.version == 8, part.encoding, quint32(part.text.size()));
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

QByteArray Database(const BookRecipe &recipe, const QList<QByteArray> &records, BookLayout &layout)
{
    QByteArray out = DatabaseName(recipe.title);
    AppendBig16(out, 0);          // attributes
    AppendBig16(out, 0);          // version
    const quint32 created = 0xd8f4a100; // a fixed time keeps the books byte-for-byte the same
    AppendBig32(out, created);
    AppendBig32(out, created);
    AppendBig32(out, 0);          // last backup
    AppendBig32(out, 0);          // modification number
    AppendBig32(out, 0);          // no app info
    AppendBig32(out, 0);          // no sort info
    out += recipe.format == BookRecipe::Format::PalmDoc ? "TEXtREAd" : "BOOKMOBI";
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

// A Print Replica book's text: the "%MOP" header with one table of one
// section, then the PDF.
QByteArray ReplicaText(const QByteArray &pdf)
{
    constexpr quint32 HeaderSize = 20;
    QByteArray text("%MOP");
    AppendBig32(text, 1); // tables
    AppendBig32(text, 1); // sections of the first table
    AppendBig32(text, HeaderSize);
    AppendBig32(text, quint32(pdf.size()));
    return text + pdf;
}

} // namespace

// Records in order: record 0 and the text of the first book (version 6,
// PalmDOC, Print Replica or version 8), a version 8 book's indexes and FDST,
// the pictures; for a hybrid then the boundary, the version 8 record 0, its
// text, indexes and FDST; last the end-of-file record.
WrittenBook WriteBook(const BookRecipe &given)
{
    const bool replica = given.format == BookRecipe::Format::Replica;
    BookRecipe recipe = given;
    if (replica) // the PDF travels as it is
        recipe.compression = BookRecipe::Compression::None;
    WrittenBook book;
    BookLayout &layout = book.layout;
    const bool kf8Only = recipe.format == BookRecipe::Format::Kf8;
    const bool hybrid = recipe.format == BookRecipe::Format::Hybrid;
    const Kf8Text kf8 = kf8Only || hybrid ? BuildKf8Text(recipe) : Kf8Text();

    Part first;
    first.version = recipe.format == BookRecipe::Format::PalmDoc ? 1 : kf8Only ? 8 : 6;
    first.encoding = kf8Only ? BookRecipe::Encoding::Utf8 : recipe.encoding;
    if (kf8Only)
        layout.targets = kf8.targets;
    if (replica) {
        SetText(first, ReplicaText(recipe.replicaPdf));
        first.trailingFlags = 0;
    } else {
        SetText(first, kf8Only ? kf8.text : ResolveMarkers(recipe, layout.targets));
    }
    layout.text = first.text;
    layout.textRecordCount = first.textRecordCount;
    layout.trailingFlags = first.trailingFlags;

    QList<QByteArray> records{QByteArray()};
    records += TextRecords(recipe, first);
    if (kf8Only)
        AppendKf8Records(kf8, 0, first, records, layout);
    layout.firstPictureRecord = int(records.size());
    if (first.version > 1) {
        first.firstPicture = quint32(records.size());
        records += recipe.pictures;
        for (const BookFont &font : recipe.fonts)
            records.append(FontRecord(font));
    }
    if (recipe.format == BookRecipe::Format::Mobi6 || kf8Only) {
        QMap<QString, NcxPlace> places;
        for (auto it = layout.targets.cbegin(); it != layout.targets.cend(); ++it)
            places[it.key()].filepos = it.value();
        for (auto it = kf8.targetPlaces.cbegin(); it != kf8.targetPlaces.cend(); ++it) {
            places[it.key()].fragment = quint32(it.value().first);
            places[it.key()].offset = it.value().second;
        }
        AppendNcx(recipe, places, 0, first, records, layout);
    }

    Part second;
    if (hybrid) {
        layout.boundaryRecord = int(records.size());
        records.append("BOUNDARY");
        layout.kf8RecordZero = int(records.size());
        first.kf8RecordZero = quint32(layout.kf8RecordZero);
        records.append(QByteArray());
        second.version = 8;
        SetText(second, kf8.text);
        second.firstPicture = first.firstPicture;
        layout.kf8Text = kf8.text;
        layout.kf8Targets = kf8.targets;
        layout.kf8TextRecordCount = second.textRecordCount;
        records += TextRecords(recipe, second);
        AppendKf8Records(kf8, layout.kf8RecordZero, second, records, layout);
    }
    layout.endRecord = int(records.size());
    records.append(EndOfFile);

    first.lastContent = quint32(hybrid ? layout.boundaryRecord - 1 : layout.endRecord - 1);
    second.lastContent = quint32(layout.endRecord - 1 - layout.kf8RecordZero);
    RecordZeroPlaces places;
    records[0] = RecordZero(recipe, first, places);
    if (hybrid) {
        RecordZeroPlaces kf8Places;
        records[layout.kf8RecordZero] = RecordZero(recipe, second, kf8Places);
    }
    book.bytes = Database(recipe, records, layout);

    const quint32 recordZero = layout.recordOffsets[0];
    if (first.version > 1) {
        layout.mobiHeader = recordZero + PalmDocHeaderLength;
        layout.exthHeader = places.exthHeader ? recordZero + places.exthHeader : 0;
        layout.fullName = recordZero + places.fullName;
        for (auto it = places.exthRecords.cbegin(); it != places.exthRecords.cend(); ++it) {
            for (const quint32 offset : it.value())
                layout.exthRecords[it.key()].append(recordZero + offset);
        }
    }
    return book;
}

QByteArray EncodeBookText(const QString &text, BookRecipe::Encoding encoding)
{
    return encoding == BookRecipe::Encoding::Utf8 ? text.toUtf8() : EncodeCp1252(text);
}

bool WriteBookFile(const QString &path, const BookRecipe &recipe)
{
    const QByteArray bytes = WriteBook(recipe).bytes;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QString PictureRef(int pictureIndex)
{
    return QStringLiteral("recindex=\"%1\"").arg(pictureIndex + 1, 5, 10, QLatin1Char('0'));
}

QString EmbedRef(int pictureIndex)
{
    return QStringLiteral("kindle:embed:") + QString::fromLatin1(Base32(quint32(pictureIndex + 1), 4));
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
