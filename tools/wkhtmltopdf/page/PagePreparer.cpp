/*
 * Reshapes a parsed page's DOM in fixed passes, each relying on what the earlier ones left.
 * Prepare first gathers every link target into ids_ and detaches dropped elements, then lifts out
 * the cover, turns attributes into style and settles links, and last names headings and wraps
 * inline runs. The id set has to be complete before links are judged, since a link may point
 * forward, and FreshId draws on the same set so that made-up ids do not clash. The bool helpers
 * return false when a change to the tree fails, which Prepare reports as running out of memory.
 */
#include "page/PagePreparer.h"

#include "page/DomTools.h"
#include "page/PageStyle.h"

#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <set>
#include <string_view>
#include <unordered_set>

namespace {

// kInlineRunTag is listed so that IsBlockTag also answers true for the wrappers WrapRun puts in.
const std::set<std::string_view> kBlockTags = {
    "address", "article", "aside", "blockquote", "body", "caption", "center", "col", "colgroup",
    "dd", "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure",
    "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "html", "legend",
    "li", "main", "menu", "nav", "ol", "p", "pagebreak", "pre", "section", "summary", "table",
    "tbody", "td", "tfoot", "th", "thead", "tr", "ul", kInlineRunTag};

const std::set<std::string_view> kDropped = {"script", "template"};

// An align attribute on an element outside this set is ignored by RewriteElement.
const std::set<std::string_view> kAligned = {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6",
                                             "td", "th", "caption", "center"};

std::string Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// <font size>: 3 is the normal size; +N and -N count from it.
std::string FontSize(std::string_view value)
{
    // Indexed by step - 1, so the normal size 3 reads kSizes[2], "1em".
    static const char *const kSizes[] = {"0.63em", "0.82em", "1em", "1.13em", "1.5em", "2em", "3em"};
    const std::string size = Trimmed(value);
    if (size.empty())
        return {};
    // atoi reads the sign itself: "+2" gives 3 + 2 = 5 and so "1.5em", "-1" gives 2 and so
    // "0.82em".
    int step = 0;
    if (size[0] == '+' || size[0] == '-')
        step = 3 + std::atoi(size.c_str());
    else if (std::isdigit(static_cast<unsigned char>(size[0])))
        step = std::atoi(size.c_str());
    else
        return {};
    // Keeps the index within the seven entries: "+9" comes to 12 and is taken as 7, "0" is taken
    // as 1.
    step = step < 1 ? 1 : step > 7 ? 7 : step;
    return kSizes[step - 1];
}

// A length Mobipocket writes on a paragraph: kept when it carries a unit a
// style sheet reads the same way.
bool IsStyleLength(std::string_view value)
{
    // A bare "0" needs no unit. Otherwise "2em" and "-12pt" pass, while "10" and "10px" do not.
    const std::string length = Lower(Trimmed(value));
    if (length == "0")
        return true;
    for (const char *unit : {"em", "pt", "%"}) {
        const size_t size = std::strlen(unit);
        // The strict size test guarantees a character in front of the unit, so the index into
        // length cannot wrap; that character must be a digit.
        if (length.size() > size && length.compare(length.size() - size, size, unit) == 0)
            return std::isdigit(static_cast<unsigned char>(length[length.size() - size - 1])) != 0;
    }
    return false;
}

// The value is spliced between "property:" and ";", so a character that could end the declaration,
// open a block or string, or start an escape rejects the whole value. Blank values fail as well,
// which is how an empty result from FontSize ends up adding nothing.
bool SafeStyleValue(std::string_view value)
{
    for (const char c : value) {
        if (c == ';' || c == '{' || c == '}' || c == '"' || c == '\\' || c == '<')
            return false;
    }
    return !IsAllBlank(value);
}

bool HasElementChild(fz_xml *node)
{
    for (fz_xml *child = fz_xml_down(node); child; child = fz_xml_next(child)) {
        if (!IsText(child))
            return true;
    }
    return false;
}

} // namespace

bool IsBlockTag(std::string_view tag)
{
    // The name is looked up as written first; the lower-case copy is made just when that misses,
    // as for "DIV".
    return kBlockTags.count(tag) > 0 || kBlockTags.count(Lower(tag)) > 0;
}

bool IsWebLink(std::string_view href)
{
    const std::string link = Lower(Trimmed(href));
    for (const std::string_view scheme : {"http://", "https://", "ftp://", "mailto:"}) {
        if (link.compare(0, scheme.size(), scheme) == 0)
            return link.size() > scheme.size();
    }
    return false;
}

PagePreparer::PagePreparer(fz_context *ctx)
    : ctx_(ctx)
{
}

StepResult PagePreparer::Prepare(fz_xml *html, fz_xml *body, PreparedPage &prepared)
{
    const StepResult failed = StepResult::Failure("out of memory");
    std::vector<fz_xml *> dropped;
    // Starts at html rather than body, so ids outside the body count as link targets too. Dropped
    // elements are merely noted here, because detaching one would cut the walk off from its next
    // node.
    for (fz_xml *node = html; node; node = NextInOrder(node, html)) {
        if (IsText(node))
            continue;
        if (kDropped.count(TagOf(node))) {
            dropped.push_back(node);
            continue;
        }
        // A name serves as a target as well as an id, so an old-style named anchor can be linked
        // to.
        for (const char *attribute : {"id", "name"}) {
            if (const char *id = AttributeOf(node, attribute))
                ids_.insert(id);
        }
    }
    for (fz_xml *node : dropped)
        Detach(ctx_, node);

    if (!TakeCover(body, prepared))
        return failed;
    // The elements are listed before any is rewritten, since SplitLink adds anchors and moves text
    // while the loop runs. The list stays valid because rewriting detaches no element.
    std::vector<fz_xml *> elements;
    for (fz_xml *node = body; node; node = NextInOrder(node, body)) {
        if (!IsText(node))
            elements.push_back(node);
    }
    for (fz_xml *element : elements) {
        if (!RewriteElement(element))
            return failed;
    }
    if (!NameHeadings(body, prepared) || !WrapInlineRuns(body))
        return failed;
    return StepResult::Success();
}

// The cover is the picture marked as such before any text of the body.
bool PagePreparer::TakeCover(fz_xml *body, PreparedPage &prepared)
{
    // Text that is not blank ends the search with no cover, which still counts as success.
    // Elements without the class, pictures included, do not end it.
    for (fz_xml *node = fz_xml_down(body); node; node = NextInOrder(node, body)) {
        if (IsText(node)) {
            if (!IsAllBlank(fz_xml_text(node)))
                return true;
            continue;
        }
        if (!HasClass(node, "mobi2html-cover"))
            continue;
        // The marked element may be the picture itself or hold it at some depth; the first img
        // found is used.
        fz_xml *picture = node;
        while (picture && !IsElement(picture, "img"))
            picture = NextInOrder(picture, node);
        // The source is copied into a string before the node that owns it is detached.
        if (const char *src = AttributeOf(picture, "src"))
            prepared.coverSource = src;
        Detach(ctx_, node);
        return true;
    }
    return true;
}

// Collects declarations from the old attributes into one string, puts it in the style attribute,
// then hands anchors on to RewriteLink. Returns false just when the tree could not be changed; an
// attribute value that does not fit is skipped.
bool PagePreparer::RewriteElement(fz_xml *element)
{
    const std::string tag = Lower(TagOf(element));
    std::string style;
    const auto add = [&style](const char *property, std::string_view value) {
        if (SafeStyleValue(value))
            style += std::string(property) + ":" + Trimmed(value) + ";";
    };
    if (const char *align = AttributeOf(element, "align"); align && kAligned.count(tag)) {
        const std::string value = Lower(Trimmed(align));
        if (value == "left" || value == "right" || value == "center" || value == "justify")
            add("text-align", value);
    }
    if (tag == "font") {
        if (const char *size = AttributeOf(element, "size"))
            add("font-size", FontSize(size));
        if (const char *color = AttributeOf(element, "color"))
            add("color", color);
        if (const char *face = AttributeOf(element, "face"))
            add("font-family", face);
    }
    if (tag == "p" || tag == "div") {
        // A negative width hangs the first line: the rest of the paragraph
        // moves in by as much, so the first line still starts in the text area.
        if (const char *width = AttributeOf(element, "width"); width && IsStyleLength(width)) {
            // For example, a width of "-2em" becomes "text-indent:-2em;padding-left:2em;".
            add("text-indent", width);
            if (const std::string hang = Trimmed(width); hang.size() > 1 && hang[0] == '-')
                add("padding-left", std::string_view(hang).substr(1));
        }
        if (const char *height = AttributeOf(element, "height"); height && IsStyleLength(height))
            add("margin-top", height);
    }
    // The element's own style goes last, so its declarations win over those made from attributes
    // when both set the same property.
    if (!style.empty()) {
        if (const char *own = AttributeOf(element, "style"))
            style += own;
        if (!SetAttribute(ctx_, element, "style", style))
            return false;
    }
    return tag != "a" || RewriteLink(element);
}

bool PagePreparer::RewriteLink(fz_xml *anchor)
{
    const char *value = AttributeOf(anchor, "href");
    if (!value)
        return true;
    const std::string href = Trimmed(value);
    // "#ch2" is internal when "ch2" is among the ids, in the same letter case. A lone "#" is not,
    // and neither is a file name with a fragment.
    const bool internal = href.size() > 1 && href[0] == '#' && ids_.count(href.substr(1));
    if (!internal && !IsWebLink(href))
        return RemoveAttribute(ctx_, anchor, "href");
    // An anchor holding nothing but text is already the element right around its words, so it
    // needs no splitting.
    if (!HasElementChild(anchor))
        return true;
    return SplitLink(anchor, href);
}

bool PagePreparer::SplitLink(fz_xml *anchor, const std::string &href)
{
    // Gathered first because the loop below moves these nodes. Blank text gets no link, and text
    // directly inside a nested anchor is left to that anchor.
    std::vector<fz_xml *> texts;
    for (fz_xml *node = fz_xml_down(anchor); node; node = NextInOrder(node, anchor)) {
        fz_xml *parent = fz_xml_up(node);
        if (IsText(node) && !IsAllBlank(fz_xml_text(node)) && (parent == anchor || !IsElement(parent, "a")))
            texts.push_back(node);
    }
    if (!RemoveAttribute(ctx_, anchor, "href"))
        return false;
    // Each piece is put in front of its text before the text moves into it, which keeps the text's
    // place. An anchor with "See " and a bold "this" ends up with one linked piece beside the bold
    // element and one inside it.
    for (fz_xml *text : texts) {
        fz_xml *piece = NewElement(ctx_, text, "a");
        if (!piece || !SetAttribute(ctx_, piece, "href", href) || !InsertBefore(ctx_, text, piece)
            || !AppendChild(ctx_, piece, text))
            return false;
    }
    return true;
}

bool PagePreparer::NameHeadings(fz_xml *body, PreparedPage &prepared)
{
    for (fz_xml *node = body; node; node = NextInOrder(node, body)) {
        const std::string_view tag = TagOf(node);
        // Matches h1 to h3 exactly; "hr" falls out because 'r' sorts after '3'.
        if (tag.size() != 2 || tag[0] != 'h' || tag[1] < '1' || tag[1] > '3')
            continue;
        const std::string label = TextContent(node);
        if (label.empty())
            continue;
        // An id the page gave is kept, so links to it still work; a missing or empty one is
        // replaced.
        std::string id;
        if (const char *own = AttributeOf(node, "id"))
            id = own;
        if (id.empty()) {
            id = FreshId("norlit-heading-");
            if (!SetAttribute(ctx_, node, "id", id))
                return false;
        }
        prepared.headings.push_back({tag[1] - '0', label, id});
    }
    return true;
}

// Counts up until the name is free, then records it. If the page already uses the stem with 1, the
// first heading gets 2; nextId_ carries on from there at the next call.
std::string PagePreparer::FreshId(const char *stem)
{
    std::string id;
    do
        id = stem + std::to_string(++nextId_);
    while (ids_.count(id));
    ids_.insert(id);
    return id;
}

// Children come before their parents, so a parent sees whether its inline
// children hold blocks.
bool PagePreparer::WrapInlineRuns(fz_xml *body)
{
    // Inline elements found to have a block somewhere inside. For their parents they count as
    // blocks, so runs beside them are wrapped too.
    std::unordered_set<fz_xml *> holdsBlocks;
    const auto blockLike = [&holdsBlocks](fz_xml *node) {
        return !IsText(node) && (IsBlockTag(TagOf(node)) || holdsBlocks.count(node));
    };
    for (fz_xml *element : ElementsInnermostFirst(body)) {
        bool hasBlock = false;
        for (fz_xml *child = fz_xml_down(element); child && !hasBlock; child = fz_xml_next(child))
            hasBlock = blockLike(child);
        if (!hasBlock)
            continue;
        holdsBlocks.insert(element);
        if (IsBlockTag(TagOf(element)))
            continue;
        fz_xml *child = fz_xml_down(element);
        while (child) {
            if (blockLike(child)) {
                child = fz_xml_next(child);
                continue;
            }
            // The run goes from child up to, not including, end: the next block-like sibling, or
            // null after the last one.
            fz_xml *end = child;
            bool blank = true;
            while (end && !blockLike(end)) {
                // Stays true just while the run is nothing but blank text, so white space between
                // blocks gets no wrapper, while an inline element, even an empty one, does.
                blank = blank && IsText(end) && IsAllBlank(fz_xml_text(end));
                end = fz_xml_next(end);
            }
            if (!blank && !WrapRun(child, end))
                return false;
            child = end;
        }
    }
    return true;
}

// Moves the siblings from first up to end into a new element placed where first stood; a null end
// means through the last sibling. The next sibling is read before each move, since afterwards the
// node's neighbour is a different one.
bool PagePreparer::WrapRun(fz_xml *first, fz_xml *end)
{
    fz_xml *run = NewElement(ctx_, first, kInlineRunTag);
    if (!run || !InsertBefore(ctx_, first, run))
        return false;
    for (fz_xml *node = first; node != end;) {
        fz_xml *next = fz_xml_next(node);
        if (!AppendChild(ctx_, run, node))
            return false;
        node = next;
    }
    return true;
}
