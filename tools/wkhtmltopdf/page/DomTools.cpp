/*
 * Reads, walks and edits MuPDF's tree, and holds the small text helpers that go with it. TagOf,
 * IsText, IsElement, AttributeOf and HasClass accept a null node. TextContent and
 * ElementsInnermostFirst both walk with NextInOrder, which falls back on NextAfterSubtree once a
 * node has no children to enter. Edits run inside TryMupdf, which turns a MuPDF error into a
 * return value. What counts as blank is decided in IsBlank alone.
 */
#include "page/DomTools.h"

#include <algorithm>
#include <cctype>
#include <set>

std::string_view TagOf(fz_xml *node)
{
    // A string_view must not be built from a null pointer, hence the second check. The view points
    // at MuPDF's own string, so it must not outlive the node.
    const char *tag = node ? fz_xml_tag(node) : nullptr;
    return tag ? std::string_view(tag) : std::string_view();
}

bool IsText(fz_xml *node)
{
    return node && fz_xml_text(node) != nullptr;
}

bool IsElement(fz_xml *node, std::string_view tag)
{
    return TagOf(node) == tag;
}

const char *AttributeOf(fz_xml *node, const char *name)
{
    return node && !IsText(node) ? fz_xml_att(node, name) : nullptr;
}

// Compares whole words: "note" is not found in "footnote notes".
bool HasClass(fz_xml *node, std::string_view name)
{
    const char *classes = AttributeOf(node, "class");
    if (!classes)
        return false;
    std::string_view list(classes);
    while (!list.empty()) {
        size_t start = 0;
        while (start < list.size() && IsBlank(list[start]))
            ++start;
        size_t end = start;
        while (end < list.size() && !IsBlank(list[end]))
            ++end;
        if (end > start && list.substr(start, end - start) == name)
            return true;
        // end is at least 1 here, since the list was not empty, so the list shrinks on every turn.
        list.remove_prefix(end);
    }
    return false;
}

// The text is joined first and collapsed afterwards, so blanks on both sides of a tag also merge
// into one.
std::string TextContent(fz_xml *node)
{
    std::string raw;
    if (IsText(node)) {
        raw = fz_xml_text(node);
    } else {
        for (fz_xml *n = fz_xml_down(node); n; n = NextInOrder(n, node)) {
            if (IsText(n))
                raw += fz_xml_text(n);
        }
    }
    std::string text;
    bool blank = false;
    for (const char c : raw) {
        if (IsBlank(c)) {
            // A blank is only noted, and written once another character follows: "  A \n B " gives
            // "A B", with nothing at either end.
            blank = !text.empty();
            continue;
        }
        if (blank)
            text += ' ';
        blank = false;
        text += c;
    }
    return text;
}

fz_xml *NextInOrder(fz_xml *node, fz_xml *root)
{
    if (fz_xml *down = IsText(node) ? nullptr : fz_xml_down(node))
        return down;
    return NextAfterSubtree(node, root);
}

// Climbs until a node has a next sibling. Stopping at root keeps the walk from running on into
// root's own siblings.
fz_xml *NextAfterSubtree(fz_xml *node, fz_xml *root)
{
    while (node && node != root) {
        if (fz_xml *next = fz_xml_next(node))
            return next;
        node = fz_xml_up(node);
    }
    return nullptr;
}

std::vector<fz_xml *> ElementsInnermostFirst(fz_xml *root)
{
    std::vector<fz_xml *> elements;
    for (fz_xml *node = root; node; node = NextInOrder(node, root)) {
        if (!IsText(node))
            elements.push_back(node);
    }
    // Document order puts a parent before its contents, so the reverse puts it after them;
    // siblings come out last first as well.
    std::reverse(elements.begin(), elements.end());
    return elements;
}

// The new element has no place in the tree until InsertBefore or AppendChild gives it one.
fz_xml *NewElement(fz_context *ctx, fz_xml *inDocument, const char *tag)
{
    fz_xml *element = nullptr;
    if (!TryMupdf(ctx, [&] { element = fz_dom_create_element(ctx, inDocument, tag); }))
        return nullptr;
    return element;
}

bool SetAttribute(fz_context *ctx, fz_xml *node, const char *name, std::string_view value)
{
    // MuPDF decodes references in the value it is given.
    std::string escaped;
    // "a&lt;b" is passed as "a&amp;lt;b", so it is stored as "a&lt;b" again and not as "a<b". The
    // copy also supplies the closing zero that a string_view lacks.
    for (const char c : value) {
        if (c == '&')
            escaped += "&amp;";
        else
            escaped += c;
    }
    const char *text = escaped.c_str();
    return TryMupdf(ctx, [&] { fz_dom_add_attribute(ctx, node, name, text); });
}

bool RemoveAttribute(fz_context *ctx, fz_xml *node, const char *name)
{
    // Setting an attribute puts a new one in front, so there may be several.
    return TryMupdf(ctx, [&] {
        while (fz_xml_att(node, name))
            fz_dom_remove_attribute(ctx, node, name);
    });
}

bool InsertBefore(fz_context *ctx, fz_xml *existing, fz_xml *node)
{
    return TryMupdf(ctx, [&] { fz_dom_insert_before(ctx, existing, node); });
}

bool AppendChild(fz_context *ctx, fz_xml *parent, fz_xml *node)
{
    return TryMupdf(ctx, [&] { fz_dom_append_child(ctx, parent, node); });
}

// The result of TryMupdf is dropped, so the caller does not learn of a failure.
void Detach(fz_context *ctx, fz_xml *node)
{
    TryMupdf(ctx, [&] { fz_dom_remove(ctx, node); });
}

// The no-break space is not in the list, so it survives Trim and TextContent.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// True for empty text too.
bool IsAllBlank(std::string_view text)
{
    for (const char c : text) {
        if (!IsBlank(c))
            return false;
    }
    return true;
}

// Returns a view into the caller's text, which has to stay alive; text that is all blanks gives an
// empty view.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The names are compared as they stand, so the tag must be in lower case.
bool IsVoidElement(std::string_view tag)
{
    static const std::set<std::string_view> voidElements = {
        "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
        "input", "keygen", "link", "meta", "param", "source", "track", "wbr"};
    return voidElements.count(tag) > 0;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
