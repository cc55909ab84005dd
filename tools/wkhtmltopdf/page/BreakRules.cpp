/*
 * Takes forced page breaks out of CSS text and remembers which elements they were meant for.
 * TakeFromSheet walks a sheet once and passes each rule's declarations through
 * WithoutForcedBreaks. When that reports a break, AddSelectors splits the rule's prelude and files
 * each selector Parse can read under before_ or after_. BreaksBefore and BreaksAfter then match an
 * element against those lists, so the sheets have to be read first. The lists only grow, so the
 * breaks of several sheets add up.
 */
#include "page/BreakRules.h"

#include "page/DomTools.h"
#include "page/StyleDeclarations.h"

#include <cctype>

namespace {

// The whole value is compared in lower case: "Always" forces a break, while "avoid" and "auto" do
// not and stay in the CSS.
bool IsForcingValue(std::string_view value)
{
    const std::string v = Lower(value);
    return v == "always" || v == "page" || v == "left" || v == "right" || v == "recto" || v == "verso";
}

} // namespace

// The flags are only ever set, not cleared, so the caller has to start them at false. A null flag
// means the caller does not need to know; the break is taken out all the same.
std::string WithoutForcedBreaks(std::string_view declarations, bool *before, bool *after)
{
    std::string out;
    for (const StyleDeclaration &declaration : ReadDeclarations(declarations)) {
        const std::string &property = declaration.property;
        const bool isBefore = property == "page-break-before" || property == "break-before";
        const bool isAfter = property == "page-break-after" || property == "break-after";
        const bool forced = (isBefore || isAfter) && IsForcingValue(declaration.value);
        if (forced && isBefore && before)
            *before = true;
        if (forced && isAfter && after)
            *after = true;
        if (!forced) {
            out += declaration.text;
            out += ';';
        }
    }
    return out;
}

std::string BreakRules::TakeFromSheet(std::string_view sheet)
{
    // Everything before preludeStart has been dealt with; the text from there to i is the prelude
    // still being read. For "@media print { h1 { color: red } }" the header goes out first, then
    // the h1 rule, then the last brace.
    std::string out;
    size_t i = 0;
    size_t preludeStart = 0;
    while (i < sheet.size()) {
        // Quoted text is stepped over whole, so a brace or semicolon inside it does not count as
        // structure.
        if (StartsQuoted(sheet, i)) {
            i = SkipQuoted(sheet, i);
            continue;
        }
        if (sheet[i] == '}') {
            // The end of an at-rule's block.
            out += sheet.substr(preludeStart, i + 1 - preludeStart);
            preludeStart = ++i;
            continue;
        }
        // An at-rule without a block, such as @import, ends here. Any other semicolon stays part
        // of the prelude.
        if (sheet[i] == ';' && Trim(sheet.substr(preludeStart, i - preludeStart)).substr(0, 1) == "@") {
            out += sheet.substr(preludeStart, i + 1 - preludeStart);
            preludeStart = ++i;
            continue;
        }
        if (sheet[i] != '{') {
            ++i;
            continue;
        }
        // @font-face and @page hold declarations, not rules, so they go the way of an ordinary
        // rule. A break found in @page adds no selector: Parse turns down the '@'.
        const std::string_view prelude = sheet.substr(preludeStart, i - preludeStart);
        // An at-rule with a block of rules: its rules are read one by one.
        if (Trim(prelude).substr(0, 1) == "@" && Lower(Trim(prelude)).compare(0, 10, "@font-face") != 0
            && Lower(Trim(prelude)).compare(0, 5, "@page") != 0) {
            // Only the header is copied. The block's closing brace is met later by the '}' branch
            // above, so no nesting depth has to be counted.
            out += sheet.substr(preludeStart, i + 1 - preludeStart);
            preludeStart = ++i;
            continue;
        }
        // If the sheet ends inside the rule, end stops at the sheet's size and the rule is still
        // written with a closing brace.
        size_t end = i + 1;
        while (end < sheet.size() && sheet[end] != '}') {
            if (StartsQuoted(sheet, end))
                end = SkipQuoted(sheet, end);
            else
                ++end;
        }
        bool before = false;
        bool after = false;
        const std::string declarations = WithoutForcedBreaks(sheet.substr(i + 1, end - i - 1), &before, &after);
        if (before || after)
            AddSelectors(prelude, before, after);
        out += prelude;
        out += '{';
        out += declarations;
        out += '}';
        i = end < sheet.size() ? end + 1 : end;
        preludeStart = i;
    }
    if (preludeStart < sheet.size())
        out += sheet.substr(preludeStart);
    return out;
}

void BreakRules::AddSelectors(std::string_view selectors, bool before, bool after)
{
    size_t start = 0;
    // With "h1, h2" start goes 0, 3, 7 and the loop ends. The "<=" lets an empty last piece
    // through, which Parse refuses. One unreadable selector does not cost the others in its list.
    while (start <= selectors.size()) {
        size_t comma = selectors.find(',', start);
        if (comma == std::string_view::npos)
            comma = selectors.size();
        Selector selector;
        if (Parse(Trim(selectors.substr(start, comma - start)), selector)) {
            // The copy for before_ has to come first, since after_ takes the selector by move.
            if (before)
                before_.push_back(selector);
            if (after)
                after_.push_back(std::move(selector));
        }
        start = comma + 1;
    }
}

// Turns "div > p.note" into two compounds: tag "div", then tag "p" with class "note" and child
// set. The selector must come in empty, and after a false return it may be half filled.
bool BreakRules::Parse(std::string_view text, Selector &selector)
{
    if (text.empty())
        return false;
    size_t i = 0;
    bool child = false;
    while (i < text.size()) {
        while (i < text.size() && (IsBlank(text[i]) || text[i] == '>')) {
            child = child || text[i] == '>';
            ++i;
        }
        if (i >= text.size())
            return false;
        Compound compound;
        compound.child = child && !selector.empty();
        child = false;
        // Reads the longest name at i and moves i past it, possibly by nothing. Bytes from 0x80 up
        // count as letters, which keeps UTF-8 names whole.
        const auto name = [&text, &i]() {
            const size_t from = i;
            while (i < text.size()
                   && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-' || text[i] == '_'
                       || static_cast<unsigned char>(text[i]) >= 0x80))
                ++i;
            return std::string(text.substr(from, i - from));
        };
        // '*' leaves the tag empty, as does a compound that opens with '.' or '#'.
        if (text[i] == '*')
            ++i;
        else if (std::isalpha(static_cast<unsigned char>(text[i])))
            compound.tag = Lower(name());
        while (i < text.size() && !IsBlank(text[i]) && text[i] != '>') {
            const char kind = text[i++];
            const std::string value = name();
            if (value.empty() || (kind != '.' && kind != '#'))
                return false;  // pseudo-classes, attributes, siblings
            if (kind == '.')
                compound.classes.push_back(value);
            else
                compound.id = value;
        }
        selector.push_back(std::move(compound));
    }
    return !selector.empty() && !selector.front().child;
}

// Null is a plain mismatch, which Matches relies on when it climbs past the top of the tree. The
// tag is compared in lower case, id and classes exactly. A compound with nothing set fits any
// element.
bool BreakRules::MatchesCompound(const Compound &compound, fz_xml *element)
{
    if (!element || IsText(element) || !fz_xml_tag(element))
        return false;
    if (!compound.tag.empty() && Lower(TagOf(element)) != compound.tag)
        return false;
    if (!compound.id.empty()) {
        const char *id = AttributeOf(element, "id");
        if (!id || compound.id != id)
            return false;
    }
    for (const std::string &name : compound.classes) {
        if (!HasClass(element, name))
            return false;
    }
    return true;
}

// Works from the subject, the last compound, up through the ancestors. The selector must not be
// empty, or the index would wrap; Parse sees to that.
bool BreakRules::Matches(const Selector &selector, fz_xml *element)
{
    size_t index = selector.size() - 1;
    if (!MatchesCompound(selector[index], element))
        return false;
    fz_xml *node = element;
    while (index > 0) {
        // The flag sits on the right-hand compound, so it is read before index moves left. For an
        // h1 in a section in a div.book, ".book h1" climbs past the section and matches, while
        // ".book > h1" tests the section alone and fails.
        const bool child = selector[index].child;
        --index;
        node = fz_xml_up(node);
        if (child) {
            if (!MatchesCompound(selector[index], node))
                return false;
            continue;
        }
        while (node && !MatchesCompound(selector[index], node))
            node = fz_xml_up(node);
        if (!node)
            return false;
    }
    return true;
}

// Answers for the sheets only. Breaks in a style attribute are reported through the flags of
// WithoutForcedBreaks.
bool BreakRules::BreaksBefore(fz_xml *element) const
{
    for (const Selector &selector : before_) {
        if (Matches(selector, element))
            return true;
    }
    return false;
}

bool BreakRules::BreaksAfter(fz_xml *element) const
{
    for (const Selector &selector : after_) {
        if (Matches(selector, element))
            return true;
    }
    return false;
}
