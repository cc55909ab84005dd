#pragma once

#include "Mupdf.h"
#include "PageGeometry.h"
#include "StepResult.h"
#include "layout/PageSink.h"
#include "page/BookPage.h"
#include "pdf/GlyphRecorder.h"
#include "pdf/PictureSharing.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

class PageFurniture;
struct MarginLine;

struct OutlineEntry {
    int level = 1;
    std::string title;
    std::optional<PagePlace> target;
};

// Writes the PDF: pages as they are drawn, then links, bookmarks and the
// document information, fonts cut to what the pages use, each picture
// stored once, streams compressed, and the file put in place whole or not
// at all.
class PdfBuilder : public PageSink {
public:
    PdfBuilder(fz_context *ctx, const PageGeometry &geometry);
    ~PdfBuilder();
    PdfBuilder(const PdfBuilder &) = delete;
    PdfBuilder &operator=(const PdfBuilder &) = delete;

    StepResult Create();
    // Page numbers and running heads for the pages added from now on.
    void SetFurniture(PageFurniture *furniture) { furniture_ = furniture; }
    // Appends a page with what the display list draws, and its margins'
    // furniture.
    StepResult AddPage(fz_display_list *list) override;
    int PageCount() const override { return pages_; }

    // Bookmarks past this many are left out, with a note.
    static constexpr size_t kMaxBookmarks = 100000;

    // Links whose "#id" is not among the anchors are left out; a link or the
    // bookmarks that cannot be written are left out with a note.
    StepResult AddLinks(const std::vector<LinkSpot> &links, const std::map<std::string, PagePlace> &anchors);
    StepResult AddOutline(const std::vector<OutlineEntry> &entries);
    StepResult SetInfo(const PageInfo &info);
    StepResult Save(const std::string &path);
    const std::vector<std::string> &Notes() const { return notes_; }

private:
    StepResult ShareMediaBox();
    StepResult LabelPages();
    pdf_obj *NewDestination(const PagePlace &place);
    pdf_obj *NewLink(const LinkSpot &link, const PagePlace *target);
    bool BuildOutline(const std::vector<OutlineEntry> &entries);

    fz_context *ctx_;
    PageGeometry geometry_;
    pdf_document *doc_ = nullptr;
    GlyphUsage glyphs_;
    PictureSharing pictures_;
    PageFurniture *furniture_ = nullptr;
    std::map<std::string, pdf_obj *> sharedResources_;  // by content
    std::vector<pdf_obj *> pageObjects_;
    int pages_ = 0;
    std::vector<std::string> notes_;
};
