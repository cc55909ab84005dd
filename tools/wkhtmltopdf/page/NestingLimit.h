#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Keeps a page's elements from nesting deeper than MuPDF's HTML parser
// takes: newer MuPDF refuses a whole page nested a few thousand deep, older
// MuPDF takes it but the layout flattens anything past a few hundred levels
// anyway (see ChunkWriter::kMaxDepth). The page's start and end tags of
// elements nested deeper than the limit are left out, so their text and
// pictures join the element at the limit; a style sheet or script down
// there goes whole, as its text would otherwise show. Formatting the parser
// opens again around the deepest text (a <b> left open above) can still
// add a level or so below the limit. A page within the limit is kept byte
// for byte.
//
// Depth is counted as the HTML5 parser builds the tree (the same parser
// MuPDF uses), with <html> at depth 1. A cheap count of the tags comes
// first, so only pages that might be deep are parsed twice.
class NestingLimit {
public:
    static constexpr size_t kMaxDepth = 1024;

    // The page cut to maxDepth; empty when it is no deeper than that.
    static std::string Cut(std::string_view html, size_t maxDepth = kMaxDepth);

    // How deep the page's elements nest, as the HTML5 parser builds them.
    static size_t Depth(std::string_view html);

    // A bound from the tags alone, which the parsed depth stays well under:
    // an end tag closes up to the element it names, an implied end tag is
    // not counted. Stops counting past stopAt.
    static size_t TagDepth(std::string_view html, size_t stopAt);
};
