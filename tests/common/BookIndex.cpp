/*
 * Builds the index records of a test book as byte strings. IndexRecords lays out a header record
 * and one entry record from a tag table and entries whose values follow the order of that table.
 * NcxIndexRecords turns a table of contents into such tags and entries, gathers the labels in a
 * CNCX record and appends it after the two. Offsets are counted from the start of their own record
 * and numbers are big-endian.
 */
#include "BookIndex.h"

#include "BookBytes.h"

namespace {

constexpr quint32 IndexHeaderLength = 192;
constexpr quint32 NotSet = 0xffffffff;

// Gives only the first 28 bytes; callers add their own fields and pad to IndexHeaderLength. The
// IDXT offset lies at byte 20.
QByteArray IndexHeader(quint32 idxtOffset, quint32 entryCount)
{
    QByteArray out("INDX");
    AppendBig32(out, IndexHeaderLength);
    AppendBig32(out, 0);
    AppendBig32(out, 0); // an ordinary index
    AppendBig32(out, 0);
    AppendBig32(out, idxtOffset);
    AppendBig32(out, entryCount);
    return out;
}

QByteArray Idxt(const QList<quint16> &offsets)
{
    QByteArray out("IDXT");
    for (const quint16 offset : offsets)
        AppendBig16(out, offset);
    PadTo4(out);
    return out;
}

} // namespace

// The header record (the layout of the entries in TAGX, and the last label
// of the one entry record) and the entry record.
QList<QByteArray> IndexRecords(const QList<IndexTag> &tags, const QList<IndexEntry> &entries, quint32 cncxRecords,
                               quint32 encoding)
{
    QByteArray tagx("TAGX");
    // The length covers 12 bytes of heading and 4 per row, the end row included: six tags give 12
    // + 4 * 7 = 40.
    AppendBig32(tagx, quint32(12 + 4 * (tags.size() + 1)));
    AppendBig32(tagx, 1); // one control byte
    for (const IndexTag &tag : tags) {
        tagx.append(char(tag.tag));
        tagx.append(char(tag.valuesPerEntry));
        tagx.append(char(tag.mask));
        tagx.append('\0');
    }
    tagx.append(QByteArray("\0\0\0\1", 4)); // end of the control byte

    // The IDXT offset is not known yet, so 0 holds its place until PutBig32 fills it in below. The
    // 1 counts entry records; the entries themselves are counted further down.
    QByteArray header = IndexHeader(0, 1);
    AppendBig32(header, encoding);
    AppendBig32(header, NotSet);
    AppendBig32(header, quint32(entries.size()));
    for (int i = 0; i < 3; ++i) // no ORDT, no ligatures
        AppendBig32(header, 0);
    AppendBig32(header, cncxRecords);
    header = header.leftJustified(IndexHeaderLength, '\0');
    header += tagx;
    const quint16 lastLabel = quint16(header.size());
    const QByteArray last = entries.isEmpty() ? QByteArray() : entries.last().label;
    header.append(char(last.size()));
    header += last;
    AppendBig16(header, quint16(entries.size()));
    PadTo4(header);
    PutBig32(header, 20, quint32(header.size()));
    header += Idxt({lastLabel});

    QByteArray body;
    QList<quint16> offsets;
    for (const IndexEntry &entry : entries) {
        // Offsets are 16 bits wide, so every entry must start below 65536; a label's length has
        // one byte, so at most 255.
        offsets.append(quint16(IndexHeaderLength + body.size()));
        body.append(char(entry.label.size()));
        body += entry.label;
        quint8 control = 0;
        for (qsizetype i = 0; i < tags.size() && i < entry.values.size(); ++i) {
            // An empty list leaves its bit clear and writes no bytes below, so a reader knows
            // which tags to expect. With masks 1, 2 and 4 filled and the rest empty, control is
            // 0x07.
            if (!entry.values[i].isEmpty())
                control |= tags[i].mask;
        }
        body.append(char(control));
        for (const QList<quint32> &values : entry.values) {
            for (const quint32 value : values)
                body += ForwardVarlen(value);
        }
    }
    // Padding comes before the header is made, since the IDXT offset is 192 plus the padded size.
    PadTo4(body);
    QByteArray record = IndexHeader(IndexHeaderLength + quint32(body.size()), quint32(entries.size()))
                            .leftJustified(IndexHeaderLength, '\0');
    record += body;
    record += Idxt(offsets);
    return {header, record};
}

QList<QByteArray> NcxIndexRecords(const QList<BookNcxEntry> &entries, const QMap<QString, NcxPlace> &places,
                                  bool kf8, BookRecipe::Encoding encoding, quint32 textSize)
{
    // Old books: offset, length, label, level, parent, first and last child.
    // Version 8 books: the place as fragment and offset instead.
    const QList<IndexTag> tags = kf8 ? QList<IndexTag>{{3, 1, 0x01}, {4, 1, 0x02}, {6, 2, 0x04}, {21, 1, 0x08},
                                                       {22, 1, 0x10}, {23, 1, 0x20}}
                                     : QList<IndexTag>{{1, 1, 0x01}, {2, 1, 0x02}, {3, 1, 0x04}, {4, 1, 0x08},
                                                       {21, 1, 0x10}, {22, 1, 0x20}, {23, 1, 0x40}};
    const auto optional = [](int value) { return value < 0 ? QList<quint32>{} : QList<quint32>{quint32(value)}; };
    QByteArray cncx;
    QList<IndexEntry> index;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const BookNcxEntry &entry = entries[i];
        // Taken before the label is added: after a first label of 5 bytes with its 1-byte length,
        // the second starts at 6.
        const quint32 labelOffset = quint32(cncx.size());
        const QByteArray label = EncodeBookText(entry.label, encoding);
        cncx += ForwardVarlen(quint32(label.size())) + label;
        const NcxPlace place = places.value(entry.target);
        QList<QList<quint32>> values;
        // An old book's entry runs to the end of the text: at 300 of 1000 its length is 700. qMin
        // keeps a place past the end from wrapping below zero.
        if (kf8)
            values = {{labelOffset}, {quint32(entry.level)}, {place.fragment, place.offset}};
        else
            values = {{place.filepos}, {textSize - qMin(place.filepos, textSize)}, {labelOffset},
                      {quint32(entry.level)}};
        values += {optional(entry.parent), optional(entry.firstChild), optional(entry.lastChild)};
        index.append({QByteArray::number(i, 16), values});
    }
    PadTo4(cncx);
    QList<QByteArray> records = IndexRecords(
        tags, index, 1, encoding == BookRecipe::Encoding::Utf8 ? IndexUtf8 : IndexCp1252);
    records.append(cncx);
    return records;
}
