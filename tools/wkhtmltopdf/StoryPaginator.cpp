#include "StoryPaginator.h"

#include <algorithm>
#include <cmath>

StoryPaginator::StoryPaginator(fz_context *ctx, fz_archive *folder, const PageGeometry &geometry, PdfBuilder &pdf)
    : ctx_(ctx), folder_(folder), geometry_(geometry), pdf_(pdf)
{
}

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
        fz_var(bytes);
        fz_var(image);
        fz_var(device);
        fz_try(ctx)
        {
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

StepResult StoryPaginator::AddPiece(const std::string &html)
{
    fz_context *ctx = ctx_;
    const unsigned char *data = reinterpret_cast<const unsigned char *>(html.data());
    const size_t size = html.size();
    const float em = geometry_.bodyPoints;
    fz_story *story = nullptr;
    const bool parsed = TryMupdf(ctx, [&] {
        fz_buffer *bytes = fz_new_buffer_from_copied_data(ctx, data, size);
        fz_try(ctx)
            story = fz_new_story(ctx, bytes, nullptr, em, folder_);
        fz_always(ctx)
            fz_drop_buffer(ctx, bytes);
        fz_catch(ctx)
            fz_rethrow(ctx);
    });
    if (!parsed)
        return StepResult::Failure(CaughtOutOfMemory(ctx) ? "out of memory" : "cannot lay the page out");

    StepResult result = StepResult::Success();
    int blankPages = 0;
    const fz_rect area = geometry_.textArea;
    const fz_rect page = geometry_.page;
    for (;;) {
        int more = 0;
        fz_display_list *list = nullptr;
        fz_rect marks = fz_empty_rect;
        const bool placed = TryMupdf(ctx, [&] {
            fz_rect filled;
            more = fz_place_story(ctx, story, area, &filled);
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
            fz_device *bounds = fz_new_bbox_device(ctx, &marks);
            fz_try(ctx)
            {
                fz_run_display_list(ctx, list, bounds, fz_identity, fz_infinite_rect, nullptr);
                fz_close_device(ctx, bounds);
            }
            fz_always(ctx)
                fz_drop_device(ctx, bounds);
            fz_catch(ctx)
                fz_rethrow(ctx);
        });
        if (!placed) {
            fz_drop_display_list(ctx, list);
            result = StepResult::Failure(CaughtOutOfMemory(ctx) ? "out of memory" : "cannot lay the page out");
            break;
        }
        // A page with nothing on it is left out: it is blank space of the
        // book's, or the layout cannot place what comes next.
        const bool blank = fz_is_empty_rect(marks);
        blankPages = blank ? blankPages + 1 : 0;
        if (!blank) {
            result = pdf_.AddPage(list);
            if (result.ok)
                ++currentPage_;
        }
        fz_drop_display_list(ctx, list);
        if (!result.ok || !more)
            break;
        if (blankPages > kMaxBlankPages) {
            result = StepResult::Failure("the page holds something too large to lay out");
            break;
        }
    }
    fz_drop_story(ctx, story);
    return result;
}

void StoryPaginator::OnPosition(fz_context *, void *self, const fz_story_element_position *position)
{
    static_cast<StoryPaginator *>(self)->Note(*position);
}

void StoryPaginator::Note(const fz_story_element_position &position)
{
    if (!(position.open_close & 1))
        return;
    const fz_rect rect = position.rect;
    if (position.id && *position.id)
        anchors_.try_emplace(position.id, PagePlace{currentPage_, rect.x0, rect.y0});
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
