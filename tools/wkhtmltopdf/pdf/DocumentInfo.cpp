/*
 * Builds a new information dictionary, hangs it on the trailer and sets the language and title
 * display in the catalog. Everything that can throw a MuPDF error runs inside TryMupdf, while the
 * strings are made before it; any error becomes one failure result.
 */
#include "pdf/DocumentInfo.h"

#include <ctime>
#include <string>

namespace {

constexpr const char *kCreator = "Norlit 1.0";

std::string PdfDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    // The "Z" that ends the date stands for UTC, so local time would be wrong here.
    gmtime_r(&now, &utc);
    char date[40];
    std::strftime(date, sizeof date, "D:%Y%m%d%H%M%SZ", &utc);
    return date;
}

} // namespace

StepResult WriteDocumentInfo(fz_context *ctx, pdf_document *doc, const PageInfo &info)
{
    std::string authors;
    for (const std::string &author : info.authors)
        authors += (authors.empty() ? "" : "; ") + author;
    const std::string date = PdfDate();
    const std::string producer = std::string("MuPDF ") + FZ_VERSION;
    const bool set = TryMupdf(ctx, [&] {
        pdf_obj *dict = pdf_add_new_dict(ctx, doc, 8);
        fz_try(ctx)
        {
            const auto put = [&](pdf_obj *key, const std::string &value) {
                // An empty value leaves its key out altogether.
                if (!value.empty())
                    pdf_dict_put_text_string(ctx, dict, key, value.c_str());
            };
            put(PDF_NAME(Title), info.title);
            put(PDF_NAME(Author), authors);
            put(PDF_NAME(Subject), info.subject);
            put(PDF_NAME(Keywords), info.keywords);
            put(PDF_NAME(Creator), kCreator);
            put(PDF_NAME(Producer), producer);
            put(PDF_NAME(CreationDate), date);
            // The trailer takes a reference of its own, so the drop in fz_always gives up only
            // this function's.
            pdf_dict_put(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info), dict);
            pdf_obj *catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
            if (!info.language.empty())
                pdf_dict_put_text_string(ctx, catalog, PDF_NAME(Lang), info.language.c_str());
            if (!info.title.empty()) {
                // Preferences the document has already stay.
                pdf_obj *preferences = pdf_dict_gets(ctx, catalog, "ViewerPreferences");
                // Covers both a missing entry and one that is no dictionary. The catalog takes
                // over the new dictionary's reference, and the pointer stays usable because the
                // catalog holds it.
                if (!pdf_is_dict(ctx, preferences)) {
                    preferences = pdf_new_dict(ctx, doc, 1);
                    pdf_dict_puts_drop(ctx, catalog, "ViewerPreferences", preferences);
                }
                pdf_dict_puts(ctx, preferences, "DisplayDocTitle", PDF_TRUE);
            }
        }
        fz_always(ctx)
            pdf_drop_obj(ctx, dict);
        fz_catch(ctx)
            fz_rethrow(ctx);
    });
    return set ? StepResult::Success() : StepResult::Failure("cannot write the document information");
}
