/*
 * Replays a page's display list through a small MuPDF device that draws nothing and only counts.
 * Text calls go to Look, which tests each letter's position and size; paths, shades and images
 * merely mark the page as not blank. The handlers share one DrawnText, reached through a pointer
 * in the device, which CheckDrawnText returns by value at the end.
 */
#include "layout/TextOutsideCheck.h"

#include <cmath>

namespace {

// Letters may hang a little past the area's sides (italics, a hanging
// quote) and descend below its last baseline.
constexpr float kSlack = 2.0f;
constexpr float kSmallest = 1.0f;  // points

// The MuPDF device must stay the first member: MuPDF hands the callbacks a pointer to it, and Of
// casts that back to the whole struct.
struct CheckDevice {
    fz_device super;
    fz_rect area;
    DrawnText *drawn;
};

CheckDevice *Of(fz_device *device)
{
    return reinterpret_cast<CheckDevice *>(device);
}

// A text call marks the page as drawn on before its letters are looked at, so one holding only
// spaces counts too.
void Look(fz_device *device, const fz_text *text, fz_matrix ctm)
{
    CheckDevice *check = Of(device);
    check->drawn->anything = true;
    const fz_rect area = check->area;
    for (const fz_text_span *span = text ? text->head : nullptr; span; span = span->next) {
        // Letters too small to read are as lost as hidden ones.
        const fz_matrix size = fz_concat(span->trm, ctm);
        // The root of the determinant is the letter's mean scale, whatever its rotation. A size of
        // 10 by 10 gives 10; 0.5 by 0.5 gives 0.5, which is below kSmallest.
        const bool readable = std::sqrt(std::fabs(size.a * size.d - size.b * size.c)) >= kSmallest;
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item &item = span->items[i];
            // Hyphens are not counted: MuPDF adds them where it breaks words.
            if (item.ucs <= 32 || item.ucs == 0xa0 || item.ucs == '-' || item.ucs == 0x2010 || item.ucs == 0xad)
                continue;
            const fz_point origin = fz_transform_point(fz_make_point(item.x, item.y), ctm);
            // Letters outside are counted here as well, so letters minus outside is the number
            // shown. A letter both tiny and misplaced adds only one to outside.
            ++check->drawn->letters;
            if (!readable || origin.x < area.x0 - kSlack || origin.x > area.x1 + kSlack || origin.y < area.y0 - kSlack
                || origin.y > area.y1 + kSlack)
                ++check->drawn->outside;
        }
    }
}

void FillText(fz_context *, fz_device *device, const fz_text *text, fz_matrix ctm, fz_colorspace *,
              const float *, float, fz_color_params)
{
    Look(device, text, ctm);
}

void StrokeText(fz_context *, fz_device *device, const fz_text *text, const fz_stroke_state *, fz_matrix ctm,
                fz_colorspace *, const float *, float, fz_color_params)
{
    Look(device, text, ctm);
}

void Something(fz_device *device)
{
    Of(device)->drawn->anything = true;
}

void FillPath(fz_context *, fz_device *device, const fz_path *, int, fz_matrix, fz_colorspace *, const float *,
              float, fz_color_params)
{
    Something(device);
}

void StrokePath(fz_context *, fz_device *device, const fz_path *, const fz_stroke_state *, fz_matrix,
                fz_colorspace *, const float *, float, fz_color_params)
{
    Something(device);
}

void FillShade(fz_context *, fz_device *device, fz_shade *, fz_matrix, float, fz_color_params)
{
    Something(device);
}

void FillImage(fz_context *, fz_device *device, fz_image *, fz_matrix, float, fz_color_params)
{
    Something(device);
}

void FillImageMask(fz_context *, fz_device *device, fz_image *, fz_matrix, fz_colorspace *, const float *, float,
                   fz_color_params)
{
    Something(device);
}

} // namespace

DrawnText CheckDrawnText(fz_context *ctx, fz_display_list *list, fz_rect area)
{
    DrawnText drawn;
    CheckDevice *device = fz_new_derived_device(ctx, CheckDevice);
    device->area = area;
    device->drawn = &drawn;
    device->super.fill_text = FillText;
    device->super.stroke_text = StrokeText;
    device->super.fill_path = FillPath;
    device->super.stroke_path = StrokePath;
    device->super.fill_shade = FillShade;
    device->super.fill_image = FillImage;
    device->super.fill_image_mask = FillImageMask;
    fz_try(ctx)
    {
        // With the identity matrix, positions stay in the list's own coordinates, so the area must
        // be given in those. The infinite rectangle keeps MuPDF from skipping items that lie off
        // the page, the very ones to be counted.
        fz_run_display_list(ctx, list, &device->super, fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(ctx, &device->super);
    }
    // The device is dropped on success and on error alike, before the local result it points to
    // goes away.
    fz_always(ctx)
        fz_drop_device(ctx, &device->super);
    fz_catch(ctx)
        fz_rethrow(ctx);
    return drawn;
}
