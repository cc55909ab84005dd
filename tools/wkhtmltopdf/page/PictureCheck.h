#pragma once

#include "Mupdf.h"

#include <string>
#include <vector>

// Looks at every picture before MuPDF decodes it. A picture of at most
// kPicturePixels is used as it is. A larger JPEG is decoded at a fraction of
// its size (the decoder scales by 1/2, 1/4 or 1/8 as it reads) and replaced
// by a smaller copy; any other larger picture is left out, since decoding it
// whole could take more memory than the renderer has. Either way a note
// says so.
class PictureCheck {
public:
    static constexpr long long kPicturePixels = 40'000'000;
    static constexpr int kScaledLongSide = 4000;

    // The bytes to hand MuPDF for a file of the page: the given buffer or a
    // replacement, as a new reference. Throws (fz_throw) to leave it out.
    fz_buffer *Review(fz_context *ctx, const char *name, fz_buffer *bytes);

    const std::vector<std::string> &Notes() const { return notes_; }
    void Note(const char *name, const char *what, int width, int height);

private:

    std::vector<std::string> notes_;
};

// The size MuPDF draws an SVG picture at, in pixels, from its <svg> tag;
// false when the bytes are not SVG or state no size.
bool SvgSize(fz_context *ctx, fz_buffer *bytes, int &width, int &height);
