#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A picture may hold at most this many pixels once decoded: 160 MB at 4
// bytes a pixel, a square of 6324 x 6324. A larger one could drive the
// renderer, or the GIF rewriting, out of memory, and no book needs one to
// print. The renderer keeps the same limit.
constexpr uint64_t kPicturePixelBudget = 40'000'000;
constexpr uint64_t kDecodedBytesPerPixel = 4;
// A JPEG decoder can scale a picture down by up to this much as it reads it.
constexpr uint64_t kJpegScaleDivisor = 8;

struct PictureSize {
    uint64_t width = 0;
    uint64_t height = 0;
    bool scalesWhileDecoding = false;  // a JPEG
};

// The size the picture decodes to, read from its header without decoding it
// (for a GIF the logical screen or the largest frame, whichever is larger).
// Nothing when the header cannot be read: no decoder could show it either.
// JPEG, PNG, GIF, BMP and WebP; SVG has no pixels of its own and no size.
std::optional<PictureSize> ReadPictureSize(std::string_view data);

// Decoded whole, the picture stays within the budget.
bool FitsPictureBudget(const PictureSize &size);

// The renderer can show the picture within the budget: whole, or (a JPEG)
// decoded at an eighth of its size and scaled, as the renderer does.
bool ScalesToPictureBudget(const PictureSize &size);
