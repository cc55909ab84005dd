#pragma once

#include "Mupdf.h"
#include "PageGeometry.h"
#include "StepResult.h"
#include "layout/ChunkWriter.h"
#include "layout/KeepRules.h"
#include "layout/PageSink.h"
#include "layout/TextOutsideCheck.h"
#include "page/ParagraphMarks.h"

#include <map>
#include <string>
#include <vector>

// Why a piece could not be placed.
enum class PlaceFailure {
    None,
    Stuck,        // MuPDF failed, or found no room for it page after page
    LostText,     // text was laid out outside the text area, where nobody sees it
    OutOfMemory,
};

// Lays pieces of the page out with MuPDF's story layout into the text area
// of page after page, and notes where each id lands and where each link
// lies. A piece starts on a new page or goes on below the one before. The
// pages of the pieces since the last Commit stay in memory, so a piece that
// cannot be placed can be taken back whole and placed again with less.
//
// A page whose text goes on is laid out again, shorter, where KeepRules
// asks (MuPDF places a page anew until it is drawn), and a picture too tall
// for the room left below a page's text is laid out in it, smaller, when it
// keeps at least half its size and the page may end where the text after
// it then ends it; neither in pieces with tables, since MuPDF
// loses table cells that it places twice.
class StoryPaginator {
public:
    StoryPaginator(fz_context *ctx, fz_archive *folder, const PageGeometry &geometry, PageSink &pages);
    ~StoryPaginator();
    StoryPaginator(const StoryPaginator &) = delete;
    StoryPaginator &operator=(const StoryPaginator &) = delete;

    // A page with the picture alone, as large as the page's cover area
    // holds it, centred. False (and no page) when the picture cannot be read.
    bool AddPicturePage(const std::string &source);

    PlaceFailure Place(const Piece &piece);
    // Whether text laid out where nobody sees it is let pass.
    void SetLossAllowed(bool allowed) { lossAllowed_ = allowed; }
    // The letters drawn inside the text area since the last Commit or
    // Rollback, to tell which of several layouts loses the fewest.
    size_t ShownLetters() const { return shownLetters_; }
    // Forgets what was placed since the last Commit.
    void Rollback();
    // Keeps what was placed, and writes the pages nothing more goes on.
    StepResult Commit();
    // Writes the last page too.
    StepResult Finish();

    const std::map<std::string, PagePlace> &Anchors() const { return anchors_; }
    const std::vector<LinkSpot> &Links() const { return links_; }

private:
    struct Draft {
        std::vector<fz_display_list *> parts;
    };
    struct Mark {
        size_t drafts = 0;
        size_t lastParts = 0;
        bool open = false;
        float openY = 0;
        size_t links = 0;
    };

    static void OnPosition(fz_context *ctx, void *self, const fz_story_element_position *position);
    void Note(const fz_story_element_position &position);
    void NoteMark(const ParagraphMark &mark, fz_rect rect);
    void NotePicture(fz_rect rect);
    void NoteLink(const fz_story_element_position &position);
    fz_story *NewStory(const std::string &html);
    PlaceFailure PlaceFresh(const Piece &piece, bool &roomless);
    PlaceFailure PlaceStory(fz_story *story, bool &roomless, bool keepTogether);
    bool PlacePage(fz_story *story, fz_rect rect, int &more, fz_rect &filled, bool again);
    bool KeepTogether(fz_story *story, fz_rect &rect, int &more, fz_rect &filled, bool &roomless);
    bool DrawPlaced(fz_story *story, fz_display_list *&list, DrawnText &drawn);
    bool FitPictureBelow(fz_story *story, float top, int &pageMore, fz_rect &pageFilled, PlaceFailure &failure);
    bool EndsWell(int more, float roomBottom) const;
    float LeadingPictureHeight() const;
    void ForgetNotesFrom(size_t links, size_t anchors);
    void ForgetAnchorsFrom(size_t count);
    StepResult WriteDrafts(size_t count);
    void DropDraftsFrom(size_t count, size_t lastParts);

    fz_context *ctx_;
    fz_archive *folder_;
    PageGeometry geometry_;
    PageSink &pages_;
    int currentPage_ = 0;
    std::vector<Draft> drafts_;
    bool open_ = false;    // the last draft takes more below openY_
    float openY_ = 0;
    Mark mark_;
    std::vector<std::string> newAnchors_;  // since the mark
    bool noteFailed_ = false;
    size_t drawnLetters_ = 0;
    bool blankEnd_ = false;      // the story's last page showed nothing
    bool blankSkipped_ = false;  // a page of it showing nothing was left out
    int blankPages_ = 0;         // pages showing nothing left out in the book
    bool lossAllowed_ = false;
    size_t shownLetters_ = 0;
    bool keeping_ = false;  // the piece may be placed again page by page
    KeepRules keepRules_;
    PagePlacement placement_;  // what the last layout placed of the page
    size_t pageLinks_ = 0;     // links_ and newAnchors_ before the page
    size_t pageAnchors_ = 0;
    std::map<std::string, PagePlace> anchors_;
    std::vector<LinkSpot> links_;
};
