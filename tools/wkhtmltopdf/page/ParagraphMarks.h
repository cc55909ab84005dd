#pragma once

#include "Mupdf.h"

#include <cstddef>
#include <string>
#include <vector>

// An inline element around a paragraph's last word (and the blank before
// it), with an id that MuPDF's position walk reports with each piece of the
// word and with the blank, where the line before ends.
constexpr const char *kParagraphMarkTag = "norlit-keep";

// What a mark shows of its paragraph.
enum ParagraphMarkFlag {
    kStartBlock = 1,  // the paragraph's own element: where its lines start and how far they reach
    kStartWord = 2,   // the first word, for a paragraph whose element has an id of its own
    kLastWord = 4,
    kAfterBlank = 8,  // a word with a blank before it in the mark
};

struct ParagraphMark {
    int paragraph = 0;
    int flags = 0;
    int letters = 0;  // the paragraph's, blanks not counted; with a start
};

// The mark an id names; false for any id that is no mark's.
bool ReadParagraphMark(const char *id, ParagraphMark &mark);
std::string ParagraphMarkId(const ParagraphMark &mark);
// Whether the id is one a picture got from ParagraphMarks.
bool IsPictureMark(const char *id);

// Marks every paragraph (every block that holds text and no other block,
// headings, listings and table cells aside) for the paginator, which learns
// from MuPDF's position walk where a paragraph starts and ends on a page
// without drawing the page: the paragraph's element gets an id, or when it
// has one, its first word is marked like its last; the last word gets a
// mark. A word inside a link keeps its link: its mark is a link itself,
// since MuPDF only knows a word's link from the element right around it; a
// paragraph whose words cannot be marked so is left alone.
// Marks are few because every element costs MuPDF a style and a font
// lookup. Pictures without an id get one, which the walk reports with the
// picture's box.
class ParagraphMarks {
public:
    explicit ParagraphMarks(fz_context *ctx);

    bool Run(fz_xml *body);

private:
    struct Word {
        fz_xml *text = nullptr;
        size_t from = 0;  // where the mark's text begins
        size_t start = 0;
        size_t end = 0;
        int flags = 0;
    };

    static Word WordAt(fz_xml *text, size_t at, int flags);
    static bool EndsLink(const Word &word);
    bool MarkParagraph(fz_xml *block);
    bool MarkPicture(fz_xml *picture);
    bool Wrap(Word &word, std::vector<Word> &before, fz_xml *block, int letters);

    fz_context *ctx_;
    int paragraphs_ = 0;
    int pictures_ = 0;
};
