#pragma once

#include "Mupdf.h"
#include "layout/TableHeader.h"
#include "page/BreakRules.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// One HTML document for MuPDF's story layout.
struct Piece {
    std::string html;
    bool newPage = true;  // starts on a page of its own; else goes on below what came before
    size_t letters = 0;   // letters of the text it shows, blanks not counted
    bool hasTable = false;
    int breaks = 0;       // forced breaks inside it, each a new page
    // The piece with the header rows of the table it goes on with first,
    // for when it starts a page; empty when it needs none.
    std::string headed;
    // A table row of its own: rather on the next page than split.
    bool keepTogether = false;
    // Written with style of the book's that may hide text (display: none
    // and the like), so fewer letters than written may rightly show.
    bool mayHide = false;
};

// How much of the book's markup a piece keeps: everything, or less and
// less for a piece MuPDF cannot place.
enum class Simplification {
    None,
    TableRows,    // each table row laid out on its own
    TableBlocks,  // and tables as plain blocks, cell under cell: a row taller
                  // than a page, which MuPDF lays out whole or not at all
    NoBookStyle,  // without the book's style sheets and style attributes
    Flattened,    // and no indents, nesting cut at kFlatDepth
    PlainText,    // only the text, one paragraph per block
};

// Writes the prepared page out as a series of HTML documents for MuPDF's
// story layout. MuPDF never sees the page's own forced breaks (see
// BreakRules): a forced break either ends a piece, and the next starts on
// a new page, or becomes a page change of ours inside the piece, which
// MuPDF honours without losing text, so that a page of many breaks is not
// as many stories (each of which loads its fonts again). A piece that has grown past
// targetBytes also ends before the next block, and the next piece goes on
// on the same page: MuPDF lays a story out again from its start for every
// page it fills, so one story for a long book would cost time in the
// square of its length.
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
    // Newer MuPDF takes time doubling with each level of tables in tables;
    // deeper tables are laid out cell under cell.
    static constexpr size_t kMaxTableDepth = 8;
    static constexpr size_t kFlatDepth = 100;
    // Text longer than this is cut at a blank or a soft hyphen.
    static constexpr size_t kTextSlice = 16 * 1024;
    // Page changes inside one piece at most.
    static constexpr int kBreaksPerPiece = 64;

    ChunkWriter(fz_context *ctx, fz_xml *html, fz_xml *head, fz_xml *body,
                size_t targetBytes = kTargetBytes);

    // The next piece, or false after the last (or at the end set by Rewrite).
    bool Next(Piece &piece);

    struct Open {
        fz_xml *element;
        bool written;
    };
    // Where the writer stands: what Next writes from.
    struct Position {
        fz_xml *node = nullptr;
        size_t textOffset = 0;  // into node, when it is text cut in two
        std::vector<Open> open;
        bool breakPending = false;
        bool newPage = true;
        bool done = false;
    };
    Position Where() const;
    // Writes the pieces from start up to end again, simplified.
    void Rewrite(const Position &start, const Position &end, Simplification simplification);
    // Goes on from position with the whole markup.
    void Resume(const Position &position);

private:
    void Begin(std::string &chunk);
    void Finish(std::string &chunk) const;
    void WriteStart(std::string &out, fz_xml *element, bool reopened, bool asBlock = false) const;
    // Whether the element is part of a table nested deeper than
    // kMaxTableDepth, below the first `above` open elements.
    bool DeepInTables(fz_xml *element, size_t above) const;
    void WriteText(std::string &out, std::string_view content) const;
    std::string RepeatedHeader();
    bool IsHeaderRow(fz_xml *row);
    const Open *InnermostTable() const;
    const TableHeader &HeaderOf(fz_xml *table);
    void WriteCopy(std::string &out, fz_xml *node, size_t depth) const;
    // Whether an element of one of the tags is open.
    bool InsideAny(const std::set<std::string_view> &tags) const;
    bool CanCutText() const;
    void Close(std::string &out, const Open &open);
    void Leave(std::string &chunk);
    bool InRawText() const;
    bool InHiddenText() const;
    bool CanFlowCut(const std::string &tag) const;
    bool CanChangePage(const Piece &piece) const;
    bool AtEnd() const;
    bool Plain() const { return simplification_ == Simplification::PlainText; }
    bool Styled() const { return simplification_ < Simplification::NoBookStyle; }

    fz_context *ctx_;
    fz_xml *body_;
    size_t target_;
    BreakRules breaks_;
    std::string start_;       // doctype and the head's start
    std::string bookStyle_;   // the page's own style sheets and links
    bool bookMayHide_ = false;  // some of the book's style may hide text
    std::string end_;         // our last sheet, the head's end and the body's start
    Position at_;
    Simplification simplification_ = Simplification::None;
    const Position *end_at_ = nullptr;
    Position stop_;
    bool paragraphDue_ = false;  // plain text: the next text starts a paragraph
    std::optional<TableHeader> header_;  // of the last table asked about
};
