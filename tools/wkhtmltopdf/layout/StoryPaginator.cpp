#include "layout/StoryPaginator.h"

#include "layout/TextOutsideCheck.h"
#include "page/FolderArchive.h"
#include "page/PageStyle.h"
#include "page/ParagraphMarks.h"

#include <algorithm>
#include <cmath>

namespace {

// Room below a page's text, in body sizes, worth trying a picture in; and
// the least share of its size a picture is shown at there.
constexpr float kPictureRoom = 4.0f;
constexpr float kLeastPictureScale = 0.5f;
// Blank pages the whole book may leave out. Each costs a layout of its
// piece, and a piece that gives them page after page may be MuPDF going
// round without end, laid out again with less each time: past this, a
// blank page means the piece is stuck.
constexpr int kMostBlankPages = 100;
// One letter in this many may go undrawn without counting as lost.
constexpr size_t kLettersNotDrawn = 10;

// The characters of an average line of body text, which holds fewer
// letters than that: its blanks are not letters.
float LettersPerLine(const PageGeometry &geometry)
{
    return (geometry.textArea.x1 - geometry.textArea.x0) / (geometry.bodyPoints * kAverageCharacterEm);
}

} // namespace

StoryPaginator::StoryPaginator(fz_context *ctx, fz_archive *folder, const PageGeometry &geometry, PageSink &pages)
    : ctx_(ctx), folder_(folder), geometry_(geometry), pages_(pages),
      keepRules_(geometry.bodyPoints, kBodyLineHeight, LettersPerLine(geometry))
{
}

StoryPaginator::~StoryPaginator()
{
    DropDraftsFrom(0, 0);
}

bool StoryPaginator::AddPicturePage(const std::string &source)
{
    fz_context *ctx = ctx_;
    const fz_rect area = geometry_.coverArea;
    const fz_rect page = geometry_.page;
    const char *name = source.c_str();
    fz_display_list *list = nullptr;
    const bool drawn = TryMupdf(ctx, [&] {
        fz_image *image = nullptr;
        fz_device *device = nullptr;
        fz_var(image);
        fz_var(device);
        fz_try(ctx)
        {
            image = ReadFolderPicture(ctx, folder_, name, PictureRead::Checked);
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
            fz_fill_image(ctx, device, image, fz_make_matrix(shownWidth, 0, 0, shownHeight, x, y), 1,
                          fz_default_color_params);
            fz_close_device(ctx, device);
        }
        fz_always(ctx)
        {
            fz_drop_device(ctx, device);
            fz_drop_image(ctx, image);
        }
        fz_catch(ctx)
            fz_rethrow(ctx);
    });
    if (!drawn) {
        fz_drop_display_list(ctx, list);
        return false;
    }
    const StepResult added = pages_.AddPage(list);
    fz_drop_display_list(ctx, list);
    if (added.ok)
        ++currentPage_;
    return added.ok;
}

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

PlaceFailure StoryPaginator::Place(const Piece &piece)
{
    // Less than two lines below what came before is no room at all.
    if (piece.newPage || (open_ && geometry_.textArea.y1 - openY_ < 2 * geometry_.bodyPoints))
        open_ = false;
    drawnLetters_ = 0;
    blankEnd_ = false;
    blankSkipped_ = false;
    keeping_ = !piece.hasTable && !lossAllowed_;
    bool roomless = false;
    PlaceFailure failure = PlaceFresh(piece, roomless);
    // MuPDF's story is of no use after a place where nothing fitted: the
    // piece starts again, fresh, on a page of its own.
    if (roomless) {
        open_ = false;
        drawnLetters_ = 0;
        failure = PlaceFresh(piece, roomless);
    }
    // MuPDF may also leave text out without a word. Every letter written
    // is drawn but for a few (characters it draws as nothing), unless the
    // book's style may hide some: then most of them.
    const size_t least = piece.mayHide ? (piece.letters + 1) / 2 : piece.letters - piece.letters / kLettersNotDrawn;
    if (failure == PlaceFailure::None && !lossAllowed_ && drawnLetters_ < least)
        failure = PlaceFailure::LostText;
    // After a page change MuPDF may also call the story done on a page that
    // shows nothing (a table within a table opening it): letters missing
    // then are text lost, and the piece goes again a page at a time.
    // So may a page of blank blocks that was left out, when MuPDF lays out
    // text it cannot fit (a block with no width on MuPDF 1.25) as nothing.
    // Where the book's style hides nothing, a last page showing nothing
    // with letters missing is text lost too (laid out above the page).
    const bool blankLoses = blankSkipped_ || (blankEnd_ && (piece.breaks > 0 || !piece.mayHide));
    if (failure == PlaceFailure::None && !lossAllowed_ && blankLoses && drawnLetters_ < piece.letters)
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

PlaceFailure StoryPaginator::PlaceStory(fz_story *story, bool &roomless, bool keepTogether)
{
    fz_context *ctx = ctx_;
    roomless = false;
    const fz_rect area = geometry_.textArea;
    for (;;) {
        fz_rect rect = area;
        if (open_)
            rect.y0 = openY_;
        currentPage_ = pages_.PageCount() + int(drafts_.size()) - (open_ ? 1 : 0);
        int more = 0;
        fz_display_list *list = nullptr;
        fz_rect filled = fz_empty_rect;
        DrawnText drawn;
        noteFailed_ = false;
        const size_t links = links_.size();
        const size_t anchors = newAnchors_.size();
        bool placed = PlacePage(story, rect, more, filled, false);
        if (placed && more && keeping_)
            placed = KeepTogether(story, rect, more, filled, roomless);
        if (roomless)
            return PlaceFailure::None;
        placed = placed && DrawPlaced(story, list, drawn);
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
            ForgetNotesFrom(links, anchors);
            roomless = true;
            return PlaceFailure::None;
        }
        if (!drawn.anything) {
            fz_drop_display_list(ctx, list);
            // Nothing more: blank space at the end of the piece, left out.
            if (!more) {
                blankEnd_ = true;
                return PlaceFailure::None;
            }
            // A page's worth of blank blocks (spacing paragraphs of no-break
            // spaces) is left out too, its ids going to the next page; a
            // layout that placed nothing means that not even a whole page
            // holds what comes next.
            if (filled.y1 - rect.y0 < geometry_.bodyPoints || ++blankPages_ > kMostBlankPages)
                return PlaceFailure::Stuck;
            links_.resize(links);
            blankSkipped_ = true;
            continue;
        }
        drawnLetters_ += size_t(drawn.letters);
        shownLetters_ += size_t(drawn.letters - drawn.outside);
        if (!open_)
            drafts_.push_back({});
        drafts_.back().parts.push_back(list);
        open_ = !more;
        openY_ = std::max(rect.y0, filled.y1);
        if (more && keeping_ && rect.y1 >= area.y1 && area.y1 - openY_ >= kPictureRoom * geometry_.bodyPoints) {
            PlaceFailure failure = PlaceFailure::None;
            if (FitPictureBelow(story, openY_, more, filled, failure)) {
                open_ = !more;
                openY_ = std::max(openY_, filled.y1);
            }
            if (failure != PlaceFailure::None)
                return failure;
        }
        if (!more)
            return PlaceFailure::None;
    }
}

// Draws what the story's last layout placed, and looks at its letters.
bool StoryPaginator::DrawPlaced(fz_story *story, fz_display_list *&list, DrawnText &drawn)
{
    fz_context *ctx = ctx_;
    const fz_rect page = geometry_.page;
    const fz_rect area = geometry_.textArea;
    return TryMupdf(ctx, [&] {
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
}

// The story goes on with a picture too tall for the room left below the
// page's text (MuPDF would move it to the next page): it is placed in that
// room instead, smaller, when it keeps at least kLeastPictureScale of the
// size a page of its own gives it. True when it was drawn there, with what
// follows it when that fits too; else the story is as it was.
bool StoryPaginator::FitPictureBelow(fz_story *story, float top, int &pageMore, fz_rect &pageFilled,
                                     PlaceFailure &failure)
{
    const fz_rect area = geometry_.textArea;
    const fz_rect below = {area.x0, top, area.x1, area.y1};
    const fz_rect whole = {area.x0, top, area.x1, top + (area.y1 - area.y0)};
    int more = 0;
    fz_rect filled = fz_empty_rect;
    float shown = 0;
    float full = 0;
    bool placed = PlacePage(story, below, more, filled, false);
    shown = placed ? LeadingPictureHeight() : 0;
    if (placed && shown > 0 && PlacePage(story, whole, more, filled, true))
        full = LeadingPictureHeight();
    const bool fits = shown < full && shown >= full * kLeastPictureScale;
    const bool placedBelow = fits && PlacePage(story, below, more, filled, true);
    fz_display_list *list = nullptr;
    DrawnText drawn;
    if (placedBelow && !EndsWell(more, below.y1)) {
        // The picture opens the next page.
    } else if (placedBelow && DrawPlaced(story, list, drawn) && !noteFailed_) {
        if (lossAllowed_ || drawn.outside == 0) {
            drawnLetters_ += size_t(drawn.letters);
            shownLetters_ += size_t(drawn.letters - drawn.outside);
            drafts_.back().parts.push_back(list);
            pageMore = more;
            pageFilled = filled;
            return true;
        }
        failure = PlaceFailure::LostText;
    } else if (fits) {
        failure = noteFailed_ || CaughtOutOfMemory(ctx_) ? PlaceFailure::OutOfMemory : PlaceFailure::Stuck;
    }
    // A picture that stays for the next page leaves the story as it was;
    // one that failed here fails the piece, which is laid out again.
    fz_drop_display_list(ctx_, list);
    ForgetNotesFrom(pageLinks_, pageAnchors_);
    return false;
}

// Whether the page may end where the last layout of a picture in the room
// below its text ended it. MuPDF fits the picture to the room less the
// margins around it, and what follows takes the room they leave, so a
// shorter room shrinks the picture and the same text follows it: a page
// that KeepRules would end elsewhere leaves the picture for the next one.
// MuPDF 1.22 and later fit it to the whole room instead, and when it fills
// the room to the point, lay what follows out below the room, as on a page
// of their own: that page ends badly too.
bool StoryPaginator::EndsWell(int more, float roomBottom) const
{
    const std::vector<PlacedMark> &marks = placement_.marks;
    const auto past = [&](const PlacedMark &mark) { return mark.bottom > roomBottom + 0.5f; };
    if (std::any_of(marks.begin(), marks.end(), past))
        return false;
    return !more || keepRules_.Judge(placement_).action == PageEnd::Keep;
}

// The height of the picture the last layout placed first, or 0 when it
// placed something else first.
float StoryPaginator::LeadingPictureHeight() const
{
    if (placement_.marks.empty() || !placement_.marks.front().picture)
        return 0;
    return placement_.marks.front().bottom - placement_.marks.front().top;
}

// One layout of the page into rect, with the notes of what it placed;
// again, those of the page's layout before are forgotten.
bool StoryPaginator::PlacePage(fz_story *story, fz_rect rect, int &more, fz_rect &filled, bool again)
{
    fz_context *ctx = ctx_;
    if (again)
        ForgetNotesFrom(pageLinks_, pageAnchors_);
    pageLinks_ = links_.size();
    pageAnchors_ = newAnchors_.size();
    placement_ = {rect.y0, rect.y1, rect.y1, {}};
    const bool placed = TryMupdf(ctx, [&] {
        more = fz_place_story(ctx, story, rect, &filled);
        fz_story_positions(ctx, story, OnPosition, this);
    });
    placement_.contentBottom = filled.y1;
    return placed;
}

// Lays the page out again where KeepRules asks, rect becoming the area of
// the last layout. Roomless when all the page's text is to move and it goes
// on below an earlier piece.
bool StoryPaginator::KeepTogether(fz_story *story, fz_rect &rect, int &more, fz_rect &filled, bool &roomless)
{
    const fz_rect asLaidOut = rect;
    PageEnd end = keepRules_.Judge(placement_);
    if (end.action == PageEnd::Probe) {
        const PagePlacement page = placement_;
        rect.y1 = end.y;
        if (!PlacePage(story, rect, more, filled, true))
            return false;
        end = keepRules_.JudgeProbe(page, placement_);
        if (end.action != PageEnd::Cut)
            end = {PageEnd::Cut, asLaidOut.y1};
    }
    if (end.action == PageEnd::Nothing && open_) {
        ForgetNotesFrom(pageLinks_, pageAnchors_);
        roomless = true;
        return true;
    }
    if (end.action != PageEnd::Cut)
        return true;
    rect.y1 = end.y;
    return PlacePage(story, rect, more, filled, true);
}

void StoryPaginator::ForgetNotesFrom(size_t links, size_t anchors)
{
    links_.resize(links);
    ForgetAnchorsFrom(anchors);
}

void StoryPaginator::ForgetAnchorsFrom(size_t count)
{
    while (newAnchors_.size() > count) {
        anchors_.erase(newAnchors_.back());
        newAnchors_.pop_back();
    }
}

void StoryPaginator::Rollback()
{
    DropDraftsFrom(mark_.drafts, mark_.lastParts);
    open_ = mark_.open;
    openY_ = mark_.openY;
    links_.resize(mark_.links);
    ForgetAnchorsFrom(0);
    shownLetters_ = 0;
}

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
    const StepResult written = WriteDrafts(open_ ? drafts_.size() - 1 : drafts_.size());
    mark_ = {drafts_.size(), drafts_.empty() ? 0 : drafts_.back().parts.size(), open_, openY_, links_.size()};
    newAnchors_.clear();
    shownLetters_ = 0;
    return written;
}

StepResult StoryPaginator::Finish()
{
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
                break;
            }
        }
        result = pages_.AddPage(page);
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
    if (!(position.open_close & 1))
        return;
    const fz_rect rect = position.rect;
    ParagraphMark mark;
    if (position.heading > 0)
        placement_.marks.push_back({true, 0, 0, 0, rect.y0, rect.y1});
    if (IsPictureMark(position.id))
        NotePicture(rect);
    else if (ReadParagraphMark(position.id, mark))
        NoteMark(mark, rect);
    else if (position.id && *position.id
             && anchors_.try_emplace(position.id, PagePlace{currentPage_, rect.x0, rect.y0}).second)
        newAnchors_.push_back(position.id);
    NoteLink(position);
}

// MuPDF reports a word piece by piece (and a paragraph's element once):
// one mark, where its last piece with some width lies.
void StoryPaginator::NoteMark(const ParagraphMark &mark, fz_rect rect)
{
    const int pieces = rect.x1 > rect.x0 ? 1 : 0;
    std::vector<PlacedMark> &marks = placement_.marks;
    if (!marks.empty() && !marks.back().heading && !marks.back().picture && marks.back().paragraph == mark.paragraph
        && marks.back().flags == mark.flags) {
        marks.back().pieces += pieces;
        if (pieces) {
            marks.back().top = rect.y0;
            marks.back().bottom = rect.y1;
        }
        return;
    }
    marks.push_back({false, mark.paragraph, mark.flags, mark.letters, rect.y0, rect.y1, false, pieces});
}

// MuPDF reports a picture with the breaks around it, as high as a line:
// the picture's mark is as high as the highest.
void StoryPaginator::NotePicture(fz_rect rect)
{
    std::vector<PlacedMark> &marks = placement_.marks;
    if (marks.empty() || !marks.back().picture) {
        marks.push_back({false, 0, 0, 0, rect.y0, rect.y1, true});
        return;
    }
    if (rect.y1 - rect.y0 > marks.back().bottom - marks.back().top) {
        marks.back().top = rect.y0;
        marks.back().bottom = rect.y1;
    }
}

void StoryPaginator::NoteLink(const fz_story_element_position &position)
{
    const fz_rect rect = position.rect;
    if (!position.href || !*position.href || rect.x1 <= rect.x0)
        return;
    // MuPDF reports a link word by word; words of one line make one link.
    if (!links_.empty()) {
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
