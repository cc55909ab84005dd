#include "page/NestingLimit.h"

#include "page/DomTools.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// Elements whose content is not markup: tags inside them are text.
const std::set<std::string_view> kRawText = {"script", "style", "textarea", "title", "xmp", "iframe",
                                             "noembed", "noframes", "plaintext"};

// The parser makes many small allocations and the tree is thrown away
// whole, so it gets them from a few large blocks.
class Arena {
public:
    void *Allocate(size_t size)
    {
        size = (size + 15) & ~size_t(15);
        if (size > kBlock / 4)
            return blocks_.emplace_back(new (std::nothrow) unsigned char[size]).get();
        if (used_ + size > kBlock || blocks_.empty()) {
            blocks_.emplace_back(new (std::nothrow) unsigned char[kBlock]);
            used_ = 0;
            current_ = blocks_.back().get();
        }
        if (!current_)
            return nullptr;
        void *at = current_ + used_;
        used_ += size;
        return at;
    }

private:
    static constexpr size_t kBlock = 1 << 20;
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    unsigned char *current_ = nullptr;
    size_t used_ = 0;
};

void *ArenaAllocate(void *arena, size_t size)
{
    return static_cast<Arena *>(arena)->Allocate(size);
}

void ArenaFree(void *, void *)
{
}

// The page parsed with the options MuPDF gives the same parser, so the
// tree is the one MuPDF would build; but parse errors are not recorded: each
// record copies the stack of open elements, which on a page deep enough to be
// cut here takes memory in the square of its depth, and the tree does not
// depend on them.
class ParsedPage {
public:
    explicit ParsedPage(std::string_view html)
    {
        std::memset(&options_, 0, sizeof options_);
        options_.allocator = ArenaAllocate;
        options_.deallocator = ArenaFree;
        options_.userdata = &arena_;
        options_.tab_stop = 8;
        options_.stop_on_first_error = false;
        options_.max_errors = 0;
        options_.fragment_context = GUMBO_TAG_LAST;
        options_.fragment_namespace = GUMBO_NAMESPACE_HTML;
        output_ = gumbo_parse_with_options(&options_, html.data(), html.size());
    }
    ~ParsedPage()
    {
        if (output_)
            gumbo_destroy_output(&options_, output_);
    }
    ParsedPage(const ParsedPage &) = delete;
    ParsedPage &operator=(const ParsedPage &) = delete;

    GumboNode *Root() const { return output_ ? output_->root : nullptr; }

private:
    Arena arena_;
    GumboOptions options_;
    GumboOutput *output_ = nullptr;
};

struct Span {
    size_t start;
    size_t end;
    bool operator<(const Span &other) const { return start < other.start; }
};

Span SpanOf(const GumboStringPiece &piece, const char *base)
{
    const size_t start = size_t(piece.data - base);
    return {start, start + piece.length};
}

// Calls visit(element, depth) for every element under root, root at
// depth 1, in document order; visit says whether to go into the element.
template <class Visit>
void Walk(GumboNode *root, Visit &&visit)
{
    std::vector<std::pair<GumboNode *, size_t>> stack;
    if (root)
        stack.push_back({root, 1});
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        if (!visit(node->v.element, depth))
            continue;
        const GumboVector &children = node->v.element.children;
        for (unsigned i = children.length; i > 0; --i)
            stack.push_back({static_cast<GumboNode *>(children.data[i - 1]), depth + 1});
    }
}

std::string_view TagName(const GumboElement &element)
{
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return gumbo_normalized_tagname(element.tag);
    return {};
}

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == ':';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether an end tag the parser recorded for an element names it: an
// element closed on the way to an outer one records the outer one's end tag.
bool EndTagNames(const GumboStringPiece &endTag, std::string_view tag)
{
    const std::string_view text(endTag.data, endTag.length);
    return text.size() > tag.size() + 2 && text.substr(0, 2) == "</"
        && Lower(text.substr(2, tag.size())) == tag && !IsNameChar(text[2 + tag.size()]);
}

// The spans of the page to leave out so that nothing nests deeper than
// maxDepth. A tag the parser also used for an element within the limit
// (a formatting element it opened again further down) stays.
std::vector<Span> DeepTags(std::string_view html, size_t maxDepth)
{
    const ParsedPage page(html);
    std::vector<Span> cut;
    std::unordered_set<size_t> kept;
    Walk(page.Root(), [&](const GumboElement &element, size_t depth) {
        const bool written = element.original_tag.length > 0;
        if (depth <= maxDepth) {
            if (written)
                kept.insert(SpanOf(element.original_tag, html.data()).start);
            if (element.original_end_tag.length > 0)
                kept.insert(SpanOf(element.original_end_tag, html.data()).start);
            return true;
        }
        const std::string_view tag = TagName(element);
        if (!written || IsVoidElement(tag))
            return true;
        const Span start = SpanOf(element.original_tag, html.data());
        const bool closed = EndTagNames(element.original_end_tag, tag);
        const Span end = closed ? SpanOf(element.original_end_tag, html.data()) : Span{start.end, start.end};
        if (kRawText.count(tag) && closed) {
            cut.push_back({start.start, end.end});
            return false;
        }
        cut.push_back(start);
        if (closed)
            cut.push_back(end);
        return true;
    });
    std::erase_if(cut, [&](const Span &span) { return kept.count(span.start) > 0; });
    std::sort(cut.begin(), cut.end());
    return cut;
}

std::string Without(std::string_view html, const std::vector<Span> &spans)
{
    std::string out;
    out.reserve(html.size());
    size_t at = 0;
    for (const Span &span : spans) {
        if (span.start > at)
            out.append(html.substr(at, span.start - at));
        at = std::max(at, span.end);
        // A '<' of text before a tag left out would open a tag with what
        // follows it, and the text after would be lost in it.
        if (!out.empty() && out.back() == '<') {
            out.pop_back();
            out += "&lt;";
        }
    }
    if (at < html.size())
        out.append(html.substr(at));
    return out;
}

// Where the end tag of a raw text element starts, or the end of the page.
size_t FindEndTag(std::string_view html, size_t from, std::string_view name)
{
    for (size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
        if (Lower(html.substr(at + 2, name.size())) == name)
            return at;
    }
    return html.size();
}

// The open elements as the tags alone tell them.
class TagStack {
public:
    void Open(std::string name)
    {
        if (name == "svg" || name == "math")
            ++foreign_;
        ++count_[name];
        names_.push_back(std::move(name));
    }
    void Close(const std::string &name)
    {
        const auto found = count_.find(name);
        if (found == count_.end() || found->second == 0)
            return;
        for (;;) {
            const std::string last = std::move(names_.back());
            names_.pop_back();
            --count_[last];
            if (last == "svg" || last == "math")
                --foreign_;
            if (last == name)
                return;
        }
    }
    size_t Size() const { return names_.size(); }
    bool InForeign() const { return foreign_ > 0; }

private:
    std::vector<std::string> names_;
    std::unordered_map<std::string, size_t> count_;
    int foreign_ = 0;
};

} // namespace

std::string NestingLimit::Cut(std::string_view html, size_t maxDepth)
{
    // A quarter of the limit leaves room for what the parser adds to the
    // tags: <html>, <body>, a table's <tbody>, formatting it opens again.
    const size_t quick = std::max<size_t>(maxDepth / 4, 1);
    if (TagDepth(html, quick) <= quick)
        return {};
    std::string page(html);
    bool changed = false;
    // A cut page nests no deeper than its tags, less those left out; a
    // second round catches what the parser puts back around them.
    for (int round = 0; round < 4; ++round) {
        const std::vector<Span> spans = DeepTags(page, maxDepth);
        if (spans.empty())
            break;
        page = Without(page, spans);
        changed = true;
    }
    return changed ? page : std::string();
}

size_t NestingLimit::Depth(std::string_view html)
{
    const ParsedPage page(html);
    size_t deepest = 0;
    Walk(page.Root(), [&](const GumboElement &, size_t depth) {
        deepest = std::max(deepest, depth);
        return true;
    });
    return deepest;
}

size_t NestingLimit::TagDepth(std::string_view html, size_t stopAt)
{
    TagStack open;
    size_t deepest = 0;
    size_t at = 0;
    while (deepest <= stopAt) {
        at = html.find('<', at);
        if (at == std::string_view::npos || at + 1 >= html.size())
            break;
        if (html.substr(at, 4) == "<!--") {
            const size_t end = html.find("-->", at + 4);
            at = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const bool closing = html[at + 1] == '/';
        size_t nameStart = at + (closing ? 2 : 1);
        if (nameStart >= html.size() || !IsLetter(html[nameStart])) {
            at = nameStart;
            continue;
        }
        size_t nameEnd = nameStart;
        while (nameEnd < html.size() && IsNameChar(html[nameEnd]))
            ++nameEnd;
        const std::string name = Lower(html.substr(nameStart, nameEnd - nameStart));
        const size_t close = html.find('>', nameEnd);
        const size_t tagEnd = close == std::string_view::npos ? html.size() : close + 1;
        at = tagEnd;
        if (closing) {
            open.Close(name);
            continue;
        }
        if (IsVoidElement(name))
            continue;
        if (kRawText.count(name)) {
            at = FindEndTag(html, tagEnd, name);
            continue;
        }
        // A self-closing tag closes only inside SVG and MathML; HTML
        // ignores the slash.
        if (close != std::string_view::npos && html[close - 1] == '/' && open.InForeign())
            continue;
        open.Open(name);
        deepest = std::max(deepest, open.Size());
    }
    return deepest;
}
