/*
 * Walks the elements under the body and writes a height in points into the style of each img that
 * is too tall and has no size of its own. The limit is worked out once, in the constructor.
 * Heights found in the folder are kept by source, so a picture shown many times is read once. A
 * picture that cannot be read counts as 0 high and stays unchanged; only a failed attribute change
 * ends the walk with an error.
 */
#include "page/PictureFitter.h"

#include "page/DomTools.h"
#include "page/FolderArchive.h"
#include "page/StyleDeclarations.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// MuPDF lays pictures out at 96 pixels to the inch.
constexpr float kPointsPerPixel = 72.0f / 96.0f;

// MuPDF sizes a picture by its width and height and nothing else.
bool HasOwnSize(fz_xml *image)
{
    if (AttributeOf(image, "width") || AttributeOf(image, "height"))
        return true;
    const char *style = AttributeOf(image, "style");
    if (!style)
        return false;
    for (const StyleDeclaration &declaration : ReadDeclarations(style)) {
        const bool size = declaration.property == "width" || declaration.property == "height";
        // An "auto" or empty value leaves the size to the picture, so it does not count as a size.
        if (size && !declaration.value.empty() && Lower(declaration.value) != "auto")
            return true;
    }
    return false;
}

} // namespace

PictureFitter::PictureFitter(fz_context *ctx, fz_archive *folder, const PageGeometry &geometry)
    : ctx_(ctx), folder_(folder), maxHeight_(MaxHeight(geometry))
{
}

float PictureFitter::MaxHeight(const PageGeometry &geometry)
{
    const float area = geometry.textArea.y1 - geometry.textArea.y0;
    // With an area of 600 points and 12-point text the limit is 600 - 48 = 552. The half takes
    // over once four lines exceed half the area, which keeps the limit above zero on a very small
    // page.
    return std::max(area - 4 * geometry.bodyPoints, area / 2);
}

StepResult PictureFitter::Fit(fz_xml *body)
{
    for (fz_xml *node = fz_xml_down(body); node; node = NextInOrder(node, body)) {
        if (IsElement(node, "img") && !FitPicture(node))
            return StepResult::Failure("out of memory");
    }
    return StepResult::Success();
}

bool PictureFitter::FitPicture(fz_xml *image)
{
    const char *source = AttributeOf(image, "src");
    if (!source || std::strncmp(source, "data:", 5) == 0 || HasOwnSize(image))
        return true;
    if (ShownHeight(source) <= maxHeight_)
        return true;
    char height[64];
    std::snprintf(height, sizeof height, "height:%.1fpt", double(maxHeight_));
    const char *own = AttributeOf(image, "style");
    // A copy, because the attribute that own points into is removed below.
    std::string style(own ? Trim(own) : std::string_view());
    // Without the semicolon the height would become part of the book's last declaration.
    if (!style.empty() && style.back() != ';')
        style += ';';
    style += height;
    return RemoveAttribute(ctx_, image, "style") && SetAttribute(ctx_, image, "style", style);
}

// The picture's height as MuPDF lays it out before fitting it to the page;
// 0 when it cannot be read.
float PictureFitter::ShownHeight(const std::string &source)
{
    // Failed reads are stored as 0 too, so they are not tried again.
    const auto known = heights_.find(source);
    if (known != heights_.end())
        return known->second;
    fz_context *ctx = ctx_;
    fz_archive *folder = folder_;
    const char *name = source.c_str();
    int pixels = 0;
    fz_image *picture = nullptr;
    if (TryMupdf(ctx, [&] {
            picture = ReadFolderPicture(ctx, folder, name, PictureRead::AsIs);
            pixels = picture->h;
        }))
        heights_[source] = float(pixels) * kPointsPerPixel;
    else
        heights_[source] = 0;
    fz_drop_image(ctx, picture);
    return heights_[source];
}
