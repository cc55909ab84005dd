#pragma once

#include "Mupdf.h"
#include "pdf/GlyphRecorder.h"

// Cuts every font the PDF embeds down to the glyphs its pages show, keeping
// the glyph numbers the page contents use, and rewrites the font's widths
// and its text mapping (ToUnicode) for those glyphs, so text copied or
// searched in the PDF reads as the page did, ligatures included. A font
// that cannot be cut stays whole. Returns false only when MuPDF failed.
bool SubsetFonts(fz_context *ctx, pdf_document *doc, const GlyphUsage &usage);

// The font file cut to the given glyphs, numbers kept; nullptr when it
// cannot be done. The file is TrueType or OpenType, or bare CFF as MuPDF's
// own fonts are.
fz_buffer *SubsetFontFile(fz_context *ctx, fz_buffer *file, bool bareCff, int glyphCount,
                          const FontUse &use);
