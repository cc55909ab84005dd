#pragma once

#include <string>
#include <string_view>
#include <vector>

// One entry of the book's table of contents.
struct TocEntry {
    int level = 1;       // 1 for the top level
    std::string label;   // UTF-8 text, references decoded
    std::string target;  // as the book names it: "part00002.html#frag"
};

// The entries of an NCX document in reading order, each navPoint's level
// being its depth among navPoints. Entries without a label are left out.
std::vector<TocEntry> ReadNcx(std::string_view ncx);

// A label as a bookmark shows it: runs of blanks made one space, none at
// either end.
std::string CollapseBlanks(std::string_view text);
