/*
 * Cuts HTML into tags, comments, other markup and text, and builds start tags back from their
 * parts. TokenizeHtml() moves from one "<" to the next; ReadMarkup() decides what starts there and
 * where it ends, and whatever lies between becomes text. The tokens' raw texts cover the input end
 * to end. Nothing is rejected: markup that is never closed runs to the end of the input.
 */
#include "HtmlTokenizer.h"

#include <cctype>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsAlpha(char c)
{
    // The cast matters: a char of 0x80 or more may be negative, which std::isalpha must not be
    // given.
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

size_t SkipSpaces(std::string_view html, size_t pos)
{
    while (pos < html.size() && IsSpace(html[pos]))
        ++pos;
    return pos;
}

// Position just past `terminator` at or after pos, or the end of the input.
size_t PastTerminator(std::string_view html, size_t pos, std::string_view terminator)
{
    const size_t found = html.find(terminator, pos);
    return found == std::string_view::npos ? html.size() : found + terminator.size();
}

// Expects pos past the "=" and any blanks. The value is kept as written, with character references
// left undecoded.
size_t ReadAttributeValue(std::string_view html, size_t pos, HtmlAttribute &attribute)
{
    attribute.hasValue = true;
    if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        const size_t close = html.find(html[pos], pos + 1);
        // Without a closing quote the value takes the rest of the input.
        const size_t end = close == std::string_view::npos ? html.size() : close;
        attribute.value = std::string(html.substr(pos + 1, end - pos - 1));
        return close == std::string_view::npos ? html.size() : close + 1;
    }
    const size_t start = pos;
    // A "/" does not end an unquoted value, so a path such as a/b stays whole; a "/" right before
    // the ">" then belongs to the value and does not make the tag self-closing.
    while (pos < html.size() && !IsSpace(html[pos]) && html[pos] != '>')
        ++pos;
    attribute.value = std::string(html.substr(start, pos - start));
    return pos;
}

// Reads the attributes and the end of a start tag; returns the position after '>'.
size_t ReadAttributes(std::string_view html, size_t pos, HtmlToken &token)
{
    while (true) {
        pos = SkipSpaces(html, pos);
        if (pos >= html.size())
            return html.size();
        if (html[pos] == '>')
            return pos + 1;
        if (html[pos] == '/') {
            pos = SkipSpaces(html, pos + 1);
            if (pos < html.size() && html[pos] == '>') {
                token.selfClosing = true;
                return pos + 1;
            }
            // A "/" without a ">" after it only separates attributes.
            continue;
        }
        const size_t nameStart = pos;
        // The first character is taken whatever it is. A stray "=" thus starts a name, and each
        // round of the loop moves forward.
        ++pos;
        while (pos < html.size() && !IsSpace(html[pos]) && html[pos] != '=' && html[pos] != '>'
               && html[pos] != '/')
            ++pos;
        HtmlAttribute attribute;
        attribute.rawName = std::string(html.substr(nameStart, pos - nameStart));
        attribute.name = ToLower(attribute.rawName);
        const size_t afterName = SkipSpaces(html, pos);
        // Blanks may surround the "=". Without one, pos stays at the end of the name and the
        // attribute has no value.
        if (afterName < html.size() && html[afterName] == '=')
            pos = ReadAttributeValue(html, SkipSpaces(html, afterName + 1), attribute);
        token.attributes.push_back(std::move(attribute));
    }
}

size_t ReadTagName(std::string_view html, size_t pos, HtmlToken &token)
{
    const size_t start = pos;
    while (pos < html.size() && !IsSpace(html[pos]) && html[pos] != '/' && html[pos] != '>')
        ++pos;
    token.rawName = html.substr(start, pos - start);
    token.name = ToLower(token.rawName);
    return pos;
}

// Reads the markup starting at html[lt] == '<'. Returns false when the '<' starts
// no markup and is plain text.
bool ReadMarkup(std::string_view html, size_t lt, HtmlToken &token, size_t &end)
{
    const std::string_view rest = html.substr(lt);
    if (rest.size() < 2)
        return false;
    // Comments and CDATA sections must be tested before the general "<!" case, which would end
    // them at their first ">".
    if (rest.substr(0, 4) == "<!--") {
        token.kind = TokenKind::Comment;
        end = PastTerminator(html, lt + 4, "-->");
    } else if (rest.substr(0, 9) == "<![CDATA[") {
        token.kind = TokenKind::Markup;
        end = PastTerminator(html, lt + 9, "]]>");
    } else if (rest[1] == '!' || rest[1] == '?') {
        token.kind = TokenKind::Markup;
        end = PastTerminator(html, lt + 2, ">");
    } else if (rest[1] == '/' && rest.size() > 2 && IsAlpha(rest[2])) {
        token.kind = TokenKind::EndTag;
        ReadTagName(html, lt + 2, token);
        // Whatever follows the name in an end tag is skipped, up to the next ">".
        end = PastTerminator(html, lt + 2, ">");
    } else if (IsAlpha(rest[1])) {
        token.kind = TokenKind::StartTag;
        end = ReadAttributes(html, ReadTagName(html, lt + 1, token), token);
    } else {
        // A "<" before a blank or a digit, as in "a < b", is left to the caller as text.
        return false;
    }
    token.raw = html.substr(lt, end - lt);
    return true;
}

// In style and script a "<" is content and not markup, so TokenizeHtml() looks only for the
// closing tag there.
bool HasRawContent(const HtmlToken &token)
{
    return token.kind == TokenKind::StartTag && !token.selfClosing
           && (token.name == "style" || token.name == "script");
}

HtmlToken TextToken(std::string_view text)
{
    HtmlToken token;
    token.raw = text;
    return token;
}

} // namespace

std::string ToLower(std::string_view text)
{
    std::string lower(text);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

size_t FindCaseless(std::string_view haystack, std::string_view needle, size_t from)
{
    if (needle.empty())
        return from <= haystack.size() ? from : std::string_view::npos;
    const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    // Written as a sum because haystack.size() - needle.size() would wrap round when the needle is
    // the longer one.
    for (size_t pos = from; pos + needle.size() <= haystack.size(); ++pos) {
        if (lower(haystack[pos]) != lower(needle[0]))
            continue;
        size_t i = 1;
        while (i < needle.size() && lower(haystack[pos + i]) == lower(needle[i]))
            ++i;
        if (i == needle.size())
            return pos;
    }
    return std::string_view::npos;
}

std::vector<HtmlToken> TokenizeHtml(std::string_view html)
{
    std::vector<HtmlToken> tokens;
    size_t pos = 0;
    size_t textStart = 0;
    const auto flushText = [&](size_t end) {
        if (end > textStart)
            tokens.push_back(TextToken(html.substr(textStart, end - textStart)));
    };
    while (pos < html.size()) {
        const size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos)
            break;
        HtmlToken token;
        size_t end = 0;
        if (!ReadMarkup(html, lt, token, end)) {
            // Only pos moves on; textStart stays, so the text is not split. In "a<3<b>" the "<" at
            // 1 is no markup, and when the tag at 3 is found, "a<3" goes out as one token.
            pos = lt + 1;
            continue;
        }
        flushText(lt);
        const bool rawContent = HasRawContent(token);
        // Must be built before the token is moved into the list, which may leave its name empty.
        const std::string closing = "</" + token.name;
        tokens.push_back(std::move(token));
        pos = textStart = end;
        if (rawContent) {
            size_t close = FindCaseless(html, closing, pos);
            if (close == std::string_view::npos)
                close = html.size();
            flushText(close);
            // The closing tag is not consumed here; the next round reads it as an ordinary end
            // tag.
            pos = textStart = close;
        }
    }
    flushText(html.size());
    return tokens;
}

std::string StartTagText(std::string_view rawName, const std::vector<HtmlAttribute> &attributes,
                         bool selfClosing)
{
    std::string text = "<";
    text += rawName;
    for (const HtmlAttribute &attribute : attributes) {
        text += ' ';
        text += attribute.rawName;
        if (!attribute.hasValue)
            continue;
        // Values come out in double quotes whatever the source used, so only a double quote could
        // end one early. An "&" passes unchanged: since values are never decoded, escaping it
        // would turn "&amp;" into "&amp;amp;".
        text += "=\"";
        // No "<" either, so no value can hold what reads as a comment.
        for (const char c : attribute.value) {
            if (c == '"')
                text += "&quot;";
            else if (c == '<')
                text += "&lt;";
            else
                text += c;
        }
        text += '"';
    }
    text += selfClosing ? "/>" : ">";
    return text;
}
