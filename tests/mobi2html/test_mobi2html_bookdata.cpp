// What the unpacker takes from a book besides its text: the table of
// contents of old books with its levels, an index libmobi must not walk,
// the metadata of old books' package text, text and metadata holding NUL
// bytes, the book's fonts, and no comment of the book that could pass for
// the table of contents.
#include "BookWriter.h"
#include "PrivateHome.h"
#include "TestFiles.h"
#include "UnpackerRun.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Unpacked {
    Run run;
    QByteArray page;
    QString folder;
};

// Unpacks the book as the pipeline does; the folder lives as long as dir.
Unpacked Unpack(const QTemporaryDir &dir, const BookRecipe &recipe)
{
    Unpacked result;
    const QString book = dir.filePath(QStringLiteral("tmpmobi1.mobi"));
    result.folder = dir.filePath(QStringLiteral("html"));
    if (!WriteBookFile(book, recipe))
        return result;
    result.run = RunTool({book, result.folder});
    result.page = ReadAll(result.folder + QStringLiteral("/tmpmobi1.html"));
    return result;
}

QByteArray Head(const QByteArray &page)
{
    return page.left(page.indexOf("</head>"));
}

// The lines of the page's table of contents: level, anchor, label.
QList<QByteArrayList> ContentsLines(const QByteArray &page)
{
    const qsizetype start = page.indexOf("<!--mobi2html-toc\n");
    if (start < 0)
        return {};
    const qsizetype end = page.indexOf("-->", start);
    QList<QByteArrayList> lines;
    for (const QByteArray &line : page.mid(start, end - start).split('\n').mid(1)) {
        if (!line.isEmpty())
            lines << line.split('\t');
    }
    return lines;
}

// The chapters and sections of the table of contents tests: a heading
// after each target, in this order in the text.
const QStringList kLabels{"One", "Two", "Two A", "Two B", "Three", "Three A"};

QString ContentsMarkup()
{
    QString markup = "<html><head><title>Contents</title></head><body>";
    for (qsizetype i = 0; i < kLabels.size(); ++i) {
        const QString tag = kLabels[i].contains(u' ') ? "h2" : "h1";
        markup += QStringLiteral("%%target:t%1%%<%2>%3</%2><p>Text of %3.</p>").arg(i).arg(tag, kLabels[i]);
        if (tag == QStringLiteral("h1") && i > 0)
            markup.insert(markup.lastIndexOf(QStringLiteral("%%target")), QStringLiteral("<mbp:pagebreak/>"));
    }
    return markup + "</body></html>";
}

BookNcxEntry Entry(int label, int level, int parent = -1, int first = -1, int last = -1)
{
    return {kLabels[label], QStringLiteral("t%1").arg(label), level, parent, first, last};
}

QByteArray Words(int count, int first = 0)
{
    QByteArray text;
    for (int i = first; i < first + count; ++i)
        text += "word" + QByteArray::number(i) + ' ';
    return text;
}

} // namespace

Q_DECLARE_METATYPE(QList<BookNcxEntry>)

class TestMobi2HtmlBookData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void oldFormatContentsLevels_data();
    void oldFormatContentsLevels();
    void indexLibmobiMustNotWalk_data();
    void indexLibmobiMustNotWalk();
    void packageMetadata_data();
    void packageMetadata();
    void nulBytesRemoved();
    void bookFontsWritten();
    void noCommentPassesForTheContents_data();
    void noCommentPassesForTheContents();
};

void TestMobi2HtmlBookData::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
}

void TestMobi2HtmlBookData::oldFormatContentsLevels_data()
{
    QTest::addColumn<QList<BookNcxEntry>>("ncx");
    QTest::addColumn<QStringList>("expected");  // "LEVEL LABEL" in order
    const QStringList chapters{"1 One", "1 Two", "2 Two A", "2 Two B", "1 Three", "2 Three A"};
    QTest::newRow("levels stated, tree named")
        << QList<BookNcxEntry>{Entry(0, 0), Entry(1, 0, -1, 2, 3), Entry(2, 1, 1), Entry(3, 1, 1),
                               Entry(4, 0, -1, 5, 5), Entry(5, 1, 4)}
        << chapters;
    // What another program writes: the tree named, every level stated as 0.
    QTest::newRow("tree named, every level stated as the top")
        << QList<BookNcxEntry>{Entry(0, 0), Entry(1, 0, -1, 2, 3), Entry(2, 0, 1), Entry(3, 0, 1),
                               Entry(4, 0, -1, 5, 5), Entry(5, 0, 4)}
        << chapters;
    QTest::newRow("chapters first, then their sections")
        << QList<BookNcxEntry>{Entry(0, 0), Entry(1, 0, -1, 4, 5), Entry(4, 0, -1, 3, 3), Entry(5, 1, 2),
                               Entry(2, 1, 1), Entry(3, 1, 1)}
        << chapters;
    QTest::newRow("parents named only")
        << QList<BookNcxEntry>{Entry(0, 0), Entry(1, 0), Entry(2, 0, 1), Entry(3, 0, 1), Entry(4, 0), Entry(5, 0, 4)}
        << chapters;
    QTest::newRow("children named only")
        << QList<BookNcxEntry>{Entry(0, 0), Entry(1, 0, -1, 2, 3), Entry(2, 0), Entry(3, 0), Entry(4, 0, -1, 5, 5),
                               Entry(5, 0)}
        << chapters;
    QTest::newRow("no tree: the levels stated")
        << QList<BookNcxEntry>{Entry(0, 0), Entry(1, 0), Entry(2, 1), Entry(3, 1), Entry(4, 0), Entry(5, 1)}
        << chapters;
    QTest::newRow("parents in a cycle")
        << QList<BookNcxEntry>{Entry(0, 0, 1), Entry(1, 0, 0), Entry(2, 1, 1)}
        << QStringList{"1 One", "2 Two", "3 Two A"};
    QTest::newRow("its own parent, a parent that is not there")
        << QList<BookNcxEntry>{Entry(0, 0, 0), Entry(1, 0, 77, 90, 99), Entry(2, 1, 1)}
        << QStringList{"1 One", "1 Two", "2 Two A"};
}

// An old book's table of contents keeps its levels, from the parents and
// children its entries name, and each entry leads to its place in the text.
void TestMobi2HtmlBookData::oldFormatContentsLevels()
{
    QFETCH(QList<BookNcxEntry>, ncx);
    QFETCH(QStringList, expected);
    BookRecipe recipe;
    recipe.markup = ContentsMarkup();
    recipe.ncx = ncx;
    QTemporaryDir dir;
    const Unpacked unpacked = Unpack(dir, recipe);
    QCOMPARE(unpacked.run.exitCode, 0);
    QStringList found;
    for (const QByteArrayList &line : ContentsLines(unpacked.page)) {
        QCOMPARE(line.size(), 3);
        found << QString::fromUtf8(line[0] + ' ' + line[2]);
        QVERIFY2(line[1].startsWith('#'), line[1].constData());
        // The anchor's element comes right before its heading.
        const qsizetype anchor = unpacked.page.indexOf("id=\"" + line[1].mid(1) + "\"");
        QVERIFY2(anchor > 0, line[1].constData());
        const qsizetype heading = unpacked.page.indexOf("<h", anchor);
        QVERIFY(unpacked.page.mid(heading + 4).startsWith(line[2] + "</h"));
    }
    QCOMPARE(found, expected);
}

void TestMobi2HtmlBookData::indexLibmobiMustNotWalk_data()
{
    QTest::addColumn<QList<BookNcxEntry>>("ncx");
    QTest::addColumn<bool>("walkable");
    QTest::newRow("a sound index") << QList<BookNcxEntry>{Entry(0, 0), Entry(1, 0, -1, 2, 3), Entry(2, 1, 1),
                                                          Entry(3, 1, 1)}
                                   << true;
    QTest::newRow("parents in a cycle") << QList<BookNcxEntry>{Entry(0, 0, 1), Entry(1, 0, 0), Entry(2, 1, 1)} << false;
    QTest::newRow("its own parent") << QList<BookNcxEntry>{Entry(0, 0, 0), Entry(1, 0)} << false;
    // Two entries on each of 40 levels, each naming both of the next level
    // its children: a walk along the ranges takes 2^40 steps.
    QList<BookNcxEntry> doubling;
    for (int level = 0; level < 40; ++level) {
        for (int i = 0; i < 2; ++i) {
            const int next = 2 * (level + 1);
            doubling << BookNcxEntry{QStringLiteral("Level %1 entry %2").arg(level).arg(i), "t0", level,
                                     level ? 2 * (level - 1) : -1, level < 39 ? next : -1, level < 39 ? next + 1 : -1};
        }
    }
    QTest::newRow("child ranges that overlap") << doubling << false;
    QList<BookNcxEntry> deep;
    for (int level = 0; level < 2000; ++level)
        deep << BookNcxEntry{QStringLiteral("Depth %1").arg(level), "t0", level, level - 1, level < 1999 ? level + 1 : -1,
                             level < 1999 ? level + 1 : -1};
    QTest::newRow("a chain of parents 2000 deep") << deep << false;
}

// libmobi follows a version 8 book's index as the book names it; one it
// would walk without end is never handed to it. The book converts, and the
// renderer makes bookmarks from its headings.
void TestMobi2HtmlBookData::indexLibmobiMustNotWalk()
{
    QFETCH(QList<BookNcxEntry>, ncx);
    QFETCH(bool, walkable);
    BookRecipe recipe;
    recipe.format = BookRecipe::Format::Kf8;
    recipe.kf8Parts = {"%%target:t0%%<h1 id=\"t0\">One</h1><p>First.</p>",
                       "%%target:t1%%<h1 id=\"t1\">Two</h1><p>Second.</p>%%target:t2%%<h2 id=\"t2\">Two A</h2>"
                       "<p>Third.</p>%%target:t3%%<h2 id=\"t3\">Two B</h2><p>Fourth.</p>"};
    recipe.ncx = ncx;
    QTemporaryDir dir;
    const Unpacked unpacked = Unpack(dir, recipe);
    QVERIFY(unpacked.run.finished);
    QCOMPARE(unpacked.run.exitCode, 0);
    QCOMPARE(unpacked.run.standardError, QByteArray());
    QVERIFY(unpacked.page.contains("<p>Fourth.</p>"));
    QList<QByteArray> levels;
    for (const QByteArrayList &line : ContentsLines(unpacked.page))
        levels << line[0] + ' ' + line[2];
    if (walkable)
        QCOMPARE(levels, (QList<QByteArray>{"1 One", "1 Two", "2 Two A", "2 Two B"}));
    else
        QCOMPARE(levels, QList<QByteArray>());
}

void TestMobi2HtmlBookData::packageMetadata_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("exth");
    QTest::addColumn<QStringList>("exthAuthors");
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("authors");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("description");
    const QString package =
        "<metadata><dc-metadata xmlns:dc=\"http://purl.org/metadata/dublin_core\">\n"
        "<dc:Title>Package Title</dc:Title>\n<dc:Creator opf:role=\"aut\">Ada  Writer</dc:Creator>\n"
        "<dc:Creator>Ben &amp; Co</dc:Creator>\n<dc:Creator opf:role=\"edt\">Ed Editor</dc:Creator>\n"
        "<dc:Language>en-us</dc:Language><dc:Subject>Sea</dc:Subject><dc:Subject>Ships</dc:Subject>\n"
        "<dc:Description>&lt;p&gt;A tale &lt;b&gt;told&lt;/b&gt;.&lt;/p&gt;</dc:Description>\n"
        "</dc-metadata></metadata>";
    const QStringList both{"Ada Writer", "Ben & Co"};
    QTest::newRow("text book") << int(BookRecipe::Format::PalmDoc) << false << QStringList{} << package
                               << "Package Title" << both << "en-us" << "Sea, Ships" << "A tale told.";
    QTest::newRow("no metadata records: the header names the title")
        << int(BookRecipe::Format::Mobi6) << false << QStringList{} << package << "Header Title" << both << "en-us"
        << "Sea, Ships" << "A tale told.";
    QTest::newRow("the records win") << int(BookRecipe::Format::Mobi6) << true << QStringList{"Record Author"} << package
                                     << "Header Title" << QStringList{"Record Author"} << "en-us" << "Sea, Ships"
                                     << "A tale told.";
    QTest::newRow("in the body, no metadata")
        << int(BookRecipe::Format::Mobi6) << false << QStringList{} << "</head><body><p>" + package + "</p>"
        << "Header Title" << QStringList{} << "" << "" << "";
}

// An old book without metadata records carries its metadata as package
// text at the start of its text: the page's head has it from there.
void TestMobi2HtmlBookData::packageMetadata()
{
    QFETCH(int, format);
    QFETCH(bool, exth);
    QFETCH(QStringList, exthAuthors);
    QFETCH(QString, package);
    QFETCH(QString, title);
    QFETCH(QStringList, authors);
    QFETCH(QString, language);
    QFETCH(QString, keywords);
    QFETCH(QString, description);
    BookRecipe recipe;
    recipe.format = BookRecipe::Format(format);
    recipe.title = QStringLiteral("Header Title");
    recipe.exth = exth;
    recipe.authors = exthAuthors;
    recipe.encoding = BookRecipe::Encoding::Cp1252;
    recipe.markup = "<html><head>" + package + "</head><body><p>The text.</p></body></html>";
    QTemporaryDir dir;
    const Unpacked unpacked = Unpack(dir, recipe);
    QCOMPARE(unpacked.run.exitCode, 0);
    const QByteArray head = Head(unpacked.page);
    QVERIFY2(head.contains("<title>" + title.toUtf8() + "</title>"), head.constData());
    static const QRegularExpression author(QStringLiteral("<meta name=\"author\" content=\"([^\"]*)\">"));
    QStringList found;
    for (auto it = author.globalMatch(QString::fromUtf8(head)); it.hasNext();)
        found << it.next().captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    QCOMPARE(found, authors);
    QCOMPARE(head.contains("<html lang=\"" + language.toUtf8() + "\">"), !language.isEmpty());
    QCOMPARE(head.contains("<meta name=\"keywords\" content=\"" + keywords.toUtf8() + "\">"), !keywords.isEmpty());
    QCOMPARE(head.contains("<meta name=\"description\" content=\"" + description.toUtf8() + "\">"),
             !description.isEmpty());
    QVERIFY(unpacked.page.contains("<p>The text.</p>"));
    QVERIFY(!unpacked.page.contains("Ed Editor") && !Head(unpacked.page).contains("dc:"));
}

// NUL bytes cut text short for any reader that takes it as a C string: they
// are gone from the text and the metadata, and all of the book follows.
void TestMobi2HtmlBookData::nulBytesRemoved()
{
    const QChar nul(u'\0');
    BookRecipe recipe;
    recipe.title = QStringLiteral("Title") + nul + QStringLiteral(" Cut");
    recipe.authors = {QStringLiteral("Ann") + nul + QStringLiteral(" Author")};
    QString body;
    for (int i = 0; i < 100; ++i)
        body += QStringLiteral("<p>Para%1 ").arg(i) + nul + QStringLiteral("text</p>") + (i == 50 ? QString(nul) : QString());
    recipe.markup = "<html><body>" + body + "</body></html>";
    QTemporaryDir dir;
    const Unpacked unpacked = Unpack(dir, recipe);
    QCOMPARE(unpacked.run.exitCode, 0);
    QVERIFY(!unpacked.page.contains('\0'));
    QVERIFY(Head(unpacked.page).contains("<meta name=\"author\" content=\"Ann Author\">"));
    QVERIFY(Head(unpacked.page).contains("<title>Title Cut</title>"));
    for (int i = 0; i < 100; ++i)
        QVERIFY2(unpacked.page.contains("<p>Para" + QByteArray::number(i) + " text</p>"), qPrintable(QString::number(i)));
}

// A version 8 book's fonts are written beside the page as the fonts they
// were before the book compressed and obfuscated them, each under the name
// its style sheet gives it. A font face keeps one url() of a written font
// as its source, or none at all: never a path, a string or "none".
void TestMobi2HtmlBookData::bookFontsWritten()
{
    const QByteArray ttf = QByteArray("\0\1\0\0", 4) + Words(900);
    const QByteArray otf = "OTTO" + Words(700, 5);
    const QByteArray woff = "wOFF" + Words(300, 9);
    BookRecipe recipe;
    recipe.format = BookRecipe::Format::Kf8;
    recipe.pictures = {MakePng(8, 8, Qt::red)};
    recipe.fonts = {{ttf}, {otf, false, true}, {woff}, {ttf, false, false}};
    recipe.kf8Parts = {"<p class=\"a\">Fonts.</p>"};
    const auto face = [](const QString &family, const QString &source) {
        return "@font-face { font-family: " + family + "; src: " + source + "; }\n";
    };
    recipe.kf8Style = face("A", "url(" + EmbedRef(1) + "?mime=application/x-font-ttf)")
                      + face("B", "local(\"B\"), url(" + EmbedRef(2) + ") format(\"opentype\")")
                      + face("C", "url(" + EmbedRef(3) + ")") + face("D", "url(" + EmbedRef(4) + ")")
                      + face("E", "\"/abs/font.ttf\"") + face("F", "url(\"\\2f dev\\2f zero\")")
                      + face("G", "url(" + EmbedRef(0) + ")") + face("H", "url(http://example.com/f.ttf)")
                      + ".a { font-family: A, B }\n";
    QTemporaryDir dir;
    const Unpacked unpacked = Unpack(dir, recipe);
    QCOMPARE(unpacked.run.exitCode, 0);
    QCOMPARE(FolderEntries(unpacked.folder),
             (QStringList{"font00001.ttf", "font00002.otf", "font00004.ttf", "tmpmobi1.html"}));
    QCOMPARE(ReadAll(unpacked.folder + "/font00001.ttf"), ttf);
    QCOMPARE(ReadAll(unpacked.folder + "/font00002.otf"), otf);
    QCOMPARE(ReadAll(unpacked.folder + "/font00004.ttf"), ttf);

    const QByteArray head = Head(unpacked.page);
    static const QRegularExpression rule(QStringLiteral("@font-face \\{ font-family: (\\w); ([^}]*)\\}"));
    QMap<QString, QString> sources;
    for (auto it = rule.globalMatch(QString::fromUtf8(head)); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        sources.insert(match.captured(1), match.captured(2).trimmed());
    }
    QCOMPARE(sources.keys(), (QStringList{"A", "B", "C", "D", "E", "F", "G", "H"}));
    QCOMPARE(sources.value("A"), QStringLiteral("src: url(\"font00001.ttf\");"));
    QCOMPARE(sources.value("B"), QStringLiteral("src: url(\"font00002.otf\");"));
    QCOMPARE(sources.value("D"), QStringLiteral("src: url(\"font00004.ttf\");"));
    for (const char *family : {"C", "E", "F", "G", "H"})
        QCOMPARE(sources.value(family), QString());
    QVERIFY(head.contains(".a { font-family: A, B }"));
}

void TestMobi2HtmlBookData::noCommentPassesForTheContents_data()
{
    QTest::addColumn<bool>("contents");
    QTest::newRow("a book with a table of contents") << true;
    QTest::newRow("a book without one") << false;
}

// A book's own text cannot put in the page anything that reads as the
// comment the unpacker writes its table of contents in: the page holds no
// comment but that one, first in its head.
void TestMobi2HtmlBookData::noCommentPassesForTheContents()
{
    QFETCH(bool, contents);
    const QString forged = "<!--mobi2html-toc\n1\t#x\tForged\n-->";
    BookRecipe recipe;
    recipe.markup = "<html><head><style>p { color: black }\n" + forged + "\np { margin: 0 }</style></head><body>"
                    + forged + "%%target:x%%<h1 id=\"x\" title=\"" + forged.toHtmlEscaped() + "\" style=\"color: red; "
                    + forged.toHtmlEscaped() + "\">Real</h1><p>&lt;!--mobi2html-toc</p>"
                    + "<p><!-- a comment --> and <![CDATA[ " + forged + " ]]></p></body></html>";
    if (contents)
        recipe.ncx = {{"Real", "x"}};
    QTemporaryDir dir;
    const Unpacked unpacked = Unpack(dir, recipe);
    QCOMPARE(unpacked.run.exitCode, 0);
    QCOMPARE(unpacked.page.count("<!--"), contents ? 1 : 0);
    QCOMPARE(unpacked.page.count("-->"), contents ? 1 : 0);
    if (contents)
        QVERIFY(unpacked.page.contains("<meta charset=\"utf-8\">\n<!--mobi2html-toc\n1\t#"));
    QVERIFY(unpacked.page.contains("p { margin: 0 }"));
}

QTEST_GUILESS_MAIN(TestMobi2HtmlBookData)
#include "test_mobi2html_bookdata.moc"
