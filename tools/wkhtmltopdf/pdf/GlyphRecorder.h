#pragma once

#include "Mupdf.h"

#include <map>
#include <string>

// The glyphs of one font that the pages show, each with the text it stands
// for (more than one character for a ligature).
struct FontUse {
    fz_font *font = nullptr;
    std::map<int, std::u32string> glyphs;
};

// Collects the glyphs drawn, per font file (fonts with the same data are
// one font in the PDF).
class GlyphUsage {
public:
    explicit GlyphUsage(fz_context *ctx);
    ~GlyphUsage();
    GlyphUsage(const GlyphUsage &) = delete;
    GlyphUsage &operator=(const GlyphUsage &) = delete;

    void Record(const fz_text *text);
    const std::map<std::string, FontUse> &Fonts() const { return fonts_; }

private:
    fz_context *ctx_;
    std::map<std::string, FontUse> fonts_;  // by the font data's digest
};

// A device that only records the text drawn through it.
fz_device *NewGlyphRecorder(fz_context *ctx, GlyphUsage *usage);
