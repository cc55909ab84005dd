/*
 * Lays out pieces of HTML with MuPDF's story engine onto book pages, held as drafts until they are
 * written to the PDF. Place adds a piece below what the last page holds or on a new page,
 * recording display lists, links and anchor places. Commit writes the finished drafts and marks
 * the state; Rollback returns to the last mark, so a failed piece can be undone. A page stays open
 * when a piece ends on it, with openY_ as the next one's start, and Finish writes that page too.
 */
#include "StoryPaginator.h"

#include "TextOutsideCheck.h"

#include <algorithm>
#include <cmath>

StoryPaginator::StoryPaginator(fz_context *ctx, fz_archive *folder, const PageGeometry &geometry, PdfBuilder &pdf)
    : ctx_(ctx), folder_(folder), geometry_(geometry), pdf_(pdf)
{
}

StoryPaginator::~StoryPaginator()
{
    DropDraftsFrom(0, 0);
}

// Draws the picture as large as fits in the cover area, centred and undistorted: 800 by 600 in an
// area of 400 by 600 gets scale 0.5 and is drawn 400 by 300, with 150 above and below. Returns
// false when it cannot be read, drawn or added.
bool StoryPaginator::AddPicturePage(const std::string &source)
{
    fz_context *ctx = ctx_;
    const fz_rect area = geometry_.coverArea;
    const fz_rect page = geometry_.page;
    std::string name = "./" + source;
    const char *path = name.c_str();
    fz_display_list *list = nullptr;
    const bool drawn = TryMupdf(ctx, [&] {
        fz_buffer *bytes = nullptr;
        fz_image *image = nullptr;
        fz_device *device = nullptr;
        // MuPDF's exceptions are long jumps: without fz_var the values set inside fz_try could be
        // lost by the time fz_always drops them.
        fz_var(bytes);
        fz_var(image);
        fz_var(device);
        fz_try(ctx)
        {
            // The source is URL-encoded and decoding works in place, so it needs a writable copy.
            // A plain array, unlike a std::string, needs no destructor, which a long jump would
            // skip.
            char decoded[4096];
            fz_strlcpy(decoded, path, sizeof decoded);
            fz_urldecode(decoded);
            bytes = fz_read_archive_entry(ctx, folder_, decoded);
            image = fz_new_image_from_buffer(ctx, bytes);
            const float width = float(image->w);
            const float height = float(image->h);
            if (width <= 0 || height <= 0)
                fz_throw(ctx, FZ_ERROR_GENERIC, "empty picture");
            const float scale = std::min((area.x1 - area.x0) / width, (area.y1 - area.y0) / height);
            const float shownWidth = width * scale;
            const float shownHeight = height * scale;
            const float x = area.x0 + ((area.x1 - area.x0) - shownWidth) / 2;
            const float y = area.y0 + ((area.y1 - area.y0) - shownHeight) / 2;
            list = fz_new_display_list(ctx, page);
            device = fz_new_list_device(ctx, list);
            // An image fills the unit square, so the matrix carries its shown size and its
            // top-left corner.
            fz_fill_image(ctx, device, image, fz_make_matrix(shownWidth, 0, 0, shownHeight, x, y), 1,
                          fz_default_color_params);
            fz_close_device(ctx, device);
        }
        fz_always(ctx)
        {
            fz_drop_device(ctx, device);
            fz_drop_image(ctx, image);
            fz_drop_buffer(ctx, bytes);
        }
        fz_catch(ctx)
            fz_rethrow(ctx);
    });
    if (!drawn) {
        fz_drop_display_list(ctx, list);
        return false;
    }
    const StepResult added = pdf_.AddPage(list);
    fz_drop_display_list(ctx, list);
    if (added.ok)
        ++currentPage_;
    return added.ok;
}

// Returns nullptr on failure and leaves the reason in the context, where PlaceFresh asks for it.
// Relative sizes in the piece start from bodyPoints, and its pictures come from folder_.
fz_story *StoryPaginator::NewStory(const std::string &html)
{
    fz_context *ctx = ctx_;
    const unsigned char *data = reinterpret_cast<const unsigned char *>(html.data());
    const size_t size = html.size();
    const float em = geometry_.bodyPoints;
    fz_story *story = nullptr;
    TryMupdf(ctx, [&] {
        fz_buffer *bytes = fz_new_buffer_from_copied_data(ctx, data, size);
        fz_try(ctx)
            story = fz_new_story(ctx, bytes, nullptr, em, folder_);
        fz_always(ctx)
            fz_drop_buffer(ctx, bytes);
        fz_catch(ctx)
            fz_rethrow(ctx);
    });
    return story;
}

// Tries the piece on the open page, if there is one, and again on a new page when there is no
// room. A piece of 100 letters passes with 50 drawn and is LostText with 49, unless loss is
// allowed.
PlaceFailure StoryPaginator::Place(const Piece &piece)
{
    // Less than two lines below what came before is no room at all.
    if (piece.newPage || (open_ && geometry_.textArea.y1 - openY_ < 2 * geometry_.bodyPoints))
        open_ = false;
    drawnLetters_ = 0;
    bool roomless = false;
    PlaceFailure failure = PlaceFresh(piece, roomless);
    // MuPDF's story is of no use after a place where nothing fitted: the
    // piece starts again, fresh, on a page of its own.
    if (roomless) {
        open_ = false;
        drawnLetters_ = 0;
        failure = PlaceFresh(piece, roomless);
    }
    // MuPDF may also leave text out without a word: most of it missing is
    // text lost. (Some the book hides itself.)
    if (failure == PlaceFailure::None && !lossAllowed_ && drawnLetters_ * 2 < piece.letters)
        failure = PlaceFailure::LostText;
    return failure;
}

// Places the piece in a story of its own; a piece that starts a page shows
// the header rows of the table it goes on with.
PlaceFailure StoryPaginator::PlaceFresh(const Piece &piece, bool &roomless)
{
    fz_story *story = NewStory(open_ || piece.headed.empty() ? piece.html : piece.headed);
    if (!story)
        return CaughtOutOfMemory(ctx_) ? PlaceFailure::OutOfMemory : PlaceFailure::Stuck;
    const PlaceFailure failure = PlaceStory(story, roomless, piece.keepTogether);
    fz_drop_story(ctx_, story);
    return failure;
}

// Each turn of the loop fills the rest of the open page or one new page, and checks the result
// before it joins a draft. On a failure, what earlier turns added stays until Rollback.
PlaceFailure StoryPaginator::PlaceStory(fz_story *story, bool &roomless, bool keepTogether)
{
    fz_context *ctx = ctx_;
    roomless = false;
    const fz_rect area = geometry_.textArea;
    const fz_rect page = geometry_.page;
    for (;;) {
        fz_rect rect = area;
        if (open_)
            rect.y0 = openY_;
        // The index the page will have in the PDF: with 3 pages written and 2 drafts it is 4 when
        // the last draft is open, else 5 for a new one.
        currentPage_ = pdf_.PageCount() + int(drafts_.size()) - (open_ ? 1 : 0);
        int more = 0;
        fz_display_list *list = nullptr;
        fz_rect filled = fz_empty_rect;
        DrawnText drawn;
        noteFailed_ = false;
        const size_t links = links_.size();
        const size_t anchors = newAnchors_.size();
        const bool placed = TryMupdf(ctx, [&] {
            more = fz_place_story(ctx, story, rect, &filled);
            fz_story_positions(ctx, story, OnPosition, this);
            list = fz_new_display_list(ctx, page);
            fz_device *device = fz_new_list_device(ctx, list);
            fz_try(ctx)
            {
                fz_draw_story(ctx, story, device, fz_identity);
                fz_close_device(ctx, device);
            }
            fz_always(ctx)
                fz_drop_device(ctx, device);
            fz_catch(ctx)
                fz_rethrow(ctx);
            drawn = CheckDrawnText(ctx, list, area);
        });
        // OnPosition cannot throw through MuPDF, so its failure shows only in this flag, even when
        // placing succeeded.
        if (!placed || noteFailed_) {
            fz_drop_display_list(ctx, list);
            return noteFailed_ || CaughtOutOfMemory(ctx) ? PlaceFailure::OutOfMemory : PlaceFailure::Stuck;
        }
        // Text laid out where the page's clip hides it, or MuPDF calling
        // the piece done far below the page, is text lost.
        if (!lossAllowed_ && (drawn.outside > 0 || (!more && filled.y1 > rect.y1 + 3 * geometry_.bodyPoints))) {
            fz_drop_display_list(ctx, list);
            return PlaceFailure::LostText;
        }
        // Too little room below what came before (MuPDF may then call the
        // piece done without placing it), or a piece to be kept together
        // that does not end there: where it was noted to lie does not count.
        if (open_ && (!drawn.anything || (keepTogether && more))) {
            fz_drop_display_list(ctx, list);
            links_.resize(links);
            ForgetAnchorsFrom(anchors);
            roomless = true;
            return PlaceFailure::None;
        }
        if (!drawn.anything) {
            fz_drop_display_list(ctx, list);
            // Nothing more: blank space at the end of the piece, left out.
            if (!more)
                return PlaceFailure::None;
            // Not even a whole page holds what comes next.
            return PlaceFailure::Stuck;
        }
        drawnLetters_ += size_t(drawn.letters);
        // From here the draft owns list. Whenever the loop goes on, open_ is false, so each
        // further turn starts a new draft.
        if (!open_)
            drafts_.push_back({});
        drafts_.back().parts.push_back(list);
        open_ = !more;
        openY_ = std::max(rect.y0, filled.y1);
        if (!more)
            return PlaceFailure::None;
    }
}

// newAnchors_ lists, in order, only the ids added to anchors_ since the last Commit, so ids met
// earlier keep their places.
void StoryPaginator::ForgetAnchorsFrom(size_t count)
{
    while (newAnchors_.size() > count) {
        anchors_.erase(newAnchors_.back());
        newAnchors_.pop_back();
    }
}

// Commit takes mark_ and empties newAnchors_, so forgetting from 0 removes exactly the anchors
// noted since.
void StoryPaginator::Rollback()
{
    DropDraftsFrom(mark_.drafts, mark_.lastParts);
    open_ = mark_.open;
    openY_ = mark_.openY;
    links_.resize(mark_.links);
    ForgetAnchorsFrom(0);
}

// Keeps count drafts and, in the last of them, lastParts parts, since the open page may have grown
// after the mark. With a mark of 1 draft and 2 parts, 3 drafts whose first has 3 parts lose two
// drafts and one part.
void StoryPaginator::DropDraftsFrom(size_t count, size_t lastParts)
{
    while (drafts_.size() > count) {
        for (fz_display_list *list : drafts_.back().parts)
            fz_drop_display_list(ctx_, list);
        drafts_.pop_back();
    }
    if (!drafts_.empty()) {
        std::vector<fz_display_list *> &parts = drafts_.back().parts;
        while (parts.size() > lastParts) {
            fz_drop_display_list(ctx_, parts.back());
            parts.pop_back();
        }
    }
}

StepResult StoryPaginator::Commit()
{
    // An open page is held back because the next piece may still go on it. open_ implies a draft,
    // so the subtraction cannot wrap.
    const StepResult written = WriteDrafts(open_ ? drafts_.size() - 1 : drafts_.size());
    mark_ = {drafts_.size(), drafts_.empty() ? 0 : drafts_.back().parts.size(), open_, openY_, links_.size()};
    newAnchors_.clear();
    return written;
}

StepResult StoryPaginator::Finish()
{
    // With no page open, Commit writes the last draft as well.
    open_ = false;
    return Commit();
}

// Writes the first count drafts as pages of the PDF.
StepResult StoryPaginator::WriteDrafts(size_t count)
{
    fz_context *ctx = ctx_;
    StepResult result = StepResult::Success();
    size_t done = 0;
    for (; done < count && result.ok; ++done) {
        std::vector<fz_display_list *> &parts = drafts_[done].parts;
        fz_display_list *page = nullptr;
        if (parts.size() == 1) {
            page = fz_keep_display_list(ctx, parts.front());
        } else {
            const fz_rect bounds = geometry_.page;
            const std::vector<fz_display_list *> *all = &parts;
            const bool joined = TryMupdf(ctx, [&] {
                page = fz_new_display_list(ctx, bounds);
                fz_device *device = fz_new_list_device(ctx, page);
                fz_try(ctx)
                {
                    for (fz_display_list *part : *all)
                        fz_run_display_list(ctx, part, device, fz_identity, fz_infinite_rect, nullptr);
                    fz_close_device(ctx, device);
                }
                fz_always(ctx)
                    fz_drop_device(ctx, device);
                fz_catch(ctx)
                    fz_rethrow(ctx);
            });
            if (!joined) {
                fz_drop_display_list(ctx, page);
                result = StepResult::Failure("out of memory");
                // done does not count this draft, so it keeps its parts and the destructor can
                // release them.
                break;
            }
        }
        result = pdf_.AddPage(page);
        fz_drop_display_list(ctx, page);
        for (fz_display_list *part : parts)
            fz_drop_display_list(ctx, part);
        parts.clear();
    }
    drafts_.erase(drafts_.begin(), drafts_.begin() + std::ptrdiff_t(done));
    return result;
}

// Called by MuPDF: nothing may be thrown through it.
void StoryPaginator::OnPosition(fz_context *, void *self, const fz_story_element_position *position)
{
    StoryPaginator *paginator = static_cast<StoryPaginator *>(self);
    try {
        paginator->Note(*position);
    } catch (...) {
        paginator->noteFailed_ = true;
    }
}

void StoryPaginator::Note(const fz_story_element_position &position)
{
    // Bit 0 marks an element's opening; reports of a closing alone are skipped.
    if (!(position.open_close & 1))
        return;
    // The first element with an id wins: a repeated id leaves anchors_ and newAnchors_ as they
    // are.
    const fz_rect rect = position.rect;
    if (position.id && *position.id && anchors_.try_emplace(position.id, PagePlace{currentPage_, rect.x0, rect.y0}).second)
        newAnchors_.push_back(position.id);
    if (!position.href || !*position.href || rect.x1 <= rect.x0)
        return;
    // MuPDF reports a link word by word; words of one line make one link.
    if (!links_.empty()) {
        // A word from x 130.5 to 160 joins a link from 100 to 130, as the gap is within 1 point,
        // and makes it 100 to 160.
        LinkSpot &last = links_.back();
        if (last.page == currentPage_ && last.href == position.href && std::fabs(last.rect.y0 - rect.y0) < 0.5f
            && rect.x0 >= last.rect.x0 && rect.x0 <= last.rect.x1 + 1.0f) {
            last.rect.x1 = std::max(last.rect.x1, rect.x1);
            last.rect.y1 = std::max(last.rect.y1, rect.y1);
            return;
        }
    }
    links_.push_back({currentPage_, rect, position.href});
}
