#pragma once

#include "TableOfContents.h"

#include <mobi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One entry of a book's NCX index, its table of contents, as stored. Entry
// numbers (parent, children) count from 0 in index order.
struct NcxIndexEntry {
    std::string label;                   // in the index's encoding
    std::optional<uint32_t> filepos;     // old books: the target's offset in the text
    std::optional<uint32_t> level;       // 0 at the top
    std::optional<uint32_t> parent;
    std::optional<uint32_t> firstChild;
    std::optional<uint32_t> lastChild;
};

struct NcxIndex {
    std::vector<NcxIndexEntry> entries;
    bool utf8 = false;  // labels in UTF-8, else Windows-1252
};

// Reads the NCX index the book's header points to, checking every offset,
// length and count against the records it lies in. Nothing when the book
// has none or it cannot be read.
std::optional<NcxIndex> ReadNcxIndex(const MOBIData *data);

// True when libmobi can turn the index into its NCX document in time linear
// in the index: every entry it names exists, the parents form no cycle and
// no chain deeper than kMaxNcxDepth, and each child range holds only
// children of its own entry at the next level, no entry in more than one.
// libmobi follows the index as it stands, so a cycle of parents makes it
// loop for ever, and overlapping child ranges make its walk grow without
// bound.
constexpr size_t kMaxNcxDepth = 64;
bool NcxIsWalkable(const NcxIndex &index);

// The table of contents of an old (version 7 and earlier) book: the entries
// in the order of the tree their parents and children make, each at its
// depth in it, or, when the index names no parents or children, in index
// order at the levels the entries state. Targets are "part00000.html#"
// followed by the ten-digit offset, as libmobi names the text's places.
std::vector<TocEntry> OldFormatTableOfContents(const NcxIndex &index);

// The text offsets the entries of an old book lead to.
std::vector<uint64_t> NcxTargets(const NcxIndex &index);
