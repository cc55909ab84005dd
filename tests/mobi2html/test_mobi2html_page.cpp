/*
 * Feeds small hand-written inputs to the Mobi-to-HTML converter's building blocks and compares the
 * results with fixed expectations. The page tests run their parts through Assemble, which joins
 * FixtureResolver and PageAssembler, and then look at one half of the page through Body or Head.
 * The other tests call a single function directly: URL rules, CSS rewriting, old position links,
 * Kindle names, picture sizes, text encoding or file kinds. Most tests are table driven, so a new
 * case is usually a new row in the matching _data function. The picture rows build their bytes
 * with small header writers, so no sample files are needed.
 */
#include "CssRewriter.h"
#include "PrivateHome.h"
#include "FileKind.h"
#include "OldLinks.h"
#include "PageAssembler.h"
#include "PictureSize.h"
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
    // The answer depends on both the number and the use: number 2 is refused as a picture, and
    // numbers 1 and 3 are refused as a font. Rows that expect a dropped reference rely on this.
    std::optional<std::string> FileFor(std::string_view reference, ResourceUse use) override
    {
        // A reference that is no numbered name, such as "../secret.png", gets no file, and neither
        // does one with another prefix, such as "flow".
        const auto name = ParseNumberedName(reference);
        if (!name || name->prefix != "resource")
            return std::nullopt;
        // For ResourceUse::Picture this test fails and number 2 falls through to the final
        // nullopt, which is what the "font is no picture" row needs.
        if (name->number == 2 && use != ResourceUse::Picture)
            return "font00002.otf";
        // Must come before the picture check; otherwise a font face naming resource00001 would be
        // given a JPEG.
        if (use == ResourceUse::FontFace)
            return std::nullopt;
        // Number 3 exists besides picture 1 so that the cover tests can tell the cover from an
        // ordinary picture.
        if (name->number == 1 || name->number == 3)
            return "image0000" + std::to_string(name->number) + ".jpg";
        return std::nullopt;
    }
    // Matches one exact spelling. The returned view points at a static constant, so it stays valid
    // after the call and after the resolver is gone.
    std::optional<std::string_view> StyleSheet(std::string_view reference) override
    {
        if (reference == "flow00001.css")
            return std::string_view(kSheet);
        return std::nullopt;
    }
    // Holds one address that resolves and one remote address, so a single sheet shows both
    // outcomes of rewriting.
    static constexpr const char *kSheet =
        "h1 { background: url(resource00001.jpg) } h2 { background: url(http://example.com/x.png) }";
};

// Builds a whole page from the parts with a fresh resolver and assembler, so no state passes from
// one test to the next. The default meta has a title, an empty author and no cover.
QByteArray Assemble(const QStringList &parts, const PageMeta &meta = {"Book", "", std::nullopt})
{
    // Declared before the assembler that is built on it, so it is also destroyed after it.
    FixtureResolver resolver;
    PageAssembler assembler(resolver);
    // The index in the list is the part number, counted from 0: a link to "part00001.html" means
    // parts[1].
    for (qsizetype i = 0; i < parts.size(); ++i)
        assembler.AddPart(size_t(i), parts[i].toStdString());
    return QByteArray::fromStdString(assembler.Build(meta));
}

// Searches for the bare tag, without attributes. That works because a part's own body attributes
// end up on a div around the part, as linksBetweenParts checks.
QByteArray Body(const QByteArray &page)
{
    return page.mid(page.indexOf("<body>"));
}

// Ends just before the body tag, so together with Body it splits the page without overlap.
QByteArray Head(const QByteArray &page)
{
    return page.left(page.indexOf("<body>"));
}

} // namespace

// Qt Test runs the private slots in the order declared here, with initTestCase first. A slot with
// a matching _data slot runs once for each row that slot adds, and its QFETCH names and types must
// agree with the columns.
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
    void styleSheetUrls_data();
    void styleSheetUrls();
    void unclosedElementsKeepTheirText();
    void oldLinks_data();
    void oldLinks();
    void kindleNames_data();
    void kindleNames();
    void pictureSize_data();
    void pictureSize();
    void textEncoding_data();
    void textEncoding();
    void fileKind_data();
    void fileKind();
};

// Runs once before the tests. A failure here keeps the test functions from running at all, so none
// of them goes ahead without the private home.
void TestMobi2HtmlPage::initTestCase()
{
    QVERIFY(!UsePrivateHome().isEmpty());
}

// Each row gives one part, the pieces of text its body must contain and the pieces it must not.
// The pieces are matched literally, including quotes, escapes and blanks.
void TestMobi2HtmlPage::bodyRewriting_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // The address goes but the element stays, and it keeps its self-closing slash.
    QTest::newRow("remote picture") << "<body><img src=\"http://example.com/a.png\"/>x</body>"
                                    << QStringList{"<img/>"} << QStringList{"example.com"};
    // An address starting with two slashes takes over the scheme of the page, so it is remote
    // although it names none.
    QTest::newRow("protocol-relative picture") << "<body><img src=\"//example.com/a.png\">x</body>"
                                               << QStringList{"<img>"} << QStringList{"example.com"};
    // "&#104;" is "h" and "&#58;" is a colon, so the address shows itself as remote after the
    // references are decoded.
    QTest::newRow("remote picture spelt with references")
        << "<body><img src=\"&#104;ttps&#58;//example.com/a.png\">x</body>" << QStringList{"<img>"}
        << QStringList{"example.com"};
    // srcset goes as a whole, even with a relative name in it, while the src beside it is still
    // resolved.
    QTest::newRow("remote poster, data and srcset")
        << "<body><object data=\"HTTP://example.com/o\"></object><img srcset=\"a.png 1x\" "
           "src=\"resource00001.jpg\"><video poster=\"https://example.com/p.jpg\">v</video></body>"
        << QStringList{"<object></object>", "<img src=\"image00001.jpg\">"} << QStringList{"example.com", "srcset"};
    QTest::newRow("remote style sheet link in body")
        << "<body><link rel=\"stylesheet\" href=\"https://example.com/s.css\"/>x</body>" << QStringList{}
        << QStringList{"example.com", "<link"};
    // The style value is rewritten as CSS: the url() becomes "none" and the rest of the
    // declaration stays, including the blank after the colon.
    QTest::newRow("remote url in style attribute")
        << "<body><p style=\"background: url('http://example.com/a.png')\">x</p></body>"
        << QStringList{"style=\"background: none\""} << QStringList{"example.com"};
    // The CSS writer puts double quotes around the file name. Inside a double-quoted attribute
    // they have to be written as &quot;, or they would end the value early.
    QTest::newRow("picture in style attribute")
        << "<body><p style=\"background: url(resource00001.jpg)\">x</p></body>"
        << QStringList{"url(&quot;image00001.jpg&quot;)"} << QStringList{"resource00001"};
    // A hyperlink loads nothing until the reader follows it, so its remote address may stay,
    // unlike that of a picture.
    QTest::newRow("plain hyperlink stays")
        << "<body><a href=\"http://example.com/\">site</a></body>"
        << QStringList{"<a href=\"http://example.com/\">site</a>"} << QStringList{};
    // Attributes are written with double quotes whatever the source used, so double quotes inside
    // the value must become references.
    QTest::newRow("single-quoted picture reference")
        << "<body><img src='resource00001.jpg' alt='a \"b\"'></body>"
        << QStringList{"<img src=\"image00001.jpg\" alt=\"a &quot;b&quot;\">"} << QStringList{"'"};
    // A browser takes the first of repeated attributes. Here "BMP" names no resource, so the next
    // src is tried and a single one is written.
    QTest::newRow("first usable of repeated src")
        << "<body><img src=\"BMP\" src=\"resource00001.jpg\"></body>"
        << QStringList{"<img src=\"image00001.jpg\">"} << QStringList{"BMP"};
    // "#here" has a matching id and stays. The other two targets do not exist in the page, so
    // those links lose their href but keep element and text.
    QTest::newRow("link to a missing anchor keeps only its text")
        << "<body><a href=\"#filepos0004000000\">beyond</a> <p id=\"here\">x</p><a href=\"#here\">back</a>"
           " <a href=\"part00000.html#nowhere\">gone</a></body>"
        << QStringList{"<a>beyond</a>", "<a href=\"#here\">back</a>", "<a>gone</a>"}
        << QStringList{"filepos", "nowhere"};
    // Number 9 is a well-formed name the resolver has no file for, and the second address is a
    // path outside the scheme of numbered names. Both images lose their src.
    QTest::newRow("unknown picture reference dropped")
        << "<body><img src=\"resource00009.jpg\"><img src=\"../secret.png\"></body>"
        << QStringList{"<img><img>"} << QStringList{"src="};
    QTest::newRow("font is no picture") << "<body><img src=\"resource00002.otf\"></body>"
                                        << QStringList{"<img>"} << QStringList{"font00002"};
    // Covers the self-closed and the paired spelling. The first is compared in full; for the
    // second the row asks that no "mbp:" tag is left.
    QTest::newRow("Kindle page break")
        << "<body>one<mbp:pagebreak/>two<mbp:pagebreak></mbp:pagebreak>three</body>"
        << QStringList{"one<div class=\"mobi2html-pagebreak\" style=\"page-break-before: always\"></div>two"}
        << QStringList{"mbp:"};
    // Here the tags go and what they enclose stays, in contrast to the guide row below, where the
    // content goes too.
    QTest::newRow("other Kindle markup keeps its text")
        << "<body><mbp:frameset><mbp:nu>kept</mbp:nu></mbp:frameset></body>" << QStringList{"kept"}
        << QStringList{"mbp:"};
    QTest::newRow("guide goes with its content")
        << "<head><guide><reference title=\"Start\" href=\"#a\"/></guide></head><body>text"
           "<guide><reference title=\"Again\"/></guide></body>"
        << QStringList{"text"} << QStringList{"guide", "reference", "Start", "Again"};
    // With no end tag for METADATA, dropping everything up to its end would swallow the whole
    // book, so the text after it must survive. The upper-case names check that matching ignores
    // case.
    QTest::newRow("unclosed head element keeps the text")
        << "<HEAD><METADATA HREF=\"x.htm\"><hr></HEAD><BODY>words here</BODY>" << QStringList{"words here"}
        << QStringList{"METADATA", "<hr>"};
    QTest::newRow("unclosed dropped element in body keeps the text")
        << "<body><metadata>the rest of the book</body>" << QStringList{"the rest of the book"}
        << QStringList{"metadata"};
    QTest::newRow("script and title go") << "<body><script>alert(1)</script><title>T</title>x</body>"
                                         << QStringList{"x"} << QStringList{"alert", "<title>T"};
    // HTML ignores the slash on elements such as a and p, so "<a id=\"x\"/>" would stay open and
    // take in the following text. They get a real end tag, while br, which has no content, keeps
    // its slash.
    QTest::newRow("self-closed anchor closed for HTML")
        << "<body><a id=\"x\"/>after<br/><p/></body>"
        << QStringList{"<a id=\"x\"></a>after<br/><p></p>"} << QStringList{"<a id=\"x\"/>"};
    // Quotes in text become &quot;, so a search of the output for src=" finds real attributes and
    // not book text. The existing "&amp;" is not escaped twice.
    QTest::newRow("quotes in text cannot fake an attribute")
        << "<body><pre>img src=\"a.gif\" &amp; 1 < 2</pre></body>"
        << QStringList{"img src=&quot;a.gif&quot; &amp; 1 &lt; 2"} << QStringList{"src=\""};
    QTest::newRow("comments and declarations go")
        << "<?xml version=\"1.0\"?><!DOCTYPE html><!-- <img src=\"http://example.com/a.gif\"> --><body>x</body>"
        << QStringList{"x"} << QStringList{"example.com", "<?xml"};
    // The &quot; references are decoded before the CSS is read; otherwise the semicolon in them
    // would look like the end of a declaration.
    QTest::newRow("style attribute quoted by references")
        << "<body><p style=\"background:url(&quot;http://example.com/a.png&quot;)\">x</p></body>"
        << QStringList{"style=\"background:none\""} << QStringList{"example.com"};
    QTest::newRow("style attribute with a named colon")
        << "<body><p style=\"background:url(http&colon;//example.com/a.png)\">x</p></body>"
        << QStringList{"style=\"background:none\""} << QStringList{"example.com"};
    QTest::newRow("style attribute with an escaped scheme")
        << "<body><p style=\"background:url(&#x68;ttp\\3a //example.com/a.png)\">x</p></body>"
        << QStringList{"style=\"background:none\""} << QStringList{"example.com"};
    // The value passes three steps: "&amp;" is decoded to "&", the CSS writer turns that into "\26
    // ", and the new quotes become &quot;. The blank after 26 is needed because "B" is a hex
    // digit, and "\26B" would be a different character.
    QTest::newRow("style attribute keeps its text")
        << "<body><p style=\"font-family:'A&amp;B'; color:red\">x</p></body>"
        << QStringList{"style=\"font-family:&quot;A\\26 B&quot;; color:red\""} << QStringList{};
    // SVG paint attributes hold CSS values, so they are rewritten like a style. A url() that is
    // just a fragment points into the page itself and stays.
    QTest::newRow("SVG paint from elsewhere")
        << "<body><svg><rect fill=\"url(http://example.com/p.svg#g)\" stroke=\"url(#g)\"/></svg></body>"
        << QStringList{"fill=\"none\"", "stroke=\"url(&quot;#g&quot;)\""} << QStringList{"example.com"};
    // Attributes starting with "on" run script. They are dropped whatever their case, and the src
    // beside them is still rewritten.
    QTest::newRow("event handlers go")
        << "<body><img src=\"resource00001.jpg\" onerror=\"fetch('http://example.com/')\" ONLOAD=\"x()\">x</body>"
        << QStringList{"<img src=\"image00001.jpg\">"} << QStringList{"example.com", "onerror", "ONLOAD"};
    // srcdoc carries a whole document inside an attribute value, with its own addresses, so the
    // attribute goes and the frame stays empty.
    QTest::newRow("inline frame document goes")
        << "<body><iframe srcdoc=\"&lt;img src=http://example.com/a.png&gt;\"></iframe></body>"
        << QStringList{"<iframe></iframe>"} << QStringList{"example.com", "srcdoc"};
    // xml:base changes what relative addresses are resolved against, so keeping it would turn the
    // local image00001.jpg into a remote file.
    QTest::newRow("base for addresses goes")
        << "<body><svg xml:base=\"http://example.com/\"><image href=\"resource00001.jpg\"/></svg></body>"
        << QStringList{"<svg><image href=\"image00001.jpg\"></image></svg>"} << QStringList{"example.com", "xml:base"};
    // These elements can give href a new value after the page has loaded, which would undo the
    // rewriting of the attribute itself.
    QTest::newRow("animation setting a link goes")
        << "<body><svg><image href=\"#a\"><set attributeName=\"href\" to=\"http://example.com/a.png\"/>"
           "<animate attributeName=\"href\" values=\"http://example.com/b.png\"></animate></image></svg></body>"
        << QStringList{"<image href=\"#a\"></image>"} << QStringList{"example.com", "<set", "<animate"};
    QTest::newRow("plug-in parameters go")
        << "<body><object data=\"resource00001.jpg\"><param name=\"movie\" value=\"http://example.com/m\">"
           "</object></body>"
        << QStringList{"<object data=\"image00001.jpg\"></object>"} << QStringList{"example.com", "param"};
    // "&#0000000104;" is still "h" despite the leading zeros. "&bsol;" is a backslash, and
    // browsers read two of them like two slashes.
    QTest::newRow("picture spelt with a long reference")
        << "<body><img src=\"&#0000000104;ttp://example.com/a.png\"><img src=\"&bsol;&bsol;example.com/b\"></body>"
        << QStringList{"<img><img>"} << QStringList{"example.com"};
    // The tags of the players go but their fallback text stays. The source element inside goes
    // with its address.
    QTest::newRow("media players go, fallback text stays")
        << "<body><video src=\"resource00001.jpg\">fallback<source src=\"v.mp4\"/></video><audio src=\"a.mp3\"></audio></body>"
        << QStringList{"fallback"} << QStringList{"<video", "<audio", "<source", "v.mp4"};
}

// Runs the part as the single part of a book. The absent pieces are looked for in the body alone,
// so text that moves to the head is a matter for styleSheets. A failure message holds the whole
// body.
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
    // The first part links the same sheet twice and has a style element whose CSS comment contains
    // a closing style tag. The second part brings its own style inside the body.
    const QByteArray page = Assemble(
        {"<head><link href=\"flow00001.css\" rel=\"stylesheet\" type=\"text/css\"/>"
         "<link href=\"flow00001.css\" rel=\"stylesheet\"/>"
         "<style>@import \"https://example.com/remote.css\"; @font-face { src: url(resource00002.otf) }"
         " p { color: red } /* </style> */</style></head><body>x</body>",
         "<body><style>div { background: url(//example.com/b.png) }</style>y</body>"});
    const QByteArray head = Head(page);
    // Linked twice, written once, with the picture address already resolved and quoted.
    QCOMPARE(head.count("h1 { background: url(\"image00001.jpg\") }"), 1);
    // The file is found because a source in a font face is asked for as a font; the same number is
    // refused as a picture.
    QVERIFY(head.contains("src: url(\"font00002.otf\")"));
    QVERIFY(head.contains("p { color: red }"));
    // This rule stood in the second part's body, so styles from the parts are gathered in the
    // head.
    QVERIFY(head.contains("div { background: none }"));
    QVERIFY(!page.contains("example.com"));
    // The book's sheet sits between the defaults and the print rules.
    QVERIFY(head.indexOf("body { margin: 0") < head.indexOf("p { color: red }"));
    // Among rules of equal weight the later one wins in CSS. The book can therefore override the
    // defaults, and the print rules can override the book.
    QVERIFY(head.indexOf("p { color: red }") < head.indexOf("pre { white-space: pre-wrap"));
    // The closing tag written inside the CSS comment must not come through, as it would add to
    // this count and end a style element early.
    QCOMPARE(head.count("</style>"), 3);
    QVERIFY(!Body(page).contains("color: red"));
}

// All three parts have an anchor named "a", but ids must be unique in the joined page. The test
// follows each link to the element it reaches rather than fixing the new names, so the renaming
// scheme can change.
void TestMobi2HtmlPage::linksBetweenParts()
{
    const QByteArray page = Assemble(
        {"<html><head><title>one</title></head><body class=\"c1\" id=\"top\"><p id=\"a\">first</p>"
         "<a href=\"part00001.html#a\">to two</a> <a href=\"part00002.html\">to three</a>"
         " <a href=\"kindle:pos:fid:0009:off:0000\">lost</a></body></html>",
         "<body><p id=\"a\">second</p><a href=\"#a\">here</a> <a href=\"part00000.html#top\">up</a></body>",
         "<body><a name=\"a\">third</a> <a href=\"#a\">there</a></body>"});
    const QString text = QString::fromUtf8(page);
    // Collects the targets in page order: to two, to three, here, up, there.
    static const QRegularExpression href("href=\"#([^\"]*)\"");
    QStringList targets;
    for (auto it = href.globalMatch(text); it.hasNext();)
        targets << it.next().captured(1);
    // Six links go in. "lost" points at a position that cannot be found, so it gives up its href
    // and five remain.
    QCOMPARE(targets.size(), 5);
    // Returns the text from the id, or else the name, up to the next tag, which takes in the first
    // words of the element, as in id="x">second. The name is tried because the third part's anchor
    // has no id. An unknown id gives an empty string, so the checks below fail.
    const auto elementWithId = [&](const QString &id) {
        const qsizetype at = text.indexOf("id=\"" + id + "\"") >= 0 ? text.indexOf("id=\"" + id + "\"")
                                                                     : text.indexOf("name=\"" + id + "\"");
        return at < 0 ? QString() : text.mid(at, text.indexOf('<', at) - at);
    };
    // The first text links to the second text's id "a", which had to be renamed.
    QVERIFY2(elementWithId(targets[0]).contains("second"), qPrintable(targets[0]));
    // A link to a part without a fragment goes to the div that wraps the part.
    QCOMPARE(targets[1], QString("part00002"));
    QVERIFY(text.contains("<div class=\"mobi2html-part\" id=\"part00002\">"));
    QVERIFY2(elementWithId(targets[2]).contains("second"), qPrintable(targets[2]));
    // "top" was the id of the first part's body. That element becomes the wrapping div with an id
    // of its own, so links to "top" are pointed there, and the body's class joins the div's.
    QCOMPARE(targets[3], QString("part00000"));
    QVERIFY(text.contains("<div class=\"mobi2html-part c1\" id=\"part00000\">"));
    QVERIFY2(elementWithId(targets[4]).contains("third"), qPrintable(targets[4]));
    // "part00001.html#a" seen from part 0 and "#a" seen from part 1 are the same place.
    QCOMPARE(targets[0], targets[2]);
    // The same "#a" written in part 2 means that part's own anchor, so a fragment is looked up in
    // the part that holds the link.
    QVERIFY(targets[2] != targets[4]);
    QVERIFY(text.contains("<p id=\"a\">first</p>"));
    QVERIFY(text.contains("<a>lost</a>"));
    // The title text of a part's head must not turn up as text in the page.
    QVERIFY(!text.contains(">one<"));
}

// coverCount is the number of times the cover picture should appear in the body. resource00003
// resolves to image00003.jpg, the file the test names as the cover.
void TestMobi2HtmlPage::cover_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("coverCount");
    QTest::newRow("text without the cover") << "<body><p>hello</p><img src=\"resource00001.jpg\"></body>" << 1;
    // The text has the cover, but after a word, so another copy is placed in front and two are
    // expected.
    QTest::newRow("cover later in the text") << "<body><p>hello</p><img src=\"resource00003.jpg\"></body>" << 2;
    // Nothing but blanks and tags comes before the picture, so the text already opens with the
    // cover and no second copy is added.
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
    // True for the first two rows, where a cover block was put in front. In the third row the
    // count is 1 and the part holds the cover itself, so there is no such block to look for.
    if (coverCount == 2 || !part.contains("resource00003"))
        QVERIFY(body.startsWith("<body>\n<div class=\"mobi2html-cover\"><img src=\"image00003.jpg\""));
}

void TestMobi2HtmlPage::titleAndAuthor()
{
    // The title is element text and the author an attribute value, so the author's double quotes
    // must be escaped as well.
    const QByteArray withAuthor = Head(Assemble({"<body>x</body>"}, {"A & <B>", "Ann \"Q\"", std::nullopt}));
    QVERIFY(withAuthor.contains("<title>A &amp; &lt;B&gt;</title>"));
    QVERIFY(withAuthor.contains("<meta name=\"author\" content=\"Ann &quot;Q&quot;\">"));
    // The character set has to be declared near the start, before any book text, because a browser
    // looks for it in the first bytes of the page.
    QVERIFY(withAuthor.startsWith("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">"));
    const QByteArray withoutAuthor = Head(Assemble({"<body>x</body>"}, {"T", "", std::nullopt}));
    // An empty author leaves the whole meta element out instead of writing an empty one.
    QVERIFY(!withoutAuthor.contains("name=\"author\""));
}

// The addresses are given as they stand in the source, with references still undecoded, so these
// rows test the decoding as well as the comparison.
void TestMobi2HtmlPage::remoteUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("remote");
    QTest::newRow("http") << "http://a/b" << true;
    QTest::newRow("https upper case") << "HTTPS://a/b" << true;
    QTest::newRow("protocol-relative") << "//a/b" << true;
    QTest::newRow("leading blanks") << "  \thttp://a" << true;
    // Browsers remove tabs and line breaks from an address before reading it, so this is still
    // http.
    QTest::newRow("tab inside the scheme") << "ht\ttp://a" << true;
    QTest::newRow("decimal reference") << "&#104;ttp://a" << true;
    QTest::newRow("hex reference colon") << "http&#x3A;//a" << true;
    QTest::newRow("backslashes") << "\\\\a\\b" << true;
    QTest::newRow("named colon") << "http&colon;//a" << true;
    QTest::newRow("named slashes") << "&sol;&sol;a/b" << true;
    QTest::newRow("named backslashes") << "&bsol;&bsol;a" << true;
    // Hex 68 is "h". The run of zeros checks that the length of a reference does not stop it from
    // being decoded.
    QTest::newRow("reference with many zeros") << "&#x000000000068;ttp://a" << true;
    // In an attribute, "&amp" without its semicolon and followed by a letter is plain text, so
    // nothing here turns into a remote address.
    QTest::newRow("legacy reference before a letter stays") << "&ampx//a" << false;
    QTest::newRow("local file") << "image00001.jpg" << false;
    QTest::newRow("fragment") << "#a" << false;
    // The scheme counts at the start of the address, not somewhere inside the path.
    QTest::newRow("relative path") << "pics/http.png" << false;
    QTest::newRow("mail") << "mailto:a@b" << false;
}

void TestMobi2HtmlPage::remoteUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, remote);
    QCOMPARE(IsRemoteUrl(url.toStdString()), remote);
}

// Here the whole output is compared, so blanks, quotes and missing brackets in the expected text
// matter.
void TestMobi2HtmlPage::styleSheetUrls_data()
{
    QTest::addColumn<QString>("css");
    QTest::addColumn<QString>("expected");

    QTest::newRow("escaped separators") << "a{background:url(http\\:\\/\\/example.com/a.png)}"
                                        << "a{background:none}";
    // "\68 " is "h"; the blank ends the escape and belongs to it.
    QTest::newRow("hex escape with blank") << "a{background:url(\\68 ttp://example.com/a)}" << "a{background:none}";
    // "\72" is "r", and the escape ends at "l" because that is no hex digit, so the function is
    // url().
    QTest::newRow("escaped function name") << "a{background:u\\72l(http://example.com/a)}" << "a{background:none}";
    QTest::newRow("upper case, quoted") << "a{background:URL( 'HTTPS://example.com/a' )}" << "a{background:none}";
    QTest::newRow("escaped quote in a string")
        << "a{background:url(\"ht\\tp://example.com/a\")}" << "a{background:none}";
    // An unquoted address may not contain a blank. CSS then treats everything up to the closing
    // parenthesis as one bad address, so all of it is replaced.
    QTest::newRow("space inside makes a bad URL") << "a{background:url(http://example.com/a b)}"
                                                  << "a{background:none}";
    // The end of the text closes the url() as well. The missing brace is not added.
    QTest::newRow("cut short") << "a{background:url(http://example.com/a" << "a{background:none";
    QTest::newRow("src function") << "@font-face{src:src(\"//example.com/f.woff\")}" << "@font-face{}";
    // Inside image-set() a bare string is an address, not text. It is resolved like a url() and
    // written as one, or as "none" when it has no file.
    QTest::newRow("image-set strings")
        << "a{background:image-set(\"http://example.com/a.png\" 1x, \"resource00001.jpg\" 2x)}"
        << "a{background:image-set(none 1x, url(\"image00001.jpg\") 2x)}";
    QTest::newRow("prefixed image-set") << "a{b:-webkit-image-set(url(//example.com/a.png) 1x)}"
                                        << "a{b:-webkit-image-set(none 1x)}";
    // An import goes together with its semicolon and any media list, as the next row shows, so the
    // following rule starts cleanly.
    QTest::newRow("import of a string") << "@import \"http://example.com/x.css\";p{color:red}" << "p{color:red}";
    QTest::newRow("import spelt with an escape") << "@\\69mport url(//example.com/x.css) screen;p{}" << "p{}";
    // Even an import of a sheet the resolver knows is removed.
    QTest::newRow("import of the book's own sheet") << "@import url(flow00001.css);p{}" << "p{}";
    QTest::newRow("import inside a block") << "@media print{@import 'http://example.com/x.css';p{}}"
                                           << "@media print{p{}}";
    // A string that reads as a remote address is emptied, even where it would just be shown as
    // text.
    QTest::newRow("remote address as text") << "p:after{content:\"http://example.com/\"}" << "p:after{content:\"\"}";
    // Parentheses and angle brackets are written as hex escapes, each followed by a blank that
    // ends it. That is why "\29" has two blanks after it: one ends the escape, the other was in
    // the text.
    QTest::newRow("other text kept, parentheses escaped")
        << "p:after{content:'see (1) \\\" <b>'}" << "p:after{content:\"see \\28 1\\29  \\\" \\3c b\\3e \"}";
    // The empty comment stays, so the tokens on its two sides remain separate.
    QTest::newRow("comment emptied") << "/* url(http://example.com/a) </style> */p{}" << "/**/p{}";
    QTest::newRow("fragment kept") << "rect{fill:url(#grad)}" << "rect{fill:url(\"#grad\")}";
    QTest::newRow("data address goes") << "a{background:url(data:image/png;base64,AAAA)}" << "a{background:none}";
    QTest::newRow("unknown local file goes") << "a{background:url(../secret.png)}" << "a{background:none}";
    QTest::newRow("book's picture") << "a{background:url( resource00001.jpg )}"
                                    << "a{background:url(\"image00001.jpg\")}";
    // The src declaration of a font face is written anew, hence the blank after the colon that the
    // other rewritten values lack.
    QTest::newRow("font") << "@font-face{src:url('resource00002.otf')}" << "@font-face{src: url(\"font00002.otf\")}";
    // A font face's source is a url() of a written font, or none at all: the
    // renderer would read a string, or any other url(), as a path.
    QTest::newRow("font among other sources")
        << "@font-face{font-family:F;src:local(F),url(resource00009.ttf),url(resource00002.otf) format('opentype');"
           "font-weight:bold}"
        << "@font-face{font-family:F;src: url(\"font00002.otf\");font-weight:bold}";
    QTest::newRow("font source as a string") << "@font-face{src:\"/abs/font.ttf\";font-style:italic}"
                                             << "@font-face{font-style:italic}";
    // "\2f " is a slash, so this string spells /dev/zero. The whole declaration goes, as with the
    // plain path above.
    QTest::newRow("font source with escaped slashes") << "@font-face{src:\"\\2f dev\\2f zero\"}"
                                                      << "@font-face{}";
    // The picture exists, but the resolver refuses number 1 when asked for a font.
    QTest::newRow("font source that is a picture") << "@font-face{src:url(resource00001.jpg)}" << "@font-face{}";
    QTest::newRow("font source none") << "@font-face{font-family:F;src:none}" << "@font-face{font-family:F;}";
    QTest::newRow("unclosed font face") << "@font-face{src:url(resource00002.otf)" << "@font-face{src: url(\"font00002.otf\")";
    // "src:" here is a class name followed by a pseudo-class. Since it is outside a font face it
    // must not be taken for a source declaration.
    QTest::newRow("a selector, not a source") << "img.src:hover{color:red}" << "img.src:hover{color:red}";
    // CSS skips these comment marks, but each is replaced by a blank rather than nothing, so that
    // "a" and "b" do not run together into "ab".
    QTest::newRow("comment openers mean nothing") << "<!-- p{color:red} -->a<!--b" << "  p{color:red}  a b";
    // A namespace address is a name and is not loaded, so it may stay remote; it is written as a
    // string instead of a url().
    QTest::newRow("namespace kept as a string") << "@namespace svg url(http://www.w3.org/2000/svg);svg|a{}"
                                                << "@namespace svg \"http://www.w3.org/2000/svg\";svg|a{}";
    // The HTML parser ends a style element at the first closing tag, whatever the CSS means. The
    // backslash before the slash breaks up that tag.
    QTest::newRow("closing tag cannot end the style") << "p{}</style><img src=x>" << "p{}<\\/style><img src=x>";
}

void TestMobi2HtmlPage::styleSheetUrls()
{
    QFETCH(QString, css);
    QFETCH(QString, expected);
    FixtureResolver resolver;
    const std::string out = RewriteCss(css.toStdString(), resolver);
    QCOMPARE(QString::fromStdString(out), expected);
}

void TestMobi2HtmlPage::unclosedElementsKeepTheirText()
{
    // (An unclosed style element holds the rest as CSS, as in a browser.)
    for (const QString tag : {"title", "script", "noembed", "textarea", "metadata", "template"}) {
        // The part opens the same element 2000 times and never closes it, with a numbered word
        // after each opening.
        QString part = "<body>";
        for (int i = 0; i < 2000; ++i)
            part += QString("<%1>w%2 ").arg(tag).arg(i);
        part += "</body>";
        const QByteArray body = Body(Assemble({part}));
        // An element without an end tag is no element: its text stays, once.
        QVERIFY2(body.contains("w0 ") && body.contains("w1999 "), qPrintable(tag));
        // Exactly once: the text must be neither lost nor written again for each open element
        // around it.
        QCOMPARE(body.count("w1000 "), 1);
    }
}

void TestMobi2HtmlPage::oldLinks_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    // Offsets count bytes of the text as stored: "<p>one</p>" is 10 long.
    QTest::newRow("anchor at the target")
        << QByteArray("<p>one</p><p>two</p><a filepos=0000000010>to two</a>")
        << QByteArray("<p>one</p><a id=\"0000000010\"></a><p>two</p><a href=\"#0000000010\">to two</a>");
    // One target lies beyond the text and the other is no number. Both links keep their text and
    // lose the address, and no anchor is added.
    QTest::newRow("target past the end drops the link")
        << QByteArray("<p>one</p><a filepos=0000999999>far</a><a filepos=\"x\">bad</a>")
        << QByteArray("<p>one</p><a>far</a><a>bad</a>");
    // Byte 14 lies inside the tag that starts at byte 10, so the anchor goes to 10. The id still
    // carries the link's own number, padded to ten digits.
    QTest::newRow("target inside a tag goes before it")
        << QByteArray("<p>one</p><p class=\"c\">two</p><a filepos=14>x</a>")
        << QByteArray("<p>one</p><a id=\"0000000014\"></a><p class=\"c\">two</p><a href=\"#0000000014\">x</a>");
    // "ab" fills bytes 0 and 1, and the accented letter bytes 2 and 3. Offset 3 would split the
    // letter, so the anchor goes before byte 2.
    QTest::newRow("target inside a character goes before it")
        << QByteArray("ab\xc3\xa9<a filepos=3>x</a>")
        << QByteArray("ab<a id=\"0000000003\"></a>\xc3\xa9<a href=\"#0000000003\">x</a>");
    // The reference takes up bytes 2 to 6, so offset 4 moves back to 2. An anchor inside it would
    // break the reference.
    QTest::newRow("target inside a reference goes before it")
        << QByteArray("a &amp; b<a filepos=4>x</a>")
        << QByteArray("a <a id=\"0000000004\"></a>&amp; b<a href=\"#0000000004\">x</a>");
    // The old href is dropped, so the link has one address, and the unquoted title value gets
    // quotes.
    QTest::newRow("position link wins over a stale href, in its place")
        << QByteArray("<p>one</p><A HREF=\"old.html\" filepos=0 title=t>x</A>")
        << QByteArray("<a id=\"0000000000\"></a><p>one</p><A href=\"#0000000000\" title=\"t\">x</A>");
    // Both links aim at byte 2, inside the first link's own tag, so one anchor before that tag
    // serves both. The replace() call moves the anchor ahead of the tag to give the final expected
    // text.
    QTest::newRow("one anchor for two links")
        << QByteArray("<a filepos=2>a</a><a filepos=2>b</a>")
        << QByteArray("<a<a id=\"0000000002\"></a> href=\"#0000000002\">a</a><a href=\"#0000000002\">b</a>")
               .replace("<a<a id=\"0000000002\"></a> href", "<a id=\"0000000002\"></a><a href");
    // recindex counts from 1 and the resource names from 0: 00003 becomes resource00002 and 1
    // becomes resource00000. The high-resolution index and an existing src give way to it.
    QTest::newRow("picture records")
        << QByteArray("<img recindex=\"00003\" hirecindex=\"00004\" alt=\"p\"><img src=\"x\" recindex=1>")
        << QByteArray("<img src=\"resource00002.img\" alt=\"p\"><img src=\"resource00000.img\">");
    // With no link to rebuild, even the loose "<" and "&" stay as they are; nothing is tidied on
    // the way.
    QTest::newRow("text without links unchanged") << QByteArray("<p>a < b &c</p>") << QByteArray("<p>a < b &c</p>");
}

void TestMobi2HtmlPage::oldLinks()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    // Passes pointer and length, as offsets are counted in bytes of the stored text. The view is
    // valid because text outlives the call.
    const std::string out = RebuildOldLinks(std::string_view(text.constData(), size_t(text.size())));
    QCOMPARE(QByteArray::fromStdString(out), expected);
}

// Kindle numbers are written in base 32 with the digits 0 to 9 and A to V. An embed number counts
// from 1 while resource names count from 0, so it comes out one lower; a flow number stays as it
// is. A number of -1 marks a reference that must not parse.
void TestMobi2HtmlPage::kindleNames_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("number");
    QTest::newRow("picture") << "kindle:embed:0002?mime=image/jpeg" << "resource" << 1;
    // 1 * 32 + 31 = 63, less one gives 62.
    QTest::newRow("base 32") << "kindle:embed:001V" << "resource" << 62;
    QTest::newRow("style sheet") << "kindle:flow:0001?mime=text/css" << "flow" << 1;
    QTest::newRow("libmobi's name") << "../resource00004.jpg" << "resource" << 4;
    // "W" is the first letter past the last base-32 digit, "V".
    QTest::newRow("bad digit") << "kindle:embed:00W1" << "" << -1;
    // Taking one off zero would give no valid number, so this is refused.
    QTest::newRow("embed zero") << "kindle:embed:0000" << "" << -1;
    QTest::newRow("too short") << "kindle:flow:01" << "" << -1;
}

void TestMobi2HtmlPage::kindleNames()
{
    QFETCH(QString, reference);
    QFETCH(QString, prefix);
    QFETCH(int, number);
    // Kept in a variable, not passed as a temporary, so the text is still there when the prefix is
    // read below.
    const std::string text = reference.toStdString();
    const auto name = ParseNumberedName(text);
    QCOMPARE(name.has_value(), number >= 0);
    if (name) {
        QCOMPARE(QString::fromUtf8(name->prefix.data(), qsizetype(name->prefix.size())), prefix);
        QCOMPARE(int(name->number), number);
    }
}

namespace {

// Writes the low byte first, as GIF and BMP do: 300, which is 0x012c, becomes 2c 01.
QByteArray Little16(int value)
{
    return QByteArray(1, char(value & 0xff)) + QByteArray(1, char((value >> 8) & 0xff));
}

// Writes the screen size and the frames independently, so a row can have a frame reaching past the
// screen, or no frames at all. Literals with zero bytes are given their length, because the
// constructor would otherwise stop at the first zero.
QByteArray GifHeader(int width, int height, const QList<QRect> &frames)
{
    QByteArray gif = "GIF89a" + Little16(width) + Little16(height) + QByteArray("\x80\0\0", 3);
    gif += QByteArray(6, '\0'); // two colours
    gif += QByteArray("\x21\xf9\x04\0\0\0\0\0", 8);
    for (const QRect &frame : frames) {
        gif += ',' + Little16(frame.x()) + Little16(frame.y()) + Little16(frame.width()) + Little16(frame.height());
        gif += QByteArray("\0\x02\x02\x44\x01\0", 6);
    }
    return gif + ';';
}

// Writes width and height as four bytes each, highest byte first: 600 becomes 00 00 02 58. The
// data ends soon after, with no picture content, so the size has to be read from the header alone.
QByteArray PngHeader(quint32 width, quint32 height)
{
    QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (const quint32 v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png += char((v >> shift) & 0xff);
    }
    return png + QByteArray("\x08\x06\0\0\0", 5);
}

// In a JPEG frame the height comes before the width, high byte first. With fill set, three extra
// 0xff bytes precede the frame marker, which the format allows.
QByteArray JpegHeader(int width, int height, bool fill)
{
    QByteArray jpeg("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
    if (fill)
        jpeg += QByteArray(3, '\xff');
    jpeg += QByteArray("\xff\xc2\0\x11\x08", 5);
    // Single chars alternate with byte arrays so that each plus appends; two chars side by side
    // would be added up as integers.
    jpeg += char(height >> 8) + QByteArray(1, char(height & 0xff)) + char(width >> 8) + QByteArray(1, char(width & 0xff));
    return jpeg + QByteArray("\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 10);
}

// Writes each signed 32-bit value as two 16-bit halves, low half first. A negative height keeps
// its two's complement form: -200 becomes 38 ff ff ff.
QByteArray BmpHeader(qint32 width, qint32 height)
{
    QByteArray bmp = "BM" + QByteArray(12, '\0') + QByteArray("\x28\0\0\0", 4);
    for (const qint32 v : {width, height})
        bmp += Little16(v & 0xffff) + Little16((v >> 16) & 0xffff);
    return bmp + QByteArray(24, '\0');
}

} // namespace

// The size columns hold what must be read from the header, and fits says whether that size can be
// brought within the pixel budget.
void TestMobi2HtmlPage::pictureSize_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("width");  // -1: unreadable
    QTest::addColumn<qint64>("height");
    QTest::addColumn<bool>("fits");  // for the renderer, at an eighth for a JPEG

    QTest::newRow("png") << PngHeader(600, 800) << qint64(600) << qint64(800) << true;
    QTest::newRow("png bomb") << PngHeader(16000, 16000) << qint64(16000) << qint64(16000) << false;
    // 8000 * 5000 is exactly 40,000,000 pixels and still fits; the next row, one line taller, does
    // not. Together they pin down the limit.
    QTest::newRow("png at the budget") << PngHeader(8000, 5000) << qint64(8000) << qint64(5000) << true;
    QTest::newRow("png just over") << PngHeader(8000, 5001) << qint64(8000) << qint64(5001) << false;
    QTest::newRow("png without header") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIDAT", 16) << qint64(-1)
                                        << qint64(-1) << false;
    QTest::newRow("gif") << GifHeader(40, 30, {QRect(0, 0, 40, 30)}) << qint64(40) << qint64(30) << true;
    // The single frame is one pixel, yet the declared screen counts, so the picture is too large.
    QTest::newRow("gif screen bomb") << GifHeader(65535, 65535, {QRect(0, 0, 1, 1)}) << qint64(65535)
                                     << qint64(65535) << false;
    // The size covers screen and frames together: the second frame ends at 60000 + 5000 = 65000 in
    // both directions.
    QTest::newRow("gif frame past the screen")
        << GifHeader(10, 10, {QRect(0, 0, 10, 10), QRect(60000, 60000, 5000, 5000)}) << qint64(65000)
        << qint64(65000) << false;
    QTest::newRow("gif without frames") << GifHeader(10, 10, {}) << qint64(-1) << qint64(-1) << false;
    QTest::newRow("jpeg") << JpegHeader(1200, 900, false) << qint64(1200) << qint64(900) << true;
    // A reader that does not skip the fill bytes would miss the frame. Even at an eighth the
    // picture is 8125 * 8125, about 66 million pixels, so it does not fit.
    QTest::newRow("jpeg with fill bytes") << JpegHeader(65000, 65000, true) << qint64(65000) << qint64(65000)
                                          << false;
    // An eighth of each side is 5000 * 8000, exactly the budget.
    QTest::newRow("jpeg decoded at an eighth") << JpegHeader(40000, 64000, false) << qint64(40000) << qint64(64000)
                                               << true;
    // A JPEG may give its height as 0 and state it after the first scan. Such a picture counts as
    // unreadable.
    QTest::newRow("jpeg height left to later") << JpegHeader(100, 0, false) << qint64(-1) << qint64(-1) << false;
    // The scan marker comes before any frame, so there is no size to find.
    QTest::newRow("jpeg without frame") << QByteArray("\xff\xd8\xff\xda\0\x02", 6) << qint64(-1) << qint64(-1)
                                        << false;
    // A negative height in a BMP means the rows run from top to bottom; the size is its absolute
    // value. A negative width has no such meaning and is refused below.
    QTest::newRow("bmp") << BmpHeader(320, -200) << qint64(320) << qint64(200) << true;
    QTest::newRow("bmp bomb") << BmpHeader(30000, 30000) << qint64(30000) << qint64(30000) << false;
    QTest::newRow("bmp negative width") << BmpHeader(-5, 5) << qint64(-1) << qint64(-1) << false;
}

void TestMobi2HtmlPage::pictureSize()
{
    QFETCH(QByteArray, data);
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    QFETCH(bool, fits);
    const auto size = ReadPictureSize(std::string_view(data.constData(), size_t(data.size())));
    QCOMPARE(size.has_value(), width >= 0);
    if (size) {
        QCOMPARE(qint64(size->width), width);
        QCOMPARE(qint64(size->height), height);
    }
    // An unreadable size counts as not fitting, so those rows expect false.
    QCOMPARE(size.has_value() && ScalesToPictureBudget(*size), fits);
    // Scaling while decoding is for JPEG alone, so another kind of picture that fits must do so at
    // full size.
    if (size && fits && !data.startsWith("\xff\xd8"))
        QVERIFY(FitsPictureBudget(*size));
}

void TestMobi2HtmlPage::textEncoding_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("cp1252");
    QTest::addColumn<QString>("expected");
    // Valid UTF-8 stays as it is even when the book claims Windows-1252; converting it would
    // garble the accented letter.
    QTest::newRow("valid UTF-8 unchanged") << QByteArray("caf\xc3\xa9 \xe2\x80\x94") << true << QString("café —");
    QTest::newRow("Windows-1252") << QByteArray("caf\xe9 \x93q\x94 \x80") << true << QString("café “q” €");
    // The literal is split because "\xffb" would be read as one hex escape. The stray byte and the
    // cut-off sequence at the end each become one replacement character.
    QTest::newRow("invalid bytes in UTF-8 book") << QByteArray("a\xff" "b\xc3") << false
                                                 << QString("a\uFFFDb\uFFFD");
    // These two bytes spell a slash in a longer form than UTF-8 allows. They must not decode to a
    // slash; each byte is replaced.
    QTest::newRow("overlong form") << QByteArray("\xc0\xaf") << false << QString("\uFFFD\uFFFD");
}

void TestMobi2HtmlPage::textEncoding()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, cp1252);
    QFETCH(QString, expected);
    const std::string out = EnsureUtf8(input.toStdString(), cp1252 ? LegacyEncoding::Cp1252 : LegacyEncoding::None);
    // Checked on the raw bytes first, because QString::fromStdString replaces invalid sequences
    // itself and would hide them from the comparison below.
    QVERIFY(IsValidUtf8(out));
    QCOMPARE(QString::fromStdString(out), expected);
}

// Kinds are told by content alone, with no file name given. Literals without a length end at their
// first zero byte, so the "open type" row, for one, passes just the four letters OTTO.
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
    // The XML declaration comes first, so the svg element has to be found after it.
    QTest::newRow("svg") << QByteArray("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>")
                         << picture << "svg";
    QTest::newRow("open type") << QByteArray("OTTO\x00\x0a") << int(FileCategory::Font) << "otf";
    // A file that is neither picture nor font is Other and has an empty extension.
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

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMobi2HtmlPage)
#include "test_mobi2html_page.moc"
