/*
 * Turns one Kindle book into an HTML page with its pictures beside it, or, for a Print Replica
 * book, into a PDF and a page that names it. The book is loaded first, then the page is built in
 * memory while one picture catalog is shared by the text and the metadata, and only then is the
 * output folder touched. Both kinds end in the same writing step, which refuses to overwrite the
 * book and takes back its files on failure. Failures travel up as an Outcome.
 */
#include "BookConverter.h"

#include "FileOutput.h"
#include "MobiBook.h"
#include "OpfMetadata.h"
#include "PageAssembler.h"
#include "PictureSize.h"
#include "ResourceCatalog.h"
#include "TableOfContents.h"
#include "UrlRules.h"

#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <vector>

namespace {

// Compares device and inode, so another spelling of the path or a link to the book is recognised
// too. If either path cannot be examined the answer is false, the usual case for an output not
// written yet.
bool IsSameFile(const std::string &a, const std::string &b)
{
    struct stat first {}, second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Metadata the book's records lack comes from the package text that old
// books carry at the start of their text.
PageMeta BookMeta(const MobiBook &book, ResourceCatalog &catalog, const std::string &bookPath,
                  const OpfMetadata &package = {})
{
    PageMeta meta;
    meta.title = book.Title();
    // The first title that is not empty wins: package text, then database name, then file name, so
    // "books/novel.mobi" gives "novel" at worst.
    for (const std::string &fallback :
         {package.title, book.DatabaseName(), std::filesystem::path(bookPath).stem().string()}) {
        if (meta.title.empty())
            meta.title = fallback;
    }
    std::vector<std::string> authors = book.Authors();
    if (authors.empty())
        authors = package.creators;
    if (!authors.empty()) {
        meta.author = authors.front();
        meta.moreAuthors.assign(authors.begin() + 1, authors.end());
    }
    // Emptiness is tested after PlainText, so a description that it reduces to nothing also gives
    // way to the package's.
    meta.description = PlainText(book.Description());
    if (meta.description.empty())
        meta.description = package.description;
    meta.subjects = book.Subjects();
    if (meta.subjects.empty())
        meta.subjects = package.subjects;
    meta.language = book.Language();
    if (meta.language.empty())
        meta.language = package.language;
    if (const auto cover = book.CoverResource())
        meta.coverFile = catalog.PictureFile(*cover);
    meta.toc = book.TableOfContents();
    return meta;
}

std::string BuildPage(const MobiBook &book, ResourceCatalog &catalog, const std::string &bookPath)
{
    PageAssembler assembler(catalog);
    OpfMetadata package;
    bool first = true;
    for (const BookPart &part : book.TextParts()) {
        std::string text = EnsureUtf8(part.data, book.Encoding());
        // Only the first part is searched for package text, and it must be read before the move
        // below gives the string away.
        if (first)
            package = ReadOpfMetadata(text);
        first = false;
        assembler.AddPart(part.uid, std::move(text));
    }
    return assembler.Build(BookMeta(book, catalog, bookPath, package));
}

// Writes the pictures, then the page; on failure removes what it wrote.
Outcome WriteOutput(const std::string &bookPath, const std::string &folder, const std::string &pageName,
                    const std::vector<OutputFile> &files, const std::string &page)
{
    std::vector<std::string> written;
    Outcome outcome = Outcome::Success();
    for (const OutputFile &file : files) {
        if (IsSameFile(bookPath, folder + "/" + file.name))
            outcome = Outcome::Failure("the output would replace the book");
        else
            outcome = WriteFileAtomically(folder, file.name, file.data);
        // Stopping here keeps the first failure from being overwritten by a later success.
        if (!outcome.ok)
            break;
        written.push_back(file.name);
    }
    if (outcome.ok && IsSameFile(bookPath, folder + "/" + pageName))
        outcome = Outcome::Failure("the page would replace the book");
    if (outcome.ok)
        outcome = WriteFileAtomically(folder, pageName, page);
    // The file that failed is not in the list, only those completed before it.
    if (!outcome.ok) {
        for (const std::string &name : written)
            RemoveFile(folder, name);
    }
    return outcome;
}

// A Print Replica book is the PDF it carries: it goes beside a page that
// names it and holds the book's metadata.
Outcome ConvertReplica(const MobiBook &book, std::string_view pdf, const std::string &bookPath,
                       const std::string &folder)
{
    ResourceCatalog catalog(book);
    PageMeta meta = BookMeta(book, catalog, bookPath);
    // Only the PDF is written beside this page, so a cover name would point to a missing file.
    meta.coverFile.reset();
    meta.replicaFile = std::filesystem::path(PageFileName(bookPath)).replace_extension(".pdf").string();
    const std::string page = PageAssembler(catalog).Build(meta);
    const Outcome outcome = MakeFolder(folder);
    if (!outcome.ok)
        return outcome;
    return WriteOutput(bookPath, folder, PageFileName(bookPath), {{meta.replicaFile, pdf}}, page);
}

std::string LeftOutNote(size_t count)
{
    return "left out " + std::to_string(count) + (count == 1 ? " picture" : " pictures")
           + " too large to print (over " + std::to_string(kPicturePixelBudget / 1'000'000) + " million pixels)";
}

} // namespace

std::string PageFileName(const std::string &bookPath)
{
    // Only the last extension is replaced: "a.b.mobi" becomes "a.b.html".
    return std::filesystem::path(bookPath).filename().replace_extension(".html").string();
}

Outcome ConvertBook(const std::string &bookPath, const std::string &folder, std::string &note)
{
    MobiBook book;
    Outcome outcome = book.Load(bookPath);
    if (!outcome.ok)
        return outcome;
    if (const auto pdf = book.ReplicaPdf())
        return ConvertReplica(book, *pdf, bookPath, folder);
    ResourceCatalog catalog(book);
    const std::string page = BuildPage(book, catalog, bookPath);
    // Made only now, so a book that fails to load leaves no new folder behind.
    outcome = MakeFolder(folder);
    if (!outcome.ok)
        return outcome;
    outcome = WriteOutput(bookPath, folder, PageFileName(bookPath), catalog.Files(), page);
    // In every other case the caller's note stays as it was.
    if (outcome.ok && catalog.PicturesLeftOut() > 0)
        note = LeftOutNote(catalog.PicturesLeftOut());
    return outcome;
}
