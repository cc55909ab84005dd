/*
 * Bounds what a page body can demand of layout: runaway font growth, unbroken runs of text, heavy
 * pictures and drawings, deep SVG nesting. Sanitise walks the body once in document order,
 * cleaning styles on the way and sorting other nodes into lists. The lists are worked through
 * after the walk, because those steps replace or add nodes. Font growth passes from parent to
 * child during the walk, and drawingPixels_ adds up over the drawings, so earlier ones affect what
 * later ones may use.
 */
#include "page/PageSanitiser.h"

#include "page/DomTools.h"
#include "page/StyleDeclarations.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

// Text that is not laid out as words.
const std::set<std::string_view> kNotWords = {"style", "script", "svg", "math", "xmp", "title"};

bool IsHeading(std::string_view tag)
{
    return tag.size() == 2 && (tag[0] == 'h' || tag[0] == 'H') && tag[1] >= '1' && tag[1] <= '6';
}

// CSS has 96 pixels and 72 points to the inch.
constexpr double kPointsPerPixel = 0.75;

// UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts characters.
bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// How much a font size makes the text larger than its parent's; 1 when it
// does not say in relative terms.
double Growth(std::string_view value)
{
    // "1.5em" gives 1.5, "120%" gives 1.2 and "14pt" gives 1. Text without a number, and numbers
    // of zero or less, give 1 as well.
    const std::string v = Lower(value);
    if (v == "larger")
        return 1.2;
    if (v == "smaller")
        return 1 / 1.2;
    char *end = nullptr;
    const double number = std::strtod(v.c_str(), &end);
    if (end == v.c_str() || number <= 0)
        return 1;
    const std::string unit(end);
    if (unit == "em" || unit == "rem")
        return number;
    if (unit == "%")
        return number / 100;
    return 1;
}

// Properties for which SafeDeclarations drops a negative value. Margins and text-indent are not
// among them, so a hanging first line keeps its negative indent.
bool IsSizeProperty(const std::string &property)
{
    static const std::set<std::string> kSizes = {
        "width", "min-width", "max-width", "height", "min-height", "max-height",
        "padding", "padding-left", "padding-right", "padding-top", "padding-bottom"};
    return kSizes.count(property) > 0;
}

// A length of an SVG's width or height in its user units: a plain number or
// pixels; 0 for anything else.
double SvgLength(const char *text)
{
    // "24pt" gives 32 and "50%" gives 0. A negative number is passed through, so the caller has to
    // test for it.
    if (!text)
        return 0;
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || !std::isfinite(value))
        return 0;
    const std::string unit = Lower(Trim(end));
    if (unit.empty() || unit == "px")
        return value;
    if (unit == "pt")
        return value / kPointsPerPixel;
    return 0;
}

} // namespace

// Puts soft hyphens (U+00AD, bytes c2 ad) into runs longer than kLongRun characters. An empty
// result means the text needs no change.
std::string WithBreakableRuns(std::string_view text)
{
    std::string out;
    size_t run = 0;
    bool changed = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A blank or a soft hyphen already there restarts the count. The hyphen's second byte is a
        // continuation byte, so it leaves the count at 0.
        if (IsBlank(c) || (c == '\xc2' && i + 1 < text.size() && text[i + 1] == '\xad')) {
            run = 0;
        } else if (!IsContinuation(c)) {
            // If kLongRun were 40 and kHyphenEvery 10, hyphens would go before characters 41, 51
            // and so on. The test is made at a character's first byte, so no character is split.
            if (++run > PageSanitiser::kLongRun && run % PageSanitiser::kHyphenEvery == 1) {
                out += "\xc2\xad";
                changed = true;
            }
        }
        out += c;
    }
    return changed ? out : std::string();
}

// growth comes in as the product of the relative font sizes above the element and goes out with
// the element's own included. Kept declarations are joined again in their order, each ended by a
// semicolon.
std::string SafeDeclarations(std::string_view declarations, double &growth)
{
    std::string out;
    for (const StyleDeclaration &declaration : ReadDeclarations(declarations)) {
        const std::string_view value = declaration.value;
        if (IsSizeProperty(declaration.property) && !value.empty() && value.front() == '-')
            continue;
        if (declaration.property == "font-size") {
            const double step = Growth(value);
            // A step past the limit is dropped whole and growth stays as it was: at 2, a further
            // "1.5em" would make 3. Sizes in absolute units count as a step of 1.
            if (growth * step > PageSanitiser::kMaxGrowth)
                continue;
            growth *= step;
        }
        out += declaration.text;
        out += ';';
    }
    return out;
}

// pictures may be null; pictures in data: addresses then stay as they are, and scaled drawings are
// not noted.
PageSanitiser::PageSanitiser(fz_context *ctx, PictureCheck *pictures)
    : ctx_(ctx), pictures_(pictures)
{
}

StepResult PageSanitiser::Sanitise(fz_xml *body)
{
    std::vector<fz_xml *> headings;
    std::vector<fz_xml *> texts;
    std::vector<fz_xml *> svgs;
    std::vector<fz_xml *> inlinePictures;
    // Accumulated font growth of elements that have children. Document order puts a parent's entry
    // in before its children look it up.
    std::unordered_map<fz_xml *, double> growth;
    growth[body] = 1;
    // Starts below the body, so the body's own style is left alone.
    for (fz_xml *node = fz_xml_down(body); node;) {
        fz_xml *parent = fz_xml_up(node);
        const auto found = growth.find(parent);
        double inherited = found == growth.end() ? 1 : found->second;
        if (IsText(node)) {
            texts.push_back(node);
            node = NextInOrder(node, body);
            continue;
        }
        const std::string tag = Lower(TagOf(node));
        // The whole subtree is skipped, so text and styles inside a drawing are not touched by the
        // word and style steps.
        if (tag == "svg") {
            svgs.push_back(node);
            node = NextAfterSubtree(node, body);
            continue;
        }
        if (kNotWords.count(tag)) {
            node = NextAfterSubtree(node, body);
            continue;
        }
        if (IsHeading(tag))
            headings.push_back(node);
        if (tag == "img" && AttributeOf(node, "src") && std::strncmp(AttributeOf(node, "src"), "data:", 5) == 0)
            inlinePictures.push_back(node);
        // Takes inherited by reference and multiplies in the element's own step, so the value
        // stored below is the one its children start from.
        if (!CleanStyle(node, inherited))
            return StepResult::Failure("out of memory");
        if (fz_xml_down(node))
            growth[node] = inherited;
        node = NextInOrder(node, body);
    }
    for (fz_xml *text : texts) {
        if (!BreakLongRuns(text))
            return StepResult::Failure("out of memory");
    }
    for (fz_xml *heading : headings) {
        if (!MarkHeading(heading))
            return StepResult::Failure("out of memory");
    }
    for (fz_xml *picture : inlinePictures) {
        if (!ReviewInlinePicture(picture))
            return StepResult::Failure("out of memory");
    }
    for (fz_xml *svg : svgs) {
        if (!FitSvg(svg) || !FlattenSvg(svg))
            return StepResult::Failure("out of memory");
    }
    return StepResult::Success();
}

// Shrinks a drawing whose pixel count is over its allowance. One without a usable width and height
// is left as it is and not counted.
bool PageSanitiser::FitSvg(fz_xml *svg)
{
    const char *widthText = AttributeOf(svg, "width");
    const char *heightText = AttributeOf(svg, "height");
    const double width = SvgLength(widthText);
    const double height = SvgLength(heightText);
    if (width <= 0 || height <= 0)
        return true;
    const double pixels = width * height * kSvgPixelsPerUnit * kSvgPixelsPerUnit;
    // The full allowance holds until the page's total reaches kPageDrawingPixels, then the late
    // one applies. The total grows by what the drawing will use after scaling, not by what it
    // asked for.
    const double allowed = drawingPixels_ < kPageDrawingPixels ? kDrawingPixels : kLateDrawingPixels;
    drawingPixels_ += std::min(pixels, allowed);
    if (pixels <= allowed)
        return true;
    // Area goes with the square of the side, hence the root. At four times the allowance the scale
    // is 0.5 * 0.99 = 0.495, so a width of 1000 becomes 495.
    const double scale = std::sqrt(allowed / pixels) * 0.99;
    char number[64];
    bool ok = true;
    // The old size becomes the view box, so the contents shrink with the drawing; without one, a
    // smaller width and height would just crop it.
    if (!AttributeOf(svg, "viewBox") && !AttributeOf(svg, "viewbox")) {
        std::snprintf(number, sizeof number, "0 0 %g %g", width, height);
        ok = SetAttribute(ctx_, svg, "viewBox", number);
    }
    std::snprintf(number, sizeof number, "%g", std::floor(width * scale));
    ok = ok && RemoveAttribute(ctx_, svg, "width") && SetAttribute(ctx_, svg, "width", number);
    std::snprintf(number, sizeof number, "%g", std::floor(height * scale));
    ok = ok && RemoveAttribute(ctx_, svg, "height") && SetAttribute(ctx_, svg, "height", number);
    // Notes the size before scaling. The cap keeps the conversion to int in range, as 2e9 is below
    // the largest 32-bit value.
    if (pictures_)
        pictures_->Note("(drawing in the page)", "scaled down", int(std::min(width * kSvgPixelsPerUnit, 2e9)),
                        int(std::min(height * kSvgPixelsPerUnit, 2e9)));
    return ok;
}

// A picture the page carries in a data: address goes through the same
// check as a file's: kept, replaced by a smaller copy, or left out.
bool PageSanitiser::ReviewInlinePicture(fz_xml *image)
{
    if (!pictures_)
        return true;
    const char *src = AttributeOf(image, "src");
    // src is not null here: Sanitise lists just images whose src starts with "data:".
    const char *comma = std::strchr(src, ',');
    // The search is confined to the part before the comma. Data in another encoding is left as it
    // is.
    if (!comma || !std::strstr(std::string(src, comma).c_str(), ";base64"))
        return true;
    fz_context *ctx = ctx_;
    PictureCheck *pictures = pictures_;
    const char *data = comma + 1;
    fz_buffer *bytes = nullptr;
    fz_buffer *reviewed = nullptr;
    fz_buffer *encoded = nullptr;
    bool keep = true;
    const bool decoded = TryMupdf(ctx, [&] { bytes = fz_new_buffer_from_base64(ctx, data, 0); });
    if (!decoded) {
        fz_drop_buffer(ctx, bytes);
        return true;  // MuPDF cannot read it either
    }
    // Getting the same buffer back means the picture stays as it is, another buffer is its
    // replacement, and an exception leaves the picture out.
    if (!TryMupdf(ctx, [&] { reviewed = pictures->Review(ctx, "(picture in the page)", bytes); }))
        keep = false;
    bool ok = true;
    if (keep && reviewed != bytes) {
        // The replacement is labelled PNG whatever the original was, so Review has to return PNG
        // data when it returns a new buffer. The terminator lets the result be read as a C string
        // below.
        ok = TryMupdf(ctx, [&] {
            encoded = fz_new_buffer(ctx, 1024);
            fz_append_string(ctx, encoded, "data:image/png;base64,");
            fz_append_base64_buffer(ctx, encoded, reviewed, 0);
            fz_terminate_buffer(ctx, encoded);
        });
        if (ok) {
            unsigned char *text = nullptr;
            fz_buffer_storage(ctx, encoded, &text);
            const std::string src(reinterpret_cast<const char *>(text));
            ok = RemoveAttribute(ctx, image, "src") && SetAttribute(ctx, image, "src", src);
        }
    } else if (!keep) {
        ok = RemoveAttribute(ctx, image, "src");
    }
    // bytes and reviewed are each dropped, even when they are the same buffer, so Review must
    // return a reference of its own.
    fz_drop_buffer(ctx, encoded);
    fz_drop_buffer(ctx, reviewed);
    fz_drop_buffer(ctx, bytes);
    return ok;
}

// What lies deeper than the limit is lifted up to the element at the limit,
// in its order.
bool PageSanitiser::FlattenSvg(fz_xml *svg)
{
    // An explicit stack rather than recursion, so a deeply nested drawing cannot exhaust the call
    // stack. The svg itself is at depth 0.
    std::vector<std::pair<fz_xml *, int>> stack = {{svg, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth >= kMaxSvgDepth) {
            if (!FlattenBelow(node))
                return false;
            continue;
        }
        for (fz_xml *child = fz_xml_down(node); child; child = fz_xml_next(child)) {
            if (!IsText(child))
                stack.push_back({child, depth + 1});
        }
    }
    return true;
}

// Lifts grandchildren in front of their parent until no child of limit has children. With g
// holding a and b, b holding c, and d after g, the children end up as a, c, b, g, d: emptied
// elements stay, behind what they held.
bool PageSanitiser::FlattenBelow(fz_xml *limit)
{
    fz_xml *child = IsText(limit) ? nullptr : fz_xml_down(limit);
    while (child) {
        fz_xml *first = IsText(child) ? nullptr : fz_xml_down(child);
        if (!first) {
            child = fz_xml_next(child);
            continue;
        }
        for (fz_xml *grandchild = first; grandchild;) {
            fz_xml *next = fz_xml_next(grandchild);
            if (!InsertBefore(ctx_, child, grandchild))
                return false;
            grandchild = next;
        }
        // Goes back to the first lifted node, since it and its siblings may have children of their
        // own.
        child = first;
    }
    return true;
}

// The mark goes in as the first child, ahead of the heading's text; an empty heading gets it as
// its sole child.
bool PageSanitiser::MarkHeading(fz_xml *heading)
{
    fz_xml *mark = NewElement(ctx_, heading, kHeadingMarkTag);
    if (!mark)
        return false;
    if (fz_xml *first = fz_xml_down(heading))
        return InsertBefore(ctx_, first, mark);
    return AppendChild(ctx_, heading, mark);
}

bool PageSanitiser::BreakLongRuns(fz_xml *text)
{
    const char *content = fz_xml_text(text);
    // The length is in bytes, which is at least the number of characters, so text this short
    // cannot hold a long run.
    if (!content || std::char_traits<char>::length(content) <= kLongRun)
        return true;
    const std::string broken = WithBreakableRuns(content);
    if (broken.empty())
        return true;
    fz_context *ctx = ctx_;
    const char *value = broken.c_str();
    fz_xml *replacement = nullptr;
    if (!TryMupdf(ctx, [&] { replacement = fz_dom_create_text_node(ctx, text, value); }) || !replacement)
        return false;
    // The new node is placed by the old one's position, so the old one is detached afterwards.
    if (!InsertBefore(ctx, text, replacement))
        return false;
    Detach(ctx, text);
    return true;
}

bool PageSanitiser::CleanStyle(fz_xml *element, double &growth)
{
    const char *style = AttributeOf(element, "style");
    if (!style)
        return true;
    const std::string safe = SafeDeclarations(style, growth);
    // An equal length is taken to mean that nothing was dropped, and the attribute is left
    // untouched. growth has been updated either way.
    if (safe.size() == std::char_traits<char>::length(style))
        return true;
    return RemoveAttribute(ctx_, element, "style") && SetAttribute(ctx_, element, "style", safe);
}
