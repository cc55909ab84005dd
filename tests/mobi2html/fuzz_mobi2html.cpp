// Mutates test books and runs core/mobi2html on each, checking what the tool
// promises whatever it is given: it never crashes or hangs; it exits 0 exactly
// when it wrote the page; on failure it leaves nothing behind and says why in
// one line; on success it says nothing, or one line about pictures left out;
// it writes nothing outside its output folder.
//
//   fuzz_mobi2html [--cases N] [--seed S] [--jobs J] [--timeout SECONDS]
//                  [--tool PATH] [--corpus DIR | --no-corpus] [--keep DIR]
//
// The seeds are books from the test book writer (a Print Replica one among
// them) and the starts of a Topaz and a KFX file, plus the sample books of
// --corpus or NORLIT_CORPUS when given. Each case applies one to three
// mutations to a seed: byte changes, cuts, splices, inserted or removed
// bytes, hostile markup, and field-targeted changes of the offsets, lengths
// and counts in the database, PalmDOC, MOBI and EXTH headers and in the
// index, HUFF/CDIC and FDST records. Case n depends only on the seed and n.
// A finding is kept (the book and what went wrong) in --keep, by default
// fuzz-findings in the working folder. Against a sanitizer build, reports go
// to files in each case's folder and count as crashes.
#include "BookWriter.h"
#include "GifFixture.h"
#include "KindleSamples.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

namespace {

// Settings of one run. ParseOptions() overwrites these defaults, main() sets the tool path
// beforehand, and an empty corpus means that only the written seeds are used.
struct Options {
    int cases = 2000;
    quint64 seed = 1;
    int jobs = 2;
    int timeoutSeconds = 30;
    QString tool;
    QString corpus;
    QString keep = QStringLiteral("fuzz-findings");
};

// An undamaged starting book. The name appears in the findings, to tell where a mutated book came
// from.
struct Seed {
    QString name;
    QByteArray bytes;
};

// Place of one number in a book, counted in bytes from the start of the file. FieldsOf() yields
// widths of 2 and 4 only.
struct Field {
    qsizetype at = 0;
    int width = 4;  // bytes, big-endian
};

// ---------------------------------------------------------------- seeds

QList<Seed> WrittenSeeds()
{
    // A case picks its seed by position in this list, so adding, removing or reordering entries
    // changes which book a given case number produces.
    QList<Seed> seeds;
    seeds.append({"sample", WriteBook(SampleBook()).bytes});

    // Without compression a changed byte lands in the markup itself instead of passing through a
    // decompressor first.
    BookRecipe plain = SampleBook();
    plain.encoding = BookRecipe::Encoding::Cp1252;
    plain.compression = BookRecipe::Compression::None;
    seeds.append({"sample-cp1252-plain", WriteBook(plain).bytes});

    BookRecipe bare = SampleBook();
    bare.exth = false;
    bare.coverPicture = bare.thumbnailPicture = -1;
    seeds.append({"no-metadata", WriteBook(bare).bytes});

    BookRecipe palm = LongBook(2);
    palm.format = BookRecipe::Format::PalmDoc;
    seeds.append({"palmdoc", WriteBook(palm).bytes});

    seeds.append({"long", WriteBook(LongBook(6)).bytes});
    seeds.append({"hybrid", WriteBook(SampleHybridBook()).bytes});

    BookRecipe version8 = SampleHybridBook();
    version8.format = BookRecipe::Format::Kf8;
    seeds.append({"version8", WriteBook(version8).bytes});

    BookRecipe hostile;
    hostile.title = "Hostile";
    hostile.compression = BookRecipe::Compression::None;
    hostile.pictures = {MakePng(30, 20, Qt::red), EncodeGif(MakeGifPicture(20, 10, true))};
    hostile.coverPicture = 0;
    // Elements are left open on purpose, one link points far beyond the end of this short text,
    // and the remote addresses are spelled with CSS escapes and character references, so that a
    // plain search for them would miss some.
    hostile.markup = "<html><head><style>p{background:url(http\\:\\/\\/example.com/a)}"
                     "@import 'x.css';</style></head><body>%%target:a%%<title>t<script>s<noembed>n"
                     "<p style=\"background:url(&quot;//example.com/b&quot;)\">text</p>"
                     "<a filepos=%%filepos:a%%>back</a><a filepos=0000999999>far</a>"
                     "<img recindex=\"00001\"><img recindex=\"00002\" src=\"http://example.com/c\">"
                     "<svg><image xlink:href=\"kindle:embed:0001\"/></svg><mbp:pagebreak/>"
                     "&#x68;ttp &colon; <textarea>t</body></html>";
    seeds.append({"hostile", WriteBook(hostile).bytes});
    seeds.append({"replica", WriteBook(ReplicaBook(MakePdf(3, 300, 400, {"One", "Two"}))).bytes});
    seeds.append({"topaz", TopazFile()});
    seeds.append({"kfx", KfxFile()});

    // Tables of contents, read by the unpacker itself, and fonts.
    BookRecipe contents;
    contents.markup = "<html><body>%%target:a%%<h1>One</h1><p>x</p>%%target:b%%<h1>Two</h1>%%target:c%%<h2>Two A</h2>"
                      "</body></html>";
    contents.ncx = {{"One", "a"}, {"Two", "b", 0, -1, 2, 2}, {"Two A", "c", 1, 1}};
    seeds.append({"contents", WriteBook(contents).bytes});
    BookRecipe fonts;
    fonts.format = BookRecipe::Format::Kf8;
    fonts.kf8Parts = {"%%target:a%%<h1 id=\"a\">One</h1>", "%%target:b%%<h1 id=\"b\">Two</h1><p class=\"f\">x</p>"};
    fonts.kf8Style = "@font-face{font-family:F;src:url(kindle:embed:0001)}.f{font-family:F}";
    // The explicit length is needed because the data begins with a zero byte, at which a plain C
    // string would end.
    fonts.fonts = {{QByteArray("\0\1\0\0", 4) + QByteArray(600, 'f')}};
    fonts.ncx = {{"One", "a"}, {"Two", "b"}};
    seeds.append({"fonts-contents", WriteBook(fonts).bytes});
    return seeds;
}

QList<Seed> CorpusSeeds(const QString &folder)
{
    // Takes only files directly in the folder, not those in folders below it. A folder that is
    // missing or has no match adds no seeds.
    QList<Seed> seeds;
    QDirIterator it(folder, {"*.mobi"}, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        seeds.append({"corpus:" + it.fileName(), ReadAll(path)});
    }
    return seeds;
}

// ---------------------------------------------------------------- fields

quint32 Get(const QByteArray &bytes, qsizetype at, int width)
{
    // Reads big-endian without a bounds check, so callers must have made sure that at + width lies
    // within the bytes. The uchar cast stops bytes from 0x80 up from being sign-extended: 01 80
    // gives 1 * 256 + 128 = 384.
    quint32 value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | uchar(bytes[at + i]);
    return value;
}

void Put(QByteArray &bytes, qsizetype at, int width, quint32 value)
{
    // Fills from the last byte backwards and drops the bits that do not fit: 0x10000 written with
    // width 2 stores 0.
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        bytes[at + i] = char(value & 0xff);
}

// Drops a field that is not wholly inside the file. FieldsOf() can therefore propose positions
// computed from damaged headers without checking each one.
void AddField(QList<Field> &fields, const QByteArray &bytes, qsizetype at, int width)
{
    if (at >= 0 && at + width <= bytes.size())
        fields.append({at, width});
}

// The numbers a reader trusts: counts, lengths and offsets in the headers.
QList<Field> FieldsOf(const QByteArray &bytes)
{
    // Walks the book as it stands now, earlier mutations included, so offsets and lengths read
    // here may be nonsense. Each Get() is preceded by a size check, and each loop has a bound that
    // does not depend on the file being sound.
    QList<Field> fields;
    if (bytes.size() < 78)
        return fields;
    AddField(fields, bytes, 76, 2);
    const int count = int(Get(bytes, 76, 2));
    QList<qsizetype> offsets;
    // Entries of the record list are 8 bytes each and begin with the record's offset: the first
    // three lie at 78, 86 and 94. The second condition stops a count larger than the file can
    // hold.
    for (int i = 0; i < count && 78 + 8 * i + 8 <= bytes.size(); ++i) {
        AddField(fields, bytes, 78 + 8 * i, 4);
        offsets.append(qsizetype(Get(bytes, 78 + 8 * i, 4)));
    }
    // The first record holds the book's headers; without its 16 bytes of PalmDOC header only the
    // database fields are offered.
    if (offsets.isEmpty() || offsets[0] + 16 > bytes.size())
        return fields;
    const qsizetype zero = offsets[0];
    for (const int at : {0, 8, 10, 12})
        AddField(fields, bytes, zero + at, 2);
    AddField(fields, bytes, zero + 4, 4);
    if (bytes.mid(zero + 16, 4) == "MOBI" && zero + 24 <= bytes.size()) {
        const qsizetype length = qsizetype(Get(bytes, zero + 20, 4));
        // The length is itself the first field offered. With a length of 232 the loop covers
        // offsets 20 to 244, which is 57 fields. The cap of 264 keeps a damaged length such as
        // 0xffffffff from causing about a billion steps.
        for (qsizetype at = zero + 20; at < zero + 16 + qMin<qsizetype>(length, 264); at += 4)
            AddField(fields, bytes, at, 4);
        // The EXTH block follows the MOBI header directly, so its place comes from the uncapped
        // length; a wrong length is caught by the bounds and marker checks.
        const qsizetype exth = zero + 16 + length;
        if (exth > 0 && exth + 12 <= bytes.size() && bytes.mid(exth, 4) == "EXTH") {
            AddField(fields, bytes, exth + 4, 4);
            AddField(fields, bytes, exth + 8, 4);
            qsizetype at = exth + 12;
            // At most 64 records are followed, whatever the header claims.
            const int records = int(qMin<quint32>(Get(bytes, exth + 8, 4), 64));
            for (int i = 0; i < records && at + 8 <= bytes.size(); ++i) {
                AddField(fields, bytes, at, 4);
                AddField(fields, bytes, at + 4, 4);
                const quint32 size = Get(bytes, at + 4, 4);
                // A record's size includes its own 8 bytes of type and length. A smaller one would
                // move into the same header again, or with 0 not move at all.
                if (size < 8)
                    break;
                at += size;
            }
        }
    }
    static const QList<QByteArray> kinds = {"INDX", "TAGX", "FDST", "HUFF", "CDIC", "FLIS", "FCIS",
                                             "DATP", "SRCS", "RESC", "FONT", "SKEL", "CNCX"};
    for (const qsizetype offset : offsets) {
        // Offsets come straight from the record list and may point anywhere, so both the position
        // and the four-letter marker are checked before the record counts as one of these kinds.
        if (offset < 0 || offset + 8 > bytes.size() || !kinds.contains(bytes.mid(offset, 4)))
            continue;
        // Offers the 47 words after the marker without knowing what each one means. For a short
        // record they run on into the next one; only the end of the file limits them.
        for (qsizetype at = offset + 4; at < offset + 192; at += 4)
            AddField(fields, bytes, at, 4);
    }
    return fields;
}

// ---------------------------------------------------------------- mutations

const QList<QByteArray> &HostileTokens()
{
    // Binary tokens carry an explicit length so that zero bytes inside them do not cut them short.
    static const QList<QByteArray> tokens = {
        "<a filepos=9999999999>", "<a filepos=0000000001>", " filepos=", "<img recindex=\"99999\">",
        "<img hirecindex=\"00000\">", "<title>", "<script>", "<noembed>", "<style>", "</style>",
        "url(http\\:\\/\\/x/)", "url(&quot;//x/&quot;)", "&#x68;ttp://x", "&colon;", "kindle:embed:ZZZZ",
        "kindle:pos:fid:FFFF:off:FFFFFFFFFF", "<mbp:pagebreak/>", "<!--", "<![CDATA[", "<?xml",
        QByteArray("\xff\xd8\xff\xc0\x00\x11\x08\xff\xff\xff\xff", 11), QByteArray("GIF89a\xff\xff\xff\xff", 10),
        QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\x7f\xff\xff\xff\x7f\xff\xff\xff", 24),
        QByteArray("\xc3\x28\xa0\xa1\xe2\x28\xa1\xf0\x28\x8c\xbc", 11), QByteArray(64, '<'),
        QByteArray(64, '&'), QByteArray("\0\0\0\0", 4)};
    return tokens;
}

// Derives one damaged book from a seed. Every choice is drawn from a single random stream, so the
// order and number of draws are part of the result: an extra call to Below() anywhere changes all
// later choices of the case. The steps list collects a readable trace for the findings.
class Mutator {
public:
    Mutator(quint64 seed, const QList<Seed> &seeds) : rng_(seed), seeds_(seeds) {}

    // Works on a copy, as the seeds are shared by all workers. The loop ends early once a cut has
    // emptied the book, because the mutations pick positions with Below(size) and need at least
    // one byte.
    QByteArray Mutate(const Seed &seed, QStringList &steps)
    {
        QByteArray bytes = seed.bytes;
        const int count = 1 + int(Below(3));
        for (int i = 0; i < count && !bytes.isEmpty(); ++i)
            MutateOnce(bytes, steps);
        return bytes;
    }

    // Uniform in 0 to n - 1. The check for 0 matters because n - 1 would wrap to the largest
    // value. The standard leaves the distribution's algorithm open, so another standard library
    // may produce other cases from the same seed.
    quint64 Below(quint64 n) { return n == 0 ? 0 : std::uniform_int_distribution<quint64>(0, n - 1)(rng_); }

private:
    void MutateOnce(QByteArray &bytes, QStringList &steps)
    {
        // Out of 100 draws on average 40 change a field, 18 change bytes, 7 cut, 11 splice, 10
        // insert or remove, and 14 place a token.
        const quint64 kind = Below(100);
        if (kind < 40)
            ChangeField(bytes, steps);
        else if (kind < 58)
            ChangeBytes(bytes, steps);
        else if (kind < 65)
            Cut(bytes, steps);
        else if (kind < 76)
            Splice(bytes, steps);
        else if (kind < 86)
            InsertOrRemove(bytes, steps);
        else
            InsertToken(bytes, steps);
    }

    // Picks values at which size and offset arithmetic tends to break. The sums wrap at 32 bits,
    // so 0 - 1 gives 0xffffffff. The list of fields must not be empty, which ChangeField()
    // ensures.
    quint32 Interesting(quint32 old, int width, const QByteArray &bytes, const QList<Field> &fields)
    {
        switch (Below(14)) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 0xffffffffu;
        case 3: return 0x7fffffffu;
        case 4: return 0x80000000u;
        case 5: return old + 1;
        case 6: return old - 1;
        case 7: return old + quint32(Below(64));
        case 8: return old - quint32(Below(64));
        case 9: return old * 2;
        // Lands around the end of the file, from 8 bytes before its size to 7 bytes after it.
        case 10: return quint32(bytes.size()) + quint32(Below(16)) - 8;
        case 11: {
            // Borrows the current value of another field, so that for example two records can
            // claim the same offset.
            const Field &other = fields[qsizetype(Below(quint64(fields.size())))];
            return Get(bytes, other.at, other.width);
        }
        case 12: return width == 2 ? 0xffffu : 0x10000u;
        default: return quint32(rng_());
        }
    }

    void ChangeField(QByteArray &bytes, QStringList &steps)
    {
        const QList<Field> fields = FieldsOf(bytes);
        // Happens only for books under 78 bytes, since longer ones offer at least the record
        // count.
        if (fields.isEmpty())
            return ChangeBytes(bytes, steps);
        const Field field = fields[qsizetype(Below(quint64(fields.size())))];
        const quint32 old = Get(bytes, field.at, field.width);
        const quint32 value = Interesting(old, field.width, bytes, fields);
        Put(bytes, field.at, field.width, value);
        // The value is read back because Put() keeps only what fits: the trace shows what is in
        // the file, not what was drawn.
        steps << QString("field@%1/%2: %3 -> %4").arg(field.at).arg(field.width).arg(old).arg(Get(bytes, field.at, field.width));
    }

    void ChangeBytes(QByteArray &bytes, QStringList &steps)
    {
        // Half of the time near the headers, where a byte matters most.
        const qsizetype span = Below(2) ? qMin<qsizetype>(bytes.size(), 1024) : bytes.size();
        const int count = 1 + int(Below(8));
        for (int i = 0; i < count; ++i) {
            // Half of the changes flip a single bit, the others store a random byte.
            const qsizetype at = qsizetype(Below(quint64(span)));
            bytes[at] = Below(2) ? char(bytes[at] ^ char(1 << Below(8))) : char(Below(256));
        }
        steps << QString("%1 bytes changed").arg(count);
    }

    void Cut(QByteArray &bytes, QStringList &steps)
    {
        // The position is always below the size, so at least one byte goes; position 0 leaves an
        // empty book.
        const qsizetype at = qsizetype(Below(quint64(bytes.size())));
        bytes.truncate(at);
        steps << QString("cut at %1").arg(at);
    }

    void Splice(QByteArray &bytes, QStringList &steps)
    {
        const Seed &other = seeds_[qsizetype(Below(quint64(seeds_.size())))];
        if (other.bytes.isEmpty())
            return;
        const qsizetype from = qsizetype(Below(quint64(other.bytes.size())));
        const qsizetype length = qMin<qsizetype>(1 + qsizetype(Below(512)), other.bytes.size() - from);
        const qsizetype at = qsizetype(Below(quint64(bytes.size())));
        const QByteArray chunk = other.bytes.mid(from, length);
        // Overwrites instead of inserting, so the bytes after the chunk keep their offsets. Near
        // the end the book grows: 300 bytes placed at 900 of 1000 replace the last 100 and make it
        // 1200 long.
        bytes.replace(at, qMin(length, bytes.size() - at), chunk);
        steps << QString("splice %1 bytes of %2@%3 at %4").arg(length).arg(other.name).arg(from).arg(at);
    }

    void InsertOrRemove(QByteArray &bytes, QStringList &steps)
    {
        // Unlike a splice, this shifts everything behind the position, so the stored offsets of
        // later records no longer match. A removal that reaches past the end stops there.
        const qsizetype at = qsizetype(Below(quint64(bytes.size())));
        const qsizetype length = 1 + qsizetype(Below(64));
        if (Below(2)) {
            QByteArray noise(length, '\0');
            for (char &c : noise)
                c = char(Below(256));
            bytes.insert(at, noise);
            steps << QString("insert %1 bytes at %2").arg(length).arg(at);
        } else {
            bytes.remove(at, length);
            steps << QString("remove %1 bytes at %2").arg(length).arg(at);
        }
    }

    void InsertToken(QByteArray &bytes, QStringList &steps)
    {
        const QByteArray &token = HostileTokens()[qsizetype(Below(quint64(HostileTokens().size())))];
        const qsizetype at = qsizetype(Below(quint64(bytes.size())));
        // Overwrites like a splice, so that the records behind the token stay where the headers
        // say they are.
        bytes.replace(at, qMin(token.size(), bytes.size() - at), token);
        steps << QString("token at %1").arg(at);
    }

    std::mt19937_64 rng_;
    // A reference, so the list must outlive the mutator and must not change while workers run.
    const QList<Seed> &seeds_;
};

// ---------------------------------------------------------------- one run

enum class Verdict { Converted, Refused, Crash, Hang, Contract, Outside, Sanitizer };

// The names serve as keys of the final counts and as the start of the file names of findings.
const char *VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Converted: return "converted";
    case Verdict::Refused: return "refused";
    case Verdict::Crash: return "crash";
    case Verdict::Hang: return "hang";
    case Verdict::Contract: return "contract";
    case Verdict::Outside: return "outside";
    case Verdict::Sanitizer: return "sanitizer";
    }
    return "?";
}

struct Result {
    Verdict verdict = Verdict::Converted;
    // For a converted book this is the tool's note about pictures, or empty when it said nothing.
    QString detail;  // the refusal reason, or what went wrong
};

// Leaves out one folder and everything below it. The added slash keeps a sibling whose name merely
// begins the same way in the snapshot. An empty except would match every absolute path and leave
// nothing.
QMap<QString, QByteArray> Snapshot(const QString &root, const QString &except)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == except || path.startsWith(except + "/"))
            continue;
        files.insert(path, it.fileInfo().isDir() ? QByteArray("folder")
                                                 : QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha1));
    }
    return files;
}

// Tied to the wording of the tool's note: if that changes, such conversions are reported as
// contract findings.
bool IsNote(const QByteArray &line)
{
    return line.startsWith("left out ") && line.contains(" too large to print");
}

// Runs the tool once in its own folder and judges the outcome. The checks go from the most telling
// to the least: hang, sanitizer report, crash, broken promises about output, then writes
// elsewhere. The first that applies decides the verdict, so each later check can rely on the
// earlier ones having passed.
Result RunCase(const Options &options, const QString &caseFolder, const QByteArray &book)
{
    for (const char *sub : {"books", "work", "home", "tmp", "reports"})
        QDir(caseFolder).mkpath(sub);
    // The tool is expected to name the page after the book, which is why tmpmobi1.html is looked
    // for further down.
    const QString bookPath = caseFolder + "/books/tmpmobi1.mobi";
    WriteAll(bookPath, book);
    const QString out = caseFolder + "/work/html";
    const QString reports = caseFolder + "/reports";
    // Taken after the book is written, so that a change to the book itself is noticed too.
    const QMap<QString, QByteArray> before = Snapshot(caseFolder, reports);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", caseFolder + "/home");
    environment.insert("TMPDIR", caseFolder + "/tmp");
    environment.insert("XDG_RUNTIME_DIR", caseFolder + "/tmp");
    // With log_path the sanitizers write their reports to files, which keeps them out of the
    // messages checked below. Leak reports are turned off. A tool built without sanitizers ignores
    // both variables.
    environment.insert("ASAN_OPTIONS", "log_path=" + reports + "/asan:detect_leaks=0:abort_on_error=0");
    environment.insert("UBSAN_OPTIONS", "log_path=" + reports + "/ubsan:print_stacktrace=1");
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(caseFolder + "/work");
    process.start(options.tool, {bookPath, "html"});
    if (!process.waitForFinished(options.timeoutSeconds * 1000)) {
        process.kill();
        // Waits for the killed process to be gone, since the caller deletes the case folder next.
        process.waitForFinished();
        return {Verdict::Hang, QString("no end after %1 s").arg(options.timeoutSeconds)};
    }
    // Both streams are joined, so anything printed to stdout also counts as something the tool
    // said.
    const QByteArray message = process.readAllStandardError() + process.readAllStandardOutput();
    const int code = process.exitCode();

    // Looked at before the exit status because a sanitizer can also end the process with an error
    // code or a signal, and its report says more than either.
    if (!QDir(reports).entryList(QDir::Files).isEmpty()) {
        QString report;
        for (const QString &name : QDir(reports).entryList(QDir::Files))
            report += QString::fromUtf8(ReadAll(reports + "/" + name).left(4000));
        return {Verdict::Sanitizer, report};
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return {Verdict::Crash, "ended by a signal"};
    // The tool giving up by its own time limit counts as a hang as well, not as a refusal.
    if (code == 3 && message.contains("took too long"))
        return {Verdict::Hang, QString::fromUtf8(message.trimmed())};
    // From here on the code is 0 or 1.
    if (code != 0 && code != 1)
        return {Verdict::Crash, QString("exit %1: %2").arg(code).arg(QString::fromUtf8(message.trimmed()))};

    const QStringList files = FolderEntries(out);
    const bool page = files.contains("tmpmobi1.html");
    // Removing the final newline first keeps split() from adding an empty last line: "a\n" gives
    // one line, "a\nb\n" gives two. An empty message must not reach chopped(), which needs at
    // least one byte.
    const QList<QByteArray> lines = message.isEmpty() ? QList<QByteArray>() : message.chopped(1).split('\n');
    const bool oneLine = message.endsWith('\n') && lines.size() == 1 && !lines[0].trimmed().isEmpty();
    if (code == 0 && !page)
        return {Verdict::Contract, "exit 0 without a page"};
    if (code == 0 && !message.isEmpty() && !(oneLine && IsNote(lines[0])))
        return {Verdict::Contract, "said on success: " + QString::fromUtf8(message)};
    if (code == 1 && !files.isEmpty())
        return {Verdict::Contract, "left after failure: " + files.join(' ')};
    if (code == 1 && !oneLine)
        return {Verdict::Contract, "failure said in other than one line: " + QString::fromUtf8(message)};

    const QMap<QString, QByteArray> after = Snapshot(caseFolder, reports);
    QStringList changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const bool inside = it.key() == out || it.key().startsWith(out + "/");
        // A new path has an empty value in the first snapshot and so differs from any entry; this
        // one test covers both new and changed files.
        if (!inside && before.value(it.key()) != it.value())
            changed << it.key().mid(caseFolder.size());
    }
    // Only vanished paths are left to find here, as the loop above has already caught changed
    // ones.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            changed << it.key().mid(caseFolder.size()) + " (gone)";
    }
    if (!changed.isEmpty())
        return {Verdict::Outside, changed.join(' ')};
    if (code == 0)
        return {Verdict::Converted, lines.isEmpty() ? QString() : QString::fromUtf8(lines[0])};
    // The first line exists: a failure without exactly one line has already returned as a contract
    // finding.
    const QString reason = QString::fromUtf8(lines[0]);
    return {Verdict::Refused, reason};
}

// ---------------------------------------------------------------- the run

bool ParseOptions(const QStringList &arguments, Options &options)
{
    // Read first so that --corpus and --no-corpus can override the environment. Of repeated
    // options the last one wins.
    options.corpus = qEnvironmentVariable("NORLIT_CORPUS");
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // An option that needs a value but stands last falls through to the final else and is
        // rejected like an unknown one.
        const bool hasValue = i + 1 < arguments.size();
        // Stays true for text options; only the number conversions can clear it.
        bool ok = true;
        if (argument == "--cases" && hasValue)
            options.cases = arguments[++i].toInt(&ok);
        else if (argument == "--seed" && hasValue)
            options.seed = arguments[++i].toULongLong(&ok);
        else if (argument == "--jobs" && hasValue)
            options.jobs = qMax(1, arguments[++i].toInt(&ok));
        else if (argument == "--timeout" && hasValue)
            options.timeoutSeconds = arguments[++i].toInt(&ok);
        else if (argument == "--tool" && hasValue)
            options.tool = arguments[++i];
        else if (argument == "--corpus" && hasValue)
            options.corpus = arguments[++i];
        else if (argument == "--no-corpus")
            options.corpus.clear();
        else if (argument == "--keep" && hasValue)
            options.keep = arguments[++i];
        else
            return false;
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    // Set before parsing so that --tool can replace it.
    options.tool = QCoreApplication::applicationDirPath() + "/core/mobi2html";
    if (!ParseOptions(app.arguments(), options)) {
        std::fprintf(stderr, "usage: fuzz_mobi2html [--cases N] [--seed S] [--jobs J] [--timeout SECONDS] "
                             "[--tool PATH] [--corpus DIR | --no-corpus] [--keep DIR]\n");
        // Exit code 2 means that the run could not start, as distinct from 1 for findings.
        return 2;
    }
    QList<Seed> seeds = WrittenSeeds();
    if (!options.corpus.isEmpty())
        seeds += CorpusSeeds(options.corpus);
    QTemporaryDir temp;
    if (!temp.isValid())
        return 2;

    std::printf("fuzzing %s: %d cases from %lld seeds, seed %llu, %d jobs\n", qPrintable(options.tool), options.cases,
                static_cast<long long>(seeds.size()), static_cast<unsigned long long>(options.seed), options.jobs);
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    // Hands out case numbers to the workers. Which thread takes a case does not affect its book,
    // only the order in which findings are printed.
    std::atomic<int> next{0};
    std::mutex lock;
    QMap<QString, int> counts;
    QMap<QString, int> reasons;
    int findings = 0;
    // Body of each worker. The slow part, mutating and running the tool, happens without the lock;
    // the counts, the kept files and the printing happen under it.
    const auto work = [&] {
        for (int n = next++; n < options.cases; n = next++) {
            // Gives each case its own random stream: seed 1, case 5 starts from 1000008. Runs with
            // neighbouring seeds share no starting value as long as they have at most 1000003
            // cases.
            Mutator mutator(options.seed * 1000003u + quint64(n), seeds);
            const Seed &seed = seeds[qsizetype(mutator.Below(quint64(seeds.size())))];
            QStringList steps;
            const QByteArray book = mutator.Mutate(seed, steps);
            const QString caseFolder = temp.path() + QString("/case%1").arg(n);
            const Result result = RunCase(options, caseFolder, book);
            // Removed at once, so disk use stays at about one folder per worker. A finding is
            // saved below from the book in memory.
            QDir(caseFolder).removeRecursively();

            std::lock_guard<std::mutex> guard(lock);
            counts[VerdictName(result.verdict)]++;
            if (result.verdict == Verdict::Refused)
                reasons[result.detail]++;
            if (result.verdict == Verdict::Converted || result.verdict == Verdict::Refused)
                continue;
            ++findings;
            QDir().mkpath(options.keep);
            // Case 17 ending in a crash is kept by default as fuzz-findings/crash-case17.mobi,
            // with a .txt beside it.
            const QString stem = QString("%1/%2-case%3").arg(options.keep, VerdictName(result.verdict)).arg(n);
            WriteAll(stem + ".mobi", book);
            // The three texts go into one arg() call, which fills them in a single pass; passed
            // one by one, a percent sign and digit inside a text could be taken for a placeholder.
            WriteAll(stem + ".txt", QString("seed %1, case %2, from %3: %4\n%5\n")
                                        .arg(options.seed).arg(n).arg(seed.name, steps.join("; "), result.detail)
                                        .toUtf8());
            std::printf("FINDING %s case %d (%s: %s): %s\n", VerdictName(result.verdict), n, qPrintable(seed.name),
                        qPrintable(steps.join("; ")), qPrintable(result.detail.left(300)));
            // Makes each finding visible at once, even if the run is stopped before its end.
            std::fflush(stdout);
        }
    };
    std::vector<std::thread> workers;
    for (int j = 0; j < options.jobs; ++j)
        workers.emplace_back(work);
    // Once all workers have ended, the totals below can be read without the lock.
    for (std::thread &worker : workers)
        worker.join();

    std::printf("%d cases in %.1f s:", options.cases, double(timer.elapsed()) / 1000.0);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        std::printf(" %s %d,", qPrintable(it.key()), it.value());
    std::printf(" findings %d\nreasons given:\n", findings);
    for (auto it = reasons.cbegin(); it != reasons.cend(); ++it)
        std::printf("  %6d  %s\n", it.value(), qPrintable(it.key()));
    // Refused books are normal results; only findings make the run fail.
    return findings == 0 ? 0 : 1;
}
