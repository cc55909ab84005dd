/*
 * Measures pages and pictures for the tests by matching patterns on text and bytes, without an
 * HTML parser. The word count sends the page through a chain of removals whose order matters, and
 * only then decodes what is left. The other page readers scan the decoded text directly, and the
 * picture check looks at leading bytes alone. Nothing is kept between calls except compiled
 * patterns and the set of inline elements.
 */
#include "PageInspection.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextDocumentFragment>

namespace {

const QSet<QString> InlineElements = {"a", "b", "i", "u", "em", "strong", "span", "font", "sup",
                                      "sub", "small", "big", "abbr", "code", "tt", "s", "strike",
                                      "q", "cite", "dfn", "kbd", "samp", "var", "mark", "ins", "del"};

// The space left in place of a match keeps the words on either side of it apart.
QString RemoveMatches(QString text, const QString &pattern, const QString &with = " ")
{
    return text.replace(QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption
                                                        | QRegularExpression::DotMatchesEverythingOption),
                        with);
}

QString StripTags(const QString &text)
{
    static const QRegularExpression tag("</?([A-Za-z][^\\s/>]*)[^>]*>");
    QString out;
    qsizetype last = 0;
    for (auto it = tag.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        out += text.mid(last, match.capturedStart() - last);
        // An inline tag in the middle of "undo" leaves one word, while a br between "one" and
        // "two" leaves two.
        out += InlineElements.contains(match.captured(1).toLower()) ? "" : " ";
        last = match.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

} // namespace

int VisibleWordCount(const QByteArray &page)
{
    QString text = QString::fromUtf8(page);
    text = RemoveMatches(text, "<head\\b.*?</head>");
    text = RemoveMatches(text, "<(style|script)\\b.*?</\\1>");
    // Comments must go before the next pattern, which ends at the first closing bracket and would
    // leave the rest of a comment that holds tags as visible words.
    text = RemoveMatches(text, "<!--.*?-->");
    text = RemoveMatches(text, "<[!?][^>]*>");
    // With the tags gone, any bracket left is text. It is escaped below while ampersands are put
    // back, so a reference is decoded once and cannot turn into a tag.
    text = StripTags(text);
    // Only references are left to decode; the fragment does no layout.
    text = QTextDocumentFragment::fromHtml(text.toHtmlEscaped().replace("&amp;", "&")).toPlainText();
    static const QRegularExpression space("[\\s\\x{00A0}]+");
    return int(text.split(space, Qt::SkipEmptyParts).size());
}

QStringList SourceValues(const QByteArray &page)
{
    static const QRegularExpression src("\\ssrc\\s*=\\s*\"([^\"]*)\"");
    QStringList values;
    for (auto it = src.globalMatch(QString::fromUtf8(page)); it.hasNext();)
        values << it.next().captured(1);
    return values;
}

QStringList RemoteReferences(const QByteArray &page)
{
    static const QString remote = "\\s*(?:https?:|//|\\\\\\\\)";
    // The word boundaries in the lookahead exclude exactly a and area; an abbr element is still
    // examined.
    static const QRegularExpression attribute(
        "<(?!a\\b|area\\b)[A-Za-z][^>]*?\\s(?:src|href|xlink:href|data|poster|background|srcset)"
        "\\s*=\\s*[\"']?(" + remote + "[^\"'\\s>]*)",
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression url("(?:url\\(\\s*[\"']?|@import\\s+[\"'])(" + remote + "[^\"')]*)",
                                        QRegularExpression::CaseInsensitiveOption);
    QStringList found;
    const QString text = QString::fromUtf8(page);
    // All attribute matches come before the CSS ones, so the result is not in page order.
    for (const auto *pattern : {&attribute, &url}) {
        for (auto it = pattern->globalMatch(text); it.hasNext();)
            found << it.next().captured(1);
    }
    return found;
}

QStringList DanglingAnchors(const QByteArray &page)
{
    const QString text = QString::fromUtf8(page);
    // Targets are collected in a first pass because a link may point forward to an anchor later in
    // the page.
    QSet<QString> targets;
    static const QRegularExpression id("\\s(?:id|name)\\s*=\\s*\"([^\"]*)\"");
    for (auto it = id.globalMatch(text); it.hasNext();)
        targets.insert(it.next().captured(1));
    QStringList dangling;
    static const QRegularExpression link("\\shref\\s*=\\s*\"#([^\"]*)\"");
    for (auto it = link.globalMatch(text); it.hasNext();) {
        const QString fragment = it.next().captured(1);
        if (!targets.contains(fragment))
            dangling << fragment;
    }
    return dangling;
}

QString PictureType(const QByteArray &data)
{
    if (data.startsWith("\xFF\xD8\xFF"))
        return "jpg";
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a"))
        return "gif";
    if (data.startsWith("\x89PNG"))
        return "png";
    if (data.startsWith("BM"))
        return "bmp";
    return "unknown";
}
