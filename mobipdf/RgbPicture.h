#pragma once

#include <cstdint>
#include <vector>

// A picture as three bytes a pixel (red, green, blue), rows top to bottom
// without padding.
struct RgbPicture
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};
