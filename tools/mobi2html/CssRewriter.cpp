#include "CssRewriter.h"

#include "CssTokenizer.h"
#include "HtmlTokenizer.h"
#include "UrlRules.h"

#include <cstdio>
#include <optional>
#include <set>
#include <vector>

namespace {

// Functions whose string arguments are URLs.
const std::set<std::string> kUrlFunctions = {"url", "src"};
const std::set<std::string> kImageListFunctions = {"image-set", "-webkit-image-set", "image", "-webkit-image",
                                                   "cross-fade", "-webkit-cross-fade"};

bool IsOpening(CssTokenKind kind)
{
    return kind == CssTokenKind::Function || kind == CssTokenKind::OpenParen || kind == CssTokenKind::OpenBracket
           || kind == CssTokenKind::OpenBrace;
}

bool IsClosing(CssTokenKind kind)
{
    return kind == CssTokenKind::CloseParen || kind == CssTokenKind::CloseBracket || kind == CssTokenKind::CloseBrace;
}

// A string as the output writes it: double quotes, and escapes for every
// character that could end it or start markup, and for parentheses, so that
// not even a careless parser finds a url( inside.
std::string QuotedString(std::string_view value)
{
    std::string out = "\"";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F || c == '<' || c == '>' || c == '&' || c == '(' || c == ')'
                   || c == '\'') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%x ", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool IsBlankToken(CssTokenKind kind)
{
    return kind == CssTokenKind::Whitespace || kind == CssTokenKind::Comment;
}

std::string Trimmed(std::string_view value)
{
    const size_t start = value.find_first_not_of(" \t\r\n\f");
    if (start == std::string_view::npos)
        return {};
    const size_t end = value.find_last_not_of(" \t\r\n\f");
    return std::string(value.substr(start, end - start + 1));
}

class Rewriter {
public:
    Rewriter(const std::vector<CssToken> &tokens, ResourceResolver &resolver)
        : tokens_(tokens), resolver_(resolver)
    {
    }

    std::string Run()
    {
        std::string out;
        size_t i = 0;
        while (i < tokens_.size())
            i = Write(i, out);
        return out;
    }

private:
    // The URL as the page may name it: a written file, a place in the page,
    // or nothing.
    std::string UrlFor(std::string_view value, ResourceUse use) const
    {
        const std::string url = Trimmed(value);
        if (!url.empty() && url[0] == '#')
            return "url(" + QuotedString(url) + ")";
        if (!IsRemoteUrl(url)) {
            if (const auto file = resolver_.FileFor(url, use))
                return "url(" + QuotedString(*file) + ")";
        }
        return "none";
    }

    // Index just past the token that closes the one at `open`.
    size_t SkipBlock(size_t open) const
    {
        int depth = 0;
        for (size_t i = open; i < tokens_.size(); ++i) {
            if (IsOpening(tokens_[i].kind))
                ++depth;
            else if (IsClosing(tokens_[i].kind) && --depth == 0)
                return i + 1;
        }
        return tokens_.size();
    }

    // An at-rule's end: past its ';' or its block, before a '}' that closes
    // the enclosing block.
    size_t SkipAtRule(size_t at) const
    {
        size_t i = at + 1;
        while (i < tokens_.size()) {
            const CssTokenKind kind = tokens_[i].kind;
            if (kind == CssTokenKind::Semicolon)
                return i + 1;
            if (kind == CssTokenKind::OpenBrace)
                return SkipBlock(i);
            if (IsClosing(kind))
                return i;
            i = IsOpening(kind) ? SkipBlock(i) : i + 1;
        }
        return i;
    }

    size_t WriteUrlFunction(size_t open, std::string &out) const
    {
        const size_t end = SkipBlock(open);
        std::string replacement = "none";
        for (size_t i = open + 1; i < end; ++i) {
            if (tokens_[i].kind == CssTokenKind::String) {
                replacement = UrlFor(tokens_[i].value, ResourceUse::StyleUrl);
                break;
            }
        }
        out += replacement;
        return end;
    }

    // A font face's src: the first url() that names a font the page holds,
    // and nothing else, since the renderer would read any other source as a
    // path of its own. With no such url() the declaration goes. Nothing
    // when the name turns out to start no declaration.
    std::optional<size_t> WriteFontSource(size_t name, std::string &out) const
    {
        size_t i = name + 1;
        while (i < tokens_.size() && IsBlankToken(tokens_[i].kind))
            ++i;
        if (i == tokens_.size() || tokens_[i].kind != CssTokenKind::Colon)
            return std::nullopt;
        std::optional<std::string> source;
        int depth = 0;
        size_t end = i + 1;
        for (; end < tokens_.size(); ++end) {
            const CssToken &token = tokens_[end];
            if (depth == 0 && token.kind == CssTokenKind::OpenBrace)
                return std::nullopt;
            if (depth == 0 && (token.kind == CssTokenKind::Semicolon || IsClosing(token.kind)))
                break;
            depth += IsOpening(token.kind) ? 1 : IsClosing(token.kind) ? -1 : 0;
            if (!source)
                source = FontSourceAt(end);
        }
        if (source)
            out += "src: url(" + QuotedString(*source) + ")";
        const bool semicolon = end < tokens_.size() && tokens_[end].kind == CssTokenKind::Semicolon;
        if (source && semicolon)
            out += ";";
        return semicolon ? end + 1 : end;
    }

    // The written font a url() token, or a url() function's string, names.
    std::optional<std::string> FontSourceAt(size_t i) const
    {
        const CssToken &token = tokens_[i];
        std::string url;
        if (token.kind == CssTokenKind::Url) {
            url = Trimmed(token.value);
        } else if (token.kind == CssTokenKind::Function && kUrlFunctions.count(ToLower(token.value))) {
            const size_t end = SkipBlock(i);
            for (size_t j = i + 1; j < end && url.empty(); ++j) {
                if (tokens_[j].kind == CssTokenKind::String)
                    url = Trimmed(tokens_[j].value);
            }
        }
        if (url.empty() || IsRemoteUrl(url))
            return std::nullopt;
        return resolver_.FileFor(url, ResourceUse::FontFace);
    }

    size_t Write(size_t i, std::string &out)
    {
        const CssToken &token = tokens_[i];
        const std::string name = ToLower(token.value);
        const bool declarationStart = declarationStart_;
        if (!IsBlankToken(token.kind))
            declarationStart_ = token.kind == CssTokenKind::OpenBrace || token.kind == CssTokenKind::Semicolon;
        if (token.kind == CssTokenKind::Ident && name == "src" && declarationStart) {
            if (const auto end = WriteFontSource(i, out)) {
                declarationStart_ = true;
                return *end;
            }
        }
        switch (token.kind) {
        // <!-- and --> mean nothing in a style sheet; written out they could
        // open a comment in the page's head.
        case CssTokenKind::Cdo:
        case CssTokenKind::Cdc:
            out += ' ';
            return i + 1;
        case CssTokenKind::Comment:
            out += "/**/";
            return i + 1;
        case CssTokenKind::String:
            out += StringText(token.value);
            return i + 1;
        case CssTokenKind::BadString:
            out += "\"\"";
            return i + 1;
        case CssTokenKind::Url:
            out += namespacePrelude_ ? QuotedString(token.value) : UrlFor(token.value, ResourceUse::StyleUrl);
            return i + 1;
        case CssTokenKind::BadUrl:
            out += "none";
            return i + 1;
        case CssTokenKind::Function:
            if (kUrlFunctions.count(name))
                return WriteUrlFunction(i, out);
            contexts_.push_back(kImageListFunctions.count(name) > 0);
            out += token.raw;
            return i + 1;
        case CssTokenKind::AtKeyword:
            // The page holds every style sheet it uses; an import could only
            // reach outside it.
            if (name == "import")
                return SkipAtRule(i);
            namespacePrelude_ = name == "namespace";
            out += token.raw;
            return i + 1;
        case CssTokenKind::Semicolon:
        case CssTokenKind::OpenBrace:
        case CssTokenKind::CloseBrace:
            namespacePrelude_ = false;
            break;
        default:
            break;
        }
        if (IsOpening(token.kind))
            contexts_.push_back(false);
        else if (IsClosing(token.kind) && !contexts_.empty())
            contexts_.pop_back();
        out += token.raw;
        return i + 1;
    }

    // Strings name pictures inside image-set() and its kind; elsewhere they
    // are text, which keeps no remote address either.
    std::string StringText(const std::string &value) const
    {
        if (namespacePrelude_)
            return QuotedString(value);
        if (!contexts_.empty() && contexts_.back())
            return UrlFor(value, ResourceUse::Picture);
        return IsRemoteUrl(value) ? "\"\"" : QuotedString(value);
    }

    const std::vector<CssToken> &tokens_;
    ResourceResolver &resolver_;
    std::vector<bool> contexts_;  // per open block: do its strings name pictures?
    bool namespacePrelude_ = false;
    bool declarationStart_ = true;  // after "{", ";" or at the start
};

void EscapeClosingTags(std::string &css)
{
    size_t pos = 0;
    while ((pos = css.find("</", pos)) != std::string::npos) {
        css.replace(pos, 2, "<\\/");
        pos += 3;
    }
}

std::string WithoutNul(std::string_view css)
{
    std::string out;
    out.reserve(css.size());
    for (const char c : css) {
        if (c == '\0')
            out += "\xEF\xBF\xBD";
        else
            out += c;
    }
    return out;
}

} // namespace

std::string RewriteCss(std::string_view css, ResourceResolver &resolver)
{
    const std::string input = WithoutNul(css);
    const std::vector<CssToken> tokens = TokenizeCss(input);
    std::string out = Rewriter(tokens, resolver).Run();
    EscapeClosingTags(out);
    return out;
}

bool CssMayFetch(std::string_view css)
{
    const std::string input = WithoutNul(css);
    for (const CssToken &token : TokenizeCss(input)) {
        const std::string name = ToLower(token.value);
        switch (token.kind) {
        case CssTokenKind::Url:
        case CssTokenKind::BadUrl:
            return true;
        case CssTokenKind::Function:
            if (kUrlFunctions.count(name) || kImageListFunctions.count(name))
                return true;
            break;
        case CssTokenKind::AtKeyword:
            if (name == "import")
                return true;
            break;
        case CssTokenKind::String:
            if (IsRemoteUrl(token.value))
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}
