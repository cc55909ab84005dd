/*
 * Opens a PDF through MuPDF and answers questions about its pages, bookmarks, links, metadata and
 * raw objects with plain Qt values. The constructor keeps a document only when it opens and its
 * pages can be counted, so callers check isOpen before asking about pages or objects. Calls that
 * load or resolve something run inside TryMupdf, and its false result becomes an empty or default
 * answer. Page content comes from MuPDF's structured text, while labels, language, fonts and
 * object counts come from the PDF's own objects.
 */
#include "PdfInspection.h"

#include "Mupdf.h"
#include "PageGeometry.h"

#include <QMap>
#include <QSet>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <initializer_list>

// The order of the members matters: ctx is initialised from context, so context has to be declared
// first.
struct PdfInspection::Data {
    MupdfContext context;
    fz_context *ctx = context.get();
    fz_document *doc = nullptr;
};

namespace {

QRectF ToRect(fz_rect r)
{
    return QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1));
}

// Walks siblings in the loop and children by recursion, adding a node before its children, so out
// follows the order of the outline. A target that cannot be resolved keeps page -1.
void CollectBookmarks(fz_context *ctx, fz_document *doc, fz_outline *node, int level, QList<PdfBookmark> &out)
{
    for (; node; node = node->next) {
        PdfBookmark mark;
        mark.title = QString::fromUtf8(node->title ? node->title : "");
        mark.level = level;
        float x = 0;
        float y = 0;
        fz_location at = fz_make_location(-1, -1);
        if (!TryMupdf(ctx, [&] { at = fz_resolve_link(ctx, doc, node->uri, &x, &y); }))
            at = fz_make_location(-1, -1);
        // The location also has a chapter, which is dropped here; a PDF has just one, so this is
        // the page's number in the document.
        mark.page = at.page;
        mark.y = y;
        out << mark;
        CollectBookmarks(ctx, doc, node->down, level + 1, out);
    }
}

// The page's running text from its lines in reading order: the lines in
// the margins above and below the text area (the running head and the page
// number) are left out, and a line that ends in a hyphen after a letter
// runs on into the next, as readers copy text.
template <class Line>
QString RunningText(const QList<Line> &lines, const QRectF &area)
{
    QString all;
    for (const Line &line : lines) {
        // A line is left out only when it lies wholly above or below the area; one that overlaps
        // the edge stays.
        if (line.bottom < area.top() || line.top > area.bottom())
            continue;
        const QString trimmed = line.text.trimmed();
        all += trimmed;
        // The size check keeps a lone hyphen from reading before the start of the string. "con-"
        // followed by "vert" gives "convert", while "a -" keeps its hyphen because a blank stands
        // before it.
        const bool runsOn = trimmed.size() > 1 && trimmed.endsWith(u'-') && trimmed[trimmed.size() - 2].isLetter();
        if (runsOn)
            all.chop(1);
        else
            all += u' ';
    }
    // Also removes the blank added after the last line.
    return all.simplified();
}

} // namespace

PdfInspection::PdfInspection(const QString &path)
    : d(std::make_unique<Data>())
{
    if (!d->ctx)
        return;
    const QByteArray name = path.toUtf8();
    fz_context *ctx = d->ctx;
    fz_document *doc = nullptr;
    if (!TryMupdf(ctx, [&] {
            fz_register_document_handlers(ctx);
            doc = fz_open_document(ctx, name.constData());
            // Counted here so that a file that opens but whose pages cannot be read is treated as
            // not open.
            fz_count_pages(ctx, doc);
        })) {
        // doc is set when only the counting failed and still null when the opening did; MuPDF's
        // drop functions accept null.
        fz_drop_document(ctx, doc);
        doc = nullptr;
    }
    d->doc = doc;
}

PdfInspection::~PdfInspection()
{
    // Dropping the document needs a live context, so it happens here, before Data destroys its
    // context member.
    if (d->ctx)
        fz_drop_document(d->ctx, d->doc);
}

bool PdfInspection::isOpen() const
{
    return d->doc != nullptr;
}

// A closed document counts as 0 pages, so a loop over the pages does not run at all.
int PdfInspection::pageCount() const
{
    int count = 0;
    if (!d->doc || !TryMupdf(d->ctx, [&] { count = fz_count_pages(d->ctx, d->doc); }))
        return 0;
    return count;
}

QSizeF PdfInspection::pageSize(int page) const
{
    fz_rect box = fz_empty_rect;
    fz_page *p = nullptr;
    if (!TryMupdf(d->ctx, [&] {
            p = fz_load_page(d->ctx, d->doc, page);
            box = fz_bound_page(d->ctx, p);
        }))
        box = fz_empty_rect;
    // Dropped outside the lambda so that a page that loaded is released even when fz_bound_page
    // failed.
    fz_drop_page(d->ctx, p);
    return QSizeF(box.x1 - box.x0, box.y1 - box.y0);
}

// Gives the characters in MuPDF's order: by block, then line, then place in the line. A page that
// cannot be read gives an empty list, the same as a blank one.
QList<PdfChar> PdfInspection::chars(int page) const
{
    QList<PdfChar> out;
    fz_stext_page *text = nullptr;
    if (!TryMupdf(d->ctx, [&] { text = fz_new_stext_page_from_page_number(d->ctx, d->doc, page, nullptr); }))
        return out;
    for (fz_stext_block *block = text->first_block; block; block = block->next) {
        // block->u is a union, and its text member is valid for text blocks only.
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (fz_stext_line *line = block->u.t.first_line; line; line = line->next) {
            for (fz_stext_char *ch = line->first_char; ch; ch = ch->next) {
                PdfChar c;
                c.c = uint(ch->c);
                // The quad of a slanted or rotated glyph is not upright; the box is the upright
                // rectangle around it.
                c.box = ToRect(fz_rect_from_quad(ch->quad));
                c.size = ch->size;
                c.font = QString::fromUtf8(fz_font_name(d->ctx, ch->font));
                c.color = StextCharRgb(ch);
                out << c;
            }
        }
    }
    fz_drop_stext_page(d->ctx, text);
    return out;
}

// Collects each line with its top and bottom, then leaves it to RunningText to drop the margins
// and join hyphenated ends.
QString PdfInspection::text(int page) const
{
    struct Line {
        QString text;
        double top = 0;
        double bottom = 0;
    };
    QList<Line> lines;
    fz_stext_page *text = nullptr;
    if (!TryMupdf(d->ctx, [&] { text = fz_new_stext_page_from_page_number(d->ctx, d->doc, page, nullptr); }))
        return QString();
    for (fz_stext_block *block = text->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (fz_stext_line *line = block->u.t.first_line; line; line = line->next) {
            Line read{QString(), line->bbox.y0, line->bbox.y1};
            for (fz_stext_char *ch = line->first_char; ch; ch = ch->next)
                read.text += QString::fromUcs4(reinterpret_cast<const char32_t *>(&ch->c), 1);
            lines << read;
        }
    }
    fz_drop_stext_page(d->ctx, text);
    const QSizeF size = pageSize(page);
    // The size comes back in points and is rounded to whole millimetres for the geometry: a width
    // of 595.28 points gives 210 mm. The text area is therefore that of the page's own size.
    const fz_rect area = MakePageGeometry(qRound(size.width() / kPointsPerMm), qRound(size.height() / kPointsPerMm)).textArea;
    return RunningText(lines, QRectF(QPointF(area.x0, area.y0), QPointF(area.x1, area.y1)));
}

QList<PdfPicture> PdfInspection::pictures(int page) const
{
    QList<PdfPicture> out;
    fz_stext_page *text = nullptr;
    fz_stext_options options {};
    // Without this flag MuPDF leaves image blocks out of the structured text, and the list would
    // be empty.
    options.flags = FZ_STEXT_PRESERVE_IMAGES;
    if (!TryMupdf(d->ctx, [&] { text = fz_new_stext_page_from_page_number(d->ctx, d->doc, page, &options); }))
        return out;
    for (fz_stext_block *block = text->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_IMAGE)
            continue;
        // The box is the place on the page in points, while w and h are the image's own pixels. A
        // picture drawn twice is listed twice, unlike in pictureObjects.
        out << PdfPicture{ToRect(block->bbox), block->u.i.image->w, block->u.i.image->h};
    }
    fz_drop_stext_page(d->ctx, text);
    return out;
}

// Top entries get level 1. A document without an outline loads as null, which CollectBookmarks
// turns into an empty list.
QList<PdfBookmark> PdfInspection::bookmarks() const
{
    QList<PdfBookmark> out;
    fz_outline *outline = nullptr;
    if (!TryMupdf(d->ctx, [&] { outline = fz_load_outline(d->ctx, d->doc); }))
        return out;
    CollectBookmarks(d->ctx, d->doc, outline, 1, out);
    fz_drop_outline(d->ctx, outline);
    return out;
}

// Links inside the document get a target page and height; external ones keep the defaults of
// PdfLink, so their targetPage is -1.
QList<PdfLink> PdfInspection::links(int page) const
{
    QList<PdfLink> out;
    fz_page *p = nullptr;
    fz_link *links = nullptr;
    if (!TryMupdf(d->ctx, [&] {
            p = fz_load_page(d->ctx, d->doc, page);
            links = fz_load_links(d->ctx, p);
        })) {
        // The page may have loaded before fz_load_links failed, so it still has to be dropped.
        fz_drop_page(d->ctx, p);
        return out;
    }
    for (fz_link *link = links; link; link = link->next) {
        PdfLink l;
        l.rect = ToRect(link->rect);
        l.uri = QString::fromUtf8(link->uri);
        l.external = fz_is_external_link(d->ctx, link->uri);
        if (!l.external) {
            float x = 0;
            float y = 0;
            fz_location at = fz_make_location(-1, -1);
            if (!TryMupdf(d->ctx, [&] { at = fz_resolve_link(d->ctx, d->doc, link->uri, &x, &y); }))
                at = fz_make_location(-1, -1);
            l.targetPage = at.page;
            l.targetY = y;
        }
        out << l;
    }
    fz_drop_link(d->ctx, links);
    fz_drop_page(d->ctx, p);
    return out;
}

QString PdfInspection::info(const QString &key) const
{
    char value[4096] = "";
    const QByteArray name = "info:" + key.toUtf8();
    int found = -1;
    if (!TryMupdf(d->ctx, [&] { found = fz_lookup_metadata(d->ctx, d->doc, name.constData(), value, sizeof value); }))
        found = -1;
    // MuPDF gives -1 for a key it does not find. A value too long for the buffer is cut to 4095
    // bytes and a terminator, and the shortened text is returned.
    return found > 0 ? QString::fromUtf8(value) : QString();
}

QList<PdfLine> PdfInspection::lines(int page) const
{
    QList<PdfLine> out;
    fz_stext_page *text = nullptr;
    if (!TryMupdf(d->ctx, [&] { text = fz_new_stext_page_from_page_number(d->ctx, d->doc, page, nullptr); }))
        return out;
    for (fz_stext_block *block = text->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (fz_stext_line *line = block->u.t.first_line; line; line = line->next) {
            PdfLine read;
            QRectF box;
            for (fz_stext_char *ch = line->first_char; ch; ch = ch->next) {
                read.text += QString::fromUcs4(reinterpret_cast<const char32_t *>(&ch->c), 1);
                read.size = std::max(read.size, double(ch->size));
                read.color = int(StextCharRgb(ch));
                const QRectF glyph = ToRect(fz_rect_from_quad(ch->quad));
                // The first glyph starts the box and the later ones widen it.
                box = box.isNull() ? glyph : box.united(glyph);
            }
            read.box = box;
            // The box was measured with the blanks at the line's ends, so it can be wider than the
            // trimmed text. A line of blanks alone is dropped.
            read.text = read.text.trimmed();
            if (!read.text.isEmpty())
                out << read;
        }
    }
    fz_drop_stext_page(d->ctx, text);
    return out;
}

// The Nums array alternates a starting page with the dictionary for the range that begins there,
// and the last range starting at or before the page applies. With ranges at 0 and 4, both numbered
// from 1, page 6 gets 1 + 6 - 4 = 3 after the second range's prefix.
QString PdfInspection::pageLabel(int page) const
{
    // MuPDF opens other formats too, and pdf_specifics gives null for those.
    pdf_document *pdf = pdf_specifics(d->ctx, d->doc);
    if (!pdf)
        return {};
    int start = -1;
    int first = 1;
    QByteArray style;
    QString prefix;
    if (!TryMupdf(d->ctx, [&] {
            pdf_obj *root = pdf_dict_get(d->ctx, pdf_trailer(d->ctx, pdf), PDF_NAME(Root));
            pdf_obj *numbers = pdf_dict_gets(d->ctx, pdf_dict_gets(d->ctx, root, "PageLabels"), "Nums");
            for (int i = 0; i + 1 < pdf_array_len(d->ctx, numbers); i += 2) {
                const int from = pdf_to_int(d->ctx, pdf_array_get(d->ctx, numbers, i));
                // The ranges are sorted by starting page, so the first one past the page ends the
                // search.
                if (from > page)
                    break;
                pdf_obj *range = pdf_array_get(d->ctx, numbers, i + 1);
                start = from;
                style = pdf_to_name(d->ctx, pdf_dict_get(d->ctx, range, PDF_NAME(S)));
                pdf_obj *st = pdf_dict_gets(d->ctx, range, "St");
                // St is optional, and numbering starts at 1 without it.
                first = st ? pdf_to_int(d->ctx, st) : 1;
                prefix = QString::fromUtf8(pdf_to_text_string(d->ctx, pdf_dict_gets(d->ctx, range, "P")));
            }
        }))
        return {};
    // start is still -1 when there are no labels or when the first range begins after this page.
    if (start < 0)
        return {};
    return prefix + (style == "D" ? QString::number(first + page - start) : QString());
}

QString PdfInspection::language() const
{
    pdf_document *pdf = pdf_specifics(d->ctx, d->doc);
    if (!pdf)
        return {};
    const char *language = "";
    if (!TryMupdf(d->ctx, [&] {
            pdf_obj *root = pdf_dict_get(d->ctx, pdf_trailer(d->ctx, pdf), PDF_NAME(Root));
            language = pdf_to_text_string(d->ctx, pdf_dict_get(d->ctx, root, PDF_NAME(Lang)));
        }))
        return {};
    return QString::fromUtf8(language);
}

// Goes through the whole object table instead of the pages' resources, so a font descriptor is
// listed once however many pages use it.
QList<PdfFont> PdfInspection::fonts() const
{
    QList<PdfFont> out;
    pdf_document *pdf = pdf_specifics(d->ctx, d->doc);
    if (!pdf)
        return out;
    fz_context *ctx = d->ctx;
    const int count = pdf_xref_len(ctx, pdf);
    // Object 0 heads the list of free objects and holds nothing.
    for (int i = 1; i < count; ++i) {
        pdf_obj *object = nullptr;
        if (!TryMupdf(ctx, [&] { object = pdf_load_object(ctx, pdf, i); }))
            continue;
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, object, PDF_NAME(Type)), PDF_NAME(FontDescriptor))) {
            PdfFont font;
            font.name = QString::fromUtf8(pdf_to_name(ctx, pdf_dict_get(ctx, object, PDF_NAME(FontName))));
            pdf_obj *program = pdf_dict_get(ctx, object, PDF_NAME(FontFile));
            // The key depends on the kind of font program, so the other two are tried only while
            // none has been found.
            for (pdf_obj *key : {PDF_NAME(FontFile2), PDF_NAME(FontFile3)}) {
                if (!program)
                    program = pdf_dict_get(ctx, object, key);
            }
            font.embedded = program != nullptr;
            // Stays null when the stream cannot be decoded; the font then counts as embedded with
            // 0 program bytes.
            fz_buffer *bytes = nullptr;
            if (program && TryMupdf(ctx, [&] { bytes = pdf_load_stream(ctx, program); }))
                font.programBytes = qint64(fz_buffer_storage(ctx, bytes, nullptr));
            fz_drop_buffer(ctx, bytes);
            out << font;
        }
        pdf_drop_obj(ctx, object);
    }
    return out;
}

// -1 means the document is not a PDF, which keeps 0 for the case where no plain stream was found.
int PdfInspection::uncompressedStreams() const
{
    pdf_document *pdf = pdf_specifics(d->ctx, d->doc);
    if (!pdf)
        return -1;
    fz_context *ctx = d->ctx;
    int plain = 0;
    const int count = pdf_xref_len(ctx, pdf);
    for (int i = 1; i < count; ++i) {
        pdf_obj *object = nullptr;
        bool stream = false;
        if (!TryMupdf(ctx, [&] {
                object = pdf_load_object(ctx, pdf, i);
                stream = pdf_obj_num_is_stream(ctx, pdf, i);
            }))
            continue;
        if (stream && !pdf_dict_get(ctx, object, PDF_NAME(Filter)))
            ++plain;
        pdf_drop_obj(ctx, object);
    }
    return plain;
}

int PdfInspection::pictureObjects() const
{
    pdf_document *pdf = pdf_specifics(d->ctx, d->doc);
    if (!pdf)
        return -1;
    fz_context *ctx = d->ctx;
    // Soft masks are pictures too; count only those that no picture names as its mask.
    QSet<int> pictures;
    QSet<int> masks;
    const int count = pdf_xref_len(ctx, pdf);
    for (int i = 1; i < count; ++i) {
        pdf_obj *object = nullptr;
        if (!TryMupdf(ctx, [&] { object = pdf_load_object(ctx, pdf, i); }))
            continue;
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, object, PDF_NAME(Subtype)), PDF_NAME(Image))) {
            pictures << i;
            if (pdf_obj *mask = pdf_dict_get(ctx, object, PDF_NAME(SMask)))
                masks << pdf_to_num(ctx, mask);
        }
        pdf_drop_obj(ctx, object);
    }
    return int((pictures - masks).size());
}

// Searches the running text, so words that stand only in a margin are not found, nor is a phrase
// that goes on over a page break.
int PdfInspection::pageWithText(const QString &words) const
{
    for (int page = 0; page < pageCount(); ++page) {
        if (text(page).contains(words))
            return page;
    }
    return -1;
}

// Counts sizes in tenths of a point so that tiny differences fall together: 11.98 and 12.02 both
// count as 120. Blanks are ignored, and a list without other characters gives 0.
double MostCommonSize(const QList<PdfChar> &chars)
{
    QMap<int, int> counts;
    for (const PdfChar &c : chars) {
        if (!QChar::isSpace(c.c))
            ++counts[int(std::lround(c.size * 10))];
    }
    int best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // Keys come in ascending order and only a higher count replaces the best, so a tie goes to
        // the smaller size.
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    return best / 10.0;
}

// Entry i of each list comes from the same bookmark, so the three lists have equal length.
BookmarkOutline Outline(const QList<PdfBookmark> &marks)
{
    BookmarkOutline outline;
    for (const PdfBookmark &mark : marks) {
        outline.titles << mark.title;
        outline.levels << mark.level;
        outline.pages << mark.page;
    }
    return outline;
}
