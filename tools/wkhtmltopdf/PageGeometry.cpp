#include "PageGeometry.h"

#include <algorithm>

PageGeometry MakePageGeometry(int widthMm, int heightMm)
{
    PageGeometry geometry;
    const float width = widthMm * kPointsPerMm;
    const float height = heightMm * kPointsPerMm;
    const float margin = std::min(widthMm, heightMm) * (15.0f / 210.0f) * kPointsPerMm;
    geometry.page = fz_make_rect(0, 0, width, height);
    geometry.textArea = fz_make_rect(margin, margin, width - margin, height - margin);
    const float textWidth = geometry.textArea.x1 - geometry.textArea.x0;
    geometry.bodyPoints = std::clamp(textWidth / 16.0f, 4.0f, 11.5f);
    return geometry;
}
