/*
 * Shrinks the document's embedded fonts to the glyphs its pages use. SubsetFonts prepares the tag
 * and text mapping of each font, then SubsetOne finds the font's objects and swaps in the cut
 * file, new widths and the mapping. SubsetFontFile does the cutting through HarfBuzz, wrapping a
 * bare CFF font first. Glyph numbers stay the same throughout, so page contents need no change.
 * When cutting gains nothing the whole file stays, yet widths and mapping are still replaced.
 */
#include "pdf/FontSubsetter.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void PutBig16(std::string &out, unsigned value)
{
    out += char((value >> 8) & 0xFF);
    out += char(value & 0xFF);
}

void PutBig32(std::string &out, unsigned long value)
{
    PutBig16(out, unsigned(value >> 16));
    PutBig16(out, unsigned(value & 0xFFFF));
}

// HarfBuzz cuts OpenType fonts; a bare CFF font goes in as the one outline
// table of an OpenType font, with the glyph count it needs beside it.
std::string WrapCff(const unsigned char *cff, size_t size, int glyphCount)
{
    std::string maxp;
    // Version 0.5 of the table, the form for CFF outlines, which holds nothing but the glyph
    // count.
    PutBig32(maxp, 0x00005000);
    PutBig16(maxp, unsigned(glyphCount));
    const std::string tables[2] = {std::string(reinterpret_cast<const char *>(cff), size), maxp};
    // Ascending order, as the table directory requires.
    const char *tags[2] = {"CFF ", "maxp"};
    std::string font;
    PutBig32(font, 0x4F54544F);  // "OTTO"
    // Two tables, followed by the search fields that go with that number: 2 * 16 = 32, the power
    // of two 1, and 2 * 16 - 32 = 0.
    PutBig16(font, 2);
    PutBig16(font, 32);
    PutBig16(font, 1);
    PutBig16(font, 0);
    // The tables begin after the 12-byte header and two directory entries of 16 bytes, at 44.
    unsigned long offset = 12 + 2 * 16;
    for (int i = 0; i < 2; ++i) {
        font.append(tags[i], 4);
        // The checksum is left at zero.
        PutBig32(font, 0);
        PutBig32(font, offset);
        PutBig32(font, tables[i].size());
        // Rounds up to a multiple of four, so the 6 bytes of maxp take 8. The directory keeps the
        // unpadded size.
        offset += (tables[i].size() + 3) & ~3UL;
    }
    for (const std::string &table : tables) {
        font += table;
        // Has to pad just as the offsets above assume. It can go by the size of the whole font
        // because the tables start at 44, itself a multiple of four.
        while (font.size() % 4)
            font += '\0';
    }
    return font;
}

std::string SubsetWithHarfBuzz(const std::string &font, const FontUse &use, bool cffTableOnly)
{
    // The blob points at font's bytes without copying them, so font must outlive the face.
    hb_blob_t *blob = hb_blob_create(font.data(), unsigned(font.size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    hb_face_t *face = hb_face_create(blob, 0);
    // The face holds its own reference to the blob.
    hb_blob_destroy(blob);
    std::string result;
    hb_subset_input_t *input = hb_subset_input_create_or_fail();
    if (input) {
        hb_set_t *glyphs = hb_subset_input_glyph_set(input);
        // Glyph 0, drawn for missing characters, is kept whether or not the text uses it.
        hb_set_add(glyphs, 0);
        for (const auto &glyph : use.glyphs)
            hb_set_add(glyphs, hb_codepoint_t(glyph.first));
        // Without this flag HarfBuzz would renumber the glyphs, and the codes in the page contents
        // would pick the wrong ones.
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
        if (hb_face_t *subset = hb_subset_or_fail(face, input)) {
            // A bare CFF font goes back into the document bare, so only that table is taken out of
            // the wrapping.
            hb_blob_t *out = cffTableOnly ? hb_face_reference_table(subset, HB_TAG('C', 'F', 'F', ' '))
                                          : hb_face_reference_blob(subset);
            unsigned length = 0;
            const char *data = hb_blob_get_data(out, &length);
            // Copied before the blob goes; an empty result tells the caller that the cut failed.
            if (data && length)
                result.assign(data, length);
            hb_blob_destroy(out);
            hb_face_destroy(subset);
        }
        hb_subset_input_destroy(input);
    }
    hb_face_destroy(face);
    return result;
}

// PDF widths are in thousandths of the font size: an advance of 0.5 gives 500. The fraction is
// dropped.
int Width(fz_context *ctx, fz_font *font, int gid)
{
    // As MuPDF measured it for the page contents.
    return int(fz_advance_glyph(ctx, font, gid, 0) * 1000);
}

// Builds the W array, in which a first glyph number is followed by the widths of the consecutive
// glyphs from there on. Glyphs 3, 4 and 7 give 3 [w3 w4] 7 [w7]. The caller owns the result.
pdf_obj *NewWidths(fz_context *ctx, pdf_document *doc, const FontUse &use)
{
    pdf_obj *widths = pdf_new_array(ctx, doc, 16);
    fz_try(ctx)
    {
        pdf_obj *run = nullptr;
        // No glyph number equals this, so the first glyph opens a run and run is set before it is
        // used.
        int next = -2;
        for (const auto &glyph : use.glyphs) {
            if (glyph.first != next) {
                pdf_array_push_int(ctx, widths, glyph.first);
                run = pdf_array_push_array(ctx, widths, 8);
            }
            pdf_array_push_int(ctx, run, Width(ctx, use.font, glyph.first));
            next = glyph.first + 1;
        }
    }
    fz_catch(ctx)
    {
        pdf_drop_obj(ctx, widths);
        fz_rethrow(ctx);
    }
    return widths;
}

void AppendUtf16Hex(std::string &out, const std::u32string &text)
{
    char hex[16];
    for (const char32_t c : text) {
        if (c >= 0x10000) {
            // Characters beyond 0xFFFF need a surrogate pair: U+1F600 leaves 0xF600, which gives
            // D83D and DE00.
            const char32_t v = c - 0x10000;
            std::snprintf(hex, sizeof hex, "%04X%04X", unsigned(0xD800 + (v >> 10)), unsigned(0xDC00 + (v & 0x3FF)));
        } else {
            std::snprintf(hex, sizeof hex, "%04X", unsigned(c));
        }
        out += hex;
    }
}

std::string ToUnicodeCMap(const FontUse &use)
{
    std::vector<std::pair<int, const std::u32string *>> mapped;
    for (const auto &glyph : use.glyphs) {
        // Glyphs without known text have nothing to map, and larger numbers do not fit the
        // four-digit codes declared below.
        if (!glyph.second.empty() && glyph.first <= 0xFFFF)
            mapped.push_back({glyph.first, &glyph.second});
    }
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    char line[32];
    // A bfchar block may hold at most 100 entries, so 250 glyphs are written as 100, 100 and 50.
    for (size_t i = 0; i < mapped.size(); i += 100) {
        const size_t count = std::min<size_t>(100, mapped.size() - i);
        cmap += std::to_string(count) + " beginbfchar\n";
        for (size_t j = i; j < i + count; ++j) {
            std::snprintf(line, sizeof line, "<%04X> <", unsigned(mapped[j].first));
            cmap += line;
            AppendUtf16Hex(cmap, *mapped[j].second);
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

// Six capital letters naming this cut of the font, as the format asks.
std::string SubsetTag(const std::string &digest, const FontUse &use)
{
    // The tag depends only on the font's digest and the glyph numbers, so the same cut gets the
    // same name on every run. Overflow simply wraps, as the type is unsigned.
    unsigned long hash = 5381;
    for (const char c : digest)
        hash = hash * 33 + static_cast<unsigned char>(c);
    for (const auto &glyph : use.glyphs)
        hash = hash * 33 + unsigned(glyph.first);
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        tag += char('A' + hash % 26);
        hash /= 26;
    }
    return tag + "+";
}

void RenameFont(fz_context *ctx, pdf_obj *dict, pdf_obj *key, const std::string &tag)
{
    const char *name = pdf_to_name(ctx, pdf_dict_get(ctx, dict, key));
    // A tag of seven characters, a name of up to 120 and the closing zero need 128 bytes, which
    // fits the buffer below. A longer name is left without a tag.
    if (!name || !*name || std::strlen(name) > 120)
        return;
    char tagged[160];
    std::snprintf(tagged, sizeof tagged, "%s%s", tag.c_str(), name);
    pdf_dict_put_name(ctx, dict, key, tagged);
}

// Replaces the font's file, widths and text mapping; throws on MuPDF
// errors, so it holds nothing that needs destroying.
void SubsetOne(fz_context *ctx, pdf_document *doc, const FontUse &use, const std::string &tag,
               const std::string &cmap)
{
    fz_font *font = use.font;
    // Substitute fonts, fonts MuPDF cannot write and fonts without used glyphs are left as they
    // are.
    if (fz_font_flags(font)->ft_substitute || !FontWritingSupported(ctx, font) || use.glyphs.empty())
        return;
    pdf_obj *type0 = pdf_add_cid_font(ctx, doc, font);
    pdf_obj *descendant = pdf_array_get(ctx, pdf_dict_get(ctx, type0, PDF_NAME(DescendantFonts)), 0);
    pdf_obj *descriptor = pdf_dict_get(ctx, descendant, PDF_NAME(FontDescriptor));
    pdf_obj *file = pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2));
    bool bareCff = false;
    if (!file) {
        file = pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3));
        // Tells a bare CFF table from a complete OpenType file, since both are stored under
        // FontFile3.
        bareCff = pdf_name_eq(ctx, pdf_dict_get(ctx, file, PDF_NAME(Subtype)), PDF_NAME(CIDFontType0C));
    }
    if (!file)
        return;

    const FT_Face face = static_cast<FT_Face>(fz_font_ft_face(ctx, font));
    // Without a FreeType face the count is 0, and SubsetFontFile then declines to cut a bare CFF
    // font.
    const int glyphCount = face ? int(face->num_glyphs) : 0;
    fz_buffer *original = pdf_load_stream(ctx, file);
    fz_buffer *cut = nullptr;
    fz_try(ctx)
    {
        cut = SubsetFontFile(ctx, original, bareCff, glyphCount, use);
        if (cut) {
            // The last argument says that the bytes are not compressed yet.
            pdf_update_stream(ctx, doc, file, cut, 0);
            // Length1 is the uncompressed size of a TrueType file and must follow the cut; a
            // FontFile3 stream does without it.
            if (pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2)))
                pdf_dict_put_int(ctx, file, PDF_NAME(Length1), int64_t(fz_buffer_storage(ctx, cut, nullptr)));
            else
                pdf_dict_del(ctx, file, PDF_NAME(Length1));
            // The three names denote one font, so they change together, and only when the file was
            // really cut.
            RenameFont(ctx, type0, PDF_NAME(BaseFont), tag);
            RenameFont(ctx, descendant, PDF_NAME(BaseFont), tag);
            RenameFont(ctx, descriptor, PDF_NAME(FontName), tag);
        }
        // The dictionary takes over the reference that NewWidths returns.
        pdf_dict_put_drop(ctx, descendant, PDF_NAME(W), NewWidths(ctx, doc, use));
        fz_buffer *cmapBytes = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char *>(cmap.data()), cmap.size());
        fz_try(ctx)
            pdf_dict_put_drop(ctx, type0, PDF_NAME(ToUnicode), pdf_add_stream(ctx, doc, cmapBytes, nullptr, 0));
        fz_always(ctx)
            fz_drop_buffer(ctx, cmapBytes);
        fz_catch(ctx)
            fz_rethrow(ctx);
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, cut);
        fz_drop_buffer(ctx, original);
    }
    fz_catch(ctx)
        fz_rethrow(ctx);
}

} // namespace

// Returns a new buffer that the caller must drop, or null when the font should stay whole: empty
// input, a bare CFF font without a glyph count, a failed cut, or no gain in size.
fz_buffer *SubsetFontFile(fz_context *ctx, fz_buffer *file, bool bareCff, int glyphCount, const FontUse &use)
{
    unsigned char *data = nullptr;
    const size_t size = fz_buffer_storage(ctx, file, &data);
    if (size == 0 || (bareCff && glyphCount <= 0))
        return nullptr;
    const std::string font = bareCff ? WrapCff(data, size, glyphCount)
                                     : std::string(reinterpret_cast<const char *>(data), size);
    const std::string cut = SubsetWithHarfBuzz(font, use, bareCff);
    // For bare CFF both sizes are of the bare table, so the wrapping does not distort the
    // comparison.
    if (cut.empty() || cut.size() >= size)
        return nullptr;
    fz_buffer *result = nullptr;
    const auto *bytes = reinterpret_cast<const unsigned char *>(cut.data());
    const size_t length = cut.size();
    // The error is caught here because MuPDF throws by longjmp, which would skip the destructors
    // of the strings above.
    if (!TryMupdf(ctx, [&] { result = fz_new_buffer_from_copied_data(ctx, bytes, length); }))
        return nullptr;
    return result;
}

bool SubsetFonts(fz_context *ctx, pdf_document *doc, const GlyphUsage &usage)
{
    for (const auto &entry : usage.Fonts()) {
        const FontUse *use = &entry.second;
        // Tag and mapping are built outside TryMupdf, so an error thrown in SubsetOne does not
        // jump over their destructors.
        const std::string tag = SubsetTag(entry.first, entry.second);
        const std::string cmap = ToUnicodeCMap(entry.second);
        // The first font that fails ends the loop; fonts already cut stay cut.
        if (!TryMupdf(ctx, [&] { SubsetOne(ctx, doc, *use, tag, cmap); }))
            return false;
    }
    return true;
}
