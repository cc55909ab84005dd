// tessaly-convert's options, its report lines and exit statuses, stops and
// its progress line, on the test books.
#include "CliRun.h"
#include "PrivateHome.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSizeF>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Every page box of the PDF, in points.
QList<QSizeF> PageBoxes(const QString &pdf)
{
    // The pattern is compiled once and takes the last two numbers of a box that starts at 0 0:
    // "/MediaBox [0 0 595.28 841.89]" gives 595.28 and 841.89. A box with another origin does not
    // match and is left out of the list, so a caller has to check that the list is not empty
    // before it trusts a loop over it.
    static const QRegularExpression box(
        QStringLiteral("/MediaBox\\s*\\[\\s*0\\s+0\\s+([0-9.]+)\\s+([0-9.]+)\\s*\\]"));
    QList<QSizeF> boxes;
    // Latin-1 turns each byte into one character, so the binary streams between the page objects
    // cannot upset the search the way a failed UTF-8 decoding could.
    auto it = box.globalMatch(QString::fromLatin1(ReadAll(pdf)));
    while (it.hasNext()) {
        const auto m = it.next();
        boxes << QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble());
    }
    return boxes;
}

// An inch is 72 points or 25.4 mm, so 210 mm gives about 595.28 points and 297 mm about 841.89.
double Points(int millimetres)
{
    return millimetres * 72.0 / 25.4;
}

// initTestCase() writes these bytes into both settings files and savedSettingsUntouched() compares
// them byte for byte, so a mere rewrite with other spacing or key order would show as well. No row
// of pageSize_data() asks for 100 x 100 mm, so a run that took its size from here fails there.
const QByteArray SavedSettings = "[General]\nOutputPath=/nonexistent-saved-folder\n"
                                 "PageWidth=100\nPageHeight=100\n";

} // namespace

// Qt Test calls the private slots in the order they are declared, which is what puts
// savedSettingsUntouched() after the runs it judges; a new test belongs above it. A slot ending in
// _data fills the table for the slot of the same name, which then runs once for each row.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion_data();
    void helpAndVersion();
    void convertsBooksIntoCurrentFolder();
    void pageSize_data();
    void pageSize();
    void textOptions_data();
    void textOptions();
    void drmBookFailsWithReason();
    void quietReportsOnlyProblems();
    void unusableArgumentsAreSkipped();
    void existingPdf_data();
    void existingPdf();
    void interruptStopsRun_data();
    void interruptStopsRun();
    void progressLineOnTerminal_data();
    void progressLineOnTerminal();
    void savedSettingsUntouched();

private:
    // Set once in initTestCase() and read again by savedSettingsUntouched().
    QString settingsFolder;
};

// A failed check here returns at once and Qt Test then runs none of the test functions. The
// private home has to come first: the settings path below is looked up after it, and nothing is
// written if it fails.
void TestCli::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
    QVERIFY2(QFileInfo(QStringLiteral(TESSALY_CONVERT)).isExecutable(), TESSALY_CONVERT);
    QVERIFY(WriteTestBooks(BooksFolder()));
    // Saved window settings with another page size and a missing folder: a
    // run that read them would make 100 mm pages or refuse to start.
    settingsFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Quenbrook");
    QVERIFY(QDir().mkpath(settingsFolder));
    QVERIFY(WriteAll(settingsFolder + QStringLiteral("/tessaly.conf"), SavedSettings));
    // Both files are needed later: savedSettingsUntouched() expects exactly these two names in the
    // folder.
    QVERIFY(WriteAll(settingsFolder + QStringLiteral("/tessaly-convert.conf"), SavedSettings));
}

// Qt Test calls this after every test function and after each data row, also when the row has
// failed. Leftovers are therefore blamed on the row whose run made them, and the tests need no
// such check of their own.
void TestCli::cleanup()
{
    QCOMPARE(ScratchLeft(), QStringList());
}

// Each row holds the arguments of one run and a piece of text that the first line of its error
// output must contain. Most rows name a real book, so that the wrong option is the only reason to
// refuse.
void TestCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    const QString book = Book(QStringLiteral("pictures.mobi"));
    const QString badSize = QStringLiteral("Unknown page size");

    QTest::newRow("no books") << QStringList() << QStringLiteral("No books given.");
    QTest::newRow("only options") << QStringList{QStringLiteral("--overwrite")}
                                  << QStringLiteral("No books given.");

    // Several of these sit just past a limit: A11 follows A10, 25 is below 26 and 1501 above 1500.
    // Others are forms a lenient number parser might let through, such as a sign, a space or a
    // fraction, and 99999999999 does not fit in 32 bits. The accepted ends of the range are in
    // pageSize_data().
    const char *const sizes[] = {"A11", "C4", "Letter", "", "A 4", "25x297", "210x25",
                                 "1501x297", "210x1501", "210x", "x297", "210x297x2",
                                 "-210x297", "+210x297", "210 x 297", "210.5x297",
                                 "0x0", "99999999999x297", "210*297"};
    for (const char *size : sizes) {
        QTest::newRow(qPrintable(QStringLiteral("page size '%1'").arg(QLatin1String(size))))
            << QStringList{QStringLiteral("--page-size"), QLatin1String(size), book} << badSize;
    }
    // The typed text stays as typed, however it looks.
    QTest::newRow("page size '%1'")
        << QStringList{QStringLiteral("--page-size"), QStringLiteral("%1"), book}
        << QStringLiteral("Unknown page size \"%1\": use A0 to A10, B0 to B5, or WIDTHxHEIGHT in "
                          "millimetres from 26 to 1500, such as 210x297.");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate"), book}
                                    << QStringLiteral("frobnicate");
    // The book comes first so that the option is the last argument. The other way round, the
    // book's path would be taken as the option's value and the run would fail for another reason.
    QTest::newRow("page size without value") << QStringList{book, QStringLiteral("--page-size")}
                                             << QStringLiteral("page-size");
    QTest::newRow("output without value") << QStringList{book, QStringLiteral("-o")}
                                          << QStringLiteral("'-o'");

    const QString jobs = QStringLiteral("Invalid value \"%1\" for --jobs: use a whole number "
                                        "from 1 to 256.");
    // 0 and 257 lie one step outside the range. The value is an argument of its own here, so the
    // "-1" row also shows that it is read as the value of --jobs and not as another option.
    for (const char *value : {"0", "257", "-1", "abc", "", "2.5", "1e3", " 2", "99999999999"})
        QTest::newRow(qPrintable(QStringLiteral("jobs '%1'").arg(QLatin1String(value))))
            << QStringList{QStringLiteral("--jobs"), QLatin1String(value), book}
            << jobs.arg(QLatin1String(value));
    QTest::newRow("j without value") << QStringList{book, QStringLiteral("-j")}
                                     << QStringLiteral("'-j'");
    const QString shard = QStringLiteral("Invalid value \"%1\" for --shard: use K/N with K "
                                         "from 1 to N, such as 2/5.");
    // 0/3 and 4/3 put K just outside 1 to N, and with N at 0 no K is left to choose. In the last
    // row arg() puts the typed "%1/2" into the message as it is, because it does not look again at
    // text it has just inserted; the program's message must keep it too.
    for (const char *value : {"0/3", "4/3", "1/0", "0/0", "2", "a/b", "1/3/2", "-1/3", "1/-3",
                              "", "1 /3", "%1/2"})
        QTest::newRow(qPrintable(QStringLiteral("shard '%1'").arg(QLatin1String(value))))
            << QStringList{QStringLiteral("--shard=") + QLatin1String(value), book}
            << shard.arg(QLatin1String(value));
    QTest::newRow("shard without value") << QStringList{book, QStringLiteral("--shard")}
                                         << QStringLiteral("'--shard'");
    // With the equals sign the option does have a value, an empty one, so the message differs from
    // that of the next row, where the value is missing altogether.
    QTest::newRow("empty report") << QStringList{QStringLiteral("--report="), book}
                                  << QStringLiteral("Invalid value \"\" for --report: name a "
                                                    "file, or - for standard output.");
    QTest::newRow("report without value") << QStringList{book, QStringLiteral("--report")}
                                          << QStringLiteral("'--report'");
    const QString textSize = QStringLiteral("Invalid value \"%1\" for --text-size: use a whole "
                                            "number of points from 6 to 72.");
    // 5 and 73 are the nearest refused values; textOptions_data() runs 6 and 72, the ends that are
    // accepted. "0012" is refused although it would read as 12, so leading zeros count as a
    // malformed number.
    for (const char *value : {"5", "73", "0", "-12", "12.5", "12pt", "abc", "", " 12", "0012", "%1"})
        QTest::newRow(qPrintable(QStringLiteral("text size '%1'").arg(QLatin1String(value))))
            << QStringList{QStringLiteral("--text-size=") + QLatin1String(value), book}
            << textSize.arg(QLatin1String(value));
    QTest::newRow("text size without value") << QStringList{book, QStringLiteral("--text-size")}
                                             << QStringLiteral("'--text-size'");
    // The option is a plain switch, so a value attached to it is an error and is not ignored.
    QTest::newRow("no page numbers with a value")
        << QStringList{QStringLiteral("--no-page-numbers=yes"), book}
        << QStringLiteral("no-page-numbers");
}

// A usage error is one line that names what is wrong, then a hint.
void TestCli::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir cwd;
    QVERIFY(cwd.isValid());

    // The run starts in an empty folder. Without -o the PDFs go to the current folder, so a book
    // converted in spite of the error would show up in the check at the end.
    const Result r = Run(args, cwd.path());
    QVERIFY(!r.crashed);
    // Status 2 is kept for a wrong command line. A run that started but failed or skipped a book
    // ends with 1, as the tests below expect.
    QCOMPARE(r.exitCode, 2);
    const QStringList lines = r.err.split(u'\n');
    // Two lines that each end in a newline split into three parts, the last one empty. A third
    // line of output, or a missing final newline, changes the count.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].contains(message), qPrintable(r.err));
    QCOMPARE(lines[1], QStringLiteral("Try \"tessaly-convert --help\" for more information."));
    QVERIFY(r.out.isEmpty());
    QCOMPARE(FilesIn(cwd.path()), QStringList());
}

void TestCli::helpAndVersion_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("version") << QStringLiteral("--version")
                             << QStringList{QStringLiteral("Norlit 1.0\n")};
    // Some entries carry their value's placeholder, as in "--text-size <pt>", so the help has to
    // show how the option is used and not just its name.
    const QStringList options{QStringLiteral("--output"), QStringLiteral("--page-size"),
                              QStringLiteral("--overwrite"), QStringLiteral("--quiet"),
                              QStringLiteral("--jobs"), QStringLiteral("--shard"),
                              QStringLiteral("--update"), QStringLiteral("--report"),
                              QStringLiteral("--text-size <pt>"),
                              QStringLiteral("--no-page-numbers"),
                              QStringLiteral("BOOK|FOLDER...")};
    QTest::newRow("help") << QStringLiteral("--help") << options;
    QTest::newRow("h") << QStringLiteral("-h") << options;
}

void TestCli::helpAndVersion()
{
    QFETCH(QString, option);
    QFETCH(QStringList, expected);
    QTemporaryDir cwd;
    // A book beside the option must not be converted.
    const Result r = Run({option, Book(QStringLiteral("pictures.mobi"))}, cwd.path());
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 0);
    // The version must be the whole output, while the help only has to contain the listed texts.
    // The loop below runs for both and adds nothing for the version.
    if (option == QStringLiteral("--version"))
        QCOMPARE(r.out, expected.first());
    for (const QString &text : expected)
        QVERIFY2(r.out.contains(text), qPrintable(r.out));
    QCOMPARE(FilesIn(cwd.path()), QStringList());
}

// No -o is given, so this covers the default output folder. The report lines are looked up by
// number, which follows the order of the arguments, so it does not matter which book ends first.
void TestCli::convertsBooksIntoCurrentFolder()
{
    QTemporaryDir cwd;
    QVERIFY(cwd.isValid());
    const QStringList names{QStringLiteral("pictures"), QStringLiteral("plain"),
                            QStringLiteral("short")};
    QStringList books;
    for (const QString &name : names)
        books << Book(name + QStringLiteral(".mobi"));

    const Result r = Run(books, cwd.path());
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 0);
    // The summary leaves out outcomes that did not occur. A failed or skipped book would lower the
    // number and add its own part, as in "1 converted, 1 failed".
    QVERIFY2(r.err.endsWith(QStringLiteral("3 converted\n")),
             qPrintable(r.err));
    for (int i = 0; i < names.size(); ++i) {
        const QString line = LineOf(r.err, i + 1, 3);
        QVERIFY2(line.contains(names[i] + QStringLiteral(".mobi")) && line.contains(u"converted"),
                 qPrintable(r.err));
        QVERIFY(IsPdf(cwd.filePath(names[i] + QStringLiteral(".pdf"))));
    }
    // Exactly one file for each book: a temporary file left beside the PDFs would make a fourth.
    QCOMPARE(FilesIn(cwd.path()).size(), 3);
    QVERIFY(r.out.isEmpty());
}

// The rows cover both ways to give a value, a separate argument and an equals sign, and both cases
// of letters, in the names and in the X. The last row uses the two limits at once, and in a page
// wider than it is high.
void TestCli::pageSize_data()
{
    QTest::addColumn<QStringList>("option");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("default A4") << QStringList() << 210 << 297;
    QTest::newRow("a5 lower case") << QStringList{QStringLiteral("--page-size"),
                                                  QStringLiteral("a5")} << 148 << 210;
    QTest::newRow("B5") << QStringList{QStringLiteral("--page-size=B5")} << 176 << 250;
    QTest::newRow("a10") << QStringList{QStringLiteral("--page-size"), QStringLiteral("a10")}
                         << 26 << 37;
    QTest::newRow("custom") << QStringList{QStringLiteral("--page-size"),
                                           QStringLiteral("100x150")} << 100 << 150;
    QTest::newRow("custom limits") << QStringList{QStringLiteral("--page-size"),
                                                  QStringLiteral("1500X26")} << 1500 << 26;
}

void TestCli::pageSize()
{
    QFETCH(QStringList, option);
    QFETCH(int, width);
    QFETCH(int, height);
    QTemporaryDir out;
    QVERIFY(out.isValid());

    const Result r = Run(option + QStringList{QStringLiteral("-o"), out.path(),
                                              Book(QStringLiteral("pictures.mobi"))});
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 0);
    const QList<QSizeF> boxes = PageBoxes(out.filePath(QStringLiteral("pictures.pdf")));
    // Without this check the loop below would pass on a PDF in which no box was found.
    QVERIFY(!boxes.isEmpty());
    for (const QSizeF &box : boxes) {
        // The margin leaves room for rounding to whole points but not for a wrong millimetre: 210
        // mm is 595.28 points, so 595 and 596 pass, while 211 mm, at 598.11, is 2.83 points away
        // and fails.
        QVERIFY2(qAbs(box.width() - Points(width)) < 1.5
                     && qAbs(box.height() - Points(height)) < 1.5,
                 qPrintable(QStringLiteral("%1 x %2 pt").arg(box.width()).arg(box.height())));
    }
}

void TestCli::textOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("without options") << QStringList();
    QTest::newRow("text size 6") << QStringList{QStringLiteral("--text-size"), QStringLiteral("6")};
    QTest::newRow("text size 72") << QStringList{QStringLiteral("--text-size=72")};
    QTest::newRow("no page numbers") << QStringList{QStringLiteral("--no-page-numbers")};
    QTest::newRow("both") << QStringList{QStringLiteral("--no-page-numbers"),
                                         QStringLiteral("--text-size"), QStringLiteral("14")};
}

// The text size and the page furniture reach the renderer, which makes the
// book's PDF with them.
void TestCli::textOptions()
{
    QFETCH(QStringList, options);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const Result r = Run(options + QStringList{QStringLiteral("-o"), out.path(),
                                               Book(QStringLiteral("short.mobi"))});
    QVERIFY(!r.crashed);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.err.endsWith(QStringLiteral("1 converted\n")), qPrintable(r.err));
    QVERIFY(IsPdf(out.filePath(QStringLiteral("short.pdf"))));
}

// The locked book comes first, so the test also shows that a failure does not keep the next book
// from being converted.
void TestCli::drmBookFailsWithReason()
{
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const Result r = Run({QStringLiteral("-o"), out.path(),
                          Book(QStringLiteral("locked.mobi")),
                          Book(QStringLiteral("pictures.mobi"))});
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 1);
    const QString line = LineOf(r.err, 1, 2);
    QVERIFY2(line.contains(u"locked.mobi") && line.contains(u"failed")
                 && line.contains(u"DRM-protected"),
             qPrintable(r.err));
    QVERIFY2(LineOf(r.err, 2, 2).contains(u"converted"), qPrintable(r.err));
    QVERIFY(r.err.endsWith(QStringLiteral("1 converted, 1 failed\n")));
    // The failed book must leave nothing behind, not even an empty or partial PDF.
    QCOMPARE(FilesIn(out.path()), QStringList{QStringLiteral("pictures.pdf")});
}

void TestCli::quietReportsOnlyProblems()
{
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString good = Book(QStringLiteral("short.mobi"));

    Result r = Run({QStringLiteral("-q"), QStringLiteral("-o"), out.path(), good});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    QVERIFY(IsPdf(out.filePath(QStringLiteral("short.pdf"))));

    // The PDF of the first run is still in the folder, so --overwrite is needed here: without it
    // the good book would be skipped, which is a problem to report, and its line would not be
    // empty.
    r = Run({QStringLiteral("--quiet"), QStringLiteral("--overwrite"), QStringLiteral("-o"),
             out.path(), good, Book(QStringLiteral("locked.mobi"))});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(LineOf(r.err, 1, 2), QString());
    // Quiet hides lines but does not renumber them: the locked book is still 2 of 2.
    QVERIFY2(LineOf(r.err, 2, 2).contains(u"DRM-protected"), qPrintable(r.err));
    // The comma belongs to the summary, "1 converted, 1 failed", so this shows that the summary is
    // hidden even when a book has failed.
    QVERIFY2(!r.err.contains(u"converted,"), qPrintable(r.err));
}

void TestCli::unusableArgumentsAreSkipped()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    QVERIFY(WriteAll(dir.filePath(QStringLiteral("notes.txt")), "not a book"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("folder.mobi"))));
    // Two different books that would both become pictures.pdf.
    for (const char *sub : {"a", "b"}) {
        QVERIFY(QDir().mkpath(dir.filePath(QLatin1String(sub))));
        QVERIFY(QFile::copy(Book(QStringLiteral("pictures.mobi")),
                            dir.filePath(QStringLiteral("%1/pictures.mobi").arg(QLatin1String(sub)))));
    }

    // The argument is kept as typed, because the report line must repeat it in that form and not
    // as a cleaned or absolute path.
    struct Expected {
        QString argument;
        QString outcome;
    };
    // The order matters. Of two arguments for the same file, or for the same PDF name, the earlier
    // one is converted and the later one is skipped with the earlier one named as typed. The odd
    // spellings with "/./" and "a/../a" show that files are compared by where the path leads and
    // not by its text.
    const QList<Expected> table{
        {QStringLiteral("notes.txt"), QStringLiteral("skipped (not a Kindle book)")},
        {QStringLiteral("missing.mobi"), QStringLiteral("skipped (no such file)")},
        // A folder stands for its books, whatever its name.
        {QStringLiteral("folder.mobi"), QStringLiteral("skipped (no Kindle books in the folder)")},
        {Book(QStringLiteral("plain.mobi")), QStringLiteral("converted")},
        {BooksFolder() + QStringLiteral("/./plain.mobi"),
         QStringLiteral("skipped (listed twice (as %1))").arg(Book(QStringLiteral("plain.mobi")))},
        {QStringLiteral("a/pictures.mobi"), QStringLiteral("converted")},
        {QStringLiteral("b/pictures.mobi"),
         QStringLiteral("skipped (same PDF name as a/pictures.mobi)")},
        {QStringLiteral("a/../a/pictures.mobi"),
         QStringLiteral("skipped (listed twice (as a/pictures.mobi))")},
    };
    QStringList args{QStringLiteral("-o"), out};
    for (const Expected &e : table)
        args << e.argument;

    // The working folder is the one that holds notes.txt, a and b, so the relative arguments in
    // the table resolve there.
    const Result r = Run(args, dir.path());
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, 1);
    for (int i = 0; i < table.size(); ++i) {
        // For the first entry this gives "[1/8] notes.txt: skipped (not a Kindle book)". Only the
        // start of the line is compared, so more text may follow the outcome.
        const QString expected = QStringLiteral("[%1/%2] %3: %4")
                                     .arg(i + 1).arg(table.size())
                                     .arg(table[i].argument, table[i].outcome);
        QVERIFY2(LineOf(r.err, i + 1, int(table.size())).startsWith(expected),
                 qPrintable(expected + QStringLiteral("\n---\n") + r.err));
    }
    QVERIFY(r.err.endsWith(QStringLiteral("2 converted, 6 skipped\n")));
    QCOMPARE(FilesIn(out), (QStringList{QStringLiteral("pictures.pdf"),
                                        QStringLiteral("plain.pdf")}));
}

void TestCli::existingPdf_data()
{
    QTest::addColumn<bool>("overwrite");
    QTest::newRow("kept without --overwrite") << false;
    QTest::newRow("replaced with --overwrite") << true;
}

void TestCli::existingPdf()
{
    QFETCH(bool, overwrite);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString existing = out.filePath(QStringLiteral("short.pdf"));
    // These bytes are not a PDF, which lets both rows tell old from new: IsPdf() holds only if the
    // file was replaced, and equal bytes show that it was left alone.
    const QByteArray old = "an earlier PDF";
    QVERIFY(WriteAll(existing, old));

    QStringList args{QStringLiteral("-o"), out.path(), Book(QStringLiteral("short.mobi")),
                     Book(QStringLiteral("pictures.mobi"))};
    if (overwrite)
        args.prepend(QStringLiteral("--overwrite"));
    const Result r = Run(args);
    QVERIFY(!r.crashed);

    const QString line = LineOf(r.err, 1, 2);
    if (overwrite) {
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(line.contains(u"converted"), qPrintable(r.err));
        QVERIFY(IsPdf(existing));
        QVERIFY(r.err.endsWith(QStringLiteral("2 converted\n")));
    } else {
        // A skipped book is enough for status 1, even though the other book was converted.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(line.contains(u"skipped") && line.contains(u"--overwrite"), qPrintable(r.err));
        QCOMPARE(ReadAll(existing), old);
        QVERIFY(r.err.endsWith(QStringLiteral("1 converted, 1 skipped\n")));
    }
    // The book after it runs either way.
    QVERIFY(IsPdf(out.filePath(QStringLiteral("pictures.pdf"))));
}

void TestCli::interruptStopsRun_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

void TestCli::interruptStopsRun()
{
    QFETCH(int, signalNumber);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    // A PDF from before that this run is replacing when it is stopped.
    const QString existing = out.filePath(QStringLiteral("long.pdf"));
    const QByteArray old = "an earlier PDF";
    QVERIFY(WriteAll(existing, old));

    // One job: the second book waits for the first, and is stopped unstarted.
    QProcess process;
    Prepare(process,
            {QStringLiteral("-j1"), QStringLiteral("--overwrite"), QStringLiteral("-o"), out.path(),
             Book(QStringLiteral("long.mobi")),
             Book(QStringLiteral("pictures.mobi"))},
            QString());
    process.start();
    QVERIFY(process.waitForStarted());
    // The first book's tool is stopped where it is, so the book cannot end
    // before the signal is handled, however loaded the machine.
    QTRY_VERIFY_WITH_TIMEOUT(FreezeTools(), 60000);
    QCOMPARE(process.state(), QProcess::Running);

    // The signal goes to the converter's process alone, not to a group, so its tools get nothing
    // from the test and the converter has to end them itself.
    QVERIFY(kill(pid_t(process.processId()), signalNumber) == 0);
    // ThawTools() is deliberately absent before this: the run has to end while its tools are
    // frozen, so the converter must get rid of processes that cannot react to an ordinary request
    // to quit.
    const Result r = Finish(process);
    // It cleans up, then dies of the signal, so that a shell sees why.
    QVERIFY(r.crashed);
    QCOMPARE(r.signal, signalNumber);
    QVERIFY2(LineOf(r.err, 1, 2).contains(u"stopped"), qPrintable(r.err));
    QVERIFY2(LineOf(r.err, 2, 2).contains(u"stopped"), qPrintable(r.err));
    QVERIFY(r.err.contains(QStringLiteral("The converting stopped.\n")));
    QVERIFY(r.err.endsWith(QStringLiteral("0 converted, 2 stopped\n")));
    // The earlier PDF is the only file: no half-made replacement lies beside it, and the second
    // book never got as far as a PDF.
    QCOMPARE(FilesIn(out.path()), QStringList{QStringLiteral("long.pdf")});
    QCOMPARE(ReadAll(existing), old);
    QCOMPARE(ToolsStillRunning(), QStringList());
    // Not a terminal: plain lines only.
    QVERIFY(!r.err.contains(u'\r'));
    // cleanup() checks that no scratch file is left.
}

// The second column is text that must appear somewhere in the terminal's output. The bar is empty
// and nothing is done yet, since the long books take seconds. The row with two jobs leaves out the
// name, because either book may be the one shown.
void TestCli::progressLineOnTerminal_data()
{
    QTest::addColumn<QStringList>("books");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("one book") << QStringList{QStringLiteral("long.mobi")}
                              << QByteArray("long.mobi  [                    ] 0/1  ");
    // The book converting longest, how many more convert, and done/total.
    QTest::newRow("two jobs") << QStringList{QStringLiteral("long.mobi"), QStringLiteral("long2.mobi")}
                              << QByteArray(" +1  [                    ] 0/2  ");
}

void TestCli::progressLineOnTerminal()
{
    QFETCH(QStringList, books);
    QFETCH(QByteArray, shown);
    // The converter draws its progress line only on a terminal, so the test opens a
    // pseudo-terminal and keeps the master side to read from. O_NOCTTY keeps it from becoming the
    // controlling terminal of the test itself.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    // A failed QVERIFY returns from the function, so the descriptor is closed by a guard. The
    // guard is declared before the process and therefore runs after the process object is gone.
    auto closeMaster = qScopeGuard([master] { close(master); });
    // Both calls have to succeed before the other side of the terminal can be opened by its name.
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    // Reads must not block: readTerminal() is polled, and with no new output a blocking read would
    // hang the test instead of letting it reach its timeout.
    QVERIFY(fcntl(master, F_SETFL, O_NONBLOCK) == 0);
    const QString terminal = QString::fromLocal8Bit(ptsname(master));

    QTemporaryDir out;
    QStringList args{QStringLiteral("-j2"), QStringLiteral("-o"), out.path()};
    for (const QString &book : books)
        args << Book(book);
    QProcess process;
    Prepare(process, args);
    // The environment that Prepare() set is extended, not replaced. processEnvironment() returns a
    // copy, so the change counts only once it is set again, and that has to happen before the
    // start.
    QProcessEnvironment env = process.processEnvironment();
    env.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
    process.setProcessEnvironment(env);
    // Standard error goes to the terminal and no longer through QProcess, so the checks below read
    // the text from "seen" and not from the result's err.
    process.setStandardErrorFile(terminal);
    process.start();
    QVERIFY(process.waitForStarted());

    QByteArray seen;
    // Each call appends what has arrived since the last one and returns everything so far. The
    // loop ends when read() gives 0 or an error, which includes the usual case of nothing waiting.
    const auto readTerminal = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(master, buffer, sizeof buffer)) > 0)
            seen.append(buffer, n);
        return seen;
    };
    // Redrawn in place with the book's number and name while it converts; with
    // two jobs either book may have started first.
    const QRegularExpression redrawn(QStringLiteral("\r\033\\[K\\[[12]/%1\\] ").arg(books.size()));
    // Counts over all the output so far. The pattern is a carriage return, the escape sequence
    // that erases to the end of the line, then the book's number, as in "[1/2] ". Two matches are
    // needed, since a line printed once would give just one.
    const auto redraws = [&] { return QString::fromLatin1(readTerminal()).count(redrawn); };
    QTRY_VERIFY_WITH_TIMEOUT(redraws() >= 2, 20000);
    QVERIFY2(seen.contains(shown), seen.constData());

    QVERIFY(kill(pid_t(process.processId()), SIGINT) == 0);
    const Result r = Finish(process);
    QCOMPARE(r.signal, SIGINT);
    // The lines about the stopped books are written after the signal, so the terminal has to be
    // read once more after the end of the run.
    readTerminal();
    // The progress line is wiped before a book's own line.
    static const QRegularExpression wipedForBook(QStringLiteral("\r\033\\[K\\[[12]/[12]\\] /"));
    // What tells the two kinds of line apart is the slash after the number: a book's own line
    // repeats the argument, here an absolute path, while the progress line shows the bare file
    // name, as in "[1/1] long.mobi".
    QVERIFY2(wipedForBook.match(QString::fromLatin1(seen)).hasMatch(), seen.constData());
    QVERIFY(seen.contains("stopped"));
}

void TestCli::savedSettingsUntouched()
{
    // Runs last: every run above had the chance to read or write them.
    QCOMPARE(FilesIn(settingsFolder),
             (QStringList{QStringLiteral("tessaly-convert.conf"), QStringLiteral("tessaly.conf")}));
    // The list of names has already ruled out extra files in the folder; the contents now rule out
    // a rewrite of the existing ones.
    QCOMPARE(ReadAll(settingsFolder + QStringLiteral("/tessaly.conf")), SavedSettings);
    QCOMPARE(ReadAll(settingsFolder + QStringLiteral("/tessaly-convert.conf")), SavedSettings);
}

// The guiless main creates a QCoreApplication, so the test itself needs no display either. The moc
// file is included below because the class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
