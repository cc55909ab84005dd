/*
 * Turns the token stream of an NCX document into a flat list of contents entries. ReadNcx keeps a
 * stack of the navPoints still open, so label text and targets go to the innermost one; afterwards
 * it passes each label through CollapseBlanks and drops entries whose label comes out empty.
 */
#include "TableOfContents.h"

#include "HtmlTokenizer.h"
#include "UrlRules.h"

std::string CollapseBlanks(std::string_view text)
{
    std::string out;
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
            // A blank is only remembered here and written before the next visible character, so
            // none starts or ends the result: " A \n B " gives "A B".
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::vector<TocEntry> ReadNcx(std::string_view ncx)
{
    std::vector<TocEntry> entries;
    std::vector<size_t> open;  // entries of the navPoints being read
    bool inLabel = false;
    bool inText = false;
    for (const HtmlToken &token : TokenizeHtml(ncx)) {
        if (token.kind == TokenKind::StartTag && token.name == "navpoint" && !token.selfClosing) {
            // The stack holds indices because entries may reallocate as it grows. The level is the
            // stack's size after the push, so a navPoint inside a top-level one gets 2.
            open.push_back(entries.size());
            entries.push_back({int(open.size()), {}, {}});
        } else if (token.kind == TokenKind::EndTag && token.name == "navpoint" && !open.empty()) {
            open.pop_back();
        } else if (token.name == "navlabel") {
            inLabel = token.kind == TokenKind::StartTag && !token.selfClosing;
        } else if (token.name == "text") {
            // Text elements outside a navLabel, such as a document title's, are ignored.
            inText = inLabel && token.kind == TokenKind::StartTag && !token.selfClosing;
        } else if (token.kind == TokenKind::Text && inText && !open.empty()) {
            entries[open.back()].label += DecodeCharacterReferences(token.raw);
        } else if (token.kind == TokenKind::StartTag && token.name == "content" && !open.empty()) {
            for (const HtmlAttribute &attribute : token.attributes) {
                if (attribute.name == "src" && entries[open.back()].target.empty())
                    entries[open.back()].target = DecodeCharacterReferences(attribute.value);
            }
        }
    }
    std::vector<TocEntry> labelled;
    for (TocEntry &entry : entries) {
        entry.label = CollapseBlanks(entry.label);
        // Children of a dropped entry keep their level, so levels may skip a step.
        if (!entry.label.empty())
            labelled.push_back(std::move(entry));
    }
    return labelled;
}
