#pragma once

#include "Mupdf.h"

// The page in points: its size, the text area inside the margins, and the
// body text size. The margins grow with the page, about 15 mm on A4 and half
// that on A6; the body text is 11.5 pt unless the text area is too narrow to
// hold some 45 characters a line, as on the smallest pages.
struct PageGeometry {
    fz_rect page;
    fz_rect textArea;
    float bodyPoints = 11.5f;
};

PageGeometry MakePageGeometry(int widthMm, int heightMm);

constexpr float kPointsPerMm = 72.0f / 25.4f;
