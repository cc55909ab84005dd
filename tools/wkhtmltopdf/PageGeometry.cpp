#include "PageGeometry.h"

#include <algorithm>

namespace {

constexpr float kMinBodyPoints = 10.0f;
constexpr float kMaxBodyPoints = 12.5f;
constexpr float kLetterWidthPoints = 612.0f;
constexpr float kFewestCharacters = 35.0f;
// The share of the page's height the head and foot margins leave at least.
constexpr float kLeastTextHeight = 0.58f;

float LineWidthFor(float characters, float points)
{
    return characters * kAverageCharacterEm * points;
}

// The body size for a page of this width: a comfortable line across about
// seven tenths of it, kept within the sizes books are set in.
float AutomaticBody(float width, float height, float widestText)
{
    const float largest = kMaxBodyPoints * std::max(1.0f, width / kLetterWidthPoints);
    const float body = std::clamp(0.7f * width / LineWidthFor(kTargetCharacters, 1), kMinBodyPoints, largest);
    // Too small a page for the fewest characters at 10 pt, or for a few
    // lines in the height the margins leave: smaller type.
    const float fitting = std::min(widestText / LineWidthFor(kFewestCharacters, 1), kLeastTextHeight * height / 4);
    return std::min(body, std::max(4.0f, fitting));
}

} // namespace

PageGeometry MakePageGeometry(int widthMm, int heightMm, double textPoints)
{
    PageGeometry geometry;
    const float width = widthMm * kPointsPerMm;
    const float height = heightMm * kPointsPerMm;
    // The narrowest side margins: 8 % of the width, at least 7 mm where the
    // page allows it.
    const float leastSide = std::min(std::max(7.0f * kPointsPerMm, 0.08f * width), 0.15f * width);
    const float widestText = width - 2 * leastSide;
    const float body = textPoints > 0 ? float(textPoints) : AutomaticBody(width, height, widestText);
    const float textWidth = std::min(LineWidthFor(kTargetCharacters, body), widestText);
    const float side = (width - textWidth) / 2;

    const float small = std::max(std::min(body * 0.8f, 10.0f), std::min(7.5f, body));
    const float leastHead = std::min(small * 3.2f, 0.12f * height);
    const float head = std::max(0.7f * side, leastHead);
    const float foot = std::max(0.9f * side, std::min(small * 3.6f, 0.14f * height));
    geometry.page = fz_make_rect(0, 0, width, height);
    const float coverMargin = std::min(widthMm, heightMm) * (15.0f / 210.0f) * kPointsPerMm;
    geometry.coverArea = fz_make_rect(coverMargin, coverMargin, width - coverMargin, height - coverMargin);
    geometry.textArea = fz_make_rect(side, std::min(head, 0.2f * height), width - side,
                                     height - std::min(foot, 0.22f * height));
    geometry.bodyPoints = body;
    geometry.furniturePoints = small;
    const float headRoom = geometry.textArea.y0;
    geometry.headBaseline = headRoom - std::max(small * 1.2f, headRoom * 0.35f);
    const float footRoom = height - geometry.textArea.y1;
    geometry.footBaseline = geometry.textArea.y1 + std::max(small * 1.8f, footRoom * 0.5f);
    return geometry;
}
