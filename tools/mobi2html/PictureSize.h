#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A picture may take at most this much memory once decoded, at 4 bytes a
// pixel: 64 Mi pixels, a square of 8192 x 8192. A page holding a larger one
// could drive the renderer out of memory; no book needs one to print.
constexpr uint64_t kPictureBudgetBytes = uint64_t(256) << 20;
constexpr uint64_t kDecodedBytesPerPixel = 4;

struct PictureSize {
    uint64_t width = 0;
    uint64_t height = 0;
};

// The size the picture decodes to, read from its header without decoding it
// (for a GIF the logical screen or the largest frame, whichever is larger).
// Nothing when the header cannot be read: no decoder could show it either.
// JPEG, PNG, GIF, BMP and WebP; SVG has no pixels of its own and no size.
std::optional<PictureSize> ReadPictureSize(std::string_view data);

bool FitsPictureBudget(const PictureSize &size);
