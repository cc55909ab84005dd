#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class TokenKind {
    Text,      // character data, including the raw content of style and script
    StartTag,
    EndTag,
    Comment,
    Markup,    // doctype, processing instruction, CDATA section
};

struct HtmlAttribute {
    std::string name;     // lower case, for matching
    std::string rawName;  // as written, for output (SVG names are case-sensitive)
    std::string value;    // as written, without quotes, character references kept
    bool hasValue = false;
};

struct HtmlToken {
    TokenKind kind = TokenKind::Text;
    std::string_view raw;     // the token's bytes in the source
    std::string name;         // lower-case element name for tags
    std::string_view rawName;
    std::vector<HtmlAttribute> attributes;
    bool selfClosing = false;
};

// A forgiving tokenizer: it never fails, and a '<' that starts no tag is text.
std::vector<HtmlToken> TokenizeHtml(std::string_view html);

// Writes a start tag with every value double-quoted, '"' and '<' in values
// as references.
std::string StartTagText(std::string_view rawName, const std::vector<HtmlAttribute> &attributes,
                         bool selfClosing);

std::string ToLower(std::string_view text);
size_t FindCaseless(std::string_view haystack, std::string_view needle, size_t from);
