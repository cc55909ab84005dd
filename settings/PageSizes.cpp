/*
 * Holds the named page sizes and finds a row by name or by exact size.
 */
#include "PageSizes.h"

// The page size list uses these row numbers as its own, so the order matters to it. PageSizeCount
// must equal the number of rows: a larger count would leave rows with a null name.
const PageSize PageSizeTable[PageSizeCount] = {
    {"A0", 841, 1189}, {"A1", 594, 841}, {"A2", 420, 594}, {"A3", 297, 420},
    {"A4", 210, 297},  {"A5", 148, 210}, {"A6", 105, 148}, {"A7", 74, 105},
    {"A8", 52, 74},    {"A9", 37, 52},   {"A10", 26, 37},  {"B0", 1000, 1414},
    {"B1", 707, 1000}, {"B2", 500, 707}, {"B3", 353, 500}, {"B4", 250, 353},
    {"B5", 176, 250},
};

int FindPageSizeByName(const QString &name)
{
    for (int i = 0; i < PageSizeCount; ++i) {
        if (name.compare(QLatin1String(PageSizeTable[i].name), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int FindPageSizeBySize(int32_t width, int32_t height)
{
    for (int i = 0; i < PageSizeCount; ++i) {
        if (PageSizeTable[i].width == width && PageSizeTable[i].height == height)
            return i;
    }
    return -1;
}
