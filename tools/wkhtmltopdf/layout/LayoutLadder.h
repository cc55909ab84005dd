#pragma once

#include "StepResult.h"
#include "layout/ChunkWriter.h"
#include "layout/StoryPaginator.h"

#include <string>

// Lays the whole page out piece by piece. A piece MuPDF cannot place, or
// places with text where nobody sees it, is taken back and written again
// with less of the book's markup (see Simplification), step by step; the
// rest of the book keeps its look. The book fails only when even a piece's
// plain text cannot be laid out; a piece whose letters past the page's edge
// no simplification brings back is kept in the form that loses the fewest,
// with a note.
class LayoutLadder {
public:
    LayoutLadder(ChunkWriter &writer, StoryPaginator &paginator);

    StepResult Run();
    // One line saying what was simplified, or empty.
    std::string Note() const;

private:
    bool Retry(const ChunkWriter::Position &start, const ChunkWriter::Position &end, PlaceFailure &failure);
    bool PlaceAll(PlaceFailure &failure);
    StepResult PlacePageByPage(const ChunkWriter::Position &start, const ChunkWriter::Position &end);

    ChunkWriter &writer_;
    StoryPaginator &paginator_;
    static constexpr int kSimplifications = int(Simplification::PlainText) + 1;
    int simplified_[kSimplifications] = {};
    int overflowing_ = 0;
};
