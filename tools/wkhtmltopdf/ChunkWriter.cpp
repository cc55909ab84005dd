/*
 * Walks the body's DOM in document order and serialises it into separate HTML pieces. The
 * constructor builds the shared prefix once; each call of Next starts with Begin, writes nodes
 * until a cut or the end, and closes with Finish. The position lives in node_ and the chain of its
 * ancestors in open_, and both outlast a cut, so the next call resumes at the same node. The DOM
 * is only borrowed and must outlive the writer.
 */
#include "ChunkWriter.h"

#include "DomTools.h"
#include "PageStyle.h"

#include <cctype>
#include <set>
#include <string_view>

namespace {

// Elements that get no end tag and whose children are not visited.
const std::set<std::string_view> kVoidTags = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                              "link", "meta", "param", "source", "track", "wbr"};
// An HTML parser decodes no references inside these, so their text is written unescaped.
const std::set<std::string_view> kRawTextTags = {"style", "xmp", "iframe", "noembed", "noframes"};
// Elements that make a piece worth keeping even when it holds no text.
const std::set<std::string_view> kShownWithoutText = {"img", "svg", "hr", "li"};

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

// "a&b" goes out as "a&amp;amp;b"; the first decoding leaves "a&amp;b" and the second "a&b". The
// other characters need one level, because once decoded they are no longer references.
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

// The inline style in lower case without blanks, so that "Page-Break-Before : Always" is found by
// a plain substring search. Empty when there is no style attribute.
std::string CompactStyle(fz_xml *element)
{
    std::string style;
    if (const char *own = AttributeOf(element, "style")) {
        for (const char *c = own; *c; ++c) {
            if (!IsBlank(*c))
                style += char(std::tolower(static_cast<unsigned char>(*c)));
        }
    }
    return style;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

// Looks at the tag, the class and the inline style only; a break set by a style sheet rule is not
// seen here.
bool BreaksBefore(fz_xml *element)
{
    if (IsText(element))
        return false;
    if (Lower(TagOf(element)) == "pagebreak" || HasClass(element, "mobi2html-pagebreak")
        || HasClass(element, "mobi2html-part"))
        return true;
    const std::string style = CompactStyle(element);
    return style.find("page-break-before:always") != std::string::npos
           || style.find("break-before:page") != std::string::npos;
}

bool BreaksAfter(fz_xml *element)
{
    if (IsText(element))
        return false;
    const std::string style = CompactStyle(element);
    return style.find("page-break-after:always") != std::string::npos
           || style.find("break-after:page") != std::string::npos;
}

ChunkWriter::ChunkWriter(fz_context *ctx, fz_xml *html, fz_xml *head, fz_xml *body, size_t targetBytes)
    : ctx_(ctx), body_(body), target_(targetBytes)
{
    prefix_ = "<!DOCTYPE html>\n<html";
    for (const char *attribute : {"lang", "dir"}) {
        if (const char *value = AttributeOf(html, attribute)) {
            prefix_ += std::string(" ") + attribute + "=\"";
            AppendEscaped(prefix_, value, true);
            prefix_ += "\"";
        }
    }
    prefix_ += "><head><meta charset=\"utf-8\">\n<style>\n";
    // Order matters in the cascade: at equal specificity the page's own styles override the first
    // sheet, and the last sheet overrides them.
    prefix_ += StyleBeforePage();
    prefix_ += "</style>\n";
    for (fz_xml *node = fz_xml_down(head); node; node = fz_xml_next(node)) {
        if (IsElement(node, "style")) {
            prefix_ += "<style>\n";
            for (fz_xml *text = fz_xml_down(node); text; text = fz_xml_next(text))
                WriteText(prefix_, text, true);
            prefix_ += "\n</style>\n";
        } else if (IsElement(node, "link")) {
            WriteStart(prefix_, node, false);
            prefix_ += "\n";
        }
    }
    prefix_ += "<style>\n";
    prefix_ += StyleAfterPage();
    prefix_ += "</style>\n</head>\n";
    // Written as reopened, so that the body's id is not repeated in every piece.
    WriteStart(prefix_, body, true);
    prefix_ += "\n";
    node_ = fz_xml_down(body);
    done_ = node_ == nullptr;
}

bool ChunkWriter::Next(std::string &chunk)
{
    while (!done_) {
        Begin(chunk);
        // The size is counted from here, leaving out the prefix and the reopened tags.
        const size_t start = chunk.size();
        bool hasContent = false;
        bool cut = false;
        while (node_ && !cut) {
            fz_xml *node = node_;
            const bool blankText = IsText(node) && IsAllBlank(fz_xml_text(node));
            // A cut needs visible content, enough bytes and a forced break. With a target of
            // 65536, a break after 40000 bytes stays inside the piece and one after 70000 cuts.
            // The node itself is not written yet, so it opens the next piece, where hasContent is
            // false again and the same break cannot cut twice.
            if (!blankText && hasContent && chunk.size() - start >= target_
                && (breakPending_ || BreaksBefore(node))) {
                cut = true;
                break;
            }
            // Blank text between elements neither cuts nor uses up a pending break; the first real
            // node after it does.
            if (!blankText)
                breakPending_ = false;
            if (IsText(node)) {
                WriteText(chunk, node, InRawText());
                hasContent = hasContent || !blankText;
                Leave(chunk);
                continue;
            }
            const std::string tag = Lower(TagOf(node));
            hasContent = hasContent || kShownWithoutText.count(tag) > 0;
            // An element that is too deep or badly named loses its tags, but its children are
            // still walked and their text is kept.
            const bool written = open_.size() < kMaxDepth && IsValidName(tag);
            if (written)
                WriteStart(chunk, node, false);
            if (fz_xml *child = kVoidTags.count(tag) ? nullptr : fz_xml_down(node)) {
                // The flag travels with the element, so an end tag is written exactly when the
                // start tag was.
                open_.push_back({node, written});
                // An HTML parser drops a line feed directly after these start tags, so one more is
                // written to save the text's own.
                if ((tag == "pre" || tag == "textarea" || tag == "listing") && IsText(child)
                    && fz_xml_text(child)[0] == '\n')
                    chunk += "\n";
                node_ = child;
                continue;
            }
            // Only childless elements end here; the others are closed by Leave after their last
            // child.
            if (written && !kVoidTags.count(tag))
                chunk += "</" + tag + ">";
            breakPending_ = breakPending_ || BreaksAfter(node);
            Leave(chunk);
        }
        if (!node_)
            done_ = true;
        Finish(chunk);
        // A cut requires content, so a piece without any can only be the last. It is then dropped
        // and Next returns false, though chunk has been overwritten.
        if (hasContent)
            return true;
    }
    return false;
}

// Moves past the current node, closing the elements it ends.
void ChunkWriter::Leave(std::string &chunk)
{
    fz_xml *node = node_;
    // Climbs until an ancestor has a next sibling: after the text in "<div><p>x</p></div><p>y</p>"
    // it closes p and div and stops at the second p. Running out of ancestors means the body is
    // done.
    for (;;) {
        if (fz_xml *next = fz_xml_next(node)) {
            node_ = next;
            return;
        }
        if (open_.empty()) {
            node_ = nullptr;
            return;
        }
        // Copied, because pop_back destroys the stack's entry.
        const Open parent = open_.back();
        open_.pop_back();
        if (parent.written)
            chunk += "</" + Lower(TagOf(parent.element)) + ">";
        breakPending_ = breakPending_ || BreaksAfter(parent.element);
        node = parent.element;
    }
}

// Reopens from the outermost element inwards, without ids.
void ChunkWriter::Begin(std::string &chunk) const
{
    chunk = prefix_;
    for (const Open &open : open_) {
        if (open.written)
            WriteStart(chunk, open.element, true);
    }
}

// Closes from the innermost outwards but leaves open_ as it is, since the next Begin reopens the
// same elements.
void ChunkWriter::Finish(std::string &chunk) const
{
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
        if (it->written)
            chunk += "</" + Lower(TagOf(it->element)) + ">";
    }
    chunk += "\n</body>\n</html>\n";
}

// Only the innermost open element decides how text is written.
bool ChunkWriter::InRawText() const
{
    return !open_.empty() && kRawTextTags.count(Lower(TagOf(open_.back().element)));
}

void ChunkWriter::WriteStart(std::string &out, fz_xml *element, bool reopened) const
{
    out += "<" + Lower(TagOf(element));
    std::set<std::string> seen;
    for (int i = 0;; ++i) {
        const char *name = nullptr;
        const char *value = fz_dom_get_attribute(ctx_, element, i, &name);
        if (!name)
            break;
        const std::string key = Lower(name);
        // Names are compared in lower case and the first of several equal ones wins.
        if (!IsValidName(key) || !seen.insert(key).second)
            continue;
        // No script runs, and ids stay unique when an element is reopened.
        if (key.compare(0, 2, "on") == 0 || (reopened && (key == "id" || key == "name")))
            continue;
        out += " " + key + "=\"";
        AppendEscaped(out, value ? value : "", true);
        out += "\"";
    }
    out += ">";
}

void ChunkWriter::WriteText(std::string &out, fz_xml *text, bool raw) const
{
    const char *content = fz_xml_text(text);
    if (!content)
        return;
    if (!raw) {
        AppendEscaped(out, content, false);
        return;
    }
    // Raw text ends at the first "</"; keep it from ending early.
    for (const char *c = content; *c; ++c) {
        if (c[0] == '<' && c[1] == '/')
            out += "<\\/";
        else
            out += *c;
        // The slash has gone out together with the '<', so it is stepped over: "a</b" becomes
        // "a<\/b".
        if (c[0] == '<' && c[1] == '/')
            ++c;
    }
}
