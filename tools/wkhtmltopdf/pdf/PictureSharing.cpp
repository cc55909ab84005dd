#include "pdf/PictureSharing.h"

namespace {

// Forms nest when MuPDF draws groups; deeper ones are left as they are.
constexpr int kMaxFormDepth = 8;

// MD5 of the picture's dictionary, written out, and of its stored bytes.
// Throws on MuPDF errors; holds nothing that needs destroying.
void Digest(fz_context *ctx, pdf_obj *picture, unsigned char digest[16])
{
    char *printed = nullptr;
    fz_buffer *bytes = nullptr;
    fz_var(printed);
    fz_var(bytes);
    fz_try(ctx)
    {
        size_t length = 0;
        printed = pdf_sprint_obj(ctx, nullptr, 0, &length, pdf_resolve_indirect(ctx, picture), 1, 0);
        bytes = pdf_load_raw_stream(ctx, picture);
        unsigned char *data = nullptr;
        const size_t size = fz_buffer_storage(ctx, bytes, &data);
        fz_md5 md5;
        fz_md5_init(&md5);
        fz_md5_update(&md5, reinterpret_cast<const unsigned char *>(printed), length);
        fz_md5_update(&md5, data, size);
        fz_md5_final(&md5, digest);
    }
    fz_always(ctx)
    {
        fz_free(ctx, printed);
        fz_drop_buffer(ctx, bytes);
    }
    fz_catch(ctx)
        fz_rethrow(ctx);
}

// MuPDF's PDF device keeps a picture it had to draw (a drawing, a PNG, a
// GIF) as raw samples until the file is written: a few hundred large
// pictures would not fit in memory. They are deflated here, as writing the
// file would; one-bit masks are left to the writer, which packs them
// better and are small anyway. Throws on MuPDF errors.
void Deflate(fz_context *ctx, pdf_document *doc, pdf_obj *picture)
{
    if (pdf_dict_get(ctx, picture, PDF_NAME(Filter)) || pdf_dict_get_int(ctx, picture, PDF_NAME(BitsPerComponent)) == 1)
        return;
    fz_buffer *raw = nullptr;
    fz_buffer *packed = nullptr;
    fz_var(raw);
    fz_var(packed);
    fz_try(ctx)
    {
        raw = pdf_load_raw_stream(ctx, picture);
        unsigned char *data = nullptr;
        const size_t size = fz_buffer_storage(ctx, raw, &data);
        size_t length = fz_deflate_bound(ctx, size);
        packed = fz_new_buffer(ctx, length);
        fz_deflate(ctx, packed->data, &length, data, size, FZ_DEFLATE_DEFAULT);
        packed->len = length;
        fz_drop_buffer(ctx, raw);
        raw = nullptr;
        fz_trim_buffer(ctx, packed);
        pdf_update_stream(ctx, doc, picture, packed, 1);
        pdf_dict_put(ctx, picture, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, raw);
        fz_drop_buffer(ctx, packed);
    }
    fz_catch(ctx)
        fz_rethrow(ctx);
}

} // namespace

PictureSharing::PictureSharing(fz_context *ctx)
    : ctx_(ctx)
{
}

bool PictureSharing::Share(pdf_document *doc, pdf_obj *resources)
{
    return ShareIn(doc, resources, 0);
}

bool PictureSharing::ShareIn(pdf_document *doc, pdf_obj *resources, int depth)
{
    fz_context *ctx = ctx_;
    pdf_obj *objects = nullptr;
    int count = 0;
    if (!TryMupdf(ctx, [&] {
            objects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
            count = pdf_dict_len(ctx, objects);
        }))
        return false;
    for (int i = 0; i < count; ++i) {
        pdf_obj *object = nullptr;
        pdf_obj *formResources = nullptr;
        bool picture = false;
        int number = 0;
        if (!TryMupdf(ctx, [&] {
                object = pdf_dict_get_val(ctx, objects, i);
                number = pdf_to_num(ctx, object);
                pdf_obj *subtype = pdf_dict_get(ctx, object, PDF_NAME(Subtype));
                picture = pdf_is_indirect(ctx, object) && pdf_name_eq(ctx, subtype, PDF_NAME(Image));
                if (pdf_name_eq(ctx, subtype, PDF_NAME(Form)))
                    formResources = pdf_dict_get(ctx, object, PDF_NAME(Resources));
            }))
            return false;
        if (formResources && depth < kMaxFormDepth && !ShareIn(doc, formResources, depth + 1))
            return false;
        int canonical = number;
        if (!picture)
            continue;
        if (!Canonical(doc, object, canonical))
            return false;
        if (canonical != number
            && !TryMupdf(ctx, [&] {
                   pdf_dict_put_drop(ctx, objects, pdf_dict_get_key(ctx, objects, i),
                                     pdf_new_indirect(ctx, doc, canonical, 0));
                   pdf_delete_object(ctx, doc, number);
               }))
            return false;
    }
    return true;
}

// The object that stands for the picture: the first one with the same
// soft mask, dictionary and bytes.
bool PictureSharing::Canonical(pdf_document *doc, pdf_obj *picture, int &canonical)
{
    fz_context *ctx = ctx_;
    int number = 0;
    pdf_obj *mask = nullptr;
    if (!TryMupdf(ctx, [&] {
            number = pdf_to_num(ctx, picture);
            mask = pdf_dict_get(ctx, picture, PDF_NAME(SMask));
            if (!pdf_is_indirect(ctx, mask))
                mask = nullptr;
        }))
        return false;
    if (const auto known = seen_.find(number); known != seen_.end()) {
        canonical = known->second;
        return true;
    }
    // The mask first, so that copies of a masked picture name the same one.
    int maskNumber = 0;
    int maskCanonical = 0;
    if (mask) {
        if (!TryMupdf(ctx, [&] { maskNumber = pdf_to_num(ctx, mask); }) || !Canonical(doc, mask, maskCanonical))
            return false;
        if (maskCanonical != maskNumber
            && !TryMupdf(ctx, [&] {
                   pdf_dict_put_drop(ctx, picture, PDF_NAME(SMask), pdf_new_indirect(ctx, doc, maskCanonical, 0));
                   pdf_delete_object(ctx, doc, maskNumber);
               }))
            return false;
    }
    unsigned char digest[16];
    if (!TryMupdf(ctx, [&] {
            Deflate(ctx, doc, picture);
            Digest(ctx, picture, digest);
        }))
        return false;
    const auto [entry, added] = byContent_.emplace(std::string(reinterpret_cast<const char *>(digest), sizeof digest), number);
    canonical = entry->second;
    seen_.emplace(number, canonical);
    return true;
}
