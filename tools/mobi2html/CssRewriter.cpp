#include "CssRewriter.h"

#include "HtmlTokenizer.h"
#include "UrlRules.h"

namespace {

struct UrlFunction {
    size_t end = 0;  // just past ')'
    std::string value;
};

UrlFunction ReadUrlFunction(std::string_view css, size_t open)
{
    UrlFunction url;
    size_t pos = css.find_first_not_of(" \t\r\n\f", open);
    if (pos != std::string_view::npos && (css[pos] == '"' || css[pos] == '\'')) {
        const size_t close = css.find(css[pos], pos + 1);
        const size_t valueEnd = close == std::string_view::npos ? css.size() : close;
        url.value = std::string(css.substr(pos + 1, valueEnd - pos - 1));
        pos = valueEnd;
    } else if (pos != std::string_view::npos) {
        const size_t close = css.find(')', pos);
        const size_t valueEnd = close == std::string_view::npos ? css.size() : close;
        url.value = std::string(css.substr(pos, valueEnd - pos));
        while (!url.value.empty() && std::string_view(" \t\r\n\f").find(url.value.back()) != std::string_view::npos)
            url.value.pop_back();
        pos = valueEnd;
    }
    const size_t close = pos == std::string_view::npos ? std::string_view::npos : css.find(')', pos);
    url.end = close == std::string_view::npos ? css.size() : close + 1;
    return url;
}

std::string RewriteUrls(std::string_view css, ResourceResolver &resolver)
{
    std::string out;
    out.reserve(css.size());
    size_t pos = 0;
    while (true) {
        const size_t found = FindCaseless(css, "url(", pos);
        if (found == std::string_view::npos)
            break;
        out.append(css.substr(pos, found - pos));
        const UrlFunction url = ReadUrlFunction(css, found + 4);
        if (IsRemoteUrl(url.value)) {
            out += "none";
        } else if (const auto file = resolver.FileFor(url.value, ResourceUse::StyleUrl)) {
            out += "url(\"" + *file + "\")";
        } else {
            out.append(css.substr(found, url.end - found));
        }
        pos = url.end;
    }
    out.append(css.substr(pos));
    return out;
}

// Removes @import rules whose string names a remote sheet; url() forms were
// already turned into `none` and are ignored by the renderer.
std::string DropRemoteImports(std::string_view css)
{
    std::string out;
    size_t pos = 0;
    while (true) {
        const size_t found = FindCaseless(css, "@import", pos);
        if (found == std::string_view::npos)
            break;
        size_t end = css.find(';', found);
        end = end == std::string_view::npos ? css.size() : end + 1;
        const std::string_view rule = css.substr(found + 7, end - found - 7);
        const size_t quote = rule.find_first_of("\"'");
        const bool remote = quote != std::string_view::npos
                            && IsRemoteUrl(rule.substr(quote + 1, rule.find(rule[quote], quote + 1) - quote - 1));
        out.append(css.substr(pos, found - pos));
        if (!remote)
            out.append(css.substr(found, end - found));
        pos = end;
    }
    out.append(css.substr(pos));
    return out;
}

void EscapeClosingTags(std::string &css)
{
    size_t pos = 0;
    while ((pos = css.find("</", pos)) != std::string::npos) {
        css.replace(pos, 2, "<\\/");
        pos += 3;
    }
}

} // namespace

std::string RewriteCss(std::string_view css, ResourceResolver &resolver)
{
    std::string out = DropRemoteImports(RewriteUrls(css, resolver));
    EscapeClosingTags(out);
    return out;
}
