#pragma once

#include <cstdint>

// A 32-bit number as the book formats store them, most significant byte first.
inline uint32_t Big32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
