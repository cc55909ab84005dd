#include "HeadingKeeper.h"

namespace {

// The run of headings placed last on the page: where it starts and ends.
struct TrailingHeadings {
    bool any = false;
    float top = 0;
    float bottom = 0;
    float gap = 0;  // how close two headings are to count as one run
};

void NoteHeading(fz_context *, void *arg, const fz_story_element_position *position)
{
    auto *run = static_cast<TrailingHeadings *>(arg);
    if (!position->heading || !(position->open_close & 1))
        return;
    const fz_rect rect = position->rect;
    if (!run->any || rect.y0 > run->bottom + run->gap)
        run->top = rect.y0;
    run->any = true;
    run->bottom = rect.y1;
}

} // namespace

int PlaceKeepingHeadings(fz_context *ctx, fz_story *story, fz_rect area, float bodyPoints)
{
    fz_rect filled;
    const int more = fz_place_story(ctx, story, area, &filled);
    if (!more)
        return more;
    TrailingHeadings run;
    run.gap = bodyPoints;
    fz_story_positions(ctx, story, NoteHeading, &run);
    // Less than a line of text below the last heading: it ends the page.
    const bool ends = run.any && filled.y1 - run.bottom < bodyPoints * 1.2f;
    if (!ends || run.top <= area.y0 + 3 * bodyPoints)
        return more;
    fz_rect shorter = area;
    shorter.y1 = run.top;
    const int shorterMore = fz_place_story(ctx, story, shorter, &filled);
    // Nothing fits above the heading after all: the page keeps it.
    if (fz_is_empty_rect(filled) || filled.y1 <= area.y0 + bodyPoints)
        return fz_place_story(ctx, story, area, &filled);
    return shorterMore;
}
