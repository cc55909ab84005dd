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
