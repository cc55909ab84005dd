#pragma once

#include "Mupdf.h"
#include "StepResult.h"
#include "page/TocComment.h"

#include <set>
#include <string>
#include <vector>

// What preparing the page found out.
struct PreparedPage {
    std::string coverSource;       // the cover picture's src; empty when none
    std::vector<TocItem> headings; // h1-h3 in reading order, each with an id
};

// Rewrites the page's DOM into what MuPDF lays out as a browser would:
// - the cover picture that opens the page (class mobi2html-cover) is taken
//   out; the renderer gives it a page of its own;
// - scripts go;
// - presentational attributes (align, <font size color face>, the width and
//   height Mobipocket puts on paragraphs) become style;
// - a link leads to an id in the page or to the web (http, https, ftp,
//   mailto); any other loses its href and reads as plain text. Every piece
//   of a link's text gets an <a href> of its own, since MuPDF only knows a
//   word's link from the element right around it;
// - an inline element that holds blocks has its inline runs wrapped in
//   blocks, so MuPDF keeps the reading order and honours page breaks before
//   inline content (it would otherwise move the text after a block in front
//   of the block);
// - headings h1-h3 get ids, for bookmarks when the page has no table of
//   contents.
class PagePreparer {
public:
    explicit PagePreparer(fz_context *ctx);

    StepResult Prepare(fz_xml *html, fz_xml *body, PreparedPage &prepared);

private:
    bool TakeCover(fz_xml *body, PreparedPage &prepared);
    bool RewriteElement(fz_xml *element);
    bool RewriteLink(fz_xml *anchor);
    bool SplitLink(fz_xml *anchor, const std::string &href);
    bool NameHeadings(fz_xml *body, PreparedPage &prepared);
    bool WrapInlineRuns(fz_xml *body);
    bool WrapRun(fz_xml *first, fz_xml *end);
    std::string FreshId(const char *stem);

    fz_context *ctx_;
    std::set<std::string> ids_;
    int nextId_ = 0;
};

// True for the elements MuPDF lays out as blocks by default.
bool IsBlockTag(std::string_view tag);
// True for links the PDF may follow outside the book.
bool IsWebLink(std::string_view href);
