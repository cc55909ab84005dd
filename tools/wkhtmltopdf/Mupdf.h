#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <string>

// The process's MuPDF context. MuPDF's own warnings and errors are silenced:
// the renderer reports one reason of its own.
class MupdfContext {
public:
    MupdfContext();
    ~MupdfContext();
    MupdfContext(const MupdfContext &) = delete;
    MupdfContext &operator=(const MupdfContext &) = delete;

    fz_context *get() const { return ctx_; }

private:
    fz_context *ctx_ = nullptr;
};

// Runs body inside MuPDF's exception frame; false when MuPDF threw, with
// its message in *error. MuPDF unwinds with longjmp, so body must keep no
// object with a destructor alive across a MuPDF call.
template <class Body>
bool TryMupdf(fz_context *ctx, Body &&body, std::string *error = nullptr)
{
    bool ok = true;
    fz_var(ok);
    fz_try(ctx)
    {
        body();
    }
    fz_catch(ctx)
    {
        ok = false;
        if (error)
            *error = fz_caught_message(ctx);
    }
    return ok;
}

// True when MuPDF's last caught error was running out of memory.
bool CaughtOutOfMemory(fz_context *ctx);

// What changed in MuPDF's interface between 1.21 (Debian 12) and 1.25
// (Debian 13) that the renderer and its tests use.
#define NORLIT_MUPDF_AT_LEAST(major, minor) \
    (FZ_VERSION_MAJOR > (major) || (FZ_VERSION_MAJOR == (major) && FZ_VERSION_MINOR >= (minor)))

// 1.24 asks for a context.
inline bool FontWritingSupported(fz_context *ctx, fz_font *font)
{
#if NORLIT_MUPDF_AT_LEAST(1, 24)
    return pdf_font_writing_supported(ctx, font);
#else
    (void)ctx;
    return pdf_font_writing_supported(font);
#endif
}

// A character's colour as 0xRRGGBB; 1.25 keeps alpha in the top byte.
inline uint32_t StextCharRgb(const fz_stext_char *ch)
{
#if NORLIT_MUPDF_AT_LEAST(1, 25)
    return ch->argb & 0xffffffu;
#else
    return uint32_t(ch->color);
#endif
}
