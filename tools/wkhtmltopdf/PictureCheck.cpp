#include "PictureCheck.h"

#include <algorithm>
#include <cstdio>

namespace {

int PictureFormat(fz_context *ctx, fz_buffer *bytes)
{
    unsigned char *data = nullptr;
    const size_t size = fz_buffer_storage(ctx, bytes, &data);
    if (size < 8)
        return FZ_IMAGE_UNKNOWN;
    unsigned char head[8];
    for (int i = 0; i < 8; ++i)
        head[i] = data[i];
    return fz_recognize_image_format(ctx, head);
}

// A smaller copy of a big JPEG, as PNG; nullptr when it cannot be made.
// The decoder halves the size as often as the result stays at least as big
// as the size the picture is drawn at, so drawing at half the wanted size
// gets between that and the wanted size.
fz_buffer *ScaledCopy(fz_context *ctx, fz_image *image)
{
    const int longSide = std::max(image->w, image->h);
    const double scale = double(PictureCheck::kScaledLongSide) / 2 / longSide;
    const fz_matrix drawn = fz_scale(std::max(1.0f, float(image->w * scale)), std::max(1.0f, float(image->h * scale)));
    fz_pixmap *pixmap = nullptr;
    fz_buffer *copy = nullptr;
    const bool made = TryMupdf(ctx, [&] {
        fz_matrix ctm = drawn;
        pixmap = fz_get_pixmap_from_image(ctx, image, nullptr, &ctm, nullptr, nullptr);
        if (1LL * pixmap->w * pixmap->h > PictureCheck::kPicturePixels)
            fz_throw(ctx, FZ_ERROR_GENERIC, "still too large");
        copy = fz_new_buffer_from_pixmap_as_png(ctx, pixmap, fz_default_color_params);
    });
    fz_drop_pixmap(ctx, pixmap);
    if (!made) {
        fz_drop_buffer(ctx, copy);
        return nullptr;
    }
    return copy;
}

} // namespace

fz_buffer *PictureCheck::Review(fz_context *ctx, const char *name, fz_buffer *bytes)
{
    const int format = PictureFormat(ctx, bytes);
    if (format == FZ_IMAGE_UNKNOWN)
        return fz_keep_buffer(ctx, bytes);

    fz_image *image = nullptr;
    if (!TryMupdf(ctx, [&] { image = fz_new_image_from_buffer(ctx, bytes); }))
        image = nullptr;
    if (!image)
        return fz_keep_buffer(ctx, bytes);  // MuPDF will not read it either
    const int width = image->w;
    const int height = image->h;
    if (1LL * width * height <= kPicturePixels) {
        fz_drop_image(ctx, image);
        return fz_keep_buffer(ctx, bytes);
    }
    fz_buffer *copy = format == FZ_IMAGE_JPEG ? ScaledCopy(ctx, image) : nullptr;
    fz_drop_image(ctx, image);
    Note(name, copy ? "scaled down" : "left out", width, height);
    if (!copy)
        fz_throw(ctx, FZ_ERROR_GENERIC, "picture too large");
    return copy;
}

void PictureCheck::Note(const char *name, const char *what, int width, int height)
{
    const char *shown = name;
    while (shown[0] == '.' && shown[1] == '/')
        shown += 2;
    char line[512];
    std::snprintf(line, sizeof line, "picture %.300s (%dx%d) %s: too large to decode", shown, width,
                  height, what);
    notes_.push_back(line);
}
