#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Writes small Mobipocket books for the tests, so no suite needs sample
// books from outside the repository.
//
// A book is a Palm database: a 78-byte header, a list of record offsets and
// the records. Record 0 holds the PalmDOC header (compression, text length,
// text record count, encryption), the MOBI header and the EXTH metadata
// (title, authors, cover); then come the text records (4096 bytes of text
// each, stored plain or PalmDOC-compressed, each followed by its trailing
// entries), the picture records and an end-of-file record.
//
// The markup is the book's HTML as a Mobipocket reader stores it. Two
// markers in it stand for byte offsets in the stored text:
//   %%target:NAME%%   marks a place (it is removed from the text);
//   %%filepos:NAME%%  becomes that place's offset as ten digits, so
//                     <a filepos=%%filepos:ch2%%> links to it.
// Pictures are named by recindex: <img recindex="00001"> is pictures[0]
// (see PictureRef).
//
// A version 8 book (or the version 8 half of a hybrid) is written from
// kf8Parts instead: each part is the inside of one XHTML <body>, stored as a
// skeleton and a fragment and found through the skeleton and fragment
// indexes; kf8Style becomes a style sheet flow (FDST) that every part links
// to. The same markers work there, a link becoming kindle:pos:fid:...:off:...
// (its target should be followed by an element with an id, which is what a
// reader jumps to); pictures are named by EmbedRef. Version 8 text is UTF-8.
//
// A Print Replica book (an .azw4) carries its printed pages as one PDF in its
// text records, after a header: "%MOP", the number of tables (1), the number
// of sections of each table (1), then each section's offset from the start
// of the text and its length. The first section of the first table is the PDF.

// One entry of a book's table of contents (its NCX index), as the format
// stores it: a label, the place it leads to (a %%target:NAME%% of the
// markup or of kf8Parts), its level as stated (0 at the top), and the
// entries it names as its parent and as its first and last child (numbers
// in the list; -1 for none).
struct BookNcxEntry {
    QString label;
    QString target;
    int level = 0;
    int parent = -1;
    int firstChild = -1;
    int lastChild = -1;
};

// A font a version 8 book holds, in a FONT record: compressed with zlib and
// obfuscated (its first bytes XORed with a key the record holds) as asked.
struct BookFont {
    QByteArray data;
    bool compressed = true;
    bool obfuscated = true;
};

struct BookRecipe {
    enum class Format {
        Mobi6,   // "BOOKMOBI", MOBI header version 6
        PalmDoc, // "TEXtREAd": the PalmDOC header alone, no MOBI header or metadata
        Kf8,     // "BOOKMOBI", MOBI header version 8: kf8Parts
        Hybrid,  // a version 6 book (markup), a BOUNDARY record and a version 8 book
                 // (kf8Parts) in one file, sharing the pictures; EXTH 121 joins them
        Replica, // Print Replica: replicaPdf behind a "%MOP" header in uncompressed text
                 // records without trailing entries, metadata as for Mobi6
    };
    enum class Encoding { Utf8, Cp1252 };
    enum class Compression { None, PalmDoc };

    Format format = Format::Mobi6;
    QString title = QStringLiteral("Test Book"); // full name, EXTH 503 (empty: an empty record) and
                                                 // the database name
    QStringList authors;                         // one EXTH 100 each
    QString language;                            // EXTH 524 ("en"), none when empty
    QStringList subjects;                        // one EXTH 105 each
    QString markup;
    QStringList kf8Parts;
    QString kf8Style;
    QByteArray replicaPdf;                       // the printed book of a Replica
    Encoding encoding = Encoding::Utf8;
    Compression compression = Compression::PalmDoc;
    QList<QByteArray> pictures;                  // image files, in record order
    int coverPicture = -1;                       // EXTH 201, an index into pictures
    int thumbnailPicture = -1;                   // EXTH 202
    QList<BookFont> fonts;                       // version 8: records after the pictures, so
                                                 // font i is EmbedRef(pictures.size() + i)
    QList<BookNcxEntry> ncx;                     // version 6 or 8 (not hybrid): the NCX index
    int encryption = 0;                          // PalmDOC encryption type: 1 and 2 mean DRM
    bool exth = true;                            // false: no EXTH block, no metadata but the full name
};

// Where things lie in a written book, for tests that damage it on purpose.
// Offsets are from the start of the file unless said otherwise. The first
// fields describe the book of record 0 (of a hybrid, its version 6 half).
struct BookLayout {
    QList<quint32> recordOffsets;   // where each record starts
    int textRecordCount = 0;        // the text records are 1 .. textRecordCount
    int firstPictureRecord = 0;     // record number of pictures[0]
    int endRecord = 0;              // the end-of-file record, the last one
    quint32 mobiHeader = 0;         // the "MOBI" magic; 0 for a PalmDOC book
    quint32 exthHeader = 0;         // the "EXTH" magic; 0 when there is none
    QMap<quint32, QList<quint32>> exthRecords; // tag -> each record's start (its tag field)
    quint32 fullName = 0;           // the title's bytes in record 0
    quint16 trailingFlags = 0;      // the MOBI header's trailing-entry flags
    QByteArray text;                // the whole text as stored, before compression
    QMap<QString, quint32> targets; // each %%target%%'s offset in the text

    // Version 8 (record numbers; 0 when there is no such record).
    int skeletonIndexRecord = 0;    // the index's header record, then its entries
    int fragmentIndexRecord = 0;    // the same, then the CNCX record
    int fdstRecord = 0;
    int ncxIndexRecord = 0;         // the NCX index's header record, then its entries and labels
    // Hybrid: the version 8 half.
    int boundaryRecord = 0;
    int kf8RecordZero = 0;          // its text records follow it
    int kf8TextRecordCount = 0;
    QByteArray kf8Text;
    QMap<QString, quint32> kf8Targets;

    // Where record i's entry (offset, attributes, id) lies in the record list.
    static quint32 RecordEntry(int record) { return 78 + 8 * quint32(record); }
};

struct WrittenBook {
    QByteArray bytes;
    BookLayout layout;
};

WrittenBook WriteBook(const BookRecipe &recipe);
// The text as the book stores it in the encoding given; a character
// Windows-1252 lacks becomes a character reference, as a book maker writes it.
QByteArray EncodeBookText(const QString &text, BookRecipe::Encoding encoding);
// Writes the book to path; false unless every byte was written.
bool WriteBookFile(const QString &path, const BookRecipe &recipe);

// recindex="00001" for pictures[0].
QString PictureRef(int pictureIndex);
// kindle:embed:0001 for pictures[0], in version 8 text.
QString EmbedRef(int pictureIndex);

// Big-endian fields, as every number in the format is stored.
void PutBig16(QByteArray &bytes, qsizetype at, quint16 value);
void PutBig32(QByteArray &bytes, qsizetype at, quint32 value);
quint32 GetBig32(const QByteArray &bytes, qsizetype at);

// Plain pictures of one colour, encoded by Qt.
QByteArray MakeJpeg(int width, int height, QColor colour);
QByteArray MakePng(int width, int height, QColor colour);

// PalmDOC compression of one record's text (at most 4096 bytes), and back.
QByteArray PalmDocCompress(const QByteArray &text);
QByteArray PalmDocDecompress(const QByteArray &data);

// A book with everything the pipeline shows: title, two authors, a JPEG
// cover and its thumbnail, two chapters split by <mbp:pagebreak/>, a table
// of contents that links to the chapters by filepos, a PNG, a GIF with a
// transparent part and an animated GIF in the text, and SampleWords() as its
// visible words. PalmDOC-compressed UTF-8 over several text records.
BookRecipe SampleBook();
// The words a reader sees in SampleBook(), in order.
QStringList SampleWords();
// SampleBook() as a hybrid: its version 8 half shows the same words and
// pictures in three parts (contents, chapter one, chapter two) with a style
// sheet. Set format to Kf8 for a version 8 book alone.
BookRecipe SampleHybridBook();
// A book of plain text that keeps the tools busy: pages of paragraphs, each
// page ending in <mbp:pagebreak/>.
BookRecipe LongBook(int pages);
