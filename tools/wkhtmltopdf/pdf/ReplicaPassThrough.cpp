#include "pdf/ReplicaPassThrough.h"

#include "page/DomTools.h"
#include "page/FolderArchive.h"
#include "pdf/DocumentInfo.h"
#include "pdf/PdfFile.h"

#include <string>
#include <string_view>

namespace {

constexpr std::string_view kReplicaMarker = "mobi2html-replica";
constexpr const char *kPageSizeNote =
    "a Print Replica book: its own pages at their own size; the page size does not apply";

// Owns the opened document.
class ReplicaDocument {
public:
    explicit ReplicaDocument(fz_context *ctx) : ctx_(ctx) {}
    ~ReplicaDocument() { pdf_drop_document(ctx_, doc_); }
    ReplicaDocument(const ReplicaDocument &) = delete;
    ReplicaDocument &operator=(const ReplicaDocument &) = delete;

    StepResult Open(fz_archive *folder, const std::string &name);
    // Fails unless there are pages and each of them loads. (A page without
    // a usable size is shown at a default size, by MuPDF as by viewers.)
    StepResult CheckPages(int &count);
    // The publisher's XMP metadata would contradict the book's information.
    StepResult DropXmpMetadata();
    pdf_document *get() const { return doc_; }

private:
    fz_context *ctx_;
    pdf_document *doc_ = nullptr;
};

StepResult ReplicaDocument::Open(fz_archive *folder, const std::string &name)
{
    fz_context *ctx = ctx_;
    const char *file = name.c_str();
    fz_buffer *bytes = nullptr;
    std::string error;
    if (!TryMupdf(ctx, [&] { bytes = ReadFolderFile(ctx, folder, file); }, &error)) {
        if (error == "file too large")
            return StepResult::Failure("the book's PDF is too large to print (over 256 MB)");
        return StepResult::Failure("cannot read the book's PDF");
    }
    fz_stream *stream = nullptr;
    pdf_document *doc = nullptr;
    const bool opened = TryMupdf(ctx, [&] {
        stream = fz_open_buffer(ctx, bytes);
        doc = pdf_open_document_with_stream(ctx, stream);
    });
    fz_drop_stream(ctx, stream);  // the document holds its own
    fz_drop_buffer(ctx, bytes);
    doc_ = doc;
    if (!opened)
        return StepResult::Failure(CaughtOutOfMemory(ctx) ? "out of memory"
                                                          : "damaged Print Replica book: its PDF cannot be opened");
    if (pdf_needs_password(ctx, doc_))
        return StepResult::Failure("the Print Replica book's PDF is locked with a password");
    return StepResult::Success();
}

StepResult ReplicaDocument::CheckPages(int &count)
{
    fz_context *ctx = ctx_;
    count = 0;
    int sound = 0;
    const bool read = TryMupdf(ctx, [&] {
        count = pdf_count_pages(ctx, doc_);
        for (; sound < count; ++sound)
            fz_drop_page(ctx, fz_load_page(ctx, &doc_->super, sound));
    });
    if (read && count > 0 && sound == count)
        return StepResult::Success();
    if (!read && CaughtOutOfMemory(ctx))
        return StepResult::Failure("out of memory");
    if (count <= 0)
        return StepResult::Failure("damaged Print Replica book: its PDF has no pages");
    return StepResult::Failure("damaged Print Replica book: page " + std::to_string(sound + 1)
                               + " of its PDF cannot be read");
}

StepResult ReplicaDocument::DropXmpMetadata()
{
    fz_context *ctx = ctx_;
    const bool dropped = TryMupdf(ctx, [&] {
        pdf_obj *catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc_), PDF_NAME(Root));
        pdf_dict_del(ctx, catalog, PDF_NAME(Metadata));
    });
    return dropped ? StepResult::Success() : StepResult::Failure("cannot write the document information");
}

} // namespace

std::string ReplicaFileOf(const BookPage &page)
{
    for (fz_xml *node = fz_xml_down(page.Head()); node; node = fz_xml_next(node)) {
        if (!IsElement(node, "meta"))
            continue;
        const char *name = AttributeOf(node, "name");
        const char *content = AttributeOf(node, "content");
        if (name && content && name == kReplicaMarker)
            return content;
    }
    return {};
}

RenderOutcome PassReplicaThrough(fz_context *ctx, fz_archive *folder, const BookPage &page,
                                 const std::string &output)
{
    RenderOutcome outcome;
    ReplicaDocument replica(ctx);
    StepResult step = replica.Open(folder, ReplicaFileOf(page));
    if (step.ok)
        step = replica.CheckPages(outcome.pages);
    if (step.ok)
        step = replica.DropXmpMetadata();
    if (step.ok)
        step = WriteDocumentInfo(ctx, replica.get(), page.Info());
    if (step.ok)
        step = WritePdf(ctx, replica.get(), output);
    outcome.ok = step.ok;
    outcome.error = step.error;
    if (step.ok)
        outcome.notes.push_back(kPageSizeNote);
    return outcome;
}
