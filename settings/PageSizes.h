#pragma once

#include <QString>
#include <cstdint>

struct PageSize {
    const char *name;
    int32_t width;  // millimetres
    int32_t height; // millimetres
};

inline constexpr int PageSizeCount = 17;
extern const PageSize PageSizeTable[PageSizeCount];

inline constexpr int32_t MinPageMillimetres = 26;
inline constexpr int32_t MaxPageMillimetres = 1500;

// Row whose name matches, ignoring letter case; -1 when none does.
int FindPageSizeByName(const QString &name);
// Row whose portrait pair equals width by height; -1 when none does.
int FindPageSizeBySize(int32_t width, int32_t height);
