#include "PageAssembler.h"

#include "CssRewriter.h"
#include "TextEncoding.h"
#include "UrlRules.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace {

// Defaults the book's own style sheet may override. The text size is the
// renderer's to choose for the page size.
constexpr std::string_view kBaseStyle =
    "body { margin: 0; line-height: 1.35; word-wrap: break-word; }\n";

// Applied after the book's style sheet, so long lines and big pictures fit the page.
constexpr std::string_view kPrintStyle =
    "pre { white-space: pre-wrap !important; word-wrap: break-word; overflow-wrap: break-word; }\n"
    "img, svg { max-width: 100% !important; height: auto; }\n"
    "img { page-break-inside: avoid; }\n"
    "table { max-width: 100%; }\n"
    "p, li { orphans: 2; widows: 2; }\n"
    ".mobi2html-pagebreak { page-break-before: always; height: 0; margin: 0; padding: 0; }\n"
    ".mobi2html-part + .mobi2html-part { page-break-before: always; }\n"
    ".mobi2html-cover { page-break-after: always; text-align: center; margin: 0; padding: 0; }\n";

constexpr std::string_view kPageBreak =
    "<div class=\"mobi2html-pagebreak\" style=\"page-break-before: always\"></div>";

const std::set<std::string> kVoidElements = {"area", "base", "br", "col", "embed", "hr", "img",
                                             "input", "link", "meta", "param", "source", "track",
                                             "wbr", "basefont", "frame", "keygen"};

// Elements that only describe the book, and animations, which could set a
// link: dropped with their content.
const std::set<std::string> kDroppedWithContent = {"guide", "title", "script", "metadata",
                                                   "dc-metadata", "x-metadata", "head",
                                                   "template", "noembed", "animate", "set",
                                                   "animatemotion", "animatetransform",
                                                   "animatecolor", "discard"};

// Tags dropped while their content stays: document structure, Kindle markup
// and media players, which print nothing.
const std::set<std::string> kDroppedTags = {"html", "body", "meta", "base", "audio",
                                            "video", "source", "track", "bgsound", "param"};

// Attributes that load a resource: they may only name a written picture.
const std::set<std::string> kResourceAttributes = {"src", "poster", "data", "background",
                                                   "lowsrc", "dynsrc"};

// Other attributes that name something to fetch, a base for relative
// addresses, or a page of their own; none of them prints: dropped.
const std::set<std::string> kFetchingAttributes = {"srcset", "codebase", "archive", "longdesc",
                                                   "cite", "action", "formaction", "manifest",
                                                   "profile", "usemap", "ping", "srcdoc",
                                                   "xml:base", "imagesrcset"};

bool IsKindleMarkup(const std::string &name)
{
    return name.rfind("mbp:", 0) == 0;
}

bool IsEventHandler(const std::string &attribute)
{
    return attribute.size() > 2 && attribute.rfind("on", 0) == 0;
}

// The text for an attribute value that was decoded: written back with its
// ampersands as references (StartTagText writes the quotes).
std::string AttributeText(std::string_view decoded)
{
    std::string out;
    out.reserve(decoded.size());
    for (const char c : decoded) {
        if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// A style given in an attribute, read as the browser reads it: references
// decoded before the CSS is parsed.
std::string RewriteStyleAttribute(const std::string &value, ResourceResolver &resolver)
{
    return AttributeText(RewriteCss(DecodeCharacterReferences(value), resolver));
}

const HtmlAttribute *FindAttribute(const HtmlToken &token, std::string_view name)
{
    for (const HtmlAttribute &attribute : token.attributes) {
        if (attribute.name == name)
            return &attribute;
    }
    return nullptr;
}

bool IsAnchorElement(const std::string &name)
{
    return name == "a" || name == "area";
}

bool IsBlank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n\f") == std::string_view::npos;
}

std::string EscapeText(std::string_view text)
{
    // Quotes are written as references so that src=" occurs only in attributes.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

std::string PartAnchor(size_t uid)
{
    char anchor[32];
    std::snprintf(anchor, sizeof anchor, "part%05zu", uid);
    return anchor;
}

struct PartLink {
    size_t uid = 0;
    std::string fragment;
};

// libmobi names the parts of a version 8 book partNNNNN.html.
std::optional<PartLink> ParsePartLink(std::string_view link)
{
    if (link.substr(0, 4) != "part")
        return std::nullopt;
    size_t pos = 4;
    size_t uid = 0;
    while (pos < link.size() && pos < 13 && link[pos] >= '0' && link[pos] <= '9')
        uid = uid * 10 + size_t(link[pos++] - '0');
    if (pos == 4)
        return std::nullopt;
    const size_t hash = link.find('#', pos);
    const std::string_view extension = link.substr(pos, hash == std::string_view::npos ? link.npos : hash - pos);
    if (extension != ".html" && extension != ".xhtml" && extension != ".htm")
        return std::nullopt;
    PartLink result{uid, {}};
    if (hash != std::string_view::npos)
        result.fragment = std::string(link.substr(hash + 1));
    return result;
}

// Links a PDF can follow outside the book.
bool IsWebLink(std::string_view value)
{
    const std::string link = ToLower(DecodeCharacterReferences(value));
    const size_t start = link.find_first_not_of(" \t\r\n\f");
    if (start == std::string::npos)
        return false;
    for (const std::string_view scheme : {"http://", "https://", "ftp://", "mailto:"}) {
        if (link.compare(start, scheme.size(), scheme) == 0)
            return link.size() > start + scheme.size();
    }
    return false;
}

// For the fields of the table of contents: as an attribute value, and no
// control character that could break a line.
std::string EscapeField(std::string_view text)
{
    std::string out;
    for (const char c : EscapeHtml(text)) {
        if (static_cast<unsigned char>(c) < 0x20)
            out += "&#" + std::to_string(int(c)) + ";";
        else
            out += c;
    }
    return out;
}

bool IsLinkAttribute(const HtmlAttribute &attribute)
{
    return attribute.name == "href" || attribute.name == "xlink:href";
}

} // namespace

PageAssembler::PageAssembler(ResourceResolver &resolver)
    : resolver_(resolver)
{
}

void PageAssembler::AddPart(size_t uid, std::string html)
{
    Part part;
    part.uid = uid;
    part.html = std::move(html);
    partIndexByUid_.emplace(uid, parts_.size());
    parts_.push_back(std::move(part));
}

std::string PageAssembler::Build(const PageMeta &meta)
{
    coverFile_ = meta.coverFile.value_or(std::string());
    // Part anchors are claimed first so the book's own ids never take them.
    for (const Part &part : parts_)
        usedIds_.insert(PartAnchor(part.uid));
    for (Part &part : parts_) {
        part.tokens = TokenizeHtml(part.html);
        CollectIds(part);
    }
    // A fragment another part does not hold leads to the first part that does.
    for (const Part &part : parts_)
        firstIds_.insert(part.ids.begin(), part.ids.end());
    for (size_t i = 0; i < parts_.size(); ++i)
        WritePart(i);

    std::string page = Head(meta);
    page += "<body>\n";
    if (meta.coverFile && !coverInText_)
        page += "<div class=\"mobi2html-cover\"><img src=\"" + *meta.coverFile + "\" alt=\"\"/></div>\n";
    page += body_;
    page += "</body>\n</html>\n";
    return page;
}

std::string PageAssembler::Head(const PageMeta &meta) const
{
    std::string head = "<!DOCTYPE html>\n<html";
    if (!meta.language.empty())
        head += " lang=\"" + EscapeHtml(meta.language) + "\"";
    // The renderer reads the table of contents only here, first in the head.
    head += ">\n<head>\n<meta charset=\"utf-8\">\n";
    head += TableOfContents(meta.toc);
    if (!meta.replicaFile.empty())
        head += "<meta name=\"mobi2html-replica\" content=\"" + EscapeHtml(meta.replicaFile) + "\">\n";
    head += "<title>" + EscapeHtml(meta.title) + "</title>\n";
    std::vector<std::string> authors;
    if (!meta.author.empty())
        authors.push_back(meta.author);
    authors.insert(authors.end(), meta.moreAuthors.begin(), meta.moreAuthors.end());
    for (const std::string &author : authors)
        head += "<meta name=\"author\" content=\"" + EscapeHtml(author) + "\">\n";
    if (!meta.description.empty())
        head += "<meta name=\"description\" content=\"" + EscapeHtml(meta.description) + "\">\n";
    std::string keywords;
    for (const std::string &subject : meta.subjects)
        keywords += (keywords.empty() ? "" : ", ") + subject;
    if (!keywords.empty())
        head += "<meta name=\"keywords\" content=\"" + EscapeHtml(keywords) + "\">\n";
    head += "<style>\n";
    head += kBaseStyle;
    head += "</style>\n<style>\n" + css_ + "</style>\n<style>\n";
    head += kPrintStyle;
    head += "</style>\n</head>\n";
    return head;
}

void PageAssembler::CollectIds(Part &part)
{
    const size_t index = partIndexByUid_[part.uid];
    for (size_t i = 0; i < part.tokens.size(); ++i) {
        const HtmlToken &token = part.tokens[i];
        if (token.kind == TokenKind::EndTag && token.name == "head")
            part.headEnds = true;
        if (token.kind == TokenKind::EndTag && kDroppedWithContent.count(token.name))
            part.lastEndTag[token.name] = i;
        if (token.kind != TokenKind::StartTag)
            continue;
        if (token.name == "body") {
            part.headEnds = true;
            if (const HtmlAttribute *id = FindAttribute(token, "id"))
                part.ids.emplace(id->value, PartAnchor(part.uid));
            continue;
        }
        for (const HtmlAttribute &attribute : token.attributes) {
            const bool names = attribute.name == "id"
                               || (attribute.name == "name" && IsAnchorElement(token.name));
            if (names && !attribute.value.empty() && !part.ids.count(attribute.value))
                part.ids.emplace(attribute.value, UniqueId(attribute.value, index));
        }
    }
}

std::string PageAssembler::UniqueId(const std::string &wanted, size_t partIndex)
{
    std::string id = wanted;
    for (int n = 1; usedIds_.count(id); ++n)
        id = "p" + std::to_string(partIndex) + "_" + std::to_string(n) + "_" + wanted;
    usedIds_.insert(id);
    return id;
}

void PageAssembler::WritePart(size_t index)
{
    const Part &part = parts_[index];
    PartState state;
    state.index = index;
    WritePartStart(part);
    for (size_t i = 0; i < part.tokens.size(); ++i) {
        const HtmlToken &token = part.tokens[i];
        if (!state.skipUntil.empty()) {
            if (token.kind == TokenKind::EndTag && token.name == state.skipUntil)
                state.skipUntil.clear();
            continue;
        }
        if (state.inStyle) {
            if (token.kind == TokenKind::Text)
                css_ += RewriteCss(token.raw, resolver_) + "\n";
            else
                state.inStyle = false;
            continue;
        }
        switch (token.kind) {
        case TokenKind::Text: HandleText(token, state); break;
        case TokenKind::StartTag: HandleStartTag(token, i, state); break;
        case TokenKind::EndTag: HandleEndTag(token, state); break;
        case TokenKind::Comment:
        case TokenKind::Markup: break;
        }
    }
    body_ += "\n</div>\n";
}

void PageAssembler::WritePartStart(const Part &part)
{
    std::vector<HtmlAttribute> attributes;
    std::string classes = "mobi2html-part";
    for (const HtmlToken &token : part.tokens) {
        if (token.kind != TokenKind::StartTag || token.name != "body")
            continue;
        for (const HtmlAttribute &attribute : token.attributes) {
            if (attribute.name == "class" && !attribute.value.empty())
                classes += " " + attribute.value;
            else if (attribute.name == "style")
                attributes.push_back({"style", "style", RewriteStyleAttribute(attribute.value, resolver_), true});
            else if (attribute.name == "dir" || attribute.name == "lang" || attribute.name == "xml:lang")
                attributes.push_back(attribute);
        }
        break;
    }
    attributes.insert(attributes.begin(), {"id", "id", PartAnchor(part.uid), true});
    attributes.insert(attributes.begin(), {"class", "class", classes, true});
    body_ += StartTagText("div", attributes, false);
    body_ += "\n";
}

void PageAssembler::HandleText(const HtmlToken &token, const PartState &state)
{
    if (state.inHead)
        return;
    if (!sawText_ && !IsBlank(token.raw))
        sawText_ = true;
    body_ += EscapeText(token.raw);
}

void PageAssembler::HandleStartTag(const HtmlToken &token, size_t tokenIndex, PartState &state)
{
    const std::string &name = token.name;
    if (name == "head") {
        state.inHead = parts_[state.index].headEnds && !token.selfClosing;
        return;
    }
    if (name == "body") {
        state.inHead = false;
        return;
    }
    if (name == "style") {
        state.inStyle = !token.selfClosing;
        return;
    }
    if (name == "link") {
        IncludeStyleSheet(token);
        return;
    }
    if (state.inHead)
        return;
    if (kDroppedWithContent.count(name)) {
        // An element left open would otherwise swallow the rest of the part.
        const auto &lastEnd = parts_[state.index].lastEndTag;
        const auto closing = lastEnd.find(name);
        if (!token.selfClosing && closing != lastEnd.end() && closing->second > tokenIndex)
            state.skipUntil = name;
        return;
    }
    if (name == "mbp:pagebreak") {
        body_ += kPageBreak;
        return;
    }
    if (IsKindleMarkup(name) || kDroppedTags.count(name))
        return;
    const bool coverSeen = coverInText_;
    std::vector<HtmlAttribute> attributes = RewriteAttributes(token, state.index);
    if (name == "img" && coverInText_ && !coverSeen)
        MarkAsCover(attributes);
    const bool isVoid = kVoidElements.count(name) > 0;
    body_ += StartTagText(token.rawName, attributes, token.selfClosing && isVoid);
    // An XHTML <a id="x"/> read as HTML would swallow the rest of the page.
    if (token.selfClosing && !isVoid)
        body_ += "</" + std::string(token.rawName) + ">";
}

void PageAssembler::HandleEndTag(const HtmlToken &token, PartState &state)
{
    const std::string &name = token.name;
    if (name == "head") {
        state.inHead = false;
        return;
    }
    if (state.inHead || IsKindleMarkup(name) || kDroppedTags.count(name) || kVoidElements.count(name))
        return;
    body_ += "</" + std::string(token.rawName) + ">";
}

void PageAssembler::IncludeStyleSheet(const HtmlToken &link)
{
    const HtmlAttribute *rel = FindAttribute(link, "rel");
    const HtmlAttribute *href = FindAttribute(link, "href");
    if (!rel || !href || ToLower(rel->value).find("stylesheet") == std::string::npos)
        return;
    const std::string reference = DecodeCharacterReferences(href->value);
    if (IsRemoteUrl(reference) || !includedSheets_.insert(reference).second)
        return;
    if (const auto sheet = resolver_.StyleSheet(reference))
        css_ += RewriteCss(*sheet, resolver_) + "\n";
}

std::vector<HtmlAttribute> PageAssembler::RewriteAttributes(const HtmlToken &token, size_t partIndex)
{
    std::vector<HtmlAttribute> attributes;
    std::set<std::string> seen;
    const size_t link = PreferredLink(token, partIndex);
    for (size_t i = 0; i < token.attributes.size(); ++i) {
        HtmlAttribute attribute = token.attributes[i];
        if (IsLinkAttribute(attribute) && IsAnchorElement(token.name) && i != link)
            continue;
        // Of repeated attributes the browser reads the first: keep the first usable one.
        if (seen.count(attribute.name) || !RewriteAttribute(token, attribute, partIndex))
            continue;
        seen.insert(attribute.name);
        attributes.push_back(std::move(attribute));
    }
    return attributes;
}

bool PageAssembler::RewriteAttribute(const HtmlToken &token, HtmlAttribute &attribute, size_t partIndex)
{
    const std::string &name = attribute.name;
    if (name == "id" || (name == "name" && IsAnchorElement(token.name))) {
        const auto &ids = parts_[partIndex].ids;
        const auto found = ids.find(attribute.value);
        if (found != ids.end())
            attribute.value = found->second;
        return true;
    }
    const bool isLink = (name == "href" || name == "xlink:href") && IsAnchorElement(token.name);
    if (isLink) {
        const auto link = RewriteLink(attribute.value, partIndex);
        if (link)
            attribute.value = *link;
        return link.has_value();
    }
    if (kResourceAttributes.count(name) || name == "href" || name == "xlink:href") {
        const std::string reference = DecodeCharacterReferences(attribute.value);
        if (name != "src" && !reference.empty() && reference[0] == '#') {
            attribute.value = "#" + Anchor(partIndex, reference.substr(1));
            return true;
        }
        const auto file = IsRemoteUrl(reference) ? std::nullopt
                                                 : resolver_.FileFor(reference, ResourceUse::Picture);
        if (!file)
            return false;
        attribute.value = *file;
        NotePicture(*file);
        return true;
    }
    // Scripts do not run in a printed page, and one could reach the network.
    if (kFetchingAttributes.count(name) || IsEventHandler(name))
        return false;
    // Other attributes may hold CSS too: SVG's fill="url(...)" and its kind.
    if (name == "style" || CssMayFetch(DecodeCharacterReferences(attribute.value)))
        attribute.value = RewriteStyleAttribute(attribute.value, resolver_);
    return true;
}

// A link to a place in the book, to the web, or nothing: a link to a file
// that is not in the book leads nowhere, so its text stays plain.
std::optional<std::string> PageAssembler::RewriteLink(const std::string &value, size_t partIndex) const
{
    if (const auto inBook = InBookLink(DecodeCharacterReferences(value), partIndex))
        return inBook;
    if (IsWebLink(value))
        return value;
    return std::nullopt;
}

// A link to an anchor that the page does not hold leads nowhere, whoever
// made it: libmobi (0.12 and later) turns a position past the end of the
// book into one.
std::optional<std::string> PageAssembler::InBookLink(const std::string &link, size_t partIndex) const
{
    std::optional<std::string> anchor;
    if (!link.empty() && link[0] == '#') {
        anchor = FindAnchor(partIndex, link.substr(1));
    } else if (const auto partLink = ParsePartLink(link)) {
        const auto target = partIndexByUid_.find(partLink->uid);
        if (target != partIndexByUid_.end())
            anchor = FindAnchor(target->second, partLink->fragment);
    }
    if (!anchor)
        return std::nullopt;
    return "#" + *anchor;
}

// An anchor may carry the book's stale href to a file of the publisher's
// source beside the in-book target that libmobi made from its filepos: the
// in-book target wins. Otherwise the first link counts, as in a browser.
size_t PageAssembler::PreferredLink(const HtmlToken &token, size_t partIndex) const
{
    size_t first = token.attributes.size();
    for (size_t i = 0; i < token.attributes.size(); ++i) {
        if (!IsLinkAttribute(token.attributes[i]))
            continue;
        if (InBookLink(DecodeCharacterReferences(token.attributes[i].value), partIndex))
            return i;
        if (first == token.attributes.size())
            first = i;
    }
    return first;
}

std::string PageAssembler::Anchor(size_t partIndex, const std::string &fragment) const
{
    return FindAnchor(partIndex, fragment).value_or(fragment);
}

std::optional<std::string> PageAssembler::FindAnchor(size_t partIndex, const std::string &fragment) const
{
    if (fragment.empty())
        return PartAnchor(parts_[partIndex].uid);
    const auto &ids = parts_[partIndex].ids;
    if (const auto found = ids.find(fragment); found != ids.end())
        return found->second;
    if (const auto found = firstIds_.find(fragment); found != firstIds_.end())
        return found->second;
    return std::nullopt;
}

std::string PageAssembler::TableOfContents(const std::vector<TocEntry> &toc) const
{
    if (toc.empty() || parts_.empty())
        return {};
    std::string comment = "<!--mobi2html-toc\n";
    for (const TocEntry &entry : toc) {
        std::optional<std::string> anchor;
        if (const auto partLink = ParsePartLink(entry.target)) {
            if (const auto part = partIndexByUid_.find(partLink->uid); part != partIndexByUid_.end())
                anchor = FindAnchor(part->second, partLink->fragment);
        } else if (!entry.target.empty() && entry.target[0] == '#') {
            anchor = FindAnchor(0, entry.target.substr(1));
        }
        comment += std::to_string(std::max(1, entry.level)) + "\t";
        if (anchor)
            comment += "#" + EscapeField(*anchor);
        comment += "\t" + EscapeField(entry.label) + "\n";
    }
    return comment + "-->\n";
}

void PageAssembler::MarkAsCover(std::vector<HtmlAttribute> &attributes)
{
    for (HtmlAttribute &attribute : attributes) {
        if (attribute.name == "class") {
            attribute.value += " mobi2html-cover";
            return;
        }
    }
    attributes.push_back({"class", "class", "mobi2html-cover", true});
}

void PageAssembler::NotePicture(const std::string &file)
{
    // A book whose text opens with its cover already shows it on the first page.
    if (!sawText_ && !coverFile_.empty() && file == coverFile_)
        coverInText_ = true;
    sawText_ = true;
}
