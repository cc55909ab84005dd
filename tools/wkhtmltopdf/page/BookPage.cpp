/*
 * Turns the page file into a parsed tree and picks out its html, head and body elements and its
 * descriptive data. Load runs the steps in order: read the bytes, reject what is not text, take
 * the toc comment, cut excess nesting, parse, then read the info. The raw buffer is released on
 * each path after reading, while the tree stays with the object until its destructor.
 */
#include "page/BookPage.h"

#include "page/DomTools.h"
#include "page/FolderArchive.h"
#include "page/NestingLimit.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace {

// The page is text; a page that is mostly NUL bytes or empty is not one.
bool LooksLikeText(std::string_view bytes)
{
    // Only the first 4096 bytes are sampled, and fewer than an eighth may be NUL. In a long page
    // 511 zeros pass (4088 < 4096) and 512 do not; UTF-16 English text, about half zeros, is
    // refused.
    size_t zeros = 0;
    for (const char c : bytes.substr(0, 4096)) {
        if (c == '\0')
            ++zeros;
    }
    return !IsAllBlank(bytes) && zeros * 8 < std::min<size_t>(bytes.size(), 4096);
}

fz_xml *ChildElement(fz_xml *parent, std::string_view tag)
{
    for (fz_xml *child = fz_xml_down(parent); child; child = fz_xml_next(child)) {
        if (IsElement(child, tag))
            return child;
    }
    return nullptr;
}

} // namespace

BookPage::BookPage(fz_context *ctx)
    : ctx_(ctx)
{
}

// The tree is dropped through the stored context, which must therefore outlive this object.
BookPage::~BookPage()
{
    if (document_)
        fz_drop_xml(ctx_, document_);
}

StepResult BookPage::Load(fz_archive *folder, const std::string &pageName)
{
    fz_context *ctx = ctx_;
    const char *name = pageName.c_str();
    fz_buffer *bytes = nullptr;
    if (!TryMupdf(ctx, [&] { bytes = ReadFolderFile(ctx, folder, name); }))
        return StepResult::Failure("cannot read the page");

    unsigned char *data = nullptr;
    const size_t size = fz_buffer_storage(ctx, bytes, &data);
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (!LooksLikeText(text)) {
        fz_drop_buffer(ctx, bytes);
        return StepResult::Failure("the page is empty or not HTML");
    }
    // This has to come before LimitNesting, which may drop the buffer that text points into.
    toc_ = ReadTocComment(text);
    if (!LimitNesting(bytes)) {
        fz_drop_buffer(ctx, bytes);
        return StepResult::Failure("out of memory");
    }

    fz_xml *document = nullptr;
    const bool parsed = TryMupdf(ctx, [&] { document = fz_parse_xml_from_html5(ctx, bytes); });
    fz_drop_buffer(ctx, bytes);
    if (!parsed)
        return StepResult::Failure(CaughtOutOfMemory(ctx) ? "out of memory" : "cannot parse the page");
    // Stored before the checks below, so the destructor also frees the tree of a page that has no
    // body.
    document_ = document;
    // The html element is looked for among siblings, since other nodes such as a doctype may
    // precede it. If none is found, html_ ends as null and MuPDF's null-tolerant fz_xml_down makes
    // both child searches come back empty.
    html_ = fz_xml_down(document_);
    while (html_ && !IsElement(html_, "html"))
        html_ = fz_xml_next(html_);
    head_ = ChildElement(html_, "head");
    body_ = ChildElement(html_, "body");
    if (!html_ || !body_)
        return StepResult::Failure("the page has no body");
    ReadInfo();
    return StepResult::Success();
}

// MuPDF refuses, or spends its stack on, a page nested thousands deep.
bool BookPage::LimitNesting(fz_buffer *&bytes)
{
    unsigned char *data = nullptr;
    const size_t size = fz_buffer_storage(ctx_, bytes, &data);
    const std::string cut = NestingLimit::Cut(std::string_view(reinterpret_cast<const char *>(data), size));
    // An empty result means nothing had to be cut, and the caller's buffer stays as it is.
    if (cut.empty())
        return true;
    fz_context *ctx = ctx_;
    fz_buffer *shallow = nullptr;
    const unsigned char *cutData = reinterpret_cast<const unsigned char *>(cut.data());
    const size_t cutSize = cut.size();
    if (!TryMupdf(ctx, [&] { shallow = fz_new_buffer_from_copied_data(ctx, cutData, cutSize); }))
        return false;
    // The old buffer is released only once the new one exists. On failure the caller still holds
    // the old one and drops it itself.
    fz_drop_buffer(ctx, bytes);
    bytes = shallow;
    return true;
}

// A missing head gives no passes through the loop, leaving those fields empty. Each author that is
// not blank is kept, while for title, description and keywords the first non-empty value wins.
void BookPage::ReadInfo()
{
    info_ = PageInfo();
    for (fz_xml *node = fz_xml_down(head_); node; node = fz_xml_next(node)) {
        if (IsElement(node, "title") && info_.title.empty()) {
            info_.title = TextContent(node);
            continue;
        }
        if (!IsElement(node, "meta"))
            continue;
        const char *name = AttributeOf(node, "name");
        const char *content = AttributeOf(node, "content");
        if (!name || !content)
            continue;
        const std::string value = content;
        const std::string_view key(name);
        if (key == "author" && !IsAllBlank(value))
            info_.authors.push_back(value);
        else if (key == "description" && info_.subject.empty())
            info_.subject = value;
        else if (key == "keywords" && info_.keywords.empty())
            info_.keywords = value;
    }
    // The order sets the preference: lang beats xml:lang, but an empty lang with xml:lang "de"
    // gives "de".
    for (const char *attribute : {"lang", "xml:lang"}) {
        if (const char *language = AttributeOf(html_, attribute); language && info_.language.empty())
            info_.language = language;
    }
}
