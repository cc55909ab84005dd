#include "page/PictureCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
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

double Length(const char *text, size_t size)
{
    std::string value(text, size);
    char *end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || !std::isfinite(number) || number <= 0)
        return 0;
    const std::string unit(end);
    if (unit.empty() || unit == "px")
        return number;
    if (unit == "pt")
        return number * 4 / 3;
    if (unit == "in")
        return number * 96;
    if (unit == "cm")
        return number * 96 / 2.54;
    if (unit == "mm")
        return number * 96 / 25.4;
    return 0;
}

double AttributeLength(std::string_view tag, const char *name)
{
    const std::string key = std::string(" ") + name + "=";
    size_t at = tag.find(key);
    if (at == std::string_view::npos)
        return 0;
    at += key.size();
    if (at >= tag.size() || (tag[at] != '"' && tag[at] != '\''))
        return 0;
    const size_t end = tag.find(tag[at], at + 1);
    if (end == std::string_view::npos)
        return 0;
    return Length(tag.data() + at + 1, end - at - 1);
}

} // namespace

// The size MuPDF draws an SVG picture at (96 dots per inch), from the
// width and height of its first <svg> tag; false when it is not SVG or
// says no size.
bool SvgSize(fz_context *ctx, fz_buffer *bytes, int &width, int &height)
{
    unsigned char *data = nullptr;
    const size_t size = std::min<size_t>(fz_buffer_storage(ctx, bytes, &data), 64 * 1024);
    const std::string_view head(reinterpret_cast<const char *>(data), size);
    const size_t start = head.find("<svg");
    if (start == std::string_view::npos)
        return false;
    const size_t end = head.find('>', start);
    std::string tag(head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    for (char &c : tag) {
        if (c == '\n' || c == '\t' || c == '\r')
            c = ' ';
    }
    const double w = AttributeLength(tag, "width");
    const double h = AttributeLength(tag, "height");
    if (w <= 0 || h <= 0)
        return false;
    width = int(std::min(w, 2e9));
    height = int(std::min(h, 2e9));
    return true;
}

fz_buffer *PictureCheck::Review(fz_context *ctx, const char *name, fz_buffer *bytes)
{
    const int format = PictureFormat(ctx, bytes);
    if (format == FZ_IMAGE_UNKNOWN) {
        // MuPDF draws an SVG picture as a picture of its stated size.
        int width = 0;
        int height = 0;
        if (SvgSize(ctx, bytes, width, height) && 1LL * width * height > kPicturePixels) {
            Note(name, "left out", width, height);
            fz_throw(ctx, FZ_ERROR_GENERIC, "picture too large");
        }
        return fz_keep_buffer(ctx, bytes);
    }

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
