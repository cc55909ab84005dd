#pragma once

#include "BookWriter.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// The index records of a book: a header record whose TAGX section says
// which tags an entry may hold and how its one control byte marks them,
// then one record of entries, each a label, the control byte and the
// values of the tags it holds; then any CNCX records, where strings lie.

struct IndexTag {
    quint8 tag;
    quint8 valuesPerEntry;
    quint8 mask; // its bit in the control byte
};

struct IndexEntry {
    QByteArray label;
    QList<QList<quint32>> values; // per tag, in order; empty: the entry lacks the tag
};

constexpr quint32 IndexUtf8 = 65001;
constexpr quint32 IndexCp1252 = 1252;

QList<QByteArray> IndexRecords(const QList<IndexTag> &tags, const QList<IndexEntry> &entries, quint32 cncxRecords,
                               quint32 encoding = IndexUtf8);

// Where an entry of the table of contents leads: an old book names the
// offset in its text, a version 8 book the fragment and the offset in it.
struct NcxPlace {
    quint32 filepos = 0;
    quint32 fragment = 0;
    quint32 offset = 0;
};

// The NCX index of the recipe's table of contents and its CNCX record of
// labels. A target that names no place leads to the start.
QList<QByteArray> NcxIndexRecords(const QList<BookNcxEntry> &entries, const QMap<QString, NcxPlace> &places,
                                  bool kf8, BookRecipe::Encoding encoding, quint32 textSize);
