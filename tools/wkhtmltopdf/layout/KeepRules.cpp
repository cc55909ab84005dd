#include "layout/KeepRules.h"

#include "page/ParagraphMarks.h"

#include <algorithm>
#include <cmath>

namespace {

// A heading this close above the page's end (or above the next heading)
// with no text after it ends the page: the room below holds at most its
// margins and a line that did not fit.
constexpr float kHeadingRoom = 4.0f;
// The most headings kept together with what follows them.
constexpr int kLongestHeadingGroup = 3;

// The lines of a paragraph on the page from the line whose middle is
// firstMiddle down to the page's bottom.
int LinesFrom(float firstMiddle, float bottom, float line)
{
    return line > 0 ? int(std::floor((bottom - firstMiddle) / line + 0.5f)) : 0;
}

// Whether a paragraph's mark is on the page: a word whose mark holds the
// blank before it needs a piece besides that blank, which ends the line
// before the word's.
bool Shown(const PlacedMark &mark)
{
    if (mark.heading || mark.picture)
        return false;
    if (mark.flags & kStartBlock)
        return true;
    return mark.pieces >= ((mark.flags & kAfterBlank) ? 2 : 1);
}

// The last mark of a paragraph on the page.
const PlacedMark *LastWord(const PagePlacement &page)
{
    for (auto it = page.marks.rbegin(); it != page.marks.rend(); ++it) {
        if (Shown(*it))
            return &*it;
    }
    return nullptr;
}

} // namespace

KeepRules::KeepRules(float bodyPoints, float lineHeight, float lettersPerLine)
    : bodyLine_(bodyPoints * lineHeight), lineHeight_(lineHeight), lettersPerLine_(lettersPerLine)
{
}

// A word's mark spans its text's size, its lines lineHeight_ of that apart
// (unless the book sets its own); a paragraph's own element, laid out in
// the body's size, is taken to hold body lines.
float KeepRules::Pitch(const PlacedMark &mark) const
{
    return (mark.flags & kStartBlock) ? bodyLine_ : (mark.bottom - mark.top) * lineHeight_;
}

// The paragraph's start on the page, or null when it started before.
const PlacedMark *KeepRules::StartOf(const PagePlacement &page, int paragraph)
{
    for (const PlacedMark &mark : page.marks) {
        if (Shown(mark) && mark.paragraph == paragraph && (mark.flags & (kStartBlock | kStartWord)))
            return &mark;
    }
    return nullptr;
}

// The lines of a paragraph that starts on the page and goes on past it.
int KeepRules::LinesOnPage(const PlacedMark &start, const PagePlacement &page) const
{
    const float pitch = Pitch(start);
    if (start.flags & kStartBlock)
        return int(std::lround((start.bottom - start.top) / pitch));
    return LinesFrom(start.Middle(), page.bottom, pitch);
}

float KeepRules::FirstLine(const PlacedMark &start) const
{
    return (start.flags & kStartBlock) ? start.top + bodyLine_ / 2 : start.Middle();
}

PageEnd KeepRules::Judge(const PagePlacement &page) const
{
    const PlacedMark *foot = LastWord(page);
    if (!foot || (foot->flags & kLastWord))
        return CutAt(page, page.bottom, std::min(page.bottom, page.contentBottom));
    if (const PlacedMark *start = StartOf(page, foot->paragraph)) {
        const int lines = LinesOnPage(*start, page);
        if (lines <= 1)
            return CutAt(page, FirstLine(*start), start->top);
        // Lines hold fewer letters than a full line's worth, so the
        // estimate errs towards looking again.
        const int estimated = int(std::ceil(start->letters / lettersPerLine_));
        if (estimated - lines > 2)
            return {};
    }
    return {PageEnd::Probe, page.bottom + Pitch(*foot)};
}

PageEnd KeepRules::JudgeProbe(const PagePlacement &page, const PagePlacement &probe) const
{
    const PlacedMark *foot = LastWord(page);
    if (!foot)
        return {};
    // The page did not reach the paragraph's last word: the probe placed it
    // in the room it added.
    const auto end = std::find_if(probe.marks.begin(), probe.marks.end(), [&](const PlacedMark &mark) {
        return Shown(mark) && mark.paragraph == foot->paragraph && (mark.flags & kLastWord);
    });
    if (end == probe.marks.end())
        return {};
    const PlacedMark *start = StartOf(page, foot->paragraph);
    if (start && LinesOnPage(*start, page) <= 2)
        return CutAt(page, FirstLine(*start), start->top);
    const float lastLine = end->Middle() - Pitch(*end);
    return CutAt(page, lastLine, lastLine);
}

// Ends the page inside the line at y (the page's bottom: as laid out), or
// above the headings that would then end it, the text above y ending at
// textEnd. Nothing when that leaves no line of text above.
PageEnd KeepRules::CutAt(const PagePlacement &page, float y, float textEnd) const
{
    auto kept = std::find_if(page.marks.begin(), page.marks.end(),
                             [&](const PlacedMark &mark) { return mark.heading ? mark.top >= y : mark.Middle() >= y; });
    float above = textEnd;
    float cut = y;
    int headings = 0;
    while (kept != page.marks.begin()) {
        const PlacedMark &mark = *(kept - 1);
        if (!mark.heading || mark.bottom < above - kHeadingRoom * bodyLine_)
            break;
        // A longer run is a list of headings (contents, an index), not a
        // heading with its subheadings: the page ends as laid out.
        if (++headings > kLongestHeadingGroup)
            return {};
        above = mark.top;
        cut = mark.top + std::min((mark.bottom - mark.top) / 2, bodyLine_ / 2);
        --kept;
    }
    if (cut >= page.bottom)
        return {};
    if (cut < page.top + bodyLine_)
        return {PageEnd::Nothing, cut};
    return {PageEnd::Cut, cut};
}
