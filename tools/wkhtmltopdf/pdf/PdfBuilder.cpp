/*
 * Builds the PDF in memory with MuPDF, page by page, then adds links and bookmarks and writes the
 * file. Create must succeed first. AddPage replays a display list into a new page, records its
 * glyphs and keeps the page object; AddLinks, AddOutline and ShareMediaBox work on those kept
 * objects, so they come after the pages they concern. Save comes last, since it cuts the fonts to
 * the glyphs recorded so far. MuPDF errors are caught by TryMupdf and turned into a StepResult, or
 * into a note where the PDF can do without the part.
 */
#include "pdf/PdfBuilder.h"

#include "pdf/DocumentInfo.h"
#include "pdf/FontSubsetter.h"
#include "pdf/PageFurniture.h"
#include "pdf/PdfFile.h"

#include <algorithm>

namespace {

// The page tree is one flat list of the pages: a page goes on its end
// directly, since MuPDF's insertion looks for the last page from the first.
void AppendPage(fz_context *ctx, pdf_document *doc, pdf_obj *page)
{
    // The objects got here are borrowed from the document and are not dropped. Count is taken from
    // the array after the push, so it cannot drift from the list.
    pdf_obj *tree = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Pages));
    pdf_obj *kids = pdf_dict_get(ctx, tree, PDF_NAME(Kids));
    if (!kids)
        fz_throw(ctx, FZ_ERROR_GENERIC, "malformed page tree");
    pdf_array_push(ctx, kids, page);
    pdf_dict_put(ctx, page, PDF_NAME(Parent), tree);
    pdf_dict_put_int(ctx, tree, PDF_NAME(Count), pdf_array_len(ctx, kids));
}

} // namespace

PdfBuilder::PdfBuilder(fz_context *ctx, const PageGeometry &geometry)
    : ctx_(ctx), geometry_(geometry), glyphs_(ctx), pictures_(ctx)
{
}

PdfBuilder::~PdfBuilder()
{
    // The map and the page list each own a reference to their objects; these go before the
    // document the objects belong to.
    for (auto &entry : sharedResources_)
        pdf_drop_obj(ctx_, entry.second);
    for (pdf_obj *page : pageObjects_)
        pdf_drop_obj(ctx_, page);
    if (doc_)
        pdf_drop_document(ctx_, doc_);
}

StepResult PdfBuilder::Create()
{
    fz_context *ctx = ctx_;
    pdf_document *doc = nullptr;
    if (!TryMupdf(ctx, [&] { doc = pdf_create_document(ctx); }))
        return StepResult::Failure("cannot start the PDF");
    doc_ = doc;
    return StepResult::Success();
}

StepResult PdfBuilder::AddPage(fz_display_list *list)
{
    fz_context *ctx = ctx_;
    pdf_document *doc = doc_;
    const fz_rect mediabox = geometry_.page;
    GlyphUsage *glyphs = &glyphs_;
    pdf_obj *resources = nullptr;
    fz_buffer *contents = nullptr;
    char *printed = nullptr;
    size_t printedLength = 0;
    PageFurniture *furniture = furniture_;
    // Worked out before the frame below, because a MuPDF error leaves by a long jump and would
    // skip the destructors of strings and vectors. pages_ is still the zero-based number of the
    // page being added.
    const std::vector<MarginLine> margins =
        furniture ? furniture->Lines(furniture->MarksFor(pages_)) : std::vector<MarginLine>();
    const bool drawn = TryMupdf(ctx, [&] {
        fz_device *device = nullptr;
        fz_device *recorder = nullptr;
        // fz_var makes sure the cleanup sees the current pointers after a jump; both start as
        // nullptr, which is fine to drop if the error came early.
        fz_var(device);
        fz_var(recorder);
        fz_try(ctx)
        {
            device = pdf_page_write(ctx, doc, mediabox, &resources, &contents);
            fz_run_display_list(ctx, list, device, fz_identity, fz_infinite_rect, nullptr);
            if (furniture)
                furniture->Draw(device, margins);
            fz_close_device(ctx, device);
            // The second pass sends the same list and the same margin lines to the recorder.
            // Without the margins, the cut fonts could lack the glyphs of page numbers and running
            // heads.
            recorder = NewGlyphRecorder(ctx, glyphs);
            fz_run_display_list(ctx, list, recorder, fz_identity, fz_infinite_rect, nullptr);
            if (furniture)
                furniture->Draw(recorder, margins);
            fz_close_device(ctx, recorder);
        }
        fz_always(ctx)
        {
            fz_drop_device(ctx, device);
            fz_drop_device(ctx, recorder);
        }
        fz_catch(ctx)
            fz_rethrow(ctx);
    });
    // A picture drawn before is not stored again.
    const bool ready = drawn && pictures_.Share(doc, resources) && TryMupdf(ctx, [&] {
        printed = pdf_sprint_obj(ctx, nullptr, 0, &printedLength, resources, 1, 0);
    });
    // Pages that use the same fonts and images share one resource dictionary.
    pdf_obj *shared = nullptr;
    std::string key;
    if (ready) {
        key.assign(printed, printedLength);
        const auto found = sharedResources_.find(key);
        if (found != sharedResources_.end())
            shared = found->second;
    }
    fz_free(ctx, printed);
    pdf_obj *added = nullptr;
    pdf_obj *page = nullptr;
    // shared is borrowed from the map, while added is a new reference owned here until the map
    // takes it.
    const bool ok = ready && TryMupdf(ctx, [&] {
        if (!shared)
            added = pdf_add_object(ctx, doc, resources);
        page = pdf_add_page(ctx, doc, mediabox, 0, shared ? shared : added, contents);
        // pdf_add_page only makes the page object; it is not part of the document's pages until it
        // is put into the tree.
        AppendPage(ctx, doc, page);
    });
    pdf_drop_obj(ctx, resources);
    fz_drop_buffer(ctx, contents);
    // A new dictionary enters the map only when its page was written; after a failure its
    // reference is dropped here.
    if (added) {
        if (ok)
            sharedResources_.emplace(std::move(key), added);
        else
            pdf_drop_obj(ctx, added);
    }
    if (!ok) {
        pdf_drop_obj(ctx, page);
        return StepResult::Failure(CaughtOutOfMemory(ctx) ? "out of memory" : "cannot write a page of the PDF");
    }
    // Kept, since finding a page in a long page tree takes a walk along it.
    pageObjects_.push_back(page);
    ++pages_;
    return StepResult::Success();
}

// A place on a blank page that was left out at the end is the top of
// the last page.
pdf_obj *PdfBuilder::NewDestination(const PagePlace &wanted)
{
    fz_context *ctx = ctx_;
    // Throws rather than returning an error, so it must be called inside a MuPDF frame. The caller
    // owns the array it returns.
    if (pageObjects_.empty())
        fz_throw(ctx, FZ_ERROR_GENERIC, "no page");
    PagePlace place = wanted;
    // Page numbers out of range are brought back to a real page: with 10 pages, place 12 becomes
    // the top of page 9, and a negative one the top of page 0.
    if (place.page < 0)
        place = PagePlace{0, geometry_.textArea.x0, 0};
    else if (size_t(place.page) >= pageObjects_.size())
        place = PagePlace{int(pageObjects_.size()) - 1, geometry_.textArea.x0, 0};
    pdf_obj *destination = pdf_new_array(ctx_, doc_, 5);
    fz_try(ctx)
    {
        pdf_array_push(ctx, destination, pageObjects_[size_t(place.page)]);
        pdf_array_push(ctx, destination, PDF_NAME(XYZ));
        pdf_array_push_real(ctx, destination, place.x);
        // Places are measured from the top, PDF from the bottom: on a page with y1 = 842, y = 100
        // becomes 742.
        pdf_array_push_real(ctx, destination, geometry_.page.y1 - place.y);
        // A null zoom leaves the reader's zoom as it is.
        pdf_array_push(ctx, destination, PDF_NULL);
    }
    fz_catch(ctx)
    {
        pdf_drop_obj(ctx, destination);
        fz_rethrow(ctx);
    }
    return destination;
}

pdf_obj *PdfBuilder::NewLink(const LinkSpot &link, const PagePlace *target)
{
    fz_context *ctx = ctx_;
    pdf_obj *annotation = pdf_new_dict(ctx, doc_, 6);
    fz_try(ctx)
    {
        pdf_dict_put(ctx, annotation, PDF_NAME(Type), PDF_NAME(Annot));
        pdf_dict_put(ctx, annotation, PDF_NAME(Subtype), PDF_NAME(Link));
        const float top = geometry_.page.y1;
        // Turning the axis round swaps the edges as well: with y1 = 842, a spot from 100 down to
        // 112 becomes 730 up to 742.
        pdf_dict_put_rect(ctx, annotation, PDF_NAME(Rect),
                          fz_make_rect(link.rect.x0, top - link.rect.y1, link.rect.x1, top - link.rect.y0));
        pdf_obj *border = pdf_dict_put_array(ctx, annotation, PDF_NAME(Border), 3);
        // A border of width 0 keeps viewers from drawing a frame round the link.
        pdf_array_push_int(ctx, border, 0);
        pdf_array_push_int(ctx, border, 0);
        pdf_array_push_int(ctx, border, 0);
        // With a target the link jumps inside the document; without one it opens href as a URI.
        // The put_drop call hands the new destination over to the annotation.
        if (target) {
            pdf_dict_put_drop(ctx, annotation, PDF_NAME(Dest), NewDestination(*target));
        } else {
            pdf_obj *action = pdf_dict_put_dict(ctx, annotation, PDF_NAME(A), 2);
            pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(URI));
            pdf_dict_put_string(ctx, action, PDF_NAME(URI), link.href.c_str(), link.href.size());
        }
    }
    fz_catch(ctx)
    {
        pdf_drop_obj(ctx, annotation);
        fz_rethrow(ctx);
    }
    return annotation;
}

StepResult PdfBuilder::AddLinks(const std::vector<LinkSpot> &links, const std::map<std::string, PagePlace> &anchors)
{
    fz_context *ctx = ctx_;
    int dropped = 0;
    for (const LinkSpot &link : links) {
        // A link may lie on a page that was never written; it is counted for the note.
        if (link.page < 0 || size_t(link.page) >= pageObjects_.size()) {
            ++dropped;
            continue;
        }
        const PagePlace *target = nullptr;
        if (!link.href.empty() && link.href[0] == '#') {
            const auto found = anchors.find(link.href.substr(1));
            // A link to an anchor that has no place is passed over without being counted, unlike
            // the failures.
            if (found == anchors.end())
                continue;
            target = &found->second;
        }
        const LinkSpot *spot = &link;
        const bool added = TryMupdf(ctx, [&] {
            pdf_obj *page = pageObjects_[size_t(spot->page)];
            pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
            // The array is made with the page's first link and belongs to the page, so annots is
            // only borrowed.
            if (!annots)
                annots = pdf_dict_put_array(ctx, page, PDF_NAME(Annots), 4);
            pdf_array_push_drop(ctx, annots, pdf_add_object_drop(ctx, doc_, NewLink(*spot, target)));
        });
        // Running out of memory ends the step; any other error costs just this one link.
        if (!added) {
            if (CaughtOutOfMemory(ctx))
                return StepResult::Failure("out of memory");
            ++dropped;
        }
    }
    if (dropped)
        notes_.push_back("left out " + std::to_string(dropped) + (dropped == 1 ? " link" : " links")
                         + " that could not be written");
    return StepResult::Success();
}

StepResult PdfBuilder::AddOutline(const std::vector<OutlineEntry> &entries)
{
    if (entries.empty() || pages_ == 0)
        return StepResult::Success();
    // Cutting at the end keeps the tree whole: a parent always comes before its children, so no
    // kept entry loses its parent.
    std::vector<OutlineEntry> kept(entries.begin(), entries.begin() + std::ptrdiff_t(std::min(entries.size(), kMaxBookmarks)));
    if (kept.size() < entries.size())
        notes_.push_back("left out " + std::to_string(entries.size() - kept.size()) + " bookmarks past the first "
                         + std::to_string(kMaxBookmarks));
    if (BuildOutline(kept))
        return StepResult::Success();
    if (CaughtOutOfMemory(ctx_))
        return StepResult::Failure("out of memory");
    notes_.push_back("left out the bookmarks, which could not be written");
    return StepResult::Success();
}

bool PdfBuilder::BuildOutline(const std::vector<OutlineEntry> &entries)
{
    fz_context *ctx = ctx_;
    // Each entry's parent: the nearest earlier entry of a lower level.
    std::vector<int> parents(entries.size(), -1);
    // chain holds the open ancestors, with levels rising from front to back. Levels 1, 2, 3, 2
    // give the parents -1, 0, 1, 0: the last entry closes entries 2 and 1 and finds entry 0.
    std::vector<int> chain;
    for (size_t i = 0; i < entries.size(); ++i) {
        while (!chain.empty() && entries[size_t(chain.back())].level >= entries[i].level)
            chain.pop_back();
        parents[i] = chain.empty() ? -1 : chain.back();
        chain.push_back(int(i));
    }
    // These vectors get their full size before the frame, so nothing in it has to allocate C++
    // memory for them. items owns a reference for each entry made.
    std::vector<pdf_obj *> items(entries.size(), nullptr);
    std::vector<int> counts(entries.size(), 0);
    std::vector<pdf_obj *> lastChild(entries.size(), nullptr);
    pdf_obj *root = nullptr;
    const bool built = TryMupdf(ctx, [&] {
        root = pdf_add_new_dict(ctx, doc_, 4);
        pdf_dict_put(ctx, root, PDF_NAME(Type), PDF_NAME(Outlines));
        for (size_t i = 0; i < entries.size(); ++i) {
            items[i] = pdf_add_new_dict(ctx, doc_, 8);
            pdf_dict_put_text_string(ctx, items[i], PDF_NAME(Title), entries[i].title.c_str());
            const PagePlace place = entries[i].target.value_or(PagePlace());
            pdf_dict_put_drop(ctx, items[i], PDF_NAME(Dest), NewDestination(place));
        }
        int topCount = 0;
        pdf_obj *lastTop = nullptr;
        for (size_t i = 0; i < entries.size(); ++i) {
            pdf_obj *parent = parents[i] < 0 ? root : items[size_t(parents[i])];
            // last refers to the slot that remembers the parent's latest child, so the assignment
            // below updates it for the next sibling. In the example above, entry 3 finds entry 1
            // there and the two are joined by Next and Prev.
            pdf_obj *&last = parents[i] < 0 ? lastTop : lastChild[size_t(parents[i])];
            pdf_dict_put(ctx, items[i], PDF_NAME(Parent), parent);
            if (last) {
                pdf_dict_put(ctx, last, PDF_NAME(Next), items[i]);
                pdf_dict_put(ctx, items[i], PDF_NAME(Prev), last);
            } else {
                pdf_dict_put(ctx, parent, PDF_NAME(First), items[i]);
            }
            pdf_dict_put(ctx, parent, PDF_NAME(Last), items[i]);
            last = items[i];
            if (parents[i] < 0)
                ++topCount;
            else
                ++counts[size_t(parents[i])];
        }
        // Top-level entries show; deeper ones open on demand.
        for (size_t i = 0; i < entries.size(); ++i) {
            // A negative Count marks an entry as closed, its size being the number of entries that
            // opening it would show. Direct children are enough, as they are closed themselves: in
            // the example entry 0 gets -2 and entry 1 gets -1.
            if (counts[i])
                pdf_dict_put_int(ctx, items[i], PDF_NAME(Count), -counts[i]);
        }
        pdf_dict_put_int(ctx, root, PDF_NAME(Count), topCount);
        pdf_obj *catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc_), PDF_NAME(Root));
        // The catalog gets the outline only after the items are linked, so an error before this
        // leaves no half-built tree in view.
        pdf_dict_put(ctx, catalog, PDF_NAME(Outlines), root);
        pdf_dict_put(ctx, catalog, PDF_NAME(PageMode), PDF_NAME(UseOutlines));
    });
    // Runs after success and failure alike: the document keeps its own references, and entries not
    // reached are still nullptr.
    for (pdf_obj *item : items)
        pdf_drop_obj(ctx, item);
    pdf_drop_obj(ctx, root);
    return built;
}

StepResult PdfBuilder::SetInfo(const PageInfo &info)
{
    return WriteDocumentInfo(ctx_, doc_, info);
}

// Every page has the same size: the page tree holds it once for all.
StepResult PdfBuilder::ShareMediaBox()
{
    fz_context *ctx = ctx_;
    pdf_document *doc = doc_;
    const fz_rect mediabox = geometry_.page;
    const std::vector<pdf_obj *> &pages = pageObjects_;
    const bool shared = TryMupdf(ctx, [&] {
        pdf_obj *tree = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Pages));
        // MediaBox is inherited through the page tree, so pages without their own take this one.
        // Rotate can go too, since the pages were added with 0, the default.
        pdf_dict_put_rect(ctx, tree, PDF_NAME(MediaBox), mediabox);
        for (pdf_obj *page : pages) {
            pdf_dict_del(ctx, page, PDF_NAME(MediaBox));
            pdf_dict_del(ctx, page, PDF_NAME(Rotate));
        }
    });
    return shared ? StepResult::Success() : StepResult::Failure("cannot write the pages");
}

// Viewers show the same page numbers as the pages print: 1, 2, 3... from
// the first page, the cover included.
StepResult PdfBuilder::LabelPages()
{
    fz_context *ctx = ctx_;
    pdf_document *doc = doc_;
    const bool labelled = TryMupdf(ctx, [&] {
        pdf_obj *catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        pdf_obj *labels = pdf_new_dict(ctx, doc, 1);
        // Each container is hung on its parent before it is filled. The parent then owns it, so an
        // error further on leaks nothing and there is nothing to drop here.
        pdf_dict_puts_drop(ctx, catalog, "PageLabels", labels);
        pdf_obj *numbers = pdf_new_array(ctx, doc, 2);
        pdf_dict_puts_drop(ctx, labels, "Nums", numbers);
        // The pair says that from page index 0 on, labels are decimal numbers; with no start value
        // given they begin at 1.
        pdf_array_push_int(ctx, numbers, 0);
        pdf_obj *style = pdf_array_push_dict(ctx, numbers, 1);
        pdf_dict_put(ctx, style, PDF_NAME(S), PDF_NAME(D));
    });
    return labelled ? StepResult::Success() : StepResult::Failure("cannot write the page labels");
}

StepResult PdfBuilder::Save(const std::string &path)
{
    fz_context *ctx = ctx_;
    // The fonts are cut first, from the glyphs of the pages added so far; a page added after this
    // could need glyphs that are gone.
    if (!SubsetFonts(ctx, doc_, glyphs_))
        return StepResult::Failure(CaughtOutOfMemory(ctx) ? "out of memory" : "cannot write the fonts");
    if (const StepResult shared = ShareMediaBox(); !shared.ok)
        return shared;
    if (const StepResult labelled = LabelPages(); !labelled.ok)
        return labelled;
    return WritePdf(ctx, doc_, path);
}
