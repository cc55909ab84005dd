/*
 * Reads the table of contents from a comment near the start of the page. HeadStart steps over the
 * opening tags to the one place where the comment counts; ReadTocComment then cuts its body into
 * lines and tab-separated fields, and DecodeEscapes turns anchor and label back into plain text. A
 * missing or unclosed comment gives an empty list, and a bad line costs only itself.
 */
#include "page/TocComment.h"

#include <cctype>
#include <cstdlib>
#include <initializer_list>

namespace {

constexpr std::string_view kOpening = "<!--mobi2html-toc\n";

void AppendUtf8(std::string &out, unsigned long cp)
{
    // Zero, surrogates and numbers past the end of Unicode have no valid form here, so the
    // replacement character stands in.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        // U+00E9, for example, becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::vector<std::string_view> SplitTabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t tab = line.find('\t');
        // Without a tab the length is npos and the rest of the line is the last field. Empty
        // fields are kept, so "1\t\tTitle" still gives three.
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

size_t SkipBlanks(std::string_view page, size_t pos)
{
    while (pos < page.size() && (page[pos] == ' ' || page[pos] == '\t' || page[pos] == '\n' || page[pos] == '\r'
                                 || page[pos] == '\f'))
        ++pos;
    return pos;
}

bool StartsWithCaseless(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Only the text is lowered, so the prefix must be given in lower case.
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

// Past the tag at pos when it is one of `name` (a start tag or a doctype),
// else npos.
size_t PastTag(std::string_view page, size_t pos, std::string_view name)
{
    if (!StartsWithCaseless(page.substr(pos), name))
        return std::string_view::npos;
    const size_t after = pos + name.size();
    // The name must end here, or "<header" would pass for "<head".
    if (after >= page.size() || !(page[after] == '>' || page[after] == ' ' || page[after] == '\t'
                                  || page[after] == '\n' || page[after] == '\r' || page[after] == '/'))
        return std::string_view::npos;
    const size_t end = page.find('>', after);
    return end == std::string_view::npos ? end : end + 1;
}

// Where the head's content starts: after the doctype, <html>, <head> and
// the character set, or npos when the page does not open that way.
size_t HeadStart(std::string_view page)
{
    // Skips a UTF-8 byte order mark.
    size_t pos = page.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    // The tags are tried in this order, each once. The doctype and the meta tag may be absent;
    // without <html or <head the page is refused.
    for (const std::string_view tag : {"<!doctype", "<html", "<head", "<meta"}) {
        pos = SkipBlanks(page, pos);
        const size_t past = PastTag(page, pos, tag);
        if (past != std::string_view::npos)
            pos = past;
        else if (tag == "<html" || tag == "<head")
            return std::string_view::npos;
    }
    return SkipBlanks(page, pos);
}

} // namespace

std::string DecodeEscapes(std::string_view text)
{
    struct Named {
        std::string_view name;
        char value;
    };
    static constexpr Named kNamed[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const std::string_view rest = text.substr(i + 1);
        bool decoded = false;
        for (const Named &named : kNamed) {
            if (rest.substr(0, named.name.size()) == named.name) {
                out += named.value;
                // The loop's own ++i covers the ampersand: for "&amp;" at 0, i becomes 4 and then
                // 5. Decoded text is not looked at again, so "&amp;lt;" gives "&lt;".
                i += named.name.size();
                decoded = true;
                break;
            }
        }
        if (!decoded && rest.size() > 1 && rest[0] == '#') {
            const bool hex = rest[1] == 'x' || rest[1] == 'X';
            const size_t semicolon = rest.find(';');
            const size_t digits = hex ? 2 : 1;
            // Asks for at least one character between the prefix and the semicolon, and keeps a
            // distant semicolon from being taken for the end of a reference.
            if (semicolon != std::string_view::npos && semicolon > digits && semicolon < 12) {
                const std::string number(rest.substr(digits, semicolon - digits));
                char *end = nullptr;
                const unsigned long cp = std::strtoul(number.c_str(), &end, hex ? 16 : 10);
                // strtoul stops at the first character that is no digit, so the number counts only
                // when it was read to its end.
                if (end && *end == '\0') {
                    AppendUtf8(out, cp);
                    // For "&#233;" the semicolon is at 4 in rest, so i moves 5 and the loop's ++i
                    // makes it 6, the whole reference.
                    i += semicolon + 1;
                    decoded = true;
                }
            }
        }
        // An unknown reference keeps its ampersand, and the characters after it are copied by the
        // next turns.
        if (!decoded)
            out += '&';
    }
    return out;
}

std::vector<TocItem> ReadTocComment(std::string_view page)
{
    std::vector<TocItem> items;
    const size_t start = HeadStart(page);
    if (start == std::string_view::npos || page.substr(start, kOpening.size()) != kOpening)
        return items;
    const size_t bodyStart = start + kOpening.size();
    const size_t end = page.find("-->", bodyStart);
    if (end == std::string_view::npos)
        return items;
    std::string_view body = page.substr(bodyStart, end - bodyStart);
    while (!body.empty()) {
        const size_t newline = body.find('\n');
        const std::string_view line = body.substr(0, newline);
        // Done before the checks below, so that skipping a bad line still moves on.
        body.remove_prefix(newline == std::string_view::npos ? body.size() : newline + 1);
        const std::vector<std::string_view> fields = SplitTabs(line);
        if (fields.size() != 3 || fields[0].empty() || fields[0].size() > 3)
            continue;
        // atoi gives 0 for text that is no number, which the next check turns away.
        const int level = std::atoi(std::string(fields[0]).c_str());
        if (level < 1)
            continue;
        TocItem item;
        item.level = level;
        // A target without "#" leaves the anchor empty but keeps the entry.
        if (!fields[1].empty() && fields[1][0] == '#')
            item.anchor = DecodeEscapes(fields[1].substr(1));
        item.label = DecodeEscapes(fields[2]);
        if (!item.label.empty())
            items.push_back(std::move(item));
    }
    return items;
}
