#include "layout/ChunkWriter.h"

#include "layout/TableHeader.h"
#include "page/DomTools.h"
#include "page/PagePreparer.h"
#include "page/PageSanitiser.h"
#include "page/PageStyle.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

namespace {

const std::set<std::string_view> kRawTextTags = {"style", "xmp", "iframe", "noembed", "noframes"};
const std::set<std::string_view> kShownWithoutText = {"img", "svg", "hr", "li"};
// Text that is not read as text: it shows as a picture or not at all.
const std::set<std::string_view> kHiddenText = {"svg", "math", "style", "xmp", "iframe", "noembed", "noframes",
                                                "title"};
// Elements a piece may end in and the next reopen without a visible seam.
const std::set<std::string_view> kFlowContainers = {
    "html", "body", "div", "section", "article", "aside", "main", "header", "footer", "nav", "blockquote",
    "center", "table", "tbody", "thead", "tfoot", "ul", "dl", "figure", kInlineRunTag};

// A forced break inside a piece: an empty block on which MuPDF starts a
// new page (see PageStyle).
constexpr std::string_view kPageChange = "<norlit-break></norlit-break>";
// How many pieces' worth a run of headings may hold together.
constexpr size_t kHeadingRunPieces = 4;

// A table as blocks: its cells one under another, each as wide as the text.
constexpr std::string_view kTableBlockStyle =
    "table,caption,thead,tbody,tfoot,tr,td,th{display:block !important}\n";

// Book markup gone: what MuPDF's defaults still indent is not indented.
constexpr std::string_view kFlatStyle =
    "body *{margin-left:0 !important;margin-right:0 !important;padding-left:0 !important;"
    "padding-right:0 !important;text-indent:0 !important}\n";

bool IsNameChar(char c, bool first)
{
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u))
        return true;
    return !first && (std::isdigit(u) || c == '-' || c == '_' || c == ':' || c == '.');
}

bool IsValidName(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (!IsNameChar(name[i], i == 0))
            return false;
    }
    return true;
}

void AppendEscaped(std::string &out, std::string_view text, bool attribute)
{
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attribute) {
                out += "&quot;";
                break;
            }
            [[fallthrough]];
        default: out += c;
        }
    }
}

// Raw text ends at the first "</"; keep it from ending early.
void AppendRaw(std::string &out, std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') {
            out += "<\\/";
            ++i;
        } else {
            out += text[i];
        }
    }
}

// Where a slice of long text ends: after a blank or a soft hyphen past
// kTextSlice bytes, or at the end.
size_t TextSliceEnd(std::string_view text)
{
    for (size_t i = ChunkWriter::kTextSlice; i < text.size(); ++i) {
        if (text[i] == ' ' || text[i] == '\t')
            return i + 1;
        if (text[i] == '\xc2' && i + 1 < text.size() && text[i + 1] == '\xad')
            return i + 2;
    }
    return text.size();
}

// Letters MuPDF draws of the text: no blanks, no-break spaces or hyphens
// (it adds its own where it breaks a word).
size_t Letters(std::string_view text)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xc0) == 0x80 || c <= 32 || c == '-' || text.substr(i, 3) == "\xe2\x80\x90")
            continue;
        if (c == 0xc2 && i + 1 < text.size() && (text[i + 1] == '\xa0' || text[i + 1] == '\xad'))
            continue;
        ++count;
    }
    return count;
}

// Whether style text may hide what it applies to. Loose on purpose: a
// false yes only lets more missing letters pass.
bool MayHide(std::string_view style)
{
    std::string compact;
    for (const char c : style) {
        if (!IsBlank(c))
            compact += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return compact.find("display:none") != std::string::npos || compact.find("visibility:hidden") != std::string::npos
           || compact.find("visibility:collapse") != std::string::npos;
}

// Whether any style attribute below root may hide text.
bool AttributesMayHide(fz_xml *root)
{
    for (fz_xml *node = root; node; node = NextInOrder(node, root)) {
        const char *style = IsText(node) ? nullptr : AttributeOf(node, "style");
        if (style && MayHide(style))
            return true;
    }
    return false;
}

bool IsHeading(std::string_view tag)
{
    return tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6';
}

// The element is a heading or ends with one: a page must not end there.
bool EndsWithHeading(fz_xml *node)
{
    while (node && !IsText(node)) {
        if (IsHeading(Lower(TagOf(node))))
            return true;
        fz_xml *last = nullptr;
        for (fz_xml *child = fz_xml_down(node); child; child = fz_xml_next(child)) {
            if (!IsText(child) || !IsAllBlank(fz_xml_text(child)))
                last = child;
        }
        node = last;
    }
    return false;
}

// The sibling before node, blank text passed over.
fz_xml *PreviousShown(fz_xml *node)
{
    fz_xml *previous = fz_xml_prev(node);
    while (previous && IsText(previous) && IsAllBlank(fz_xml_text(previous)))
        previous = fz_xml_prev(previous);
    return previous;
}

bool OwnBreak(fz_xml *element, bool before)
{
    if (before && (Lower(TagOf(element)) == "pagebreak" || HasClass(element, "mobi2html-pagebreak")
                   || HasClass(element, "mobi2html-part")))
        return true;
    bool breaksBefore = false;
    bool breaksAfter = false;
    if (const char *style = AttributeOf(element, "style"))
        WithoutForcedBreaks(style, &breaksBefore, &breaksAfter);
    return before ? breaksBefore : breaksAfter;
}

} // namespace

ChunkWriter::ChunkWriter(fz_context *ctx, fz_xml *html, fz_xml *head, fz_xml *body, size_t targetBytes)
    : ctx_(ctx), body_(body), target_(targetBytes)
{
    start_ = "<!DOCTYPE html>\n<html";
    for (const char *attribute : {"lang", "dir"}) {
        if (const char *value = AttributeOf(html, attribute)) {
            start_ += std::string(" ") + attribute + "=\"";
            AppendEscaped(start_, value, true);
            start_ += "\"";
        }
    }
    start_ += "><head><meta charset=\"utf-8\">\n<style>\n";
    start_ += StyleBeforePage();
    start_ += "</style>\n";
    for (fz_xml *node = fz_xml_down(head); node; node = fz_xml_next(node)) {
        if (IsElement(node, "style")) {
            std::string sheet;
            for (fz_xml *text = fz_xml_down(node); text; text = fz_xml_next(text)) {
                if (IsText(text))
                    sheet += fz_xml_text(text);
            }
            bookStyle_ += "<style>\n";
            AppendRaw(bookStyle_, breaks_.TakeFromSheet(sheet));
            bookStyle_ += "\n</style>\n";
            bookMayHide_ = bookMayHide_ || MayHide(sheet);
        } else if (IsElement(node, "link")) {
            WriteStart(bookStyle_, node, false);
            bookStyle_ += "\n";
            bookMayHide_ = true;
        }
    }
    bookMayHide_ = bookMayHide_ || AttributesMayHide(body);
    end_ = "<style>\n";
    end_ += StyleAfterPage();
    end_ += "</style>\n</head>\n";
    WriteStart(end_, body, true);
    end_ += "\n";
    at_.node = fz_xml_down(body);
    at_.done = at_.node == nullptr;
}

ChunkWriter::Position ChunkWriter::Where() const
{
    return at_;
}

void ChunkWriter::Rewrite(const Position &start, const Position &end, Simplification simplification)
{
    at_ = start;
    stop_ = end;
    end_at_ = &stop_;
    simplification_ = simplification;
}

void ChunkWriter::Resume(const Position &position)
{
    at_ = position;
    end_at_ = nullptr;
    simplification_ = Simplification::None;
}

bool ChunkWriter::AtEnd() const
{
    if (!at_.node)
        return true;
    return end_at_ && !end_at_->done && at_.node == end_at_->node && at_.open.size() == end_at_->open.size()
           && at_.textOffset == end_at_->textOffset;
}

bool ChunkWriter::InsideAny(const std::set<std::string_view> &tags) const
{
    for (const Open &open : at_.open) {
        if (tags.count(Lower(TagOf(open.element))))
            return true;
    }
    return false;
}

// Long text may end a piece where its paragraph can start again in the next.
bool ChunkWriter::CanCutText() const
{
    static const std::set<std::string_view> kNoCut = {"li", "dt", "dd", "td", "th", "caption", "ol", "tr"};
    return !InsideAny(kNoCut);
}

// Whether a forced break may be a page change inside the piece, which
// MuPDF honours in one story: not while the piece is written again for a
// retry (each page then gets a piece and a retry of its own), not in a
// table, a listing or text that does not show, and not past
// kBreaksPerPiece, as MuPDF lays a story out from its start for each page.
bool ChunkWriter::CanChangePage(const Piece &piece) const
{
    static const std::set<std::string_view> kNoChange = {"table", "thead", "tbody", "tfoot", "tr", "td", "th",
                                                         "caption", "colgroup", "pre", "listing", "textarea"};
    return !end_at_ && piece.breaks < kBreaksPerPiece && !InHiddenText() && !InRawText() && !InsideAny(kNoChange);
}

// Where a piece past its size may end without a forced break: before a
// block whose open elements all reopen without a seam.
bool ChunkWriter::CanFlowCut(const std::string &tag) const
{
    if (!IsBlockTag(tag) || tag == "li" || tag == "dt" || tag == "dd")
        return false;
    for (const Open &open : at_.open) {
        if (!kFlowContainers.count(Lower(TagOf(open.element))))
            return false;
    }
    return true;
}

bool ChunkWriter::Next(Piece &piece)
{
    std::string &chunk = piece.html;
    while (!at_.done && !AtEnd()) {
        bool newPage = at_.newPage;
        piece.letters = 0;
        piece.breaks = 0;
        piece.hasTable = false;
        piece.mayHide = bookMayHide_ && Styled();
        for (const Open &open : at_.open)
            piece.hasTable = piece.hasTable || (open.written && Lower(TagOf(open.element)) == "table");
        Begin(chunk);
        const size_t start = chunk.size();
        const std::string header = RepeatedHeader();
        piece.keepTogether = simplification_ == Simplification::TableRows && at_.node && !at_.textOffset
                             && Lower(TagOf(at_.node)) == "tr";
        bool hasContent = false;
        bool shownSinceBreak = false;
        bool hasAnchor = false;
        bool headerPending = false;  // header rows wait for a row to go with
        bool cut = false;
        while (at_.node && !cut && !AtEnd()) {
            fz_xml *node = at_.node;
            const bool blankText = IsText(node) && IsAllBlank(fz_xml_text(node));
            if (!blankText) {
                const std::string tag = IsText(node) ? std::string() : Lower(TagOf(node));
                const bool forced = at_.breakPending || (!IsText(node) && (OwnBreak(node, true) || breaks_.BreaksBefore(node)));
                const bool rowCut = simplification_ == Simplification::TableRows && tag == "tr" && !headerPending;
                // A cut never leaves a heading at a piece's end, unless a
                // run of headings goes on so long that the piece, laid out
                // again for every page, would cost time in its square.
                const size_t size = chunk.size() - start;
                const bool sizeCut = !IsText(node) && size >= target_ && CanFlowCut(tag)
                                     && (size >= kHeadingRunPieces * target_ || !EndsWithHeading(PreviousShown(node)));
                if (forced && hasContent && !shownSinceBreak) {
                    // A page began in the piece and nothing shows since:
                    // this break adds no page.
                } else if (forced && hasContent && CanChangePage(piece)) {
                    chunk += kPageChange;
                    ++piece.breaks;
                    shownSinceBreak = false;
                } else if (hasContent && (forced || rowCut || sizeCut)) {
                    at_.newPage = forced;
                    cut = true;
                    break;
                }
                at_.breakPending = false;
                newPage = newPage || (forced && !hasContent);
                if (simplification_ == Simplification::TableRows && tag == "tr")
                    headerPending = IsHeaderRow(node);
            }
            if (IsText(node)) {
                const std::string_view rest = std::string_view(fz_xml_text(node)).substr(at_.textOffset);
                const size_t slice = rest.size() > kTextSlice && !InRawText() ? TextSliceEnd(rest) : rest.size();
                if (Plain() && paragraphDue_ && !blankText && !InHiddenText()) {
                    chunk += "</p>\n<p>";
                    paragraphDue_ = false;
                }
                WriteText(chunk, rest.substr(0, slice));
                if (!InHiddenText() && !InRawText())
                    piece.letters += Letters(rest.substr(0, slice));
                if (!blankText && !InHiddenText())
                    hasContent = shownSinceBreak = true;
                if (slice < rest.size()) {
                    at_.textOffset += slice;
                    if (hasContent && CanCutText()) {
                        at_.newPage = false;
                        cut = true;
                    }
                    continue;
                }
                at_.textOffset = 0;
                Leave(chunk);
                continue;
            }
            const std::string tag = Lower(TagOf(node));
            if (kShownWithoutText.count(tag) > 0 && !Plain())
                hasContent = shownSinceBreak = true;
            hasAnchor = hasAnchor || AttributeOf(node, "id") || AttributeOf(node, "name");
            const size_t depth = simplification_ >= Simplification::Flattened ? kFlatDepth : kMaxDepth;
            const bool written = !Plain() && at_.open.size() < depth && IsValidName(tag);
            piece.hasTable = piece.hasTable || (written && tag == "table");
            if (written)
                WriteStart(chunk, node, false, DeepInTables(node, at_.open.size()));
            else if (Plain() && (IsBlockTag(tag) || tag == "br"))
                paragraphDue_ = true;
            if (fz_xml *child = IsVoidElement(tag) ? nullptr : fz_xml_down(node)) {
                at_.open.push_back({node, written});
                if (written && (tag == "pre" || tag == "textarea" || tag == "listing") && IsText(child)
                    && fz_xml_text(child)[0] == '\n')
                    chunk += "\n";
                at_.node = child;
                continue;
            }
            if (written && !IsVoidElement(tag))
                chunk += "</" + tag + ">";
            at_.breakPending = at_.breakPending || OwnBreak(node, false) || breaks_.BreaksAfter(node);
            Leave(chunk);
        }
        if (!at_.node)
            at_.done = true;
        Finish(chunk);
        // Ids after the last text still get a place: where the text ended.
        if (hasContent || (hasAnchor && at_.done)) {
            piece.newPage = newPage;
            piece.headed = header.empty() ? std::string() : chunk.substr(0, start) + header + chunk.substr(start);
            return true;
        }
        at_.newPage = newPage;
    }
    return false;
}

// Moves past the current node, closing the elements it ends.
void ChunkWriter::Leave(std::string &chunk)
{
    fz_xml *node = at_.node;
    for (;;) {
        if (fz_xml *next = fz_xml_next(node)) {
            at_.node = next;
            return;
        }
        if (at_.open.empty()) {
            at_.node = nullptr;
            return;
        }
        const Open parent = at_.open.back();
        at_.open.pop_back();
        Close(chunk, parent);
        at_.breakPending = at_.breakPending || OwnBreak(parent.element, false) || breaks_.BreaksAfter(parent.element);
        node = parent.element;
    }
}

void ChunkWriter::Close(std::string &out, const Open &open)
{
    if (open.written)
        out += "</" + Lower(TagOf(open.element)) + ">";
    else if (Plain() && IsBlockTag(Lower(TagOf(open.element))))
        paragraphDue_ = true;
}

void ChunkWriter::Begin(std::string &chunk)
{
    chunk = start_;
    if (Styled())
        chunk += bookStyle_;
    if (simplification_ >= Simplification::TableBlocks) {
        chunk += "<style>\n";
        chunk += kTableBlockStyle;
        if (simplification_ >= Simplification::Flattened)
            chunk += kFlatStyle;
        chunk += "</style>\n";
    }
    chunk += end_;
    if (Plain()) {
        chunk += "<p>";
        paragraphDue_ = false;
        return;
    }
    for (const Open &open : at_.open) {
        if (!open.written)
            continue;
        WriteStart(chunk, open.element, true, DeepInTables(open.element, size_t(&open - at_.open.data())));
        if (&open == &at_.open.back() && at_.textOffset && Lower(TagOf(open.element)) == "pre"
            && IsText(at_.node) && fz_xml_text(at_.node)[at_.textOffset] == '\n')
            chunk += "\n";
        // MuPDF reads a heading's text from its first box; give it one.
        if (IsHeading(Lower(TagOf(open.element))))
            chunk += std::string("<") + kHeadingMarkTag + "></" + kHeadingMarkTag + ">";
    }
}

// The header rows of the table whose rows the piece goes on with, when it
// starts past them; empty otherwise.
std::string ChunkWriter::RepeatedHeader()
{
    static const std::set<std::string_view> kRowParents = {"table", "tbody", "tfoot"};
    if (Plain() || !at_.node || Lower(TagOf(at_.node)) != "tr" || at_.open.empty() || at_.textOffset)
        return {};
    const Open &parent = at_.open.back();
    if (!parent.written || !kRowParents.count(Lower(TagOf(parent.element))))
        return {};
    const Open *found = InnermostTable();
    if (!found || !found->written)
        return {};
    fz_xml *table = found->element;
    const TableHeader &header = HeaderOf(table);
    if (header.Rows().empty() || header.Holds(at_.node))
        return {};
    std::string out;
    const bool wrap = parent.element == table;
    if (wrap)
        out += "<thead>";
    for (fz_xml *row : header.Rows())
        WriteCopy(out, row, at_.open.size());
    if (wrap)
        out += "</thead>";
    return out;
}

// Whether the row is a header row of the innermost open table.
bool ChunkWriter::IsHeaderRow(fz_xml *row)
{
    const Open *found = InnermostTable();
    return found && HeaderOf(found->element).Holds(row);
}

const ChunkWriter::Open *ChunkWriter::InnermostTable() const
{
    const auto found = std::find_if(at_.open.rbegin(), at_.open.rend(),
                                    [](const Open &open) { return Lower(TagOf(open.element)) == "table"; });
    return found == at_.open.rend() ? nullptr : &*found;
}

const TableHeader &ChunkWriter::HeaderOf(fz_xml *table)
{
    if (!header_ || header_->Table() != table)
        header_.emplace(table);
    return *header_;
}

// A copy of the element and all it holds, without ids, which stay unique.
void ChunkWriter::WriteCopy(std::string &out, fz_xml *node, size_t depth) const
{
    if (IsText(node)) {
        AppendEscaped(out, fz_xml_text(node), false);
        return;
    }
    const std::string tag = Lower(TagOf(node));
    const bool written = depth < kMaxDepth && IsValidName(tag);
    if (written)
        WriteStart(out, node, true);
    if (IsVoidElement(tag))
        return;
    for (fz_xml *child = fz_xml_down(node); child; child = fz_xml_next(child))
        WriteCopy(out, child, depth + 1);
    if (written)
        out += "</" + tag + ">";
}

void ChunkWriter::Finish(std::string &chunk) const
{
    if (Plain()) {
        chunk += "</p>";
    } else {
        for (auto it = at_.open.rbegin(); it != at_.open.rend(); ++it) {
            if (it->written)
                chunk += "</" + Lower(TagOf(it->element)) + ">";
        }
    }
    chunk += "\n</body>\n</html>\n";
}

bool ChunkWriter::InRawText() const
{
    return !at_.open.empty() && kRawTextTags.count(Lower(TagOf(at_.open.back().element)));
}

bool ChunkWriter::InHiddenText() const
{
    return InsideAny(kHiddenText);
}

bool ChunkWriter::DeepInTables(fz_xml *element, size_t above) const
{
    static const std::set<std::string, std::less<>> kTableParts = {"table", "caption", "thead", "tbody",
                                                                   "tfoot", "tr", "td", "th"};
    if (!kTableParts.count(Lower(TagOf(element))))
        return false;
    size_t tables = 0;
    for (size_t i = 0; i < above && i < at_.open.size(); ++i)
        tables += at_.open[i].written && Lower(TagOf(at_.open[i].element)) == "table";
    return tables >= kMaxTableDepth;
}

void ChunkWriter::WriteStart(std::string &out, fz_xml *element, bool reopened, bool asBlock) const
{
    constexpr std::string_view kBlock = "display:block !important";
    out += "<" + Lower(TagOf(element));
    std::set<std::string> seen;
    for (int i = 0;; ++i) {
        const char *name = nullptr;
        const char *value = fz_dom_get_attribute(ctx_, element, i, &name);
        if (!name)
            break;
        const std::string key = Lower(name);
        if (!IsValidName(key) || !seen.insert(key).second)
            continue;
        // No script runs, and ids stay unique when an element is reopened.
        if (key.compare(0, 2, "on") == 0 || (reopened && (key == "id" || key == "name")))
            continue;
        if (!Styled() && (key == "style" || key == "width" || key == "height" || key == "align"))
            continue;
        out += " " + key + "=\"";
        if (key == "style")
            AppendEscaped(out, WithoutForcedBreaks(value ? value : "") + (asBlock ? ";" + std::string(kBlock) : ""), true);
        else
            AppendEscaped(out, value ? value : "", true);
        out += "\"";
    }
    if (asBlock && !seen.count("style"))
        out += " style=\"" + std::string(kBlock) + "\"";
    out += ">";
}

void ChunkWriter::WriteText(std::string &out, std::string_view content) const
{
    if (Plain()) {
        if (!InHiddenText())
            AppendEscaped(out, content, false);
        return;
    }
    if (!InRawText()) {
        AppendEscaped(out, content, false);
        return;
    }
    if (Styled() && Lower(TagOf(at_.open.back().element)) == "style") {
        BreakRules ignored;
        AppendRaw(out, ignored.TakeFromSheet(content));
        return;
    }
    if (!Styled() && Lower(TagOf(at_.open.back().element)) == "style")
        return;
    AppendRaw(out, content);
}
