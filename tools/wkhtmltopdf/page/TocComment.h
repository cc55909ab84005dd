#pragma once

#include <string>
#include <string_view>
#include <vector>

// One entry of the book's table of contents.
struct TocItem {
    int level = 1;        // 1 at the top
    std::string label;
    std::string anchor;   // the target's id in the page; empty when it has none
};

// The table of contents that core/mobi2html writes into the page's head:
//   <!--mobi2html-toc
//   LEVEL<TAB>#ANCHOR<TAB>LABEL
//   -->
// with anchor and label escaped as attribute values. It counts only first
// in the head, after the character set, where nothing of the book can be: a
// comment elsewhere (a style sheet can hold one) is not read. Empty when
// the page carries none; malformed lines are skipped.
std::vector<TocItem> ReadTocComment(std::string_view page);

// Decodes &amp; &lt; &gt; &quot; &apos; and numeric references.
std::string DecodeEscapes(std::string_view text);
