#pragma once

#include "Mupdf.h"

#include <string>
#include <vector>

// Writes the prepared page out as a series of HTML documents for MuPDF's
// story layout, cut at forced page breaks once a piece has grown to about
// targetBytes. MuPDF lays a story out again from its start for every page
// it fills, so one story for a long book would cost time in the square of
// its length; a cut at a forced break changes nothing on the pages.
//
// Each piece has the page's style sheets and reopens the elements that were
// open at the cut (without their ids, which stay unique). Pieces without
// anything to show are skipped. Text is escaped twice over for '&', because
// MuPDF's HTML parser decodes character references once more after the
// HTML5 parser has.
class ChunkWriter {
public:
    static constexpr size_t kTargetBytes = 64 * 1024;
    // Elements nested deeper than this are written without their own tags.
    static constexpr size_t kMaxDepth = 200;

    ChunkWriter(fz_context *ctx, fz_xml *html, fz_xml *head, fz_xml *body,
                size_t targetBytes = kTargetBytes);

    // The next piece, or false after the last.
    bool Next(std::string &chunk);

private:
    struct Open {
        fz_xml *element;
        bool written;
    };

    void Begin(std::string &chunk) const;
    void Finish(std::string &chunk) const;
    void WriteStart(std::string &out, fz_xml *element, bool reopened) const;
    void WriteText(std::string &out, fz_xml *text, bool raw) const;
    void Leave(std::string &chunk);
    bool InRawText() const;

    fz_context *ctx_;
    fz_xml *body_;
    size_t target_;
    std::string prefix_;  // doctype, head and the body's start tag
    fz_xml *node_ = nullptr;
    std::vector<Open> open_;
    bool breakPending_ = false;
    bool done_ = false;
};

// Whether an element forces a page break before or after itself.
bool BreaksBefore(fz_xml *element);
bool BreaksAfter(fz_xml *element);
