/*
 * Changes a page's DOM in place before layout: drops inline declarations with negative sizes or
 * with font sizes that compound too far, puts soft hyphens into very long unbroken runs, and puts
 * a marker element at the start of the headings it meets. Sanitise walks the tree once in document
 * order, cleaning styles on the way and collecting texts and headings, and changes those only
 * after the walk. A change that fails ends the step as out of memory.
 */
#include "PageSanitiser.h"

#include "DomTools.h"

#include <cctype>
#include <cstdlib>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

// Text that is not laid out as words.
const std::set<std::string_view> kNotWords = {"style", "script", "svg", "math", "xmp", "title"};

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool IsHeading(std::string_view tag)
{
    return tag.size() == 2 && (tag[0] == 'h' || tag[0] == 'H') && tag[1] >= '1' && tag[1] <= '6';
}

// UTF-8 continuation bytes have the form 10xxxxxx; leaving them out counts characters, not bytes.
bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// How much a font size makes the text larger than its parent's; 1 when it
// does not say in relative terms.
double Growth(std::string_view value)
{
    // "150%" gives 1.5 and "2em !important" gives 2, while "12px", "inherit" or a negative number
    // gives 1.
    std::string v = Lower(Trim(value));
    const size_t important = v.find('!');
    if (important != std::string::npos)
        v = std::string(Trim(std::string_view(v).substr(0, important)));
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

bool IsSizeProperty(const std::string &property)
{
    static const std::set<std::string> kSizes = {
        "width", "min-width", "max-width", "height", "min-height", "max-height",
        "padding", "padding-left", "padding-right", "padding-top", "padding-bottom"};
    return kSizes.count(property) > 0;
}

} // namespace

std::string WithBreakableRuns(std::string_view text)
{
    std::string out;
    size_t run = 0;
    bool changed = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A blank or a soft hyphen already there (bytes C2 AD) lets the line break, so counting
        // starts again after it.
        if (IsBlank(c) || (c == '\xc2' && i + 1 < text.size() && text[i + 1] == '\xad')) {
            run = 0;
        } else if (!IsContinuation(c)) {
            // The soft hyphen goes before a character's first byte, so no UTF-8 sequence is split.
            // Past kLongRun, one is added wherever the count is one more than a multiple of
            // kHyphenEvery.
            if (++run > PageSanitiser::kLongRun && run % PageSanitiser::kHyphenEvery == 1) {
                out += "\xc2\xad";
                changed = true;
            }
        }
        out += c;
    }
    return changed ? out : std::string();
}

// growth comes in as the factor inherited from the ancestors and leaves multiplied by the font
// sizes kept: 1.5 with "font-size: 2em" becomes 3, unless that exceeds kMaxGrowth; then the
// declaration is dropped and growth stays 1.5.
std::string SafeDeclarations(std::string_view declarations, double &growth)
{
    std::string out;
    size_t start = 0;
    while (start < declarations.size()) {
        size_t end = declarations.find(';', start);
        if (end == std::string_view::npos)
            end = declarations.size();
        const std::string_view declaration = declarations.substr(start, end - start);
        start = end + 1;
        const size_t colon = declaration.find(':');
        if (colon != std::string_view::npos) {
            const std::string property = Lower(Trim(declaration.substr(0, colon)));
            const std::string_view value = Trim(declaration.substr(colon + 1));
            if (IsSizeProperty(property) && !value.empty() && value.front() == '-')
                continue;
            if (property == "font-size") {
                const double step = Growth(value);
                if (growth * step > PageSanitiser::kMaxGrowth)
                    continue;
                growth *= step;
            }
        }
        if (!Trim(declaration).empty()) {
            out += declaration;
            out += ';';
        }
    }
    return out;
}

PageSanitiser::PageSanitiser(fz_context *ctx)
    : ctx_(ctx)
{
}

StepResult PageSanitiser::Sanitise(fz_xml *body)
{
    std::vector<fz_xml *> headings;
    std::vector<fz_xml *> texts;
    std::unordered_map<fz_xml *, double> growth;
    // Holds the factor of elements that have children, for those children to start from. Siblings
    // do not affect each other, since each copies its parent's entry.
    growth[body] = 1;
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
        // The whole subtree is skipped: a soft hyphen inside a style sheet or script would change
        // its content.
        if (kNotWords.count(tag)) {
            node = NextAfterSubtree(node, body);
            continue;
        }
        if (IsHeading(tag))
            headings.push_back(node);
        if (!CleanStyle(node, inherited))
            return StepResult::Failure("out of memory");
        if (fz_xml_down(node))
            growth[node] = inherited;
        node = NextInOrder(node, body);
    }
    // Replacing a text node detaches it, which would cut the walk off from the next node, so this
    // waits until the walk is over.
    for (fz_xml *text : texts) {
        if (!BreakLongRuns(text))
            return StepResult::Failure("out of memory");
    }
    for (fz_xml *heading : headings) {
        if (!MarkHeading(heading))
            return StepResult::Failure("out of memory");
    }
    return StepResult::Success();
}

bool PageSanitiser::MarkHeading(fz_xml *heading)
{
    fz_xml *mark = NewElement(ctx_, heading, kHeadingMarkTag);
    if (!mark)
        return false;
    // Read only now, as BreakLongRuns may have replaced the heading's first text.
    if (fz_xml *first = fz_xml_down(heading))
        return InsertBefore(ctx_, first, mark);
    return AppendChild(ctx_, heading, mark);
}

bool PageSanitiser::BreakLongRuns(fz_xml *text)
{
    const char *content = fz_xml_text(text);
    // A character takes at least one byte, so a text of at most kLongRun bytes cannot hold a
    // longer run.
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
    // Rebuilding adds at most one final semicolon, and a dropped declaration takes away more than
    // that, so equal lengths mean that none was dropped.
    if (safe.size() == std::char_traits<char>::length(style))
        return true;
    return RemoveAttribute(ctx_, element, "style") && SetAttribute(ctx_, element, "style", safe);
}
