#pragma once

#include "Mupdf.h"
#include "StepResult.h"
#include "page/PictureCheck.h"

#include <string>
#include <string_view>

// An empty element MuPDF lays out as nothing, put first in every heading:
// MuPDF reads a heading's text from its first box when it reports where
// the heading lies, and crashes when that box is missing (an empty or
// blank heading) or is a block.
constexpr const char *kHeadingMarkTag = "norlit-mark";

// Makes the prepared page safe for MuPDF's layout before it sees it, with
// no change a reader can see:
// - every heading gets a mark (see kHeadingMarkTag);
// - a run of more than kLongRun letters without a blank gets a soft
//   hyphen every kHyphenEvery letters, so it breaks at the measure and
//   costs time in proportion to its length;
// - negative widths, heights and paddings in style attributes go, as a
//   browser ignores them;
// - font sizes that grow along nested style attributes stop growing past
//   kMaxGrowth times the body's size;
// - an SVG picture in the page, which MuPDF draws as a picture of its
//   size, is made smaller where that picture would pass kDrawingPixels
//   (with a note, as for any picture), and its groups nested deeper than
//   kMaxSvgDepth are taken apart. MuPDF shrinks a drawing to the text area
//   anyway, so only its sharpness changes: kDrawingPixels is 4000 by 4000,
//   sharp at any page size, and keeps the memory for drawing it and
//   writing it out well inside the renderer's. Once the page's drawings
//   together reach kPageDrawingPixels, each further one is drawn at no
//   more than kLateDrawingPixels, so that the time spent drawing stays
//   bounded however many there are;
// - a picture in a data: address is checked as a picture file is.
class PageSanitiser {
public:
    static constexpr size_t kLongRun = 64;
    static constexpr size_t kHyphenEvery = 32;
    static constexpr double kMaxGrowth = 8.0;

    static constexpr int kMaxSvgDepth = 32;
    static constexpr double kDrawingPixels = 16'000'000;
    static constexpr double kPageDrawingPixels = 400'000'000;
    static constexpr double kLateDrawingPixels = 250'000;
    // MuPDF draws an SVG picture at 96 dots per inch.
    static constexpr double kSvgPixelsPerUnit = 96.0 / 72.0;

    PageSanitiser(fz_context *ctx, PictureCheck *pictures);

    StepResult Sanitise(fz_xml *body);

private:
    bool MarkHeading(fz_xml *heading);
    bool BreakLongRuns(fz_xml *text);
    bool CleanStyle(fz_xml *element, double &growth);
    bool FitSvg(fz_xml *svg);
    bool ReviewInlinePicture(fz_xml *image);
    bool FlattenSvg(fz_xml *svg);
    bool FlattenBelow(fz_xml *limit);

    fz_context *ctx_;
    PictureCheck *pictures_;
    double drawingPixels_ = 0;
};

// The text with a soft hyphen in every long run; empty when it has none.
std::string WithBreakableRuns(std::string_view text);
// The declarations without negative widths, heights and paddings, and
// with a font size that would take growth past the limit dropped; growth
// is multiplied by the relative font size kept.
std::string SafeDeclarations(std::string_view declarations, double &growth);
