#pragma once

#include "Mupdf.h"

#include <string>
#include <string_view>
#include <vector>

// The forced page breaks of the page's style sheets and style attributes.
// MuPDF loses text at a forced break, or finds no room at all when one
// opens a story, so the renderer takes every forced break out of what
// MuPDF reads and starts a new page itself where one falls. The sheets'
// breaks are known by their selectors: compounds of a tag, classes and an
// id, joined by descendant or child combinators. A break behind any other
// selector is dropped: the text goes on without it.
class BreakRules {
public:
    // Reads a style sheet and returns it without its forced breaks.
    std::string TakeFromSheet(std::string_view sheet);

    bool BreaksBefore(fz_xml *element) const;
    bool BreaksAfter(fz_xml *element) const;

private:
    struct Compound {
        std::string tag;  // empty for any
        std::string id;
        std::vector<std::string> classes;
        bool child = false;  // joined to the compound before by '>'
    };
    using Selector = std::vector<Compound>;  // subject last

    void AddSelectors(std::string_view selectors, bool before, bool after);
    static bool Parse(std::string_view text, Selector &selector);
    static bool Matches(const Selector &selector, fz_xml *element);
    static bool MatchesCompound(const Compound &compound, fz_xml *element);

    std::vector<Selector> before_;
    std::vector<Selector> after_;
};

// A style attribute's declarations without forced page breaks.
std::string WithoutForcedBreaks(std::string_view declarations, bool *before = nullptr, bool *after = nullptr);
