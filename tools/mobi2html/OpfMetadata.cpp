/*
 * Scans the start of the text for a few dc: elements and reduces the markup inside each to plain
 * words. The tokens are views into the text, so an element's content is simply the bytes between
 * its start tag and its end tag. Creators then pass a role check, and the values are sorted into
 * the result, where some fields keep one value and others collect a list.
 */
#include "OpfMetadata.h"

#include "HtmlTokenizer.h"
#include "UrlRules.h"

#include <algorithm>
#include <set>

namespace {

// Package text sits in the head; a book without a body tag has its
// metadata, if any, near the start.
constexpr size_t kMaxHeadBytes = 256 * 1024;

// The cap also holds when a body tag comes later than 256 KiB in.
std::string_view HeadOf(std::string_view text)
{
    const size_t body = FindCaseless(text, "<body", 0);
    return text.substr(0, std::min(body, kMaxHeadBytes));
}

// A creator in a role other than author (editor, illustrator...) is no author.
bool IsAuthor(const HtmlToken &token)
{
    for (const HtmlAttribute &attribute : token.attributes) {
        const std::string &name = attribute.name;
        // Matches a plain role or one with a prefix, such as opf:role. The first such attribute
        // decides.
        if (name == "role" || (name.size() > 5 && name.compare(name.size() - 5, 5, ":role") == 0))
            return ToLower(PlainText(attribute.value)) == "aut";
    }
    return true;
}

// Title, description and language keep their first non-empty value; creators and subjects gather
// in document order, duplicates included.
void Store(OpfMetadata &meta, const std::string &element, std::string value)
{
    if (value.empty())
        return;
    if (element == "dc:title" && meta.title.empty())
        meta.title = std::move(value);
    else if (element == "dc:creator")
        meta.creators.push_back(std::move(value));
    else if (element == "dc:description" && meta.description.empty())
        meta.description = std::move(value);
    else if (element == "dc:subject")
        meta.subjects.push_back(std::move(value));
    else if (element == "dc:language" && meta.language.empty())
        meta.language = std::move(value);
}

// The tag's name without "/" and attributes is one of text's phrases.
bool IsPhraseTag(std::string_view tag)
{
    static const std::set<std::string> kPhrases = {"a", "abbr", "b", "big", "cite", "code", "em", "font", "i",
                                                   "q", "s", "small", "span", "strike", "strong", "sub", "sup",
                                                   "tt", "u"};
    if (!tag.empty() && tag[0] == '/')
        tag.remove_prefix(1);
    // Cuts at a slash too, so "br/" is looked up as "br".
    const size_t end = tag.find_first_of(" \t\r\n\f/");
    return kPhrases.count(ToLower(tag.substr(0, end))) > 0;
}

// Store must have a branch for each name listed here, or its value is dropped.
bool IsMetadataElement(const std::string &name)
{
    return name == "dc:title" || name == "dc:creator" || name == "dc:description" || name == "dc:subject"
           || name == "dc:language";
}

} // namespace

// A blank is only noted, then written before the next character if text already exists, so none
// leads or trails. "<p>One</p><p>t<b>w</b>o</p>" gives "One two".
std::string PlainText(std::string_view html)
{
    std::string text;
    bool blank = false;
    size_t pos = 0;
    while (pos < html.size()) {
        const char c = html[pos];
        if (c == '<') {
            // Words run on across the tags of a phrase, not across others.
            const size_t end = html.find('>', pos);
            const std::string_view tag = html.substr(pos + 1, end == std::string_view::npos ? end : end - pos - 1);
            blank = blank || !IsPhraseTag(tag);
            // A '<' that is never closed ends the text: "a < b" gives "a".
            pos = end == std::string_view::npos ? html.size() : end + 1;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
            blank = true;
        } else {
            if (blank && !text.empty())
                text += ' ';
            blank = false;
            text += c;
        }
        ++pos;
    }
    // Decoding comes last, so an escaped "&lt;b&gt;" survives as the characters "<b>" and isn't
    // taken for a tag.
    return DecodeCharacterReferences(text);
}

OpfMetadata ReadOpfMetadata(std::string_view text)
{
    OpfMetadata meta;
    const std::string_view head = HeadOf(text);
    const std::vector<HtmlToken> tokens = TokenizeHtml(head);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const HtmlToken &start = tokens[i];
        if (start.kind != TokenKind::StartTag || start.selfClosing || !IsMetadataElement(start.name))
            continue;
        size_t end = i + 1;
        while (end < tokens.size() && !(tokens[end].kind == TokenKind::EndTag && tokens[end].name == start.name))
            ++end;
        // An element that is never closed ends the whole reading; values stored before it stay.
        if (end == tokens.size())
            break;
        const char *from = start.raw.data() + start.raw.size();
        const std::string_view inner(from, size_t(tokens[end].raw.data() - from));
        // A description often holds its markup escaped: its words come out
        // of a second reading.
        std::string value = PlainText(inner);
        // "&lt;p&gt;Good&lt;/p&gt;" is "<p>Good</p>" after the first reading and "Good" after this
        // one.
        if (start.name == "dc:description")
            value = PlainText(value);
        if (start.name != "dc:creator" || IsAuthor(start))
            Store(meta, start.name, std::move(value));
        // Resumes after the end tag, so elements nested in this one aren't read on their own.
        i = end;
    }
    return meta;
}
