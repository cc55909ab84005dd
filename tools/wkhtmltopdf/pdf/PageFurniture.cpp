/*
 * Works out the page number and running head for a page, fits them to the text area's width and
 * draws them through any MuPDF device. MarksFor first moves the current chapter forward with
 * Advance, then chooses the words; Lines loads the faces, shortens and centres the text; Draw
 * shows the glyphs. The chapter position only moves forward, so pages must be asked for in rising
 * order. Texts are read as UTF-8 one code point at a time, both when measured and when drawn, with
 * the same fallback fonts, so the measured width is the drawn one.
 */
#include "pdf/PageFurniture.h"

#include <algorithm>

namespace {

constexpr float kGrey = 0.35f;
constexpr const char *kEllipsis = "\xe2\x80\xa6";

// Returns a reference the caller owns, or nullptr when MuPDF failed. The base 14 Times faces stand
// in when MuPDF was built without the first choice.
fz_font *LoadFont(fz_context *ctx, bool italic)
{
    fz_font *font = nullptr;
    TryMupdf(ctx, [&] {
        int size = 0;
        const unsigned char *data = fz_lookup_builtin_font(ctx, "Charis SIL", 0, italic, &size);
        if (data)
            font = fz_new_font_from_memory(ctx, nullptr, data, size, 0, 0);
        else
            font = fz_new_base14_font(ctx, italic ? "Times-Italic" : "Times-Roman");
    });
    return font;
}

// The next code point of UTF-8 text at *i; U+FFFD for a broken sequence.
int NextCodePoint(const std::string &text, size_t *i)
{
    const auto lead = static_cast<unsigned char>(text[*i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    // A stray continuation byte or a sequence cut off by the end of the text uses up one byte, so
    // callers' loops still reach the end.
    if (length == 0 || *i + length > text.size()) {
        ++*i;
        return 0xfffd;
    }
    // The shift leaves the lead byte's payload bits. For e2 80 a6, length is 3 and the mask 0x0f,
    // so c goes 0x2, 0x80, 0x2026, the ellipsis.
    int c = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[*i + k]) & 0x3f);
    *i += length;
    return c;
}

// Running heads read on one line: breaks and runs of blanks become one space.
std::string OneLine(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
        if (blank) {
            // Testing out for emptiness also drops blanks at the start; at most one is left at the
            // end for the loop below.
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

} // namespace

std::vector<TocItem> ChaptersOf(const std::vector<TocItem> &toc, const std::vector<TocItem> &headings)
{
    std::vector<TocItem> chapters;
    if (!toc.empty()) {
        // The top level is the lowest number found, not the first entry's: levels 2, 1, 2 give 1,
        // and only the middle entry is a chapter.
        int top = toc.front().level;
        for (const TocItem &item : toc)
            top = std::min(top, item.level);
        for (const TocItem &item : toc) {
            if (item.level == top)
                chapters.push_back(item);
        }
        return chapters;
    }
    for (const TocItem &heading : headings) {
        if (heading.level <= 2)
            chapters.push_back(heading);
    }
    return chapters;
}

PageFurniture::PageFurniture(fz_context *ctx, const PageGeometry &geometry, std::string title,
                             const std::vector<TocItem> &chapters, const std::map<std::string, PagePlace> &anchors)
    : ctx_(ctx), geometry_(geometry), title_(OneLine(title)), anchors_(anchors)
{
    // anchors_ is a reference to the caller's map, so places added to it after construction are
    // seen, and the map must outlive this object. A chapter without an anchor could never be found
    // there, so it is not kept.
    for (const TocItem &chapter : chapters) {
        if (!chapter.anchor.empty())
            chapters_.push_back({chapter.anchor, OneLine(chapter.label)});
    }
}

PageFurniture::~PageFurniture()
{
    fz_drop_font(ctx_, roman_);
    fz_drop_font(ctx_, italic_);
}

// Moves past the chapters that start on the page or before it, in the
// order of the contents; a chapter whose anchor was never placed is passed
// over once one of the next few has been.
void PageFurniture::Advance(int page)
{
    // Each round takes the first placed chapter within the window and looks again after it, so
    // when several start by this page the last one becomes current. If chapter 3 has no place but
    // chapter 4 has, 4 becomes current and next_ is 5. When nothing is found next_ stays, and the
    // same chapters are tried again for the next page.
    while (next_ < chapters_.size()) {
        size_t found = chapters_.size();
        for (size_t i = next_; i < chapters_.size() && i < next_ + kLookAhead; ++i) {
            const auto place = anchors_.find(chapters_[i].anchor);
            if (place != anchors_.end() && place->second.page <= page) {
                found = i;
                break;
            }
        }
        if (found == chapters_.size())
            return;
        const PagePlace &place = anchors_.find(chapters_[found].anchor)->second;
        current_ = chapters_[found].title;
        currentPage_ = place.page;
        currentY_ = place.y;
        next_ = found + 1;
    }
}

PageMarks PageFurniture::MarksFor(int page)
{
    PageMarks marks;
    // This comes before the return for the first page, so that a chapter starting there is already
    // current on the next one.
    Advance(page);
    if (page == 0)
        return marks;
    // A foot line at or below the page's edge means there is no room for a number; the head has a
    // similar test, needing its own type size above the baseline.
    if (geometry_.footBaseline < geometry_.page.y1)
        marks.folio = std::to_string(page + 1);
    if (geometry_.headBaseline < geometry_.furniturePoints)
        return marks;
    // A chapter that starts in the first lines of the page opens it.
    const float nearTop = geometry_.textArea.y0 + 3 * geometry_.bodyPoints;
    if (currentPage_ == page && currentY_ <= nearTop)
        return marks;
    const bool even = (page + 1) % 2 == 0;
    // page counts from 0: page 1 prints as 2 and is even, so it takes the title. Either text
    // stands in when the other is empty.
    marks.head = even ? (title_.empty() ? current_ : title_) : (current_.empty() ? title_ : current_);
    return marks;
}

// The text's width, or -1 when MuPDF cannot measure it.
float PageFurniture::Width(const std::string &text, fz_font *font, float size) const
{
    fz_context *ctx = ctx_;
    const std::string *measured = &text;
    float width = 0;
    if (!TryMupdf(ctx, [&] {
            for (size_t i = 0; i < measured->size();) {
                fz_font *used = nullptr;
                const int c = NextCodePoint(*measured, &i);
                const int gid = fz_encode_character_with_fallback(ctx, font, c, 0, FZ_LANG_UNSET, &used);
                // The advance is for a size of 1, hence the factor, and must come from the font
                // that really has the glyph, which may be a fallback.
                width += fz_advance_glyph(ctx, used, gid, 0) * size;
            }
        }))
        return -1;
    return width;
}

// The text, or its longest start (without blanks at its end) that fits
// with an ellipsis; measured letter by letter up to where it no longer
// fits, so a long chapter title costs no more than a short one.
std::string PageFurniture::Elided(const std::string &text, fz_font *font, float size, float width) const
{
    const float ellipsis = Width(kEllipsis, font, size);
    if (ellipsis < 0)
        return {};
    float used = 0;
    size_t fitting = 0;  // the end of the longest start that fits with an ellipsis
    for (size_t i = 0; i < text.size();) {
        const size_t from = i;
        NextCodePoint(text, &i);
        const float advance = Width(text.substr(from, i - from), font, size);
        if (advance < 0)
            return {};
        used += advance;
        // With width 100, an ellipsis of 10 and letters of 12, fitting stops after 7 letters (84 +
        // 10). Eight letters make 96 and are returned whole; a ninth makes 108, so the result is 7
        // letters and the ellipsis.
        if (used > width)
            return fitting ? text.substr(0, fitting) + kEllipsis : std::string();
        if (text[from] != ' ' && used + ellipsis <= width)
            fitting = i;
    }
    return text;
}

MarginLine PageFurniture::Line(const std::string &text, fz_font *font, float baseline) const
{
    MarginLine line;
    const float left = geometry_.textArea.x0;
    const float right = geometry_.textArea.x1;
    line.size = geometry_.furniturePoints;
    line.text = Elided(text, font, line.size, right - left);
    line.font = font;
    line.x = left + (right - left - Width(line.text, font, line.size)) / 2;
    line.baseline = baseline;
    return line;
}

std::vector<MarginLine> PageFurniture::Lines(const PageMarks &marks)
{
    std::vector<MarginLine> lines;
    if (marks.folio.empty() && marks.head.empty())
        return lines;
    // The faces are read when a page first needs them.
    if (!roman_)
        roman_ = LoadFont(ctx_, false);
    if (!italic_)
        italic_ = LoadFont(ctx_, true);
    // Without both faces the page simply has no margin lines; a missing face is tried again at the
    // next call.
    if (!roman_ || !italic_)
        return lines;
    if (!marks.folio.empty())
        lines.push_back(Line(marks.folio, roman_, geometry_.footBaseline));
    if (!marks.head.empty())
        lines.push_back(Line(marks.head, italic_, geometry_.headBaseline));
    // Elided gives an empty text when measuring fails or not even one letter fits with the
    // ellipsis.
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const MarginLine &line) { return line.text.empty(); }),
                lines.end());
    return lines;
}

void PageFurniture::Draw(fz_device *device, const std::vector<MarginLine> &lines) const
{
    fz_context *ctx = ctx_;
    const float grey[3] = {kGrey, kGrey, kGrey};
    for (const MarginLine &margin : lines) {
        fz_text *text = fz_new_text(ctx);
        fz_try(ctx)
        {
            // The vertical scale is negative because page coordinates grow downwards while glyph
            // outlines grow upwards.
            fz_matrix trm = fz_make_matrix(margin.size, 0, 0, -margin.size, margin.x, margin.baseline);
            for (size_t i = 0; i < margin.text.size();) {
                const int c = NextCodePoint(margin.text, &i);
                fz_font *used = nullptr;
                const int gid = fz_encode_character_with_fallback(ctx, margin.font, c, 0, FZ_LANG_UNSET, &used);
                fz_show_glyph(ctx, text, used, trm, gid, c, 0, 0, FZ_BIDI_LTR, FZ_LANG_UNSET);
                trm.e += fz_advance_glyph(ctx, used, gid, 0) * margin.size;
            }
            fz_fill_text(ctx, device, text, fz_identity, fz_device_rgb(ctx), grey, 1, fz_default_color_params);
        }
        fz_always(ctx)
            fz_drop_text(ctx, text);
        // The error goes on to the caller's frame once the text object has been dropped.
        fz_catch(ctx)
            fz_rethrow(ctx);
    }
}
