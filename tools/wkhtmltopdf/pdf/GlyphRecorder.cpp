/*
 * Runs as a MuPDF device whose text callbacks pass what they are given to one GlyphUsage, whatever
 * way the text is painted or clipped. Record walks the spans, finds the font's entry by the digest
 * of its data, and notes each glyph number with its characters. The usage must outlive the device,
 * which only borrows it, and the context must outlive the usage, which holds font references.
 */
#include "pdf/GlyphRecorder.h"

namespace {

// super has to stay the first member: MuPDF hands back an fz_device pointer, and UsageOf casts it
// to the whole struct.
struct RecorderDevice {
    fz_device super;
    GlyphUsage *usage;
};

GlyphUsage *UsageOf(fz_device *device)
{
    return reinterpret_cast<RecorderDevice *>(device)->usage;
}

void FillText(fz_context *, fz_device *device, const fz_text *text, fz_matrix, fz_colorspace *,
              const float *, float, fz_color_params)
{
    UsageOf(device)->Record(text);
}

void StrokeText(fz_context *, fz_device *device, const fz_text *text, const fz_stroke_state *, fz_matrix,
                fz_colorspace *, const float *, float, fz_color_params)
{
    UsageOf(device)->Record(text);
}

void ClipText(fz_context *, fz_device *device, const fz_text *text, fz_matrix, fz_rect)
{
    UsageOf(device)->Record(text);
}

void ClipStrokeText(fz_context *, fz_device *device, const fz_text *text, const fz_stroke_state *, fz_matrix,
                    fz_rect)
{
    UsageOf(device)->Record(text);
}

void IgnoreText(fz_context *, fz_device *device, const fz_text *text, fz_matrix)
{
    UsageOf(device)->Record(text);
}

} // namespace

GlyphUsage::GlyphUsage(fz_context *ctx)
    : ctx_(ctx)
{
}

GlyphUsage::~GlyphUsage()
{
    for (auto &entry : fonts_)
        fz_drop_font(ctx_, entry.second.font);
}

void GlyphUsage::Record(const fz_text *text)
{
    for (const fz_text_span *span = text ? text->head : nullptr; span; span = span->next) {
        fz_font *font = span->font;
        if (!font || !font->buffer)
            continue;
        unsigned char digest[16];
        fz_context *ctx = ctx_;
        // A font whose digest cannot be computed is skipped, so its glyphs are not recorded.
        if (!TryMupdf(ctx, [&] { fz_font_digest(ctx, font, digest); }))
            continue;
        FontUse &use = fonts_[std::string(reinterpret_cast<const char *>(digest), sizeof digest)];
        // One reference is kept for each digest, from the first font seen with that data; the
        // destructor drops it.
        if (!use.font)
            use.font = fz_keep_font(ctx_, font);
        std::u32string *last = nullptr;
        bool lastIsNew = false;
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item &item = span->items[i];
            // For "fi" drawn as one glyph, the items are the glyph with 'f', then -1 with 'i',
            // giving "fi". lastIsNew keeps a second showing from making it "fifi".
            if (item.gid < 0) {
                // Further characters of the glyph before (a ligature).
                if (last && lastIsNew && item.ucs > 0)
                    last->push_back(char32_t(item.ucs));
                continue;
            }
            auto [found, added] = use.glyphs.try_emplace(item.gid);
            if (added && item.ucs > 0)
                found->second.push_back(char32_t(item.ucs));
            last = &found->second;
            lastIsNew = added;
        }
    }
}

fz_device *NewGlyphRecorder(fz_context *ctx, GlyphUsage *usage)
{
    RecorderDevice *device = fz_new_derived_device(ctx, RecorderDevice);
    device->usage = usage;
    device->super.fill_text = FillText;
    device->super.stroke_text = StrokeText;
    device->super.clip_text = ClipText;
    device->super.clip_stroke_text = ClipStrokeText;
    device->super.ignore_text = IgnoreText;
    return &device->super;
}
