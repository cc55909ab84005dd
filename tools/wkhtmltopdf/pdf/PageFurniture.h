#pragma once

#include "Mupdf.h"
#include "PageGeometry.h"
#include "page/TocComment.h"
#include "pdf/PdfBuilder.h"

#include <map>
#include <string>
#include <vector>

// What a page carries outside its text area: its number, and a running head.
struct PageMarks {
    std::string folio;  // "" for none
    std::string head;   // "" for none
};

// A line of the margins, ready to draw.
struct MarginLine {
    std::string text;
    fz_font *font = nullptr;
    float size = 0;
    float x = 0;
    float baseline = 0;
};

// Page numbers and running heads. For each page it answers what to print
// in the margins, from where the paginator has placed the chapters'
// anchors so far, and draws that when the page goes into the PDF.
//
// Every page but the first has its number at the foot; the first, the
// cover or the book's opening page, counts as page 1 but shows no number.
// A page that continues a chapter has a running head: the book's title on
// even pages, the chapter's on odd pages. A chapter is a top-level entry of
// the table of contents, or else an h1 or h2; the page where one starts
// near the top has no head. Pages are asked for in order, each once all
// that goes on it has been placed.
class PageFurniture {
public:
    PageFurniture(fz_context *ctx, const PageGeometry &geometry, std::string title, const std::vector<TocItem> &chapters,
                  const std::map<std::string, PagePlace> &anchors);
    ~PageFurniture();
    PageFurniture(const PageFurniture &) = delete;
    PageFurniture &operator=(const PageFurniture &) = delete;

    PageMarks MarksFor(int page);
    // The marks set on their lines, elided to the text area's width.
    std::vector<MarginLine> Lines(const PageMarks &marks);
    // Draws the lines; inside MuPDF's exception frame.
    void Draw(fz_device *device, const std::vector<MarginLine> &lines) const;

    // Chapters whose anchor is missing are passed over when one of the next
    // this many has been placed.
    static constexpr size_t kLookAhead = 16;

private:
    struct Chapter {
        std::string anchor;
        std::string title;
    };

    void Advance(int page);
    std::string Elided(const std::string &text, fz_font *font, float size, float width) const;
    float Width(const std::string &text, fz_font *font, float size) const;
    MarginLine Line(const std::string &text, fz_font *font, float baseline) const;

    fz_context *ctx_;
    PageGeometry geometry_;
    std::string title_;
    std::vector<Chapter> chapters_;
    const std::map<std::string, PagePlace> &anchors_;
    size_t next_ = 0;          // the first chapter not yet found to start
    std::string current_;      // the chapter of the pages so far
    int currentPage_ = -1;     // where it starts
    float currentY_ = 0;
    fz_font *roman_ = nullptr;
    fz_font *italic_ = nullptr;
};

// Chapters for the running heads: the table of contents' top-level entries,
// else the headings h1 and h2.
std::vector<TocItem> ChaptersOf(const std::vector<TocItem> &toc, const std::vector<TocItem> &headings);
