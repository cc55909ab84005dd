#pragma once

#include <vector>

// A heading, a paragraph's mark or a picture (see ParagraphMarks) as a
// page's layout placed it. Coordinates in points, y down the page.
struct PlacedMark {
    bool heading = false;
    int paragraph = 0;
    int flags = 0;      // ParagraphMarkFlag bits
    int letters = 0;    // the paragraph's, with a start
    float top = 0;      // a heading's or a paragraph's box as far as placed;
    float bottom = 0;   // a word's text, one em high; a picture's box
    bool picture = false;
    int pieces = 0;     // a word's pieces the walk reported with some width

    float Middle() const { return (top + bottom) / 2; }
};

// One layout of a page whose text goes on past it: the area's top and
// bottom, where what the layout placed ends (margins below it included),
// and the marks placed, in reading order.
struct PagePlacement {
    float top = 0;
    float bottom = 0;
    float contentBottom = 0;
    std::vector<PlacedMark> marks;
};

// Where a page ends: as laid out; earlier, inside the line at y; nowhere,
// since all its text is to move (text below an earlier piece then goes to
// the next page; a page of its own keeps it); or to be seen again with room
// for one more line (down to y) before deciding.
struct PageEnd {
    enum Action { Keep, Cut, Nothing, Probe };
    Action action = Keep;
    float y = 0;
};

// Keeps a page from ending on a heading, on the first line of a paragraph
// (an orphan) or one line before a paragraph's end (a widow), where moving
// lines to the next page mends it. A cut leaves at least a line of text
// above it and only moves lines down, so a heading or paragraph taller than
// the page stays as laid out and no page is laid out more than three
// times. Layout is top down: what lies above a cut lays out again as it
// did, and the cut lies inside the first line that is to move.
class KeepRules {
public:
    // The body's size in points, its line height in ems and about the
    // letters (blanks not counted) a full line of it holds.
    KeepRules(float bodyPoints, float lineHeight, float lettersPerLine);

    // After a layout of the page.
    PageEnd Judge(const PagePlacement &page) const;
    // After the layout with room for one more line (the probe Judge asked
    // for): the paragraph's last line came into that room, alone.
    PageEnd JudgeProbe(const PagePlacement &page, const PagePlacement &probe) const;

private:
    PageEnd CutAt(const PagePlacement &page, float y, float textEnd) const;
    float Pitch(const PlacedMark &mark) const;
    int LinesOnPage(const PlacedMark &start, const PagePlacement &page) const;
    float FirstLine(const PlacedMark &start) const;
    static const PlacedMark *StartOf(const PagePlacement &page, int paragraph);

    float bodyLine_;
    float lineHeight_;
    float lettersPerLine_;
};
