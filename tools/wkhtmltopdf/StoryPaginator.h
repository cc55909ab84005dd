#pragma once

#include "Mupdf.h"
#include "PageGeometry.h"
#include "PdfBuilder.h"
#include "StepResult.h"

#include <map>
#include <string>
#include <vector>

// Lays pieces of the page out with MuPDF's story layout into the text area
// of page after page, and notes where each id lands and where each link
// lies. Every piece starts on a new page.
class StoryPaginator {
public:
    StoryPaginator(fz_context *ctx, fz_archive *folder, const PageGeometry &geometry, PdfBuilder &pdf);

    // A page with the picture alone, as large as the page's cover area
    // holds it, centred. False (and no page) when the picture cannot be read.
    bool AddPicturePage(const std::string &source);
    StepResult AddPiece(const std::string &html);

    const std::map<std::string, PagePlace> &Anchors() const { return anchors_; }
    const std::vector<LinkSpot> &Links() const { return links_; }

    // Blank pages in a row after which the layout counts as stuck on
    // something it cannot place at all, such as a letter taller than a page.
    static constexpr int kMaxBlankPages = 100;

private:
    static void OnPosition(fz_context *ctx, void *self, const fz_story_element_position *position);
    void Note(const fz_story_element_position &position);

    fz_context *ctx_;
    fz_archive *folder_;
    PageGeometry geometry_;
    PdfBuilder &pdf_;
    int currentPage_ = 0;
    std::map<std::string, PagePlace> anchors_;
    std::vector<LinkSpot> links_;
};
