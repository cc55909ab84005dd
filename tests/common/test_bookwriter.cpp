// The test book writer against libmobi, the library the unpacker reads books
// with, and against the unpacker itself.
#include "BookWriter.h"
#include "GifFixture.h"
#include "KindleSamples.h"
#include "PdfTools.h"
#include "PrivateHome.h"
#include "TestFiles.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <mobi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// A book as libmobi reads it.
struct ReadBack {
    // Both results start as errors, so a Read that returns early cannot pass for a success.
    MOBI_RET loaded = MOBI_ERROR;
    MOBI_RET parsed = MOBI_ERROR;
    bool encrypted = false;
    size_t version = 0;
    QString title;
    QStringList authors;
    QString language;
    QString subject;
    // Minus one means that the book has no such record; zero is a real value, the first picture.
    qint64 cover = -1;
    qint64 thumbnail = -1;
    bool hybrid = false;
    bool replica = false;
    bool pdfMarkup = false; // libmobi took the text for a PDF
    QByteArray rawText; // the text records joined, before any rewriting
    QByteArray markup;
    int parts = 0;
    QList<QByteArray> styles;
    QList<QByteArray> resources;
    QList<QByteArray> fonts;         // decoded
    QStringList ncxEntries;          // per index entry: its tags and values
    QByteArray ncx;                  // the NCX document libmobi makes of them
};

// An index entry's tags as "tag=value,value tag=value".
QString EntryTags(const MOBIIndexEntry &entry)
{
    // Tags and values keep the order in which libmobi holds them, so comparing these strings
    // checks the order too. A tag 6 with the values 1 and 0 comes out as "6=1,0".
    QStringList tags;
    for (size_t t = 0; t < entry.tags_count; ++t) {
        QStringList values;
        for (size_t v = 0; v < entry.tags[t].tagvalues_count; ++v)
            values << QString::number(entry.tags[t].tagvalues[v]);
        tags << QString::number(entry.tags[t].tagid) + u'=' + values.join(u',');
    }
    return tags.join(u' ');
}

// Takes over a string that libmobi allocated and frees it after copying. Null is fine for both
// calls and gives an empty result, so a missing title or language shows up as a failed comparison
// and not as a crash.
QString TakeString(char *text)
{
    const QString copy = QString::fromUtf8(text);
    std::free(text);
    return copy;
}

// Looks up the first record with this tag and decodes its bytes as a big-endian number, with -1
// kept for a missing record.
qint64 ExthNumber(const MOBIData *m, MOBIExthTag tag)
{
    const MOBIExthHeader *record = mobi_get_exthrecord_by_tag(m, tag);
    if (!record)
        return -1;
    return mobi_decode_exthvalue(static_cast<const unsigned char *>(record->data), record->size);
}

// Goes through libmobi in stages: load, metadata, raw text, then the parse into markup, styles,
// pictures and fonts. A failed load or parse returns what has been gathered so far, so loaded and
// parsed tell which fields can be relied on. The metadata is read before the parse and so is there
// even when the parse fails.
ReadBack Read(const QByteArray &bytes, bool useKf8 = true)
{
    ReadBack book;
    std::unique_ptr<MOBIData, void (*)(MOBIData *)> m(mobi_init(), mobi_free);
    // Has to be set before the load, because that is when libmobi picks which half of a hybrid
    // book it presents.
    m->use_kf8 = useKf8;
    // The stream reads the caller's bytes in place, without a copy, and is closed before they can
    // go away. Mode "rb" never writes, which is what makes the const_cast acceptable.
    FILE *file = fmemopen(const_cast<char *>(bytes.constData()), size_t(bytes.size()), "rb");
    if (!file)
        return book;
    book.loaded = mobi_load_file(m.get(), file);
    std::fclose(file);
    if (book.loaded != MOBI_SUCCESS)
        return book;
    book.encrypted = mobi_is_encrypted(m.get());
    book.hybrid = mobi_is_hybrid(m.get());
    book.replica = mobi_is_replica(m.get());
    book.version = mobi_get_fileversion(m.get());
    book.title = TakeString(mobi_meta_get_title(m.get()));
    MOBIExthHeader *start = nullptr;
    while (const MOBIExthHeader *author = mobi_next_exthrecord_by_tag(m.get(), EXTH_AUTHOR, &start)) {
        book.authors << TakeString(mobi_decode_exthstring(
            m.get(), static_cast<const unsigned char *>(author->data), author->size));
        // A null start means that no records are left to search. Calling again with it would begin
        // at the first author and the loop would never end.
        if (!start)
            break;
    }
    book.language = TakeString(mobi_meta_get_language(m.get()));
    book.subject = TakeString(mobi_meta_get_subject(m.get()));
    book.cover = ExthNumber(m.get(), EXTH_COVEROFFSET);
    book.thumbnail = ExthNumber(m.get(), EXTH_THUMBOFFSET);

    // Goes in as the buffer's capacity, 4194304 bytes, and comes back as the number of bytes
    // written, to which the array is then cut. A larger text makes the call fail and leaves
    // rawText empty.
    size_t length = 1 << 22;
    book.rawText.resize(qsizetype(length));
    if (mobi_get_rawml(m.get(), book.rawText.data(), &length) == MOBI_SUCCESS)
        book.rawText.resize(qsizetype(length));
    else
        book.rawText.clear();

    // Declared after m, so it is destroyed first, while the book data it was made from still
    // exists.
    std::unique_ptr<MOBIRawml, void (*)(MOBIRawml *)> rawml(mobi_init_rawml(m.get()), mobi_free_rawml);
    book.parsed = mobi_parse_rawml(rawml.get(), m.get());
    if (book.parsed != MOBI_SUCCESS)
        return book;
    book.pdfMarkup = rawml->markup && rawml->markup->type == T_PDF;
    // A version 6 book gives one part and a version 8 book one for each of its files. They are
    // joined in chain order, so tests can search the whole text at once and check the number of
    // parts separately.
    for (const MOBIPart *part = rawml->markup; part; part = part->next) {
        book.markup += QByteArray(reinterpret_cast<const char *>(part->data), qsizetype(part->size));
        ++book.parts;
    }
    for (const MOBIPart *flow = rawml->flow; flow; flow = flow->next) {
        if (flow->type == T_CSS)
            book.styles << QByteArray(reinterpret_cast<const char *>(flow->data), qsizetype(flow->size));
    }
    // Only pictures: libmobi adds the package files it makes up (OPF, NCX).
    for (const MOBIPart *part = rawml->resources; part; part = part->next) {
        // Pictures and fonts are added in chain order, which lets the tests compare the lists
        // directly with those of the recipe: a lost, changed or swapped item fails.
        const QByteArray data(reinterpret_cast<const char *>(part->data), qsizetype(part->size));
        if (part->type == T_JPG || part->type == T_PNG || part->type == T_GIF)
            book.resources << data;
        else if (part->type == T_TTF || part->type == T_OTF)
            book.fonts << data;
        else if (part->type == T_NCX)
            book.ncx = data;
    }
    // The index pointer is null for a book without a table of contents, so it is tested before the
    // count is read.
    for (size_t i = 0; rawml->ncx && i < rawml->ncx->entries_count; ++i)
        book.ncxEntries << EntryTags(rawml->ncx->entries[i]);
    return book;
}

// What one run of the unpacker left behind. An exit code of -1 stays when the program did not
// start or did not finish in time.
struct Unpacked {
    int exitCode = -1;
    QByteArray error;
    QByteArray page;
    QStringList files;
};

// Runs the real program from the core folder beside the test binary and collects its results. The
// page is looked up under the book's name without its last suffix, so sample.mobi is expected to
// give sample.html in the output folder. If that page is missing, the field is just empty and the
// caller's check on its content fails.
Unpacked RunUnpacker(const QString &book, const QString &folder)
{
    QProcess process;
    process.start(QCoreApplication::applicationDirPath() + "/core/mobi2html", {book, folder});
    Unpacked result;
    if (!process.waitForFinished(60000))
        return result;
    result.exitCode = process.exitCode();
    result.error = process.readAllStandardError();
    result.page = ReadAll(folder + "/" + QFileInfo(book).completeBaseName() + ".html");
    result.files = FolderEntries(folder);
    return result;
}

// Markup whose text crosses the first record boundary in the middle of the
// character `split`, so the record needs its multibyte trailing entry.
QString MarkupSplitting(const QString &split)
{
    const QString head = QStringLiteral("<html><body><p>");
    // The head is 15 characters, so 4080 fillers follow and the character starts at offset 4095,
    // the last byte of a 4096-byte record. Head and filler must stay plain ASCII, since the sum
    // counts characters as bytes.
    const qsizetype firstByte = 4096 - 1; // the character's first byte ends record 1
    QString markup = head + QString(firstByte - head.size(), u'x') + split + QStringLiteral(" tail</p>");
    for (int i = 0; i < 50; ++i)
        markup += QStringLiteral("<p>more text ü %1</p>").arg(i);
    return markup + QStringLiteral("</body></html>");
}

// Builds the same bytes for the same seed on each run, so a failure can be repeated. One draw in
// four copies up to 11 of the latest bytes, which gives the compressor matches to find; a draw of
// 0 adds nothing. The last step may overshoot, hence the final cut to size.
QByteArray RandomText(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray text;
    while (text.size() < size) {
        // Runs worth matching, blanks before letters and every byte value.
        switch (generator.bounded(4)) {
        case 0:
            text += text.right(generator.bounded(12));
            break;
        case 1:
            text += " word";
            break;
        default:
            text.append(char(generator.bounded(256)));
        }
    }
    return text.left(size);
}

} // namespace

// Qt Test runs the slots in the order declared here, after initTestCase, and calls a test once for
// each row that the function with its name plus _data adds.
class TestBookWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void libmobiReadsBack_data();
    void libmobiReadsBack();
    void characterCutAtRecordEnd_data();
    void characterCutAtRecordEnd();
    void palmDocCompression_data();
    void palmDocCompression();
    void palmDocBook();
    void printReplicaBook();
    void libmobiCannotReadTopazOrKfx();
    void layoutPointsAtFields();
    void versionEightBooks_data();
    void versionEightBooks();
    void encryptedBooks_data();
    void encryptedBooks();
    void pictures();
    void tableOfContentsAndFonts_data();
    void tableOfContentsAndFonts();
    void unpackerConvertsSampleBook_data();
    void unpackerConvertsSampleBook();

private:
    // Shared by all tests and removed with the object. Rows that use the same file name overwrite
    // each other's book.
    QTemporaryDir dir;
};

// A failure here keeps Qt Test from running any of the other tests, so they can count on the
// private home and the folder.
void TestBookWriter::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY(dir.isValid());
}

void TestBookWriter::libmobiReadsBack_data()
{
    QTest::addColumn<BookRecipe::Encoding>("encoding");
    QTest::addColumn<BookRecipe::Compression>("compression");
    QTest::newRow("UTF-8, PalmDOC") << BookRecipe::Encoding::Utf8 << BookRecipe::Compression::PalmDoc;
    QTest::newRow("UTF-8, uncompressed") << BookRecipe::Encoding::Utf8 << BookRecipe::Compression::None;
    QTest::newRow("Windows-1252, PalmDOC") << BookRecipe::Encoding::Cp1252 << BookRecipe::Compression::PalmDoc;
    QTest::newRow("Windows-1252, uncompressed") << BookRecipe::Encoding::Cp1252 << BookRecipe::Compression::None;
}

void TestBookWriter::libmobiReadsBack()
{
    QFETCH(BookRecipe::Encoding, encoding);
    QFETCH(BookRecipe::Compression, compression);
    BookRecipe recipe = SampleBook();
    recipe.encoding = encoding;
    recipe.compression = compression;
    // Each of these characters exists in Windows-1252 as well as in UTF-8, so the title must
    // survive unchanged in both encodings. The same holds for the authors, and having two of them
    // checks that the repeated record is kept in order.
    recipe.title = QStringLiteral("Zoë’s Café – “€5”");
    recipe.authors = {QStringLiteral("Ada Writer"), QStringLiteral("Bjørn Ünal")};
    recipe.markup.replace(QStringLiteral("<h1>Chapter Two</h1>"),
                        QStringLiteral("<h1>Chapter Two</h1><p>Straße €20 – “fine” 本</p>"));
    const WrittenBook written = WriteBook(recipe);
    // With more than one text record, the joining of records is tested too.
    QVERIFY(written.layout.textRecordCount > 1);

    const ReadBack book = Read(written.bytes);
    QCOMPARE(book.loaded, MOBI_SUCCESS);
    QCOMPARE(book.parsed, MOBI_SUCCESS);
    QCOMPARE(book.version, size_t(6));
    QVERIFY(!book.encrypted);
    QCOMPARE(book.title, recipe.title);
    QCOMPARE(book.authors, recipe.authors);
    QCOMPARE(book.language, QStringLiteral("en"));
    QCOMPARE(book.subject, QStringLiteral("Testing"));
    // These count from the first picture record, so the cover is the first picture and the
    // thumbnail the second.
    QCOMPARE(book.cover, 0);
    QCOMPARE(book.thumbnail, 1);

    const QString markup = QString::fromUtf8(book.markup);
    for (const QString &word : SampleWords())
        QVERIFY2(markup.contains(word), qPrintable(word));
    // Characters outside the code page arrive as references.
    const bool utf8 = encoding == BookRecipe::Encoding::Utf8;
    QVERIFY(markup.contains(utf8 ? QStringLiteral("Straße €20 – “fine” 本") : QStringLiteral("Straße €20 – “fine” &#26412;")));
    QCOMPARE(markup.count(QStringLiteral("<mbp:pagebreak/>")), 2);
    // Every filepos link became an in-page link to an anchor at its target.
    const quint32 one = written.layout.targets.value(QStringLiteral("one"));
    // libmobi names an anchor after the byte offset of its target, padded to ten digits: offset
    // 123 would give 0000000123. The writer's layout supplies the offset, so this also checks that
    // the links were written with the right numbers.
    const QString anchor = QStringLiteral("<a id=\"%1\"></a>").arg(one, 10, 10, QLatin1Char('0'));
    QVERIFY2(markup.contains(anchor + QStringLiteral("<h1>Chapter One</h1>")), qPrintable(markup.left(600)));
    QCOMPARE(markup.count(QStringLiteral("href=\"#%1\"").arg(one, 10, 10, QLatin1Char('0'))), 2);
    // Resources are numbered from zero in picture order, so these two are the third picture, a
    // PNG, and the fifth, a GIF.
    QVERIFY(markup.contains(QStringLiteral("src=\"resource00002.png\"")));
    QVERIFY(markup.contains(QStringLiteral("src=\"resource00004.gif\"")));

    QCOMPARE(book.resources, recipe.pictures);
}

void TestBookWriter::characterCutAtRecordEnd_data()
{
    QTest::addColumn<QString>("split");
    // One byte of each character fits into the first record, so the rows leave one, two and three
    // bytes to be carried over.
    QTest::newRow("two bytes") << QStringLiteral("é");
    QTest::newRow("three bytes") << QStringLiteral("€");
    QTest::newRow("four bytes") << QStringLiteral("😀");
}

void TestBookWriter::characterCutAtRecordEnd()
{
    QFETCH(QString, split);
    for (const auto compression : {BookRecipe::Compression::None, BookRecipe::Compression::PalmDoc}) {
        BookRecipe recipe;
        recipe.compression = compression;
        recipe.markup = MarkupSplitting(split);
        const WrittenBook written = WriteBook(recipe);
        // A UTF-8 lead byte has its two top bits set, while a continuation byte gives 0x80 here
        // and ASCII gives 0 or 0x40. For é the byte is 0xc3, which passes. Without this check, a
        // shift in the markup could move the cut and the test would still pass while proving
        // nothing.
        QCOMPARE(uchar(written.layout.text[4095]) & 0xc0, 0xc0); // the cut is inside the character
        const ReadBack book = Read(written.bytes);
        QCOMPARE(book.parsed, MOBI_SUCCESS);
        QCOMPARE(QString::fromUtf8(book.markup), recipe.markup);
    }
}

void TestBookWriter::palmDocCompression_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("prose") << QByteArray("The quick brown fox jumps over the lazy dog. ").repeated(90).left(4096);
    QTest::newRow("one byte repeated") << QByteArray(4096, 'a');
    // PalmDOC uses the bytes 1 to 8 and those from 0x80 up as codes, so a literal with such a
    // value has to be stored in a counted run. Random bytes bring these cases up in many
    // positions.
    QTest::newRow("every byte value") << RandomText(4096, 7);
    QTest::newRow("control and high bytes") << QByteArray("\x01\x02\x08\x80\xff\x00\x09 \x40 \x7f", 13).repeated(300).left(4000);
}

void TestBookWriter::palmDocCompression()
{
    QFETCH(QByteArray, text);
    const QByteArray packed = PalmDocCompress(text);
    QCOMPARE(PalmDocDecompress(packed), text);
    // The prose is 4050 bytes, so the packed form must stay below 1012. A match stores at most 10
    // bytes in 2, which puts the best possible ratio near five to one; a limit of four leaves room
    // for the first sentence, which has little to match.
    if (text.startsWith("The quick"))
        QVERIFY2(packed.size() < text.size() / 4, qPrintable(QString::number(packed.size())));

    // libmobi unpacks it the same way, inside a book.
    if (text.isEmpty())
        return;
    BookRecipe recipe;
    recipe.encoding = BookRecipe::Encoding::Cp1252;
    // Latin-1 maps each byte to the character with the same number, so any byte array can serve as
    // markup.
    recipe.markup = QString::fromLatin1(text);
    const WrittenBook written = WriteBook(recipe);
    // Compared with the text the writer stored and not with the row, because encoding can turn
    // characters outside the code page into references. The raw text is used since these rows are
    // not HTML and a parse could rewrite them.
    QCOMPARE(Read(written.bytes).rawText, written.layout.text);
}

void TestBookWriter::palmDocBook()
{
    BookRecipe recipe;
    recipe.format = BookRecipe::Format::PalmDoc;
    recipe.encoding = BookRecipe::Encoding::Cp1252;
    recipe.title = QStringLiteral("Plain Text Book");
    // The snippet is 55 characters, so 200 copies make 11000, more than two 4096-byte records can
    // hold.
    recipe.markup = QStringLiteral("<html><body><p>Plain words, “quoted”.</p></body></html>").repeated(200);
    const WrittenBook written = WriteBook(recipe);
    // Type and creator stand at byte 60 of the database header and mark a plain PalmDOC book; the
    // other Mobipocket books have BOOKMOBI there.
    QCOMPARE(written.bytes.mid(60, 8), QByteArray("TEXtREAd"));
    const ReadBack book = Read(written.bytes);
    QCOMPARE(book.parsed, MOBI_SUCCESS);
    QCOMPARE(book.version, size_t(1));
    // A PalmDOC book has no header field for a title, so libmobi falls back on the database name,
    // in which the blanks are underscores.
    QCOMPARE(book.title, QStringLiteral("Plain_Text_Book"));
    QCOMPARE(book.rawText, written.layout.text);
}

// libmobi knows the book for a Print Replica and finds the PDF in it; the
// PDF spans several text records.
void TestBookWriter::printReplicaBook()
{
    const QByteArray pdf = MakePdf(60, 200, 300, {QStringLiteral("Start"), QStringLiteral("End")});
    // More than 12288 bytes cannot fit into three text records, so the PDF is cut at least three
    // times.
    QVERIFY(pdf.size() > 3 * 4096);
    const BookRecipe recipe = ReplicaBook(pdf, QStringLiteral("Printed"), {QStringLiteral("Ann Print")});
    const WrittenBook written = WriteBook(recipe);
    QVERIFY(written.layout.textRecordCount > 3);
    // A PDF is bytes and not text, so no record needs an entry for a cut character, and the joined
    // records must equal the PDF exactly.
    QCOMPARE(written.layout.trailingFlags, quint16(0));

    const ReadBack book = Read(written.bytes);
    QCOMPARE(book.loaded, MOBI_SUCCESS);
    QCOMPARE(book.parsed, MOBI_SUCCESS);
    QVERIFY(book.replica);
    QVERIFY(book.pdfMarkup);
    QCOMPARE(book.markup, pdf);
    QCOMPARE(book.title, QStringLiteral("Printed"));
    QCOMPARE(book.authors, QStringList{QStringLiteral("Ann Print")});

    // The PDF itself, as poppler reads it.
    const QString path = dir.filePath(QStringLiteral("printed.pdf"));
    QVERIFY(WriteAll(path, pdf));
    QCOMPARE(PdfPages(path), 60);
    QCOMPARE(PageSizePoints(path), QSizeF(200, 300));
    // The PDF carries a title of its own, different from the book's "Printed", so the two cannot
    // be mistaken for each other.
    QVERIFY(RunProgram(QStringLiteral("pdfinfo"), {path}).contains(QStringLiteral("Publisher Title")));
    QVERIFY(PdfText(path).contains(QStringLiteral("Page 60")));
}

void TestBookWriter::libmobiCannotReadTopazOrKfx()
{
    // Read stops at the load for these formats, so loaded is the field to look at; any code but
    // success will do.
    QVERIFY(Read(TopazFile()).loaded != MOBI_SUCCESS);
    QVERIFY(Read(KfxFile()).loaded != MOBI_SUCCESS);
    QVERIFY(Read(KfxDrmFile()).loaded != MOBI_SUCCESS);
}

void TestBookWriter::layoutPointsAtFields()
{
    const WrittenBook book = WriteBook(SampleBook());
    const BookLayout &layout = book.layout;
    const QByteArray &bytes = book.bytes;
    QCOMPARE(bytes.mid(60, 8), QByteArray("BOOKMOBI"));
    // The end record is the last one and numbering starts at zero, hence the one extra.
    QCOMPARE(layout.recordOffsets.size(), layout.endRecord + 1);
    // Checks the layout against the file itself: the header's big-endian entry for each record
    // must hold the offset that the layout reports.
    for (int i = 0; i < layout.recordOffsets.size(); ++i)
        QCOMPARE(GetBig32(bytes, BookLayout::RecordEntry(i)), layout.recordOffsets[i]);
    QCOMPARE(bytes.mid(layout.mobiHeader, 4), QByteArray("MOBI"));
    QCOMPARE(bytes.mid(layout.exthHeader, 4), QByteArray("EXTH"));
    QCOMPARE(GetBig32(bytes, layout.exthRecords.value(503).first()), 503u);
    // A record in the EXTH header starts with four bytes of type and four of length, so its data
    // begins 8 bytes in.
    QCOMPARE(bytes.mid(layout.exthRecords.value(503).first() + 8, 15), QByteArray("The Sample Book"));
    QCOMPARE(layout.exthRecords.value(100).size(), 2);
    QCOMPARE(bytes.mid(layout.fullName, 15), QByteArray("The Sample Book"));
    QCOMPARE(bytes.mid(layout.recordOffsets[layout.firstPictureRecord], 3), QByteArray("\xff\xd8\xff"));
    // Taken without a length, so it also proves that nothing follows the end record.
    QCOMPARE(bytes.mid(layout.recordOffsets[layout.endRecord]), QByteArray("\xe9\x8e\r\n"));
    QCOMPARE(layout.trailingFlags, quint16(3));
    // Targets are byte offsets into the encoded text, which is why the byte array is cut and not a
    // string.
    QVERIFY(layout.text.mid(layout.targets.value("two")).startsWith("<h1>Chapter Two</h1>"));
}

void TestBookWriter::versionEightBooks_data()
{
    QTest::addColumn<BookRecipe::Format>("format");
    QTest::addColumn<bool>("useKf8");
    QTest::addColumn<size_t>("version");
    QTest::newRow("version 8") << BookRecipe::Format::Kf8 << true << size_t(8);
    QTest::newRow("hybrid") << BookRecipe::Format::Hybrid << true << size_t(8);
    // The same kind of file as the row before; only the flag given to libmobi differs, so this
    // proves that the older half is complete by itself.
    QTest::newRow("hybrid read as version 6") << BookRecipe::Format::Hybrid << false << size_t(6);
}

void TestBookWriter::versionEightBooks()
{
    QFETCH(BookRecipe::Format, format);
    QFETCH(bool, useKf8);
    QFETCH(size_t, version);
    BookRecipe recipe = SampleHybridBook();
    recipe.format = format;
    const WrittenBook written = WriteBook(recipe);
    const ReadBack book = Read(written.bytes, useKf8);
    QCOMPARE(book.loaded, MOBI_SUCCESS);
    QCOMPARE(book.parsed, MOBI_SUCCESS);
    QCOMPARE(book.hybrid, format == BookRecipe::Format::Hybrid);
    QCOMPARE(book.version, version);
    QCOMPARE(book.title, recipe.title);
    QCOMPARE(book.authors, recipe.authors);
    QCOMPARE(book.cover, 0);
    QCOMPARE(book.resources, recipe.pictures);

    const QString markup = QString::fromUtf8(book.markup);
    for (const QString &word : SampleWords())
        QVERIFY2(markup.contains(word), qPrintable(word));
    // The older half has neither skeletons nor style flows, so the checks below do not apply to
    // it.
    if (version == 6) {
        QCOMPARE(book.parts, 1);
        QVERIFY(markup.contains(QStringLiteral("<mbp:pagebreak/>")));
        return;
    }
    // Three parts rebuilt from skeletons and fragments, the style flow
    // linked, pictures and links resolved.
    QCOMPARE(book.parts, 3);
    QCOMPARE(markup.count(QStringLiteral("<body")), 3);
    QCOMPARE(markup.count(QStringLiteral("<h1 id=\"one\">Chapter One</h1>")), 1);
    QCOMPARE(book.styles, QList<QByteArray>{recipe.kf8Style.toUtf8()});
    // Flow 0 is the markup itself, so the first style sheet is number 1, and each of the three
    // parts must link to it.
    QCOMPARE(markup.count(QStringLiteral("href=\"flow00001.css\"")), 3);
    QVERIFY(markup.contains(QStringLiteral("src=\"resource00002.png\"")));
    // Parts are numbered from zero, so these links lead to the second and third part.
    QCOMPARE(markup.count(QStringLiteral("href=\"part00001.html\"")), 2);
    QCOMPARE(markup.count(QStringLiteral("href=\"part00002.html\"")), 1);
    // The format stores links and pictures as kindle: addresses; one left over would mean a
    // reference that libmobi could not resolve.
    QVERIFY(!markup.contains(QStringLiteral("kindle:")));
    const BookLayout &layout = written.layout;
    const int fdst = layout.fdstRecord;
    QCOMPARE(written.bytes.mid(layout.recordOffsets[fdst], 4), QByteArray("FDST"));
    if (format == BookRecipe::Format::Hybrid) {
        QCOMPARE(written.bytes.mid(layout.recordOffsets[layout.boundaryRecord], 8), QByteArray("BOUNDARY"));
        // Record 121 tells readers where the version 8 half begins, by the number of its first
        // record. The value stands 8 bytes in, after type and length.
        QCOMPARE(GetBig32(written.bytes, layout.exthRecords.value(121).first() + 8), quint32(layout.kf8RecordZero));
        QVERIFY(layout.kf8Text.mid(layout.kf8Targets.value("two")).startsWith("<h1 id=\"two\">"));
    }
}

void TestBookWriter::encryptedBooks_data()
{
    QTest::addColumn<BookRecipe::Format>("format");
    QTest::addColumn<int>("encryption");
    QTest::newRow("version 6, type 1") << BookRecipe::Format::Mobi6 << 1;
    QTest::newRow("version 6, type 2") << BookRecipe::Format::Mobi6 << 2;
    QTest::newRow("PalmDOC, type 1") << BookRecipe::Format::PalmDoc << 1;
}

void TestBookWriter::encryptedBooks()
{
    QFETCH(BookRecipe::Format, format);
    QFETCH(int, encryption);
    BookRecipe recipe = SampleBook();
    recipe.format = format;
    recipe.encryption = encryption;
    // The flag is read after the load and before the parse, so this holds whether or not libmobi
    // can make anything of the locked text.
    QVERIFY(Read(WriteBook(recipe).bytes).encrypted);
    const QString path = dir.filePath(QStringLiteral("locked.mobi"));
    QVERIFY(WriteBookFile(path, recipe));
    const Unpacked unpacked = RunUnpacker(path, dir.filePath(QStringLiteral("locked")));
    // The unpacker has to turn the book down with an exit code of 1 and name the reason on
    // standard error.
    QCOMPARE(unpacked.exitCode, 1);
    QVERIFY2(unpacked.error.contains("DRM-protected"), unpacked.error.constData());
}

void TestBookWriter::pictures()
{
    const BookRecipe recipe = SampleBook();
    const QList<QByteArray> expectedFormats{"jpeg", "jpeg", "png", "gif", "gif"};
    for (int i = 0; i < recipe.pictures.size(); ++i) {
        QByteArray data = recipe.pictures[i];
        QBuffer buffer(&data);
        QImageReader reader(&buffer);
        // Asked before read(), while the data is still at its start. There is no file name to go
        // by, so the format comes from the bytes alone.
        QCOMPARE(reader.format(), expectedFormats[i]);
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        if (i == 3) // half transparent
            QCOMPARE(qAlpha(image.pixel(image.width() - 1, 0)), 0);
        // The second GIF is an animation: two frames, 200 ms until the next one, and a loop count
        // of -1, which is how Qt reports endless repeating.
        if (i == 4) {
            QCOMPARE(reader.imageCount(), 2);
            QCOMPARE(reader.loopCount(), -1);
            QCOMPARE(reader.nextImageDelay(), 200);
        }
    }
}

void TestBookWriter::tableOfContentsAndFonts_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QStringList>("entries");
    // OFF and LEN stand for values known only after the book is written, and the test fills them
    // in. Tag 3 is where the label starts in the label record: "One" takes a length byte and 3
    // letters, so "Two" starts at 4, "Two A" at 8 and, 6 bytes later, "Two B" at 14.
    QTest::newRow("version 6")
        << int(BookRecipe::Format::Mobi6)
        << QStringList{"1=OFF1 2=LEN1 3=0 4=0", "1=OFF2 2=LEN2 3=4 4=0 22=2 23=3", "1=OFF3 2=LEN3 3=8 4=1 21=1",
                       "1=OFF4 2=LEN4 3=14 4=1 21=1"};
    // Version 8 entries give a place as a pair in tag 6, the fragment and the offset within it,
    // and have no tags 1 and 2.
    QTest::newRow("version 8") << int(BookRecipe::Format::Kf8)
                               << QStringList{"3=0 4=0 6=0,0", "3=4 4=0 6=1,0 22=2 23=3", "3=8 4=1 6=1,POS3 21=1",
                                              "3=14 4=1 6=1,POS4 21=1"};
}

// libmobi reads the table of contents index and the fonts the writer
// stores: each entry's tags as written, its labels in the NCX document it
// makes, and each font as it was before compression and obfuscation.
void TestBookWriter::tableOfContentsAndFonts()
{
    QFETCH(int, format);
    QFETCH(QStringList, entries);
    BookRecipe recipe;
    recipe.format = BookRecipe::Format(format);
    // The target markers name spots in the markup whose byte offsets the writer reports in
    // layout.targets; the contents entries refer to the same names.
    const QString one = "%%target:one%%<h1 id=\"one\">One</h1><p>First.</p>";
    const QString two = "%%target:two%%<h1 id=\"two\">Two</h1>%%target:a%%<h2 id=\"a\">Two A</h2><p>Text.</p>"
                        "%%target:b%%<h2 id=\"b\">Two B</h2><p>More.</p>";
    recipe.markup = "<html><body>" + one + two + "</body></html>";
    recipe.kf8Parts = {one, two};
    // After label and target come depth, parent, first child and last child, which turn up as tags
    // 4, 21, 22 and 23. The -1 for "Two" means no parent, so its entry has no tag 21.
    recipe.ncx = {{"One", "one"}, {"Two", "two", 0, -1, 2, 3}, {"Two A", "a", 1, 1}, {"Two B", "b", 1, 1}};
    // The length is given because the signature contains zero bytes, at which a plain string would
    // stop. libmobi tells TrueType from OpenType by these first four bytes, so without them the
    // fonts would not be collected. The run of one letter packs well and the random tail does not.
    const QByteArray ttf = QByteArray("\0\1\0\0", 4) + QByteArray(5000, 'T') + RandomText(3000, 7);
    const QByteArray otf = "OTTO" + RandomText(900, 8);
    if (recipe.format == BookRecipe::Format::Kf8)
        recipe.fonts = {{ttf}, {otf, false, true}, {ttf, true, false}};
    const WrittenBook written = WriteBook(recipe);
    const ReadBack book = Read(written.bytes);
    QCOMPARE(book.parsed, MOBI_SUCCESS);
    // Labels lie one after the other in the CNCX record, each after its length.
    const QByteArray &text = written.layout.text;
    QStringList expected;
    const QStringList targets{"one", "two", "a", "b"};
    for (QString entry : entries) {
        for (int i = 0; i < 4; ++i) {
            const quint32 offset = written.layout.targets.value(targets[i]);
            entry.replace(QStringLiteral("OFF%1").arg(i + 1), QString::number(offset));
            // Each entry's length runs to the end of the text, not to the next heading: an offset
            // of 100 in a text of 350 bytes gives 250.
            entry.replace(QStringLiteral("LEN%1").arg(i + 1), QString::number(text.size() - offset));
        }
        expected << entry;
    }
    if (format == int(BookRecipe::Format::Kf8)) {
        // Version 8 targets lie in their fragment, and "two" opens the
        // second part's.
        const quint32 partTwo = written.layout.targets.value("two");
        for (QString &entry : expected) {
            // Starts at the third target because the first two entries open their fragments and
            // have a fixed 0. The heading "Two" takes 21 bytes with its tags, so POS3 becomes 21.
            for (int i = 2; i < 4; ++i)
                entry.replace(QStringLiteral("POS%1").arg(i + 1),
                              QString::number(written.layout.targets.value(targets[i]) - partTwo));
        }
    }
    QCOMPARE(book.ncxEntries, expected);
    for (const char *label : {"<text>One</text>", "<text>Two</text>", "<text>Two A</text>", "<text>Two B</text>"})
        QVERIFY2(book.ncx.contains(label), book.ncx.constData());
    // Looking for the labels alone would not notice siblings in the wrong order.
    QVERIFY(book.ncx.indexOf("Two B") > book.ncx.indexOf("Two A"));
    if (recipe.format == BookRecipe::Format::Kf8)
        QCOMPARE(book.fonts, (QList<QByteArray>{ttf, otf, ttf}));
}

void TestBookWriter::unpackerConvertsSampleBook_data()
{
    QTest::addColumn<BookRecipe>("recipe");
    QTest::newRow("version 6") << SampleBook();
    QTest::newRow("hybrid") << SampleHybridBook();
    BookRecipe kf8 = SampleHybridBook();
    kf8.format = BookRecipe::Format::Kf8;
    QTest::newRow("version 8") << kf8;
}

void TestBookWriter::unpackerConvertsSampleBook()
{
    QFETCH(BookRecipe, recipe);
    const QString path = dir.filePath(QStringLiteral("sample.mobi"));
    QVERIFY(WriteBookFile(path, recipe));
    // The row's name gives each run its own output folder, so pictures from an earlier row cannot
    // be counted with this one's.
    const Unpacked unpacked = RunUnpacker(path, dir.filePath(QLatin1String(QTest::currentDataTag())));
    QCOMPARE(unpacked.exitCode, 0);
    // Warnings fail the test as well: a good conversion must print nothing to standard error.
    QCOMPARE(unpacked.error, QByteArray());
    QVERIFY(unpacked.page.contains("<title>The Sample Book</title>"));
    for (const QString &word : SampleWords())
        QVERIFY2(unpacked.page.contains(word.toUtf8()), qPrintable(word));
    // The cover, the PNG and both GIFs; the thumbnail is not shown.
    QCOMPARE(unpacked.files.filter(QStringLiteral("image")).size(), 4);
}

// Creates a QCoreApplication, which RunUnpacker needs to find the program's folder, and does
// without a display.
QTEST_GUILESS_MAIN(TestBookWriter)
#include "test_bookwriter.moc"
