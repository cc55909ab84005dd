#include "Mupdf.h"

namespace {

void Ignore(void *, const char *)
{
}

} // namespace

MupdfContext::MupdfContext()
{
    ctx_ = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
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
    return fz_caught(ctx) == FZ_ERROR_MEMORY;
}
