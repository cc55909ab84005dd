/*
 * Creates and drops the MuPDF context and tells memory failures from other errors across library
 * versions.
 */
#include "Mupdf.h"

namespace {

void Ignore(void *, const char *)
{
}

} // namespace

MupdfContext::MupdfContext()
{
    ctx_ = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    // When creation fails, get() returns null, so callers must check it.
    if (!ctx_)
        return;
    fz_set_warning_callback(ctx_, Ignore, nullptr);
    fz_set_error_callback(ctx_, Ignore, nullptr);
}

MupdfContext::~MupdfContext()
{
    if (ctx_)
        fz_drop_context(ctx_);
}

bool CaughtOutOfMemory(fz_context *ctx)
{
    // 1.24 folded running out of memory into the system errors.
#if NORLIT_MUPDF_AT_LEAST(1, 24)
    return fz_caught(ctx) == FZ_ERROR_SYSTEM;
#else
    return fz_caught(ctx) == FZ_ERROR_MEMORY;
#endif
}
