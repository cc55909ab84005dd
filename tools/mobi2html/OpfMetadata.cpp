#include "OpfMetadata.h"

#include "HtmlTokenizer.h"
#include "UrlRules.h"

#include <algorithm>

namespace {

// Package text sits in the head; a book without a body tag has its
// metadata, if any, near the start.
constexpr size_t kMaxHeadBytes = 256 * 1024;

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
        if (name == "role" || (name.size() > 5 && name.compare(name.size() - 5, 5, ":role") == 0))
            return ToLower(PlainText(attribute.value)) == "aut";
    }
    return true;
}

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

bool IsMetadataElement(const std::string &name)
{
    return name == "dc:title" || name == "dc:creator" || name == "dc:description" || name == "dc:subject"
           || name == "dc:language";
}

} // namespace

std::string PlainText(std::string_view html)
{
    std::string text;
    bool inTag = false;
    bool blank = false;
    for (const char c : html) {
        if (c == '<' || c == '>') {
            inTag = c == '<';
            blank = true;
        } else if (!inTag && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f')) {
            blank = true;
        } else if (!inTag) {
            if (blank && !text.empty())
                text += ' ';
            blank = false;
            text += c;
        }
    }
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
        if (end == tokens.size())
            break;
        const char *from = start.raw.data() + start.raw.size();
        const std::string_view inner(from, size_t(tokens[end].raw.data() - from));
        if (start.name != "dc:creator" || IsAuthor(start))
            Store(meta, start.name, PlainText(inner));
        i = end;
    }
    return meta;
}
