/*
 * Turns one HTML page into a PDF by running a fixed chain of steps over one DOM: load, prepare,
 * sanitise, fit pictures, set typography and paragraph marks, lay out, then add links, bookmarks
 * and metadata and save. A step runs only while the StepResult before it is ok, so the first
 * failure reaches the outcome with its own reason. Layout goes through StoryPaginator into
 * PdfBuilder, and the anchor places it notes serve the links and bookmarks afterwards. A Print
 * Replica book leaves the chain right after loading.
 */
#include "PageRenderer.h"

#include "Mupdf.h"
#include "PageGeometry.h"
#include "layout/ChunkWriter.h"
#include "layout/LayoutLadder.h"
#include "layout/StoryPaginator.h"
#include "page/BookPage.h"
#include "page/DomTools.h"
#include "page/FolderArchive.h"
#include "page/Hyphenator.h"
#include "page/PagePreparer.h"
#include "page/PageSanitiser.h"
#include "page/ParagraphMarks.h"
#include "page/PictureCheck.h"
#include "page/PictureFitter.h"
#include "page/TypographyPass.h"
#include "pdf/PageFurniture.h"
#include "pdf/PdfBuilder.h"
#include "pdf/PdfFile.h"
#include "pdf/ReplicaPassThrough.h"

namespace {

struct PagePath {
    std::string folder;
    std::string name;
};

// Splits at the last slash: "books/a.html" gives "books" and "a.html", "/a.html" gives "/" and
// "a.html", and a bare name lies in ".".
PagePath SplitPagePath(const std::string &page)
{
    const size_t slash = page.rfind('/');
    if (slash == std::string::npos)
        return {".", page};
    return {slash == 0 ? "/" : page.substr(0, slash), page.substr(slash + 1)};
}

// Bookmarks from the table of contents, or else from the headings. An
// entry whose target is missing opens where the entry before it does.
std::vector<OutlineEntry> Outline(const std::vector<TocItem> &items, const std::map<std::string, PagePlace> &anchors,
                                  int firstTextPage)
{
    std::vector<OutlineEntry> entries;
    // Until an entry is found, bookmarks open at the first text page. If the second of three
    // entries is missing, it gets the first one's place and the third still gets its own.
    PagePlace previous{firstTextPage, 0, 0};
    for (const TocItem &item : items) {
        OutlineEntry entry;
        entry.level = item.level;
        entry.title = item.label;
        const auto found = item.anchor.empty() ? anchors.end() : anchors.find(item.anchor);
        if (found != anchors.end())
            previous = found->second;
        entry.target = previous;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The book's language: the page's own, else its metadata's.
std::string BookLanguage(const BookPage &page)
{
    // A lang attribute of blanks alone counts as none.
    if (const char *lang = AttributeOf(page.Html(), "lang"); lang && !IsAllBlank(lang))
        return lang;
    return page.Info().language;
}

RenderOutcome Failed(std::string reason, const PictureCheck &pictures)
{
    RenderOutcome outcome;
    outcome.error = std::move(reason);
    outcome.notes = pictures.Notes();
    return outcome;
}

} // namespace

RenderOutcome RenderPage(const RenderRequest &request)
{
    PictureCheck pictures;
    // Comes first, so an output path that is refused costs no rendering.
    if (const StepResult usable = CheckOutputPath(request.output); !usable.ok)
        return Failed(usable.error, pictures);
    MupdfContext mupdf;
    fz_context *ctx = mupdf.get();
    if (!ctx)
        return Failed("out of memory", pictures);
    const PageGeometry geometry = MakePageGeometry(request.widthMm, request.heightMm, request.textSize);
    const PagePath path = SplitPagePath(request.page);

    fz_archive *folder = nullptr;
    const char *folderName = path.folder.c_str();
    if (!TryMupdf(ctx, [&] { folder = OpenFolderArchive(ctx, folderName, &pictures); }))
        return Failed("cannot open the page's folder", pictures);

    RenderOutcome outcome;
    std::string simplified;
    std::vector<std::string> notes;
    {
        // The paginator created in this block holds the folder archive and refers to pdf. Being
        // declared later, it is destroyed before pdf, and the block ends both before the archive
        // is dropped below.
        BookPage page(ctx);
        PdfBuilder pdf(ctx, geometry);
        StepResult step = page.Load(folder, path.name);
        // A Print Replica book brings its own pages.
        if (step.ok && !ReplicaFileOf(page).empty()) {
            outcome = PassReplicaThrough(ctx, folder, page, request.output);
            fz_drop_archive(ctx, folder);
            return outcome;
        }
        PreparedPage prepared;
        if (step.ok)
            step = PagePreparer(ctx).Prepare(page.Html(), page.Body(), prepared);
        if (step.ok)
            step = PageSanitiser(ctx, &pictures).Sanitise(page.Body());
        if (step.ok)
            step = PictureFitter(ctx, folder, geometry).Fit(page.Body());
        Hyphenator hyphenator;
        // Run only returns false, so the context's caught error has to tell lack of memory from
        // other failures.
        if (step.ok && !TypographyPass(ctx, hyphenator).Run(page.Body(), BookLanguage(page)))
            step = StepResult::Failure(CaughtOutOfMemory(ctx) ? "out of memory" : "cannot prepare the page");
        if (step.ok && !ParagraphMarks(ctx).Run(page.Body()))
            step = StepResult::Failure(CaughtOutOfMemory(ctx) ? "out of memory" : "cannot prepare the page");
        if (step.ok)
            step = pdf.Create();
        StoryPaginator paginator(ctx, folder, geometry, pdf);
        PageFurniture furniture(ctx, geometry, page.Info().title, ChaptersOf(page.Toc(), prepared.headings),
                                paginator.Anchors());
        if (request.pageFurniture)
            pdf.SetFurniture(&furniture);
        // The result is ignored: a cover that cannot be drawn leaves the book to start with its
        // text.
        if (step.ok && !prepared.coverSource.empty())
            paginator.AddPicturePage(prepared.coverSource);
        // Page indexes start at 0, so this is 1 after a cover and 0 without one.
        const int firstTextPage = pdf.PageCount();
        if (step.ok) {
            ChunkWriter writer(ctx, page.Html(), page.Head(), page.Body());
            LayoutLadder ladder(writer, paginator);
            step = ladder.Run();
            simplified = ladder.Note();
        }
        if (step.ok && pdf.PageCount() == 0)
            step = StepResult::Failure("the page has nothing to print");
        // Links can point forward, so they wait until the whole text is laid out and the anchors
        // are complete.
        if (step.ok)
            step = pdf.AddLinks(paginator.Links(), paginator.Anchors());
        if (step.ok) {
            const std::vector<TocItem> &items = page.Toc().empty() ? prepared.headings : page.Toc();
            step = pdf.AddOutline(Outline(items, paginator.Anchors(), firstTextPage));
        }
        if (step.ok)
            step = pdf.SetInfo(page.Info());
        if (step.ok)
            step = pdf.Save(request.output);
        outcome.ok = step.ok;
        outcome.error = step.error;
        outcome.pages = pdf.PageCount();
        // Copied out because pdf ends with the block.
        notes = pdf.Notes();
    }
    fz_drop_archive(ctx, folder);
    outcome.notes = pictures.Notes();
    if (!simplified.empty())
        outcome.notes.push_back(simplified);
    outcome.notes.insert(outcome.notes.end(), notes.begin(), notes.end());
    return outcome;
}
