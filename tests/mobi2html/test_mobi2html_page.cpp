#include "CssRewriter.h"
#include "PrivateHome.h"
#include "FileKind.h"
#include "PageAssembler.h"
#include "ResourceCatalog.h"
#include "TextEncoding.h"
#include "UrlRules.h"

#include <QRegularExpression>
#include <QtTest>

#include <map>

namespace {

// Stands in for a book holding picture 1, font 2 and style sheet flow 1.
class FixtureResolver : public ResourceResolver {
public:
    std::optional<std::string> FileFor(std::string_view reference, ResourceUse use) override
    {
        const auto name = ParseNumberedName(reference);
        if (!name || name->prefix != "resource")
            return std::nullopt;
        if (name->number == 1 || name->number == 3)
            return "image0000" + std::to_string(name->number) + ".jpg";
        if (name->number == 2 && use == ResourceUse::StyleUrl)
            return "font00002.otf";
        return std::nullopt;
    }
    std::optional<std::string_view> StyleSheet(std::string_view reference) override
    {
        if (reference == "flow00001.css")
            return std::string_view(kSheet);
        return std::nullopt;
    }
    static constexpr const char *kSheet =
        "h1 { background: url(resource00001.jpg) } h2 { background: url(http://example.com/x.png) }";
};

QByteArray Assemble(const QStringList &parts, const PageMeta &meta = {"Book", "", std::nullopt})
{
    FixtureResolver resolver;
    PageAssembler assembler(resolver);
    for (qsizetype i = 0; i < parts.size(); ++i)
        assembler.AddPart(size_t(i), parts[i].toStdString());
    return QByteArray::fromStdString(assembler.Build(meta));
}

QByteArray Body(const QByteArray &page)
{
    return page.mid(page.indexOf("<body>"));
}

QByteArray Head(const QByteArray &page)
{
    return page.left(page.indexOf("<body>"));
}

} // namespace

class TestMobi2HtmlPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void bodyRewriting_data();
    void bodyRewriting();
    void styleSheets();
    void linksBetweenParts();
    void cover_data();
    void cover();
    void titleAndAuthor();
    void remoteUrl_data();
    void remoteUrl();
    void textEncoding_data();
    void textEncoding();
    void fileKind_data();
    void fileKind();
};

void TestMobi2HtmlPage::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
}

void TestMobi2HtmlPage::bodyRewriting_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("remote picture") << "<body><img src=\"http://example.com/a.png\"/>x</body>"
                                    << QStringList{"<img/>"} << QStringList{"example.com"};
    QTest::newRow("protocol-relative picture") << "<body><img src=\"//example.com/a.png\">x</body>"
                                               << QStringList{"<img>"} << QStringList{"example.com"};
    QTest::newRow("remote picture spelt with references")
        << "<body><img src=\"&#104;ttps&#58;//example.com/a.png\">x</body>" << QStringList{"<img>"}
        << QStringList{"example.com"};
    QTest::newRow("remote poster, data and srcset")
        << "<body><object data=\"HTTP://example.com/o\"></object><img srcset=\"a.png 1x\" "
           "src=\"resource00001.jpg\"><video poster=\"https://example.com/p.jpg\">v</video></body>"
        << QStringList{"<object></object>", "<img src=\"image00001.jpg\">"} << QStringList{"example.com", "srcset"};
    QTest::newRow("remote style sheet link in body")
        << "<body><link rel=\"stylesheet\" href=\"https://example.com/s.css\"/>x</body>" << QStringList{}
        << QStringList{"example.com", "<link"};
    QTest::newRow("remote url in style attribute")
        << "<body><p style=\"background: url('http://example.com/a.png')\">x</p></body>"
        << QStringList{"style=\"background: none\""} << QStringList{"example.com"};
    QTest::newRow("picture in style attribute")
        << "<body><p style=\"background: url(resource00001.jpg)\">x</p></body>"
        << QStringList{"url(&quot;image00001.jpg&quot;)"} << QStringList{"resource00001"};
    QTest::newRow("plain hyperlink stays")
        << "<body><a href=\"http://example.com/\">site</a></body>"
        << QStringList{"<a href=\"http://example.com/\">site</a>"} << QStringList{};
    QTest::newRow("single-quoted picture reference")
        << "<body><img src='resource00001.jpg' alt='a \"b\"'></body>"
        << QStringList{"<img src=\"image00001.jpg\" alt=\"a &quot;b&quot;\">"} << QStringList{"'"};
    QTest::newRow("first usable of repeated src")
        << "<body><img src=\"BMP\" src=\"resource00001.jpg\"></body>"
        << QStringList{"<img src=\"image00001.jpg\">"} << QStringList{"BMP"};
    QTest::newRow("unknown picture reference dropped")
        << "<body><img src=\"resource00009.jpg\"><img src=\"../secret.png\"></body>"
        << QStringList{"<img><img>"} << QStringList{"src="};
    QTest::newRow("font is no picture") << "<body><img src=\"resource00002.otf\"></body>"
                                        << QStringList{"<img>"} << QStringList{"font00002"};
    QTest::newRow("Kindle page break")
        << "<body>one<mbp:pagebreak/>two<mbp:pagebreak></mbp:pagebreak>three</body>"
        << QStringList{"one<div class=\"mobi2html-pagebreak\" style=\"page-break-before: always\"></div>two"}
        << QStringList{"mbp:"};
    QTest::newRow("other Kindle markup keeps its text")
        << "<body><mbp:frameset><mbp:nu>kept</mbp:nu></mbp:frameset></body>" << QStringList{"kept"}
        << QStringList{"mbp:"};
    QTest::newRow("guide goes with its content")
        << "<head><guide><reference title=\"Start\" href=\"#a\"/></guide></head><body>text"
           "<guide><reference title=\"Again\"/></guide></body>"
        << QStringList{"text"} << QStringList{"guide", "reference", "Start", "Again"};
    QTest::newRow("unclosed head element keeps the text")
        << "<HEAD><METADATA HREF=\"x.htm\"><hr></HEAD><BODY>words here</BODY>" << QStringList{"words here"}
        << QStringList{"METADATA", "<hr>"};
    QTest::newRow("unclosed dropped element in body keeps the text")
        << "<body><metadata>the rest of the book</body>" << QStringList{"the rest of the book"}
        << QStringList{"metadata"};
    QTest::newRow("script and title go") << "<body><script>alert(1)</script><title>T</title>x</body>"
                                         << QStringList{"x"} << QStringList{"alert", "<title>T"};
    QTest::newRow("self-closed anchor closed for HTML")
        << "<body><a id=\"x\"/>after<br/><p/></body>"
        << QStringList{"<a id=\"x\"></a>after<br/><p></p>"} << QStringList{"<a id=\"x\"/>"};
    QTest::newRow("quotes in text cannot fake an attribute")
        << "<body><pre>img src=\"a.gif\" &amp; 1 < 2</pre></body>"
        << QStringList{"img src=&quot;a.gif&quot; &amp; 1 &lt; 2"} << QStringList{"src=\""};
    QTest::newRow("comments and declarations go")
        << "<?xml version=\"1.0\"?><!DOCTYPE html><!-- <img src=\"http://example.com/a.gif\"> --><body>x</body>"
        << QStringList{"x"} << QStringList{"example.com", "<?xml"};
    QTest::newRow("media players go, fallback text stays")
        << "<body><video src=\"resource00001.jpg\">fallback<source src=\"v.mp4\"/></video><audio src=\"a.mp3\"></audio></body>"
        << QStringList{"fallback"} << QStringList{"<video", "<audio", "<source", "v.mp4"};
}

void TestMobi2HtmlPage::bodyRewriting()
{
    QFETCH(QString, part);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const QByteArray body = Body(Assemble({part}));
    for (const QString &text : present)
        QVERIFY2(body.contains(text.toUtf8()), qPrintable("missing " + text + " in " + body));
    for (const QString &text : absent)
        QVERIFY2(!body.contains(text.toUtf8()), qPrintable("left " + text + " in " + body));
}

void TestMobi2HtmlPage::styleSheets()
{
    const QByteArray page = Assemble(
        {"<head><link href=\"flow00001.css\" rel=\"stylesheet\" type=\"text/css\"/>"
         "<link href=\"flow00001.css\" rel=\"stylesheet\"/>"
         "<style>@import \"https://example.com/remote.css\"; @font-face { src: url(resource00002.otf) }"
         " p { color: red } /* </style> */</style></head><body>x</body>",
         "<body><style>div { background: url(//example.com/b.png) }</style>y</body>"});
    const QByteArray head = Head(page);
    QCOMPARE(head.count("h1 { background: url(\"image00001.jpg\") }"), 1);
    QVERIFY(head.contains("src: url(\"font00002.otf\")"));
    QVERIFY(head.contains("p { color: red }"));
    QVERIFY(head.contains("div { background: none }"));
    QVERIFY(!page.contains("example.com"));
    // The book's sheet sits between the defaults and the print rules.
    QVERIFY(head.indexOf("body { margin: 0") < head.indexOf("p { color: red }"));
    QVERIFY(head.indexOf("p { color: red }") < head.indexOf("pre { white-space: pre-wrap"));
    QCOMPARE(head.count("</style>"), 3);
    QVERIFY(!Body(page).contains("color: red"));
}

void TestMobi2HtmlPage::linksBetweenParts()
{
    const QByteArray page = Assemble(
        {"<html><head><title>one</title></head><body class=\"c1\" id=\"top\"><p id=\"a\">first</p>"
         "<a href=\"part00001.html#a\">to two</a> <a href=\"part00002.html\">to three</a>"
         " <a href=\"kindle:pos:fid:0009:off:0000\">lost</a></body></html>",
         "<body><p id=\"a\">second</p><a href=\"#a\">here</a> <a href=\"part00000.html#top\">up</a></body>",
         "<body><a name=\"a\">third</a> <a href=\"#a\">there</a></body>"});
    const QString text = QString::fromUtf8(page);
    static const QRegularExpression href("href=\"#([^\"]*)\"");
    QStringList targets;
    for (auto it = href.globalMatch(text); it.hasNext();)
        targets << it.next().captured(1);
    QCOMPARE(targets.size(), 5);
    const auto elementWithId = [&](const QString &id) {
        const qsizetype at = text.indexOf("id=\"" + id + "\"") >= 0 ? text.indexOf("id=\"" + id + "\"")
                                                                     : text.indexOf("name=\"" + id + "\"");
        return at < 0 ? QString() : text.mid(at, text.indexOf('<', at) - at);
    };
    // The first text links to the second text's id "a", which had to be renamed.
    QVERIFY2(elementWithId(targets[0]).contains("second"), qPrintable(targets[0]));
    QCOMPARE(targets[1], QString("part00002"));
    QVERIFY(text.contains("<div class=\"mobi2html-part\" id=\"part00002\">"));
    QVERIFY2(elementWithId(targets[2]).contains("second"), qPrintable(targets[2]));
    QCOMPARE(targets[3], QString("part00000"));
    QVERIFY(text.contains("<div class=\"mobi2html-part c1\" id=\"part00000\">"));
    QVERIFY2(elementWithId(targets[4]).contains("third"), qPrintable(targets[4]));
    QCOMPARE(targets[0], targets[2]);
    QVERIFY(targets[2] != targets[4]);
    QVERIFY(text.contains("<p id=\"a\">first</p>"));
    QVERIFY(text.contains("<a>lost</a>"));
    QVERIFY(!text.contains(">one<"));
}

void TestMobi2HtmlPage::cover_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("coverCount");
    QTest::newRow("text without the cover") << "<body><p>hello</p><img src=\"resource00001.jpg\"></body>" << 1;
    QTest::newRow("cover later in the text") << "<body><p>hello</p><img src=\"resource00003.jpg\"></body>" << 2;
    QTest::newRow("text opens with the cover") << "<body> <p><img src=\"resource00003.jpg\"></p>hello</body>" << 1;
}

void TestMobi2HtmlPage::cover()
{
    QFETCH(QString, part);
    QFETCH(int, coverCount);
    const QByteArray body = Body(Assemble({part}, {"Book", "", std::string("image00003.jpg")}));
    QCOMPARE(body.count("src=\"image00003.jpg\""), coverCount);
    // Whatever the text holds, the cover comes before the first word.
    QVERIFY(body.indexOf("image00003.jpg") < body.indexOf("hello"));
    if (coverCount == 2 || !part.contains("resource00003"))
        QVERIFY(body.startsWith("<body>\n<div class=\"mobi2html-cover\"><img src=\"image00003.jpg\""));
}

void TestMobi2HtmlPage::titleAndAuthor()
{
    const QByteArray withAuthor = Head(Assemble({"<body>x</body>"}, {"A & <B>", "Ann \"Q\"", std::nullopt}));
    QVERIFY(withAuthor.contains("<title>A &amp; &lt;B&gt;</title>"));
    QVERIFY(withAuthor.contains("<meta name=\"author\" content=\"Ann &quot;Q&quot;\">"));
    QVERIFY(withAuthor.startsWith("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">"));
    const QByteArray withoutAuthor = Head(Assemble({"<body>x</body>"}, {"T", "", std::nullopt}));
    QVERIFY(!withoutAuthor.contains("name=\"author\""));
}

void TestMobi2HtmlPage::remoteUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("remote");
    QTest::newRow("http") << "http://a/b" << true;
    QTest::newRow("https upper case") << "HTTPS://a/b" << true;
    QTest::newRow("protocol-relative") << "//a/b" << true;
    QTest::newRow("leading blanks") << "  \thttp://a" << true;
    QTest::newRow("tab inside the scheme") << "ht\ttp://a" << true;
    QTest::newRow("decimal reference") << "&#104;ttp://a" << true;
    QTest::newRow("hex reference colon") << "http&#x3A;//a" << true;
    QTest::newRow("backslashes") << "\\\\a\\b" << true;
    QTest::newRow("local file") << "image00001.jpg" << false;
    QTest::newRow("fragment") << "#a" << false;
    QTest::newRow("relative path") << "pics/http.png" << false;
    QTest::newRow("mail") << "mailto:a@b" << false;
}

void TestMobi2HtmlPage::remoteUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, remote);
    QCOMPARE(IsRemoteUrl(url.toStdString()), remote);
}

void TestMobi2HtmlPage::textEncoding_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("cp1252");
    QTest::addColumn<QString>("expected");
    QTest::newRow("valid UTF-8 unchanged") << QByteArray("caf\xc3\xa9 \xe2\x80\x94") << true << QString("café —");
    QTest::newRow("Windows-1252") << QByteArray("caf\xe9 \x93q\x94 \x80") << true << QString("café “q” €");
    QTest::newRow("invalid bytes in UTF-8 book") << QByteArray("a\xff" "b\xc3") << false
                                                 << QString("a\uFFFDb\uFFFD");
    QTest::newRow("overlong form") << QByteArray("\xc0\xaf") << false << QString("\uFFFD\uFFFD");
}

void TestMobi2HtmlPage::textEncoding()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, cp1252);
    QFETCH(QString, expected);
    const std::string out = EnsureUtf8(input.toStdString(), cp1252 ? LegacyEncoding::Cp1252 : LegacyEncoding::None);
    QVERIFY(IsValidUtf8(out));
    QCOMPARE(QString::fromStdString(out), expected);
}

void TestMobi2HtmlPage::fileKind_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("extension");
    const int picture = int(FileCategory::Picture);
    QTest::newRow("jpeg") << QByteArray("\xff\xd8\xff\xe0....JFIF") << picture << "jpg";
    QTest::newRow("gif") << QByteArray("GIF89a\x01\x00") << picture << "gif";
    QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n....") << picture << "png";
    QTest::newRow("bmp") << QByteArray("BM").append(40, 'x') << picture << "bmp";
    QTest::newRow("svg") << QByteArray("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>")
                         << picture << "svg";
    QTest::newRow("open type") << QByteArray("OTTO\x00\x0a") << int(FileCategory::Font) << "otf";
    QTest::newRow("mp3") << QByteArray("ID3\x03\x00") << int(FileCategory::Other) << "";
    QTest::newRow("style sheet") << QByteArray("p { color: red }") << int(FileCategory::Other) << "";
}

void TestMobi2HtmlPage::fileKind()
{
    QFETCH(QByteArray, data);
    QFETCH(int, category);
    QFETCH(QString, extension);
    const FileKind kind = DetectFileKind(std::string_view(data.constData(), size_t(data.size())));
    QCOMPARE(int(kind.category), category);
    QCOMPARE(QString::fromStdString(kind.extension), extension);
}

QTEST_GUILESS_MAIN(TestMobi2HtmlPage)
#include "test_mobi2html_page.moc"
