#include "layout/LayoutLadder.h"

#include <span>

namespace {

// Every form of a piece, as written first; the ladder's steps are the rest.
constexpr Simplification kAllForms[] = {Simplification::None,        Simplification::TableRows,
                                        Simplification::TableBlocks, Simplification::NoBookStyle,
                                        Simplification::Flattened,   Simplification::PlainText};
constexpr std::span<const Simplification> kSteps = std::span(kAllForms).subspan(1);

StepResult FailureOf(PlaceFailure failure)
{
    switch (failure) {
    case PlaceFailure::OutOfMemory: return StepResult::Failure("out of memory");
    case PlaceFailure::LostText: return StepResult::Failure("the page holds something too large to lay out");
    default: return StepResult::Failure("the page holds something too large to lay out");
    }
}

} // namespace

LayoutLadder::LayoutLadder(ChunkWriter &writer, StoryPaginator &paginator)
    : writer_(writer), paginator_(paginator)
{
}

StepResult LayoutLadder::Run()
{
    Piece piece;
    ChunkWriter::Position start = writer_.Where();
    while (writer_.Next(piece)) {
        const ChunkWriter::Position end = writer_.Where();
        PlaceFailure failure = paginator_.Place(piece);
        if (failure != PlaceFailure::None) {
            paginator_.Rollback();
            StepResult placed = StepResult::Success();
            if (piece.breaks > 0)
                placed = PlacePageByPage(start, end);
            else if (!Retry(start, end, failure))
                placed = FailureOf(failure);
            writer_.Resume(end);
            if (!placed.ok)
                return placed;
        }
        if (const StepResult committed = paginator_.Commit(); !committed.ok)
            return committed;
        start = end;
    }
    return paginator_.Finish();
}

// A piece of several pages MuPDF could not place: written again with a
// piece for each page, and only the pieces that must are simplified.
StepResult LayoutLadder::PlacePageByPage(const ChunkWriter::Position &start, const ChunkWriter::Position &end)
{
    writer_.Rewrite(start, end, Simplification::None);
    Piece piece;
    ChunkWriter::Position from = start;
    while (writer_.Next(piece)) {
        const ChunkWriter::Position to = writer_.Where();
        PlaceFailure failure = paginator_.Place(piece);
        if (failure != PlaceFailure::None) {
            paginator_.Rollback();
            const bool placed = Retry(from, to, failure);
            writer_.Rewrite(to, end, Simplification::None);
            if (!placed)
                return FailureOf(failure);
        }
        if (const StepResult committed = paginator_.Commit(); !committed.ok)
            return committed;
        from = to;
    }
    return StepResult::Success();
}

bool LayoutLadder::Retry(const ChunkWriter::Position &start, const ChunkWriter::Position &end,
                         PlaceFailure &failure)
{
    bool someLost = failure == PlaceFailure::LostText;
    for (const Simplification step : kSteps) {
        writer_.Rewrite(start, end, step);
        if (PlaceAll(failure)) {
            ++simplified_[int(step)];
            return true;
        }
        someLost = someLost || failure == PlaceFailure::LostText;
        paginator_.Rollback();
    }
    // Letters past the page's edge that no simplification brings back (a
    // line of ASCII art a little too wide): the piece is kept in the form
    // that loses the fewest letters, as written when that loses no more.
    // Forms that failed otherwise (a margin past any page, kept with the
    // book's style) are tried again too, and left out when they fail.
    if (!someLost)
        return false;
    Simplification best = Simplification::None;
    size_t mostShown = 0;
    bool anyPlaced = false;
    paginator_.SetLossAllowed(true);
    for (const Simplification step : kAllForms) {
        writer_.Rewrite(start, end, step);
        const bool placed = PlaceAll(failure);
        if (placed && (!anyPlaced || paginator_.ShownLetters() > mostShown)) {
            mostShown = paginator_.ShownLetters();
            best = step;
            anyPlaced = true;
        }
        paginator_.Rollback();
    }
    writer_.Rewrite(start, end, best);
    const bool placed = anyPlaced && PlaceAll(failure);
    paginator_.SetLossAllowed(false);
    if (placed) {
        ++overflowing_;
        ++simplified_[int(best)];
    } else {
        paginator_.Rollback();
    }
    return placed;
}

bool LayoutLadder::PlaceAll(PlaceFailure &failure)
{
    Piece piece;
    while (writer_.Next(piece)) {
        failure = paginator_.Place(piece);
        if (failure != PlaceFailure::None)
            return false;
    }
    return true;
}

std::string LayoutLadder::Note() const
{
    static const char *const kWhat[] = {"", "tables row by row", "tables cell under cell",
                                        "without the book's style", "with nesting flattened", "as plain text"};
    std::string parts;
    int total = 0;
    for (int step = 1; step < kSimplifications; ++step) {
        if (!simplified_[step])
            continue;
        total += simplified_[step];
        if (!parts.empty())
            parts += ", ";
        parts += std::to_string(simplified_[step]) + " " + kWhat[step];
    }
    std::string note;
    if (total)
        note = "laid out simply where the book's markup did not fit the page: " + parts;
    if (overflowing_) {
        if (!note.empty())
            note += "; ";
        note += std::to_string(overflowing_) + (overflowing_ == 1 ? " part" : " parts")
                + " laid out with some letters past the page's edge";
    }
    return note;
}
